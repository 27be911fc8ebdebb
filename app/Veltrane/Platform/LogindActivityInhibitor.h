#pragma once

#include "Veltrane/Platform/ActivityToken.h"

namespace veltrane {

// Holds an "idle" inhibitor of systemd-logind for each activity: the file
// descriptor logind hands out is kept open while the token lives.
class LogindActivityInhibitor final : public ActivityInhibitor {
public:
    std::unique_ptr<ActivityToken> beginActivity(const QString& reason) override;
};

} // namespace veltrane
