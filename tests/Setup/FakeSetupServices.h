/*
 * A scriptable SetupServices for the setup tests. Public fields, set before a run, decide what
 * each call answers. Most calls also append "name serial" to calls, so a test can check which
 * steps ran and in what order. trustDevice, recordPairing and startMirror log nothing there; they
 * collect their arguments in trusted, pairings and mirrored instead. companionBundled is the one
 * override that leaves no trace at all. Setting clock together with a positive infoDelay makes
 * info suspend on that clock, which lets a test hold a run partway through.
 */
#pragma once

#include "SharedModels/Clock.h"
#include "SharedModels/Device.h"
#include "Veltrane/Core/Setup/SetupServices.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace veltrane::test {

// The setup services played by the test: each answer is scripted, every call
// is written down in order as "name serial".
class FakeSetupServices : public SetupServices {
public:
    PhoneInfo phoneInfo{QStringLiteral("SM_S918B"), 34};
    // Returned as is by installCompanion: empty reports a successful install, and a value is the
    // error text.
    std::optional<QString> installError;
    // Without the APK the phone's own companion app decides the row.
    bool bundled = true;
    bool phoneHasCompanion = false;
    bool accessGranted = true;
    bool batteryExempt = true;
    // Nothing: the hand-over throws.
    std::optional<WifiEndpoint> handOver = WifiEndpoint{QStringLiteral("192.168.1.20"), 5555};
    // Answer of enableWirelessDebugging, which logs itself as "keepon".
    bool wirelessDebugging = true;
    bool notificationServer = true;

    // Filled in call order; desktopNotificationsAvailable and requestNotificationPermission log a
    // bare name with no serial.
    QStringList calls;
    QStringList trusted;
    struct Pairing {
        QString serial, serviceName, host;
        std::int64_t port = 0;
        // Defaulted equality lets tests compare a whole recorded pairing in one EXPECT_EQ.
        bool operator==(const Pairing&) const = default;
    };
    QList<Pairing> pairings;
    QList<Device> mirrored;

    // With a clock, reading the phone waits this long on it (a run that is still going).
    Clock* clock = nullptr;
    std::chrono::milliseconds infoDelay{0};

    QCoro::Task<PhoneInfo> info(QString serial) override {
        calls << QStringLiteral("info ") + serial;
        // Both conditions are needed: with no clock or a zero delay the answer comes back without
        // suspending.
        if (clock && infoDelay.count() > 0) co_await clock->sleep(infoDelay);
        co_return phoneInfo;
    }
    bool companionBundled() override { return bundled; }
    QCoro::Task<bool> hasCompanion(QString serial) override {
        calls << QStringLiteral("hasCompanion ") + serial;
        co_return phoneHasCompanion;
    }
    QCoro::Task<std::optional<QString>> installCompanion(QString serial) override {
        calls << QStringLiteral("companion ") + serial;
        co_return installError;
    }
    QCoro::Task<bool> allowNotificationAccess(QString serial) override {
        calls << QStringLiteral("access ") + serial;
        co_return accessGranted;
    }
    QCoro::Task<bool> exemptFromBatteryOptimization(QString serial) override {
        calls << QStringLiteral("battery ") + serial;
        co_return batteryExempt;
    }
    QCoro::Task<WifiEndpoint> enableWirelessOverUSB(QString serial) override {
        calls << QStringLiteral("wifi ") + serial;
        // The throw happens inside the coroutine body, so it reaches whoever awaits the task
        // rather than the code that created it.
        if (!handOver) throw std::runtime_error("no Wi-Fi address");
        co_return *handOver;
    }
    QCoro::Task<bool> enableWirelessDebugging(QString serial) override {
        calls << QStringLiteral("keepon ") + serial;
        co_return wirelessDebugging;
    }
    void recheckCompanion(const QString& serial) override { calls << QStringLiteral("recheck ") + serial; }
    QCoro::Task<void> openNotificationAccess(QString serial) override {
        calls << QStringLiteral("openAccess ") + serial;
        co_return;
    }
    void playSound(const QString& name) override { calls << QStringLiteral("sound ") + name; }
    bool desktopNotificationsAvailable() override {
        calls << QStringLiteral("readPermission");
        return notificationServer;
    }
    void requestNotificationPermission() override { calls << QStringLiteral("requestPermission"); }
    void trustDevice(const QString& serial) override { trusted << serial; }
    void recordPairing(const QString& serial, const QString& serviceName, const QString& host,
                       std::int64_t port) override {
        pairings.append({serial, serviceName, host, port});
    }
    void startMirror(const Device& device) override { mirrored.append(device); }
};

} // namespace veltrane::test
