#include "Veltrane/Core/Calls/CallsBackend.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"

namespace veltrane {

CallsBackend::~CallsBackend() = default;

QString HandsFreeState::display() const {
    switch (kind) {
    case Kind::ready: return text + QLatin1Char(' ') + L10n(QStringLiteral("is paired \u2014 not connected"));
    case Kind::connecting: return L10n(QStringLiteral("Connecting to")) + QLatin1Char(' ') + text + QStringLiteral("\u2026");
    case Kind::connected: return L10n(QStringLiteral("Connected to")) + QLatin1Char(' ') + text;
    case Kind::failed: return text;
    case Kind::off: return L10n(QStringLiteral("Off"));
    case Kind::needsPairing: return L10n(QStringLiteral("Pair your phone in Bluetooth settings first"));
    }
    return {};
}

} // namespace veltrane
