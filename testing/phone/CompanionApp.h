#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace veltrane::test {

class TestPhone;

// The companion app ("com.veltrane.companion") as the emulated phone runs it.
// Installed and granted notification access, it serves
// "localabstract:veltrane-bridge": on each connection it sends "hello", then
// its initial batch (each message marked "initial"), and from then on what
// the test makes it send. It records every command it receives and reacts
// as the real app does: "dismiss" → "removed", "call_answer" → an "active"
// call event, "call_end" → "disconnected", "call_mute" and "speaker" →
// "call_audio".
//
// It also answers the shell commands the program sends about it: "pm path",
// "pm grant", the WRITE_SECURE_SETTINGS count through dumpsys and grep -c,
// the keep-alive service, the call-companion registration, notification
// access ("cmd notification allow_listener" writes the secure setting
// "enabled_notification_listeners", which reads "null" before), the
// battery-optimisation exemption, "dumpsys battery" and "pm 'install' …" as
// Debian's adb sends it after pushing the package ("Success" only for a file
// made by testApk()).
//
// Every member may be called from any thread; the links run on the phone's.
class CompanionApp {
public:
    static inline const QString package = QStringLiteral("com.veltrane.companion");
    static inline const QString listener = QStringLiteral("com.veltrane.companion/com.veltrane.companion.BridgeService");

    struct Switches {
        bool garbageLines = false;       // after the greeting: invalid JSON, invalid UTF-8, wrong types, arrays
        bool hugeLine = false;           // after the greeting: one 6 MiB line, then a "posted"
        bool cutLine = false;            // after the greeting: half a line, then the connection closes
        bool noHello = false;            // no "hello" on connecting
        bool refuseConnections = false;  // connections to the socket are refused
        bool refuseSecureSettingsGrant = false; // "pm grant … WRITE_SECURE_SETTINGS" fails
        bool failEndCall = false;        // "cmd telecom end-call" fails
        int batteryExemptionExit = 0;    // the exit status of "dumpsys deviceidle whitelist +…"
        int wirelessDebuggingExit = 0;   // the exit status of "settings put global adb_wifi_enabled 1"
    };

    struct Battery {
        int level = 80;
        int scale = 100;
        bool acPowered = false;
        bool usbPowered = false;
        bool wirelessPowered = false;
        int status = 3; // discharging
        int health = 2;
        int temperature = 300;
    };

    // The bytes of a package the phone's "pm install" accepts.
    static QByteArray testApk();

    CompanionApp(TestPhone& phone, bool installed);
    ~CompanionApp();
    CompanionApp(const CompanionApp&) = delete;
    CompanionApp& operator=(const CompanionApp&) = delete;

    void setInstalled(bool installed);
    bool isInstalled() const;
    // Notification access, as the phone's settings show it.
    void grantNotificationAccess(bool granted);
    bool hasNotificationAccess() const;
    void setPermission(const QString& permission, bool granted);
    bool hasPermission(const QString& permission) const;

    void setSwitches(Switches switches);
    // Sent after "hello" on every new connection, each marked "initial".
    void setInitialBatch(QList<QJsonObject> messages);
    void setBattery(Battery battery);
    // Replaces the whole "dumpsys battery" answer (nothing: back to the state).
    void setBatteryOutput(std::optional<QByteArray> output);

    // To every open connection: one message as a line, or raw bytes.
    void send(const QJsonObject& message);
    void sendRaw(const QByteArray& bytes);
    // Ends every open connection from the phone's side.
    void closeConnections();

    QList<QJsonObject> commands() const;
    // The call commands the shell ran (telecom, the CALL intent, the audio output), in order.
    QStringList telephony() const;
    int connectionsAccepted() const;
    int openConnections() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace veltrane::test
