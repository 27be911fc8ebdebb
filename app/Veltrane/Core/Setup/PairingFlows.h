#pragma once

#include "ADBKit/ADBWirelessClient.h"
#include "DeviceDiscovery/WirelessEndpoint.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class CancellableWait;
class Clock;
class SetupServices;
class WirelessBrowser;

// The work behind the pairing window's buttons, apart from the widgets: each
// flow sets the busy flag, reports through the status line and clears the
// flag when it ends. A flow runs on to its end when its window closes; its
// texts then reach nobody. The password and codes are never logged.
struct PairingFlows {
    // The status line: a text (none clears it), whether it is an error, and
    // whether it is the success that closes the window.
    using Status = std::function<void(const std::optional<QString>& text, bool isError, bool success)>;

    struct Context {
        QPointer<WirelessBrowser> browser;
        ADBWirelessClient wireless;
        SetupServices* services = nullptr;
        Clock* clock = nullptr;
        std::shared_ptr<CancellableWait> wait;
        Status status;
        std::function<void(bool)> setWorking;
    };

    // The user's words for an error of any of the flows.
    static QString errorText(std::exception_ptr error);

    // USB hand-over of a phone on the cable.
    static QCoro::Task<void> handOver(Context context, QString serial);
    // The QR code's pairing service found: pair with the session's password
    // and connect. True when the phone is connected.
    static QCoro::Task<bool> qrPair(Context context, WirelessEndpoint candidate, QString password);
    // A listed pairing service and the code the phone shows.
    static QCoro::Task<void> codePair(Context context, WirelessEndpoint candidate, QString code);
    // A typed address: pair and connect with a code, only connect without.
    // True when the code field is to be emptied (paired, but the phone's
    // connect service was not found).
    static QCoro::Task<bool> manualGo(Context context, QString host, std::int64_t port, QString code);
};

} // namespace veltrane
