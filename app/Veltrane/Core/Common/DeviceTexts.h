#pragma once

#include "SharedModels/Device.h"

#include <QString>

namespace veltrane {

// How a phone's record reads to a person, in the chosen language.
struct DeviceTexts {
    // The connection's word: English says the raw value ("usb", "wifi",
    // "unknown"), as the start-failure alert and the files sidebar show it.
    static QString transport(Device::Transport transport);
};

} // namespace veltrane
