/*
 * Emulates the companion app on a TestPhone. The constructor registers shell-command handlers and
 * the "localabstract:veltrane-bridge" service on the phone; each captures a weak_ptr to the shared
 * State, so once the CompanionApp is gone they answer with failures instead of touching freed
 * state. State keeps every flag, record and stream behind one mutex: the test's thread writes it
 * through the setters, and the phone's thread reads it in the handlers. An accepted stream gets a
 * line reader that feeds react(), and a queued greet(). sendRaw() and closeConnections() copy the
 * stream list under the lock, then post the work to the phone's thread, because streams are used
 * only there.
 */
#include "phone/CompanionApp.h"

#include "phone/PhonePackages.h"
#include "phone/PhoneStream.h"
#include "phone/TestPhone.h"

#include <QFile>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>

namespace veltrane::test {

namespace {
// The install handler accepts a pushed file only if its bytes contain this marker; testApk()
// embeds it.
const QByteArray apkMarker = "VELTRANE-COMPANION-TEST-APK";
const QString writeSecureSettings = QStringLiteral("android.permission.WRITE_SECURE_SETTINGS");
// "pm grant" accepts only these permissions; any other is answered with a SecurityException and
// exit 255.
const QStringList knownPermissions{writeSecureSettings, QStringLiteral("android.permission.POST_NOTIFICATIONS")};

// The stream protocol is one compact JSON object per line, each ending in '\n'.
QByteArray line(const QJsonObject& message) { return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n'; }

QRegularExpression exact(const QString& pattern) { return QRegularExpression(pattern); }
} // namespace

// Owned through a shared_ptr by CompanionApp; the phone's handlers hold only weak_ptrs to it.
struct CompanionApp::State {
    TestPhone* phone = nullptr;
    // Guards every field below; mutable so the const readers can lock it.
    mutable QMutex mutex;
    bool installed = false;
    QSet<QString> permissions;
    Switches switches;
    QList<QJsonObject> initial;
    Battery battery;
    std::optional<QByteArray> batteryOutput;
    QList<QJsonObject> commands;
    QStringList telephony; // the call commands the phone's shell ran
    // QPointer so a stream the phone's thread has deleted reads as null instead of dangling.
    QList<QPointer<PhoneStream>> streams;
    // Counts connections serve() let through; closing one never lowers it.
    int accepted = 0;
    bool muted = false;
    // Starts as "earpiece"; only a "speaker" command changes it, and call events report it.
    QString route = QStringLiteral("earpiece");

    // On the phone's thread.
    void react(PhoneStream* stream, const QJsonObject& command) {
        const QString cmd = command.value(QStringLiteral("cmd")).toString();
        QJsonObject answer;
        {
            QMutexLocker lock(&mutex);
            commands.append(command);
            if (cmd == QLatin1String("dismiss")) {
                answer = {{"type", "removed"}, {"key", command.value(QStringLiteral("key"))}};
            } else if (cmd == QLatin1String("call_answer")) {
                // The companion answers the phone's call: it is off the hook.
                if (phone) phone->shell().setCallState(2);
                answer = {{"type", "call_event"}, {"state", "active"}, {"number", "+15550100"}, {"name", "Test Caller"},
                          {"route", route}, {"muted", muted}};
            } else if (cmd == QLatin1String("call_end")) {
                if (phone) phone->shell().setCallState(0);
                answer = {{"type", "call_event"}, {"state", "disconnected"}, {"number", "+15550100"},
                          {"name", "Test Caller"}, {"route", route}, {"muted", muted}};
            } else if (cmd == QLatin1String("call_mute")) {
                // A missing or non-boolean "muted" reads as false.
                muted = command.value(QStringLiteral("muted")).toBool();
                answer = {{"type", "call_audio"}, {"route", route}, {"muted", muted}};
            } else if (cmd == QLatin1String("speaker")) {
                // {"on":true} gives "speaker"; {"on":false} or no "on" gives "earpiece".
                route = command.value(QStringLiteral("on")).toBool() ? QStringLiteral("speaker") : QStringLiteral("earpiece");
                answer = {{"type", "call_audio"}, {"route", route}, {"muted", muted}};
            }
        }
        if (!answer.isEmpty()) stream->write(line(answer));
    }

    // On the phone's thread, once the stream is open.
    void greet(PhoneStream* stream) {
        // Switches and the batch are copied under the lock so the writes below run without holding
        // it.
        Switches s;
        QList<QJsonObject> batch;
        {
            QMutexLocker lock(&mutex);
            s = switches;
            batch = initial;
        }
        if (!s.noHello) stream->write(line(QJsonObject{{"type", "hello"}}));
        // Taken by value: the "initial" flag goes on the copy, and the stored batch stays unmarked
        // for the next connection.
        for (QJsonObject message : batch) {
            message.insert(QStringLiteral("initial"), true);
            stream->write(line(message));
        }
        // Lines that are not JSON, carry invalid bytes or wrong field types, or are JSON but not
        // an object, for testing the reader's tolerance.
        if (s.garbageLines) {
            stream->write("this is not json\n");
            stream->write("{\"type\":\"posted\",\"key\":\"bad\xff\xfe\",\"pkg\":\"com.x\"}\n");
            stream->write("{\"type\":\"posted\",\"key\":42,\"pkg\":\"com.x\",\"title\":\"T\"}\n");
            stream->write("{\"type\":\"posted\",\"key\":\"wrong-types\",\"pkg\":\"com.garbage\",\"title\":7,\"text\":\"typed\",\"time\":\"soon\",\"initial\":\"yes\"}\n");
            stream->write("[1,2,3]\n\"hello\"\n{\"type\":[]}\n{\"type\":\"icon\",\"pkg\":\"../x\",\"png\":\"@@@\"}\n");
        }
        if (s.hugeLine) {
            // One line of 6 × 1024 × 1024 = 6,291,456 'a' bytes, followed by a valid "posted" to
            // show the reader carries on after it.
            stream->write("{\"type\":\"posted\",\"key\":\"huge\",\"pkg\":\"com.x\",\"text\":\"" + QByteArray(6 * 1024 * 1024, 'a') +
                          "\"}\n");
            stream->write(line(QJsonObject{{"type", "posted"}, {"key", "after-huge"}, {"pkg", "com.after"},
                                           {"title", "Still here"}, {"text", "after the huge line"}}));
        }
        if (s.cutLine) {
            // Half a line and then a close, so the peer sees the stream end mid-message.
            stream->write("{\"type\":\"posted\",\"key\":\"cut\",\"pkg\":\"com.x\",\"ti");
            stream->close();
        }
    }

    // Returning false refuses the connection. It is accepted only when installed, when the
    // listener setting contains package + '/', and when refuseConnections is off; with the setting
    // at "null", every connection is refused.
    bool serve(PhoneStream& stream) {
        {
            QMutexLocker lock(&mutex);
            const auto listeners = phone->shell().setting(QStringLiteral("secure"),
                                                          QStringLiteral("enabled_notification_listeners"));
            const bool access = listeners && listeners->contains(package + QLatin1Char('/'));
            if (!installed || !access || switches.refuseConnections) return false;
            // Counted and stored before the greeting is sent.
            ++accepted;
            streams.append(QPointer<PhoneStream>(&stream));
        }
        PhoneStream* s = &stream;
        // Per connection; held by a shared_ptr so every call of the lambda appends to the same
        // buffer.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(s, &PhoneStream::dataReceived, s, [this, s, buffer](const QByteArray& bytes) {
            buffer->append(bytes);
            qsizetype feed;
            // Handles each complete line and keeps the rest: after "{a}\n{b", {a} goes to react()
            // and "{b" waits for more bytes. A line that does not parse to a JSON object is
            // dropped.
            while ((feed = buffer->indexOf('\n')) >= 0) {
                const QByteArray text = buffer->left(feed);
                buffer->remove(0, feed + 1);
                const QJsonDocument document = QJsonDocument::fromJson(text);
                if (document.isObject()) react(s, document.object());
            }
        });
        // The greeting goes once the server has the stream open.
        QMetaObject::invokeMethod(s, [this, s] { greet(s); }, Qt::QueuedConnection);
        return true;
    }

    // An override set through setBatteryOutput wins outright; otherwise the template is filled
    // from the Battery fields, e.g. level 80 and scale 100 give "level: 80" and "scale: 100". The
    // callers hold the mutex.
    QByteArray batteryText() const {
        if (batteryOutput) return *batteryOutput;
        const auto flag = [](bool b) { return b ? QByteArray("true") : QByteArray("false"); };
        return "Current Battery Service state:\n"
               "  AC powered: " + flag(battery.acPowered) + "\n"
               "  USB powered: " + flag(battery.usbPowered) + "\n"
               "  Wireless powered: " + flag(battery.wirelessPowered) + "\n"
               "  Max charging current: 500000\n"
               "  status: " + QByteArray::number(battery.status) + "\n"
               "  health: " + QByteArray::number(battery.health) + "\n"
               "  present: true\n"
               "  level: " + QByteArray::number(battery.level) + "\n"
               "  scale: " + QByteArray::number(battery.scale) + "\n"
               "  voltage: 4012\n"
               "  temperature: " + QByteArray::number(battery.temperature) + "\n"
               "  technology: Li-ion\n";
    }
};

// Fixed leading bytes, the marker, then 64 zero bytes; the install handler checks only that the
// marker is present.
QByteArray CompanionApp::testApk() { return "PK\x03\x04" + apkMarker + QByteArray(64, '\0'); }

// The listener setting is set to "null" only when absent, so a value the phone already has is
// kept.
CompanionApp::CompanionApp(TestPhone& phone, bool installed) : state_(std::make_shared<State>()) {
    state_->phone = &phone;
    state_->installed = installed;
    if (!phone.shell().setting(QStringLiteral("secure"), QStringLiteral("enabled_notification_listeners")))
        phone.shell().setSetting(QStringLiteral("secure"), QStringLiteral("enabled_notification_listeners"),
                                 QStringLiteral("null"));
    // Weak, so the handlers the phone keeps do not keep State alive after the CompanionApp is
    // destroyed.
    std::weak_ptr<State> weak = state_;
    using Match = QRegularExpressionMatch;
    // Guards only State's lifetime, answering exit 127 once State is gone; each wrapped handler
    // checks "installed" itself.
    const auto installedOnly = [weak](const std::function<ShellResponse(State&)>& then) {
        return [weak, then](const QString&, const Match&) -> ShellResponse {
            auto s = weak.lock();
            if (!s) return ShellResponse::failure("/system/bin/sh: not found\n", 127);
            return then(*s);
        };
    };

    phone.onShellMatching(exact(QStringLiteral("pm path com\\.veltrane\\.companion")), installedOnly([](State& s) {
        QMutexLocker lock(&s.mutex);
        // Not installed: no output and exit status 1.
        if (!s.installed) return ShellResponse{{}, {}, 1, {}};
        return ShellResponse::output("package:/data/app/~~q2Zx==/com.veltrane.companion-AbC==/base.apk\n");
    }));
    phone.onShellMatching(
        exact(QStringLiteral("pm grant com\\.veltrane\\.companion (\\S+)")),
        [weak](const QString&, const Match& match) -> ShellResponse {
            auto s = weak.lock();
            if (!s) return ShellResponse::failure("error\n", 255);
            QMutexLocker lock(&s->mutex);
            const QString permission = match.captured(1);
            if (!s->installed)
                return ShellResponse::failure("Exception occurred while executing 'grant':\njava.lang.IllegalArgumentException: "
                                              "Unknown package: com.veltrane.companion\n",
                                              255);
            // Unknown permissions are refused, and so is WRITE_SECURE_SETTINGS while
            // refuseSecureSettingsGrant is on.
            if (!knownPermissions.contains(permission) ||
                (permission == writeSecureSettings && s->switches.refuseSecureSettingsGrant))
                return ShellResponse::failure("Exception occurred while executing 'grant':\njava.lang.SecurityException: "
                                              "Permission " + permission.toUtf8() + " is not a changeable permission type\n",
                                              255);
            // A set, so granting the same permission twice leaves one entry.
            s->permissions.insert(permission);
            return ShellResponse{};
        });
    phone.onShellMatching(
        exact(QStringLiteral("dumpsys package com\\.veltrane\\.companion \\| grep -c 'WRITE_SECURE_SETTINGS: granted=true'")),
        installedOnly([](State& s) {
            QMutexLocker lock(&s.mutex);
            // 1 only when installed and WRITE_SECURE_SETTINGS is held; for example, the permission
            // without the package gives "0" and exit 1.
            const int count = s.installed && s.permissions.contains(writeSecureSettings) ? 1 : 0;
            // grep -c prints the count and exits 1 when it is 0.
            return ShellResponse::output(QByteArray::number(count) + '\n', count > 0 ? 0 : 1);
        }));
    phone.onShellMatching(exact(QStringLiteral("am start-foreground-service -n com\\.veltrane\\.companion/\\.KeepAliveService")),
                          installedOnly([](State& s) {
                              QMutexLocker lock(&s.mutex);
                              if (!s.installed) return ShellResponse::failure("Error: Not found; no service started.\n", 255);
                              return ShellResponse::output(
                                  "Starting service: Intent { cmp=com.veltrane.companion/.KeepAliveService }\n");
                          }));
    // A fixed success answer that reads no state.
    phone.onShellMatching(exact(QStringLiteral("cmd telecom add-or-remove-call-companion-app com\\.veltrane\\.companion 1")),
                          ShellResponse{});
    // The call commands: answered with status 0 and kept in order; a switch
    // makes "end-call" fail as a phone without the permission does.
    const auto telephony = [weak](const QString& command, const Match&) -> ShellResponse {
        auto s = weak.lock();
        if (!s) return ShellResponse::failure("/system/bin/sh: not found\n", 127);
        QMutexLocker lock(&s->mutex);
        s->telephony << command.trimmed();
        if (command.contains(QLatin1String("end-call")) && s->switches.failEndCall)
            return ShellResponse::failure("Security exception: end-call not allowed\n", 255);
        return ShellResponse{};
    };
    phone.onShellMatching(exact(QStringLiteral("cmd telecom (accept-call|end-call)")), telephony);
    phone.onShellMatching(exact(QStringLiteral("cmd audio set-preferred-output-device (BUILTIN_SPEAKER|AUTO)")), telephony);
    // Only "tel:" URIs made of digits and "*+,%" are handled by this handler.
    phone.onShellMatching(exact(QStringLiteral("am start -a android\\.intent\\.action\\.CALL -d 'tel:[0-9*+,%]+'")), telephony);
    phone.onShellMatching(
        exact(QStringLiteral("cmd notification allow_listener com\\.veltrane\\.companion/com\\.veltrane\\.companion\\.BridgeService")),
        installedOnly([](State& s) {
            QMutexLocker lock(&s.mutex);
            // When not installed, the setting is left as it is, yet the command still exits 0.
            if (s.installed)
                s.phone->shell().setSetting(QStringLiteral("secure"), QStringLiteral("enabled_notification_listeners"), listener);
            return ShellResponse{};
        }));
    phone.onShellMatching(exact(QStringLiteral("dumpsys deviceidle whitelist \\+com\\.veltrane\\.companion")),
                          installedOnly([](State& s) {
                              QMutexLocker lock(&s.mutex);
                              // A nonzero batteryExemptionExit becomes the command's exit status.
                              if (s.switches.batteryExemptionExit != 0)
                                  return ShellResponse::failure("Failed: deviceidle whitelist not allowed\n",
                                                                s.switches.batteryExemptionExit);
                              return ShellResponse::output("Added: com.veltrane.companion\n");
                          }));
    // Wireless debugging's switch, refused by phones that keep it from adb.
    phone.onShellMatching(exact(QStringLiteral("settings put global adb_wifi_enabled 1")), installedOnly([](State& s) {
                              QMutexLocker lock(&s.mutex);
                              if (s.switches.wirelessDebuggingExit != 0)
                                  return ShellResponse::failure(
                                      "java.lang.SecurityException: Permission denial: writing to settings\n",
                                      s.switches.wirelessDebuggingExit);
                              // Writes the global setting so later reads of adb_wifi_enabled see
                              // "1".
                              s.phone->shell().setSetting(QStringLiteral("global"), QStringLiteral("adb_wifi_enabled"),
                                                          QStringLiteral("1"));
                              return ShellResponse{};
                          }));
    phone.onShellMatching(exact(QStringLiteral("am start -a android\\.settings\\.ACTION_NOTIFICATION_LISTENER_SETTINGS")),
                          ShellResponse::output("Starting: Intent { act=android.settings.ACTION_NOTIFICATION_LISTENER_SETTINGS }\n"));
    phone.onShellMatching(exact(QStringLiteral("dumpsys battery")), installedOnly([](State& s) {
                              QMutexLocker lock(&s.mutex);
                              return ShellResponse::output(s.batteryText());
                          }));
    // Debian's adb pushes the package to /data/local/tmp and asks pm to install it.
    phone.onShellMatching(exact(QStringLiteral("pm 'install' (?:'-r' )?'(/data/local/tmp/[^']+)'")),
                          [weak](const QString&, const Match& match) -> ShellResponse {
                              auto s = weak.lock();
                              if (!s) return ShellResponse::failure("error\n", 1);
                              // The path is resolved under the phone's files root. Install
                              // succeeds only if the file opens and contains the marker; a file
                              // that is missing, or does not contain it, gives
                              // INSTALL_FAILED_INVALID_APK with exit 1.
                              QFile file(s->phone->filesRoot() + match.captured(1));
                              const bool valid = file.open(QIODevice::ReadOnly) && file.readAll().contains(apkMarker);
                              if (!valid)
                                  return ShellResponse{"Failure [INSTALL_FAILED_INVALID_APK: Failed to parse package]\n",
                                                       {}, 1, {}};
                              QMutexLocker lock(&s->mutex);
                              // The mutex is taken only after the file is read, so file I/O runs
                              // without the lock.
                              s->installed = true;
                              return ShellResponse::output("Success\n");
                          });
    // ... then removes it, with its input from /dev/null.
    phone.onShellMatching(exact(QStringLiteral("rm '(/data/local/tmp/[^']+)' </dev/null")),
                          [weak](const QString&, const Match& match) -> ShellResponse {
                              auto s = weak.lock();
                              if (!s) return ShellResponse::failure("error\n", 1);
                              // Removal of the pushed file is left to PhonePackages.
                              return PhonePackages::removePushed(*s->phone, match.captured(1));
                          });
    // Refuses when State is gone; otherwise serve() decides.
    phone.addService(QStringLiteral("localabstract:veltrane-bridge"), [weak](PhoneStream& stream) {
        auto s = weak.lock();
        return s && s->serve(stream);
    });
}

// Posts the closes to the phone's thread; it does not wait for them.
CompanionApp::~CompanionApp() { closeConnections(); }

void CompanionApp::setInstalled(bool installed) {
    QMutexLocker lock(&state_->mutex);
    state_->installed = installed;
}

bool CompanionApp::isInstalled() const {
    QMutexLocker lock(&state_->mutex);
    return state_->installed;
}

void CompanionApp::grantNotificationAccess(bool granted) {
    // Writes the listener or "null"; serve() and hasNotificationAccess() test the same setting.
    state_->phone->shell().setSetting(QStringLiteral("secure"), QStringLiteral("enabled_notification_listeners"),
                                      granted ? listener : QStringLiteral("null"));
}

bool CompanionApp::hasNotificationAccess() const {
    const auto value =
        state_->phone->shell().setting(QStringLiteral("secure"), QStringLiteral("enabled_notification_listeners"));
    // Holds when the setting contains "com.veltrane.companion/"; the "null" value never does.
    return value && value->contains(package + QLatin1Char('/'));
}

// Changes State directly, without going through the phone's shell handlers.
void CompanionApp::setPermission(const QString& permission, bool granted) {
    QMutexLocker lock(&state_->mutex);
    if (granted)
        state_->permissions.insert(permission);
    else
        state_->permissions.remove(permission);
}

bool CompanionApp::hasPermission(const QString& permission) const {
    QMutexLocker lock(&state_->mutex);
    return state_->permissions.contains(permission);
}

void CompanionApp::setSwitches(Switches switches) {
    QMutexLocker lock(&state_->mutex);
    state_->switches = switches;
}

// greet() copies the batch at each connection, so a new batch reaches later connections only.
void CompanionApp::setInitialBatch(QList<QJsonObject> messages) {
    QMutexLocker lock(&state_->mutex);
    state_->initial = std::move(messages);
}

void CompanionApp::setBattery(Battery battery) {
    QMutexLocker lock(&state_->mutex);
    state_->battery = battery;
}

// nullopt returns to the text generated from the Battery fields.
void CompanionApp::setBatteryOutput(std::optional<QByteArray> output) {
    QMutexLocker lock(&state_->mutex);
    state_->batteryOutput = std::move(output);
}

// The streams live on the phone's thread and are deleted there: they are
// looked at there only, never from the test's thread.
void CompanionApp::sendRaw(const QByteArray& bytes) {
    // Copied under the lock, then written on the phone's thread without waiting; a stream deleted
    // in the meantime is skipped by its QPointer.
    QList<QPointer<PhoneStream>> streams;
    {
        QMutexLocker lock(&state_->mutex);
        streams = state_->streams;
        if (!state_->phone) return;
    }
    state_->phone->onPhoneThread([streams, bytes] {
        for (const QPointer<PhoneStream>& stream : streams)
            if (stream) stream->write(bytes);
    });
}

void CompanionApp::send(const QJsonObject& message) { sendRaw(line(message)); }

void CompanionApp::closeConnections() {
    QList<QPointer<PhoneStream>> streams;
    {
        QMutexLocker lock(&state_->mutex);
        // Emptying the list means later sends and openConnections() no longer see these streams,
        // even before the posted closes have run.
        streams = std::exchange(state_->streams, {});
        if (!state_->phone) return;
    }
    state_->phone->onPhoneThread([streams] {
        for (const QPointer<PhoneStream>& stream : streams)
            if (stream) stream->close();
    });
}

// Returned as a copy taken under the lock.
QStringList CompanionApp::telephony() const {
    QMutexLocker lock(&state_->mutex);
    return state_->telephony;
}

QList<QJsonObject> CompanionApp::commands() const {
    QMutexLocker lock(&state_->mutex);
    return state_->commands;
}

int CompanionApp::connectionsAccepted() const {
    QMutexLocker lock(&state_->mutex);
    return state_->accepted;
}

int CompanionApp::openConnections() const {
    QList<QPointer<PhoneStream>> streams;
    {
        QMutexLocker lock(&state_->mutex);
        streams = state_->streams;
        if (!state_->phone) return 0;
    }
    int open = 0;
    // Blocks until the lambda has run, so writing `open` by reference is sound; it counts only the
    // streams still alive and open.
    state_->phone->onPhoneThreadAndWait([&] {
        for (const QPointer<PhoneStream>& stream : streams)
            if (stream && stream->isOpen()) ++open;
    });
    return open;
}

} // namespace veltrane::test
