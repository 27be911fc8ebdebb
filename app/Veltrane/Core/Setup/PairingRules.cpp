/*
 * Pure rules of the pairing window: tab order and labels, which devices count as USB phones,
 * wording of the wireless client's errors, the QR session's name, password and payload, field
 * filters and the enabling of the pair and connect buttons. Nothing here keeps state; the random
 * parts draw only from the generator passed in.
 */
#include "Veltrane/Core/Setup/PairingRules.h"

#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/ResourceLocator.h"

#include <QDir>

#include <QRandomGenerator>

namespace veltrane {

// The tabs in display order.
QList<PairingRules::Mode> PairingRules::modes() { return {Mode::usb, Mode::qr, Mode::pairingCode, Mode::manualIP}; }

QString PairingRules::label(Mode mode) {
    switch (mode) {
    case Mode::usb: return L10n(QStringLiteral("USB"));
    case Mode::qr: return L10n(QStringLiteral("QR Code"));
    case Mode::pairingCode: return L10n(QStringLiteral("Pairing Code"));
    case Mode::manualIP: return L10n(QStringLiteral("Manual IP"));
    }
    // Reached only for a value outside the enum, giving an empty label.
    return {};
}

QList<Device> PairingRules::usbDevices(const QList<Device>& devices) {
    QList<Device> usb;
    for (const Device& device : devices)
        if (device.transport == Device::Transport::usb && device.state == Device::State::online) usb.append(device);
    return usb;
}

PairingRules::Mode PairingRules::initialMode(const QList<Device>& devices) {
    return usbDevices(devices).isEmpty() ? Mode::pairingCode : Mode::usb;
}

bool PairingRules::browsingImpossible(const std::optional<QString>& browserError) {
    // Decided by a substring of the browser's error text; no error means browsing is possible.
    return browserError && browserError->contains(QLatin1String("Avahi daemon"));
}

QString PairingRules::humanError(const ADBWirelessClient::WirelessError& error) {
    using Kind = ADBWirelessClient::WirelessError::Kind;
    switch (error.kind()) {
    case Kind::clientIsolationSuspected:
        return L10n(QStringLiteral("Wi-Fi Client Isolation detected: This network (hotel, university, or corporate "
                                   "Wi-Fi) blocks direct device connections. Connect via USB-C cable for instant "
                                   "mirroring, or switch to a personal hotspot."));
    case Kind::addressInvalid: return L10n(QStringLiteral("Invalid address: %1")).arg(error.payload());
    case Kind::adb:
        // An adb error with text shows that text as it stands; only an empty one gets the generic
        // wording.
        return error.payload().isEmpty() ? L10n(QStringLiteral("adb returned an unknown error.")) : error.payload();
    case Kind::missingMDNS: return L10n(QStringLiteral("No wireless ADB service found on this network."));
    case Kind::pairingTimeout: return L10n(QStringLiteral("Pairing timed out — keep the pair screen open on the device."));
    case Kind::pairingInvalidCode: return L10n(QStringLiteral("Wrong pairing code — try again."));
    case Kind::pairingSwitchFailed: return L10n(QStringLiteral("Device rejected the pairing."));
    case Kind::connectUnverified: return L10n(QStringLiteral("Device is not authorized — accept the prompt on Android."));
    case Kind::adbMissing:
        return L10n(QStringLiteral("Bundled adb is missing — reinstall Lumrick Mirror."));
    case Kind::pairUnsupported:
        return L10n(QStringLiteral(
                        "The adb at %1 is too old to pair with a code: pairing needs adb 30 or newer. Install a newer "
                        "adb (on Debian 12 the adb package from bookworm-backports, or Android's platform-tools), "
                        "then enter its path under Settings → Advanced → Custom adb path. Lumrick Mirror looks for "
                        "adb there first, then at %2, then in each folder of PATH, then at %3."))
            .arg(error.payload(), QDir(ResourceLocator::resourcesFolder()).filePath(QStringLiteral("adb")),
                 ResourceLocator::systemAdb);
    }
    return {};
}

bool PairingRules::isAsciiDigits(const QString& text) {
    // Compares against the ASCII range, so other scripts' digits fail; the empty string is
    // rejected after the loop.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return !text.isEmpty();
}

QString PairingRules::newSessionName(QRandomGenerator& generator) {
    // bounded's upper end is exclusive, giving 1000…9999 and so always four digits.
    return QStringLiteral("Sarnolt-") + QString::number(generator.bounded(1000, 10000));
}

QString PairingRules::newSessionPassword(QRandomGenerator& generator) {
    // Draws 0…999999 and pads to six with zeros: 42 becomes "000042".
    return QStringLiteral("%1").arg(generator.bounded(1000000), 6, 10, QLatin1Char('0'));
}

QString PairingRules::qrPayload(const QString& sessionName, const QString& password) {
    // For session S and password P the text is "WIFI:T:ADB;S:S;P:P;;".
    return QStringLiteral("WIFI:T:ADB;S:") + sessionName + QStringLiteral(";P:") + password + QStringLiteral(";;");
}

std::optional<WirelessEndpoint> PairingRules::considerPairing(const QList<WirelessEndpoint>& candidates,
                                                              const QString& sessionName) {
    for (const WirelessEndpoint& candidate : candidates)
        if (candidate.serviceName == sessionName) return candidate;
    // Containment is tried only after no exact match in the whole list.
    for (const WirelessEndpoint& candidate : candidates)
        if (candidate.serviceName.contains(sessionName)) return candidate;
    return std::nullopt;
}

QString PairingRules::digitsOnly(const QString& text, int limit) {
    QString digits;
    for (const QChar c : text) {
        // The limit is checked before each character, so "12a34" with limit 3 gives "123" and a
        // limit of 0 gives an empty string.
        if (digits.size() >= limit) break;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
    }
    return digits;
}

bool PairingRules::canPair(const std::optional<QString>& selection, const QString& code, bool working) {
    // Needs a selection, exactly six ASCII digits and no flow running.
    return selection && code.size() == codeLength && isAsciiDigits(code) && !working;
}

std::optional<QString> PairingRules::keptSelection(const std::optional<QString>& selection,
                                                   const QList<WirelessEndpoint>& candidates) {
    // A selection still listed is kept; otherwise a lone candidate is chosen, and with zero or
    // several the old selection is returned as it was.
    if (selection)
        for (const WirelessEndpoint& candidate : candidates)
            if (candidate.id == *selection) return selection;
    if (candidates.size() == 1) return candidates.first().id;
    return selection;
}

std::optional<qint64> PairingRules::port(const QString& text) {
    // Digits only, so signs and spaces fail; toLongLong also fails on text too long for qint64,
    // giving nothing: "5555" gives 5555.
    if (!isAsciiDigits(text)) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool PairingRules::canGo(const QString& host, const QString& portText, const QString& code, bool working) {
    if (host.isEmpty() || !port(portText) || working) return false;
    // An empty code means connect only; any other code must be a full six-digit code.
    return code.isEmpty() || (code.size() == codeLength && isAsciiDigits(code));
}

QString PairingRules::goTitle(const QString& code) {
    return code.isEmpty() ? L10n(QStringLiteral("Connect")) : L10n(QStringLiteral("Pair & Connect"));
}

} // namespace veltrane
