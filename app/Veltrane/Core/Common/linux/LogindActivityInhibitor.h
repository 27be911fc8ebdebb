#pragma once

#include "Veltrane/Core/Common/ActivityToken.h"

#include <QDBusConnection>

#include <functional>

namespace veltrane {

// Holds an "idle" inhibitor of systemd-logind for each activity: the file
// descriptor logind hands out is kept open while the token lives.
class LogindActivityInhibitor final : public ActivityInhibitor {
public:
    // The bus logind is on: the system bus unless a test gives another.
    explicit LogindActivityInhibitor(std::function<QDBusConnection()> bus = [] { return QDBusConnection::systemBus(); });
    std::unique_ptr<ActivityToken> beginActivity(const QString& reason) override;

private:
    std::function<QDBusConnection()> bus_;
};

} // namespace veltrane
