/*
 * Runs the pairing window's flows as coroutines over a Context of callbacks and services. Each
 * flow turns setWorking on, reports progress through status and awaits the wireless client or the
 * services. Any exception is caught into an exception_ptr and reported after the try block, so the
 * error text and the final setWorking(false) run on every path. The pairing flows then hand the
 * host to PairingFollowUp::connectAfterPairing, which waits for the connect service, connects,
 * trusts and records the phone.
 */
#include "Veltrane/Core/Setup/PairingFlows.h"

#include "ADBKit/ChildProcess.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Coordinator/WirelessSetupError.h"
#include "Veltrane/Core/Setup/PairingFollowUp.h"
#include "Veltrane/Core/Setup/PairingRules.h"
#include "Veltrane/Core/Setup/SetupServices.h"

namespace veltrane {

namespace {

QString paired() { return L10n(QStringLiteral("Paired — connecting…")); }
QString ready() { return L10n(QStringLiteral("Connected — the device is ready.")); }

} // namespace

// Rethrows the captured error to pick its wording by type, from the specific kinds down to
// std::exception; anything not derived from std::exception falls through to the generic adb text
// below.
QString PairingFlows::errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ADBWirelessClient::WirelessError& e) {
        return PairingRules::humanError(e);
    } catch (const PairingFollowUpError& e) {
        return e.description();
    } catch (const WirelessSetupError& e) {
        return e.errorDescription();
    } catch (const ChildProcess::LaunchError& e) {
        // A failed launch of adb is worded as the missing-adb message followed, after one space,
        // by the launcher's own description.
        return PairingRules::humanError(ADBWirelessClient::WirelessError::adbMissing()) + QLatin1Char(' ') +
               e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return L10n(QStringLiteral("adb returned an unknown error."));
}

// Returns nothing: the caller learns the outcome only through the status line, which gets the
// Wi-Fi address on success or the error text on failure.
QCoro::Task<void> PairingFlows::handOver(Context context, QString serial) {
    context.setWorking(true);
    context.status(L10n(QStringLiteral("Switching to Wi-Fi…")), false, false);
    std::exception_ptr error;
    try {
        const SetupServices::WifiEndpoint endpoint = co_await context.services->enableWirelessOverUSB(serial);
        context.status(L10n(QStringLiteral("Connected at %1:%2 — you can unplug the cable."))
                           .arg(endpoint.host)
                           .arg(endpoint.port),
                       false, true);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) context.status(errorText(error), true, false);
    context.setWorking(false);
}

// The status names the found service; the result is true only when both the pairing and the
// follow-up connect succeed.
QCoro::Task<bool> PairingFlows::qrPair(Context context, WirelessEndpoint candidate, QString password) {
    context.setWorking(true);
    context.status(L10n(QStringLiteral("Found %1 — pairing…")).arg(candidate.serviceName), false, false);
    std::exception_ptr error;
    try {
        co_await context.wireless.pair(candidate.host, candidate.port, password);
        context.status(paired(), false, false);
        // The QR session's name is the pairing service's only: its connect service has the phone's own.
        co_await PairingFollowUp::connectAfterPairing(candidate.host, std::nullopt, context.browser, context.wireless,
                                                      *context.services, *context.clock, context.wait);
        context.status(ready(), false, true);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) context.status(errorText(error), true, false);
    context.setWorking(false);
    co_return !error;
}

// Unlike qrPair, this passes the listed service's name, so match can fall back to it when no
// connect service is on the paired host.
QCoro::Task<void> PairingFlows::codePair(Context context, WirelessEndpoint candidate, QString code) {
    context.setWorking(true);
    // Clears any earlier status line before the attempt.
    context.status(std::nullopt, false, false);
    std::exception_ptr error;
    try {
        co_await context.wireless.pair(candidate.host, candidate.port, code);
        context.status(paired(), false, false);
        co_await PairingFollowUp::connectAfterPairing(candidate.host, candidate.serviceName, context.browser,
                                                      context.wireless, *context.services, *context.clock, context.wait);
        context.status(ready(), false, true);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) context.status(errorText(error), true, false);
    context.setWorking(false);
}

QCoro::Task<bool> PairingFlows::manualGo(Context context, QString host, std::int64_t port, QString code) {
    context.setWorking(true);
    context.status(std::nullopt, false, false);
    std::exception_ptr error;
    bool clearCode = false;
    try {
        // A non-empty code means pair first; an empty one means the typed port is already the
        // connect port.
        if (!code.isEmpty()) {
            co_await context.wireless.pair(host, port, code);
            context.status(paired(), false, false);
            bool connected = false;
            // A follow-up failure is swallowed here because the pairing itself succeeded; the user
            // then types the connect port and taps Connect without a code.
            try {
                co_await PairingFollowUp::connectAfterPairing(host, std::nullopt, context.browser, context.wireless,
                                                              *context.services, *context.clock, context.wait);
                connected = true;
            } catch (...) {
                // Paired all the same: the user types the connect port next.
            }
            if (connected) {
                context.status(ready(), false, true);
            } else {
                context.status(L10n(QStringLiteral("Paired. Now enter the IP & port from the main Wireless debugging "
                                                   "screen (a different port) and tap Connect.")),
                               false, false);
                clearCode = true;
            }
        } else {
            // Connect-only path: no service was advertised, so the pairing is recorded under a
            // name made of "adb-" and the typed host.
            co_await context.wireless.connect(host, port);
            const QString serial = ADBWirelessClient::address(host, port);
            context.services->trustDevice(serial);
            context.services->recordPairing(serial, QStringLiteral("adb-") + host, host, port);
            context.status(L10n(QStringLiteral("Connected.")), false, true);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) context.status(errorText(error), true, false);
    context.setWorking(false);
    // False after any error, including a failed pairing, so the code field stays filled then.
    co_return clearCode;
}

} // namespace veltrane
