#pragma once

#include "SharedModels/Clock.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace veltrane {

// adb over Wi-Fi with the adb executable: pairing with a code, connecting to
// and disconnecting from a phone's endpoint, and switching a USB phone to TCP.
// Each operation reads what adb printed and turns it into success or one
// WirelessError.
class ADBWirelessClient {
public:
    // No message of its own: the pairing window and the coordinator word each case.
    class WirelessError : public std::exception {
    public:
        enum class Kind {
            clientIsolationSuspected,
            addressInvalid,
            adb,
            missingMDNS,
            pairingTimeout,
            pairingInvalidCode,
            pairingSwitchFailed,
            connectUnverified,
            adbMissing,
            // The adb run knows no "pair" (adb before version 30, such as
            // Debian 12's adb 29); the payload is that adb's path.
            pairUnsupported,
        };

        static WirelessError clientIsolationSuspected(QString output) { return {Kind::clientIsolationSuspected, std::move(output)}; }
        static WirelessError addressInvalid(QString reason) { return {Kind::addressInvalid, std::move(reason)}; }
        static WirelessError adb(QString stderr) { return {Kind::adb, std::move(stderr)}; }
        static WirelessError missingMDNS() { return {Kind::missingMDNS, {}}; }
        static WirelessError pairingTimeout() { return {Kind::pairingTimeout, {}}; }
        static WirelessError pairingInvalidCode() { return {Kind::pairingInvalidCode, {}}; }
        static WirelessError pairingSwitchFailed() { return {Kind::pairingSwitchFailed, {}}; }
        static WirelessError connectUnverified() { return {Kind::connectUnverified, {}}; }
        static WirelessError adbMissing() { return {Kind::adbMissing, {}}; }
        static WirelessError pairUnsupported(QString adbBinary) { return {Kind::pairUnsupported, std::move(adbBinary)}; }

        Kind kind() const { return kind_; }
        const QString& payload() const { return payload_; }
        bool operator==(const WirelessError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }
        const char* what() const noexcept override { return what_.c_str(); }

    private:
        WirelessError(Kind kind, QString payload);
        Kind kind_;
        QString payload_;
        std::string what_;
    };

    static constexpr double pairTimeout = 20.0;
    static constexpr double connectTimeout = 10.0;
    static constexpr double tcpipTimeout = 10.0;
    static constexpr double disconnectTimeout = 5.0;
    static constexpr double killServerTimeout = 5.0;
    static constexpr double startServerTimeout = 10.0;

    explicit ADBWirelessClient(QString adbBinary, Clock& clock = Clock::system());

    const QString& adbBinary() const { return adbBinary_; }

    // Each throws WirelessError, or ChildProcess::LaunchError when adb cannot start.
    QCoro::Task<void> pair(QString host, std::int64_t port, QString code);
    QCoro::Task<void> connect(QString host, std::int64_t port);
    QCoro::Task<void> enableTCPIP(QString serial, std::int64_t port);
    QCoro::Task<void> disconnect(QString host, std::int64_t port);

    // "host:port", with an IPv6 host in brackets as adb expects.
    static QString address(const QString& host, std::int64_t port);

private:
    struct AdbResult {
        int status = 0;
        QString stdout;
        QString stderr;
    };

    static void validate(const QString& host, std::int64_t port);
    // With a pairing code, adb is given it on its standard input when it asks.
    static QCoro::Task<AdbResult> runAdb(QString adbBinary, Clock* clock, QStringList arguments, double timeout,
                                         std::optional<QString> pairingCode = std::nullopt);
    static WirelessError classifyPairing(const QString& stdout, const QString& stderr);
    static WirelessError classifyConnect(const QString& text);

    QString adbBinary_;
    Clock* clock_;
};

} // namespace veltrane
