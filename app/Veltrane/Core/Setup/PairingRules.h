#pragma once

#include "ADBKit/ADBWirelessClient.h"
#include "DeviceDiscovery/WirelessEndpoint.h"

#include <QList>
#include <QString>

#include <optional>

class QRandomGenerator;

namespace veltrane {

struct Device;

// The pairing window's rules, apart from any widget: its tabs, the wording of
// adb's wireless errors, the QR session, the fields' filters and the buttons'
// enabling.
struct PairingRules {
    enum class Mode { usb, qr, pairingCode, manualIP };
    static QList<Mode> modes();
    // The tab's label, a key of the language tables.
    static QString label(Mode mode);
    // "USB" while a phone on the cable is online when the window first shows, else "Pairing Code".
    static Mode initialMode(const QList<Device>& devices);
    static QList<Device> usbDevices(const QList<Device>& devices);

    // The user's words for each of adb's wireless errors.
    // Whether the browser's error means no phone on the network can be found
    // at all (the Avahi daemon is not running), rather than a passing fault.
    static bool browsingImpossible(const std::optional<QString>& browserError);
    static QString humanError(const ADBWirelessClient::WirelessError& error);
    static bool isAsciiDigits(const QString& text);

    // "Sarnolt-" and four digits (1000…9999), and a six-digit password, both
    // drawn from the system's generator.
    static QString newSessionName(QRandomGenerator& generator);
    static QString newSessionPassword(QRandomGenerator& generator);
    static QString qrPayload(const QString& sessionName, const QString& password);
    // The pairing service the phone advertised after scanning: the exact
    // name first, else the first that contains it.
    static std::optional<WirelessEndpoint> considerPairing(const QList<WirelessEndpoint>& candidates,
                                                           const QString& sessionName);

    // The ASCII digits of the text, in order, at most `limit` of them: adb
    // takes no other numerals.
    static QString digitsOnly(const QString& text, int limit);
    static constexpr int codeLength = 6;
    static constexpr int portLength = 5;

    // The pairing-code pane's button.
    static bool canPair(const std::optional<QString>& selection, const QString& code, bool working);
    // The selection after the candidates changed.
    static std::optional<QString> keptSelection(const std::optional<QString>& selection,
                                                const QList<WirelessEndpoint>& candidates);
    // The manual pane's port as a number, nothing when it does not read as one.
    static std::optional<qint64> port(const QString& text);
    static bool canGo(const QString& host, const QString& port, const QString& code, bool working);
    // "Connect" without a code, "Pair & Connect" with one (looked up).
    static QString goTitle(const QString& code);
};

} // namespace veltrane
