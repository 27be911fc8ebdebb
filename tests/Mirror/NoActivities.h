#pragma once

#include "Veltrane/Core/Common/ActivityToken.h"

#include <memory>

namespace veltrane::test {

// An inhibitor that holds nothing back: the window's activities in these
// tests keep no machine awake.
class NoActivities final : public ActivityInhibitor {
public:
    std::unique_ptr<ActivityToken> beginActivity(const QString&) override { return nullptr; }
};

} // namespace veltrane::test
