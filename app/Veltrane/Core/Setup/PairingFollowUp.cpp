/*
 * Turns a freshly paired phone into a connected one. connectAfterPairing polls the browser's
 * connectable services through match, pausing through the shared CancellableWait, then connects
 * with retries and records the resulting serial through SetupServices. A cancel seen before a look
 * or after any pause ends it with PairingFollowUpError's cancelled kind.
 */
#include "Veltrane/Core/Setup/PairingFollowUp.h"

#include "ADBKit/ADBWirelessClient.h"
#include "DeviceDiscovery/CancellableWait.h"
#include "DeviceDiscovery/WirelessBrowser.h"
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Setup/SetupServices.h"

namespace veltrane {

QString PairingFollowUpError::description() const {
    if (kind_ == Kind::cancelled) return L10n(QStringLiteral("Cancelled."));
    return L10n(QStringLiteral("Paired, but the phone isn't advertising a connect address yet. Keep Wireless "
                               "debugging switched on and try again, or use Manual IP with the IP & port on the main "
                               "Wireless debugging screen."));
}

const char* PairingFollowUpError::what() const noexcept {
    return kind_ == Kind::cancelled ? "pairing follow-up cancelled" : "paired phone advertises no connect service";
}

// The host is searched across the whole list before any name is tried. An empty or absent name
// skips the name pass, so services with empty names are never matched by name.
std::optional<WirelessEndpoint> PairingFollowUp::match(const QList<WirelessEndpoint>& connectable, const QString& host,
                                                       const std::optional<QString>& serviceName) {
    for (const WirelessEndpoint& endpoint : connectable)
        if (endpoint.host == host) return endpoint;
    if (serviceName && !serviceName->isEmpty())
        for (const WirelessEndpoint& endpoint : connectable)
            if (endpoint.serviceName == *serviceName) return endpoint;
    return std::nullopt;
}

QCoro::Task<QString> PairingFollowUp::connectAfterPairing(QString host, std::optional<QString> serviceName,
                                                          QPointer<WirelessBrowser> browser, ADBWirelessClient wireless,
                                                          SetupServices& services, Clock& clock,
                                                          std::shared_ptr<CancellableWait> wait) {
    // Every pause goes through the shared wait, so a cancel during the sleep throws at once
    // instead of running on to the next look or attempt.
    const auto pause = [&clock, wait](std::chrono::milliseconds delay) -> QCoro::Task<void> {
        co_await wait->wait(clock.sleep(delay));
        if (wait->isCancelled()) throw PairingFollowUpError(PairingFollowUpError::Kind::cancelled);
    };

    std::optional<WirelessEndpoint> endpoint;
    // At most 30 looks with 500 ms between misses, about 15 s in all. A browser that is gone
    // yields no match for that look, and the loop keeps pausing until the looks run out.
    for (int look = 0; look < looks && !endpoint; ++look) {
        if (wait->isCancelled()) throw PairingFollowUpError(PairingFollowUpError::Kind::cancelled);
        if (browser) endpoint = match(browser->connectableDevices(), host, serviceName);
        if (!endpoint) co_await pause(lookInterval);
    }
    if (!endpoint) throw PairingFollowUpError(PairingFollowUpError::Kind::notAdvertising);

    // Up to three connects; each failure pauses one second, and on the third the failure's own
    // exception is rethrown.
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            co_await wireless.connect(endpoint->host, endpoint->port);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) break;
        co_await pause(retryDelay);
        if (attempt == connectAttempts) std::rethrow_exception(failure);
    }

    // The serial is built from the connect service's host and port, not from the pairing port.
    const QString serial = ADBWirelessClient::address(endpoint->host, endpoint->port);
    services.trustDevice(serial);
    // The serial is the address the phone is reached at; the service name finds it again.
    services.recordPairing(serial, endpoint->serviceName, endpoint->host, endpoint->port);
    co_return serial;
}

} // namespace veltrane
