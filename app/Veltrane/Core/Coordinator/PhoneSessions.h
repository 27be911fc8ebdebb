#pragma once

#include "FusionEngine/InstalledApp.h"
#include "SharedModels/Device.h"

#include <QCoroTask>
#include <QSize>
#include <QString>

#include <optional>

namespace veltrane {

// What a phone's mirror window asks of the session coordinator: the phone's
// other windows (files, desktop, camera, an app popped out), a restart or
// display refresh of its own stream, and letting the phone go. The
// coordinator implements it; the program hands it to each mirror window.
// Each task throws what the coordinator's operation throws.
class PhoneSessions {
public:
    virtual ~PhoneSessions();

    virtual void openFiles(const Device& device) = 0;
    virtual QCoro::Task<void> openDesktop(Device device, QSize size, std::optional<int> dpi) = 0;
    virtual QCoro::Task<void> openCamera(Device device) = 0;
    virtual QCoro::Task<void> enterSeamlessMode(Device device) = 0;
    // Whether the app's window stands open at the end.
    virtual QCoro::Task<bool> launchFusionAppOpened(Device device, InstalledApp app, QSize size,
                                                    std::optional<int> dpi, bool desktopStyle) = 0;
    virtual QCoro::Task<void> restartMirror(QString serial) = 0;
    virtual QCoro::Task<void> refreshActiveDisplay(Device device) = 0;
    virtual QCoro::Task<void> disconnectPhone(QString serial) = 0;
};

} // namespace veltrane
