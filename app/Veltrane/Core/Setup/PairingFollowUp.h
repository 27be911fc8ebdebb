#pragma once

#include "DeviceDiscovery/WirelessEndpoint.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace veltrane {

class ADBWirelessClient;
class CancellableWait;
class Clock;
class SetupServices;
class WirelessBrowser;

// Why a paired phone did not become a connected one.
class PairingFollowUpError : public std::exception {
public:
    enum class Kind { notAdvertising, cancelled };
    explicit PairingFollowUpError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    // What the pairing window shows (looked up).
    QString description() const;
    const char* what() const noexcept override;

private:
    Kind kind_;
};

// From a freshly paired phone to a connected, trusted and recorded one: the
// phone advertises its connect service on another port; wait for it, connect
// and keep it.
struct PairingFollowUp {
    static constexpr int looks = 30;
    static constexpr std::chrono::milliseconds lookInterval{500};
    static constexpr int connectAttempts = 3;
    static constexpr std::chrono::milliseconds retryDelay{1000};

    // The connect service of the phone just paired: one on the paired host,
    // else one advertised under the pairing service's own name. A stranger's
    // phone on another host is never taken.
    static std::optional<WirelessEndpoint> match(const QList<WirelessEndpoint>& connectable, const QString& host,
                                                 const std::optional<QString>& serviceName);

    // Returns the phone's serial ("host:port"). Throws PairingFollowUpError
    // (notAdvertising after 30 looks half a second apart, cancelled when the
    // wait is cancelled) or the last connect attempt's error.
    static QCoro::Task<QString> connectAfterPairing(QString host, std::optional<QString> serviceName,
                                                    QPointer<WirelessBrowser> browser, ADBWirelessClient wireless,
                                                    SetupServices& services, Clock& clock,
                                                    std::shared_ptr<CancellableWait> wait);
};

} // namespace veltrane
