#pragma once

#include "ADBKit/ADBClient.h"

#include <QCoroTask>

namespace veltrane {

struct Device;

// How a phone can show a desktop: Samsung DeX, Android's freeform windows,
// or neither.
enum class DesktopMode { samsungDeX, androidFreeform, unsupported };

// Tells a phone's desktop mode from its record alone (no command is sent).
// Nothing in the program uses it yet.
class DesktopModeDetector {
public:
    explicit DesktopModeDetector(ADBClient adb);
    // Samsung phones (any letter case) use DeX; others need SDK 34.
    QCoro::Task<DesktopMode> detect(Device device);
    static DesktopMode mode(const Device& device);

private:
    ADBClient adb_;
};

} // namespace veltrane
