/*
 * Turns the hands-free state into the Calls pane's status text. Ready, connecting and connected
 * put the phone name into a template, failed shows its text unchanged, and off and needsPairing
 * ignore the text.
 */
#include "Veltrane/Core/Calls/CallsBackend.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"

namespace veltrane {

CallsBackend::~CallsBackend() = default;

QString HandsFreeState::display() const {
    switch (kind) {
    case Kind::ready: return L10n(QStringLiteral("%1 is paired \u2014 not connected")).arg(text);
    case Kind::connecting: return L10n(QStringLiteral("Connecting to %1\u2026")).arg(text);
    case Kind::connected: return L10n(QStringLiteral("Connected to %1")).arg(text);
    case Kind::failed: return text;
    case Kind::off: return L10n(QStringLiteral("Off"));
    case Kind::needsPairing: return L10n(QStringLiteral("Pair your phone in Bluetooth settings first"));
    }
    return {};
}

} // namespace veltrane
