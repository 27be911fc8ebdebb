#include "Veltrane/Core/Common/DeviceTexts.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"

namespace veltrane {

QString DeviceTexts::transport(Device::Transport transport) {
    // A key per value, so that each language words each one.
    switch (transport) {
    case Device::Transport::usb: return L10n(QStringLiteral("usb"));
    case Device::Transport::wifi: return L10n(QStringLiteral("wifi"));
    case Device::Transport::unknown: return L10n(QStringLiteral("unknown"));
    }
    return Device::rawValue(transport);
}

} // namespace veltrane
