/*
 * Classifies a phone's desktop mode from its manufacturer and SDK level only; detect() simply
 * wraps mode() in a task.
 */
#include "Veltrane/Core/Apps/DesktopModeDetector.h"

#include "SharedModels/Device.h"

namespace veltrane {

DesktopModeDetector::DesktopModeDetector(ADBClient adb) : adb_(std::move(adb)) {}

DesktopMode DesktopModeDetector::mode(const Device& device) {
    if (device.manufacturer.toLower() == QLatin1String("samsung")) return DesktopMode::samsungDeX;
    // SDK 34 and above supports freeform; everything else is unsupported.
    return device.androidSDK < 34 ? DesktopMode::unsupported : DesktopMode::androidFreeform;
}

QCoro::Task<DesktopMode> DesktopModeDetector::detect(Device device) { co_return mode(device); }

} // namespace veltrane
