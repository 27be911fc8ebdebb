/*
 * Keeps one retrying coroutine loop per physical phone. Each pass probes the companion app over
 * adb, forwards a local TCP port to the companion's abstract socket, and dispatches each line read
 * from it through handle. sync decides which device serials get loops, keeping one serial per host
 * part before ':'. The first sync also starts a sweep of forwards left by an earlier run, and
 * passes wait for it before forwarding. Loops and passes hold the bridge through a QPointer and a
 * shared Loop, so they stop once the bridge is destroyed or the phone is dropped. owners_ lets
 * only one adb serial per reported ro.serialno hold a link, and commands go out over that serial's
 * socket in sockets_.
 */
#include "Veltrane/Core/Notifications/NotificationBridge.h"

#include "Veltrane/Core/Notifications/BridgePreferences.h"
#include "DeviceDiscovery/CancellableWait.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Notifications/BridgeNeighbours.h"
#include "Veltrane/Core/Notifications/BridgeProtocol.h"
#include "Veltrane/Core/Notifications/BridgeSocket.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace veltrane {

Q_LOGGING_CATEGORY(bridgeLog, "com.sarnolt.app.notification-bridge")

// One phone's loop: cancelling it ends its waits at once and keeps a pass
// that is still finishing from writing a status for a phone that left.
struct NotificationBridge::Loop {
    CancellableWait wait;
    bool cancelled = false;
    // The link the loop's pass reads; a cancelled loop ends it, so the
    // pass stops reading at once.
    std::weak_ptr<BridgeSocket> socket;
    // The flag is set before the wait and socket are cancelled, so code resuming from either sees
    // the loop as cancelled.
    void cancel() {
        cancelled = true;
        wait.cancel();
        if (auto s = socket.lock()) s->cancel();
    }
};

// The clean-up of forwards an earlier run left behind; passes wait for it
// before they make their own forward, so it can never remove theirs.
struct NotificationBridge::Cleanup {
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
    void finish() {
        done = true;
        // The list is emptied before any waiter runs. Each handle resumes from a zero-delay timer
        // on the event loop, not inside the sweep's own coroutine frame.
        for (auto handle : std::exchange(waiters, {})) QTimer::singleShot(0, [handle] { handle.resume(); });
    }
};

namespace {

// Seconds allowed for each adb command; installCompanion uses 120 instead.
constexpr double commandTimeout = 30.0;

// Suspends the awaiting pass unless the sweep was already done when the awaiter was built.
// Cleanup::finish is what resumes it.
struct CleanupAwaiter {
    std::vector<std::coroutine_handle<>>* waiters;
    bool ready;
    bool await_ready() const noexcept { return ready; }
    void await_suspend(std::coroutine_handle<> handle) { waiters->push_back(handle); }
    void await_resume() const noexcept {}
};

// Treats a duration tick as a millisecond, truncating: 2.5 becomes 2500 ticks.
Clock::Duration seconds(double s) { return Clock::Duration(static_cast<Clock::Duration::rep>(s * 1000.0)); }

// The phone's port of a forward: a decimal unsigned 16-bit number.
std::optional<quint16> parsePort(const QString& text) {
    // Allows one to five digits with nothing after. "8080" yields 8080, "70000" passes the pattern
    // but fails the range check, and "" or "80a" yield nothing.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}\\z"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    const uint value = text.toUInt();
    if (value > 65535) return std::nullopt;
    return static_cast<quint16>(value);
}

// The part before the first colon, or the whole serial when there is none: "abc:5555" gives "abc",
// "emulator-5554" stays as it is.
QString hostKey(const QString& serial) {
    const qsizetype colon = serial.indexOf(QLatin1Char(':'));
    return colon < 0 ? serial : serial.left(colon);
}

} // namespace

QString NotificationBridge::Status::text() const {
    switch (kind) {
    // A failure shows its own text as given; only the fixed lines go through L10n.
    case Kind::failed: return failure;
    case Kind::disabled: return L10n(QStringLiteral("Off"));
    case Kind::checking: return L10n(QStringLiteral("Checking…"));
    case Kind::notInstalled: return L10n(QStringLiteral("Companion app not installed"));
    case Kind::needsAccess: return L10n(QStringLiteral("Waiting for Notification access on the phone"));
    case Kind::connecting: return L10n(QStringLiteral("Connecting…"));
    case Kind::connected: return L10n(QStringLiteral("Connected"));
    }
    return {};
}

NotificationBridge::Environment NotificationBridge::defaultEnvironment() {
    Environment env;
    env.defaults = &UserDefaults::standard();
    env.clock = &Clock::system();
    env.adb = [](QStringList args, double timeout) { return AdbProcess::run(std::move(args), timeout); };
    // Does nothing when no GUI application is running, since the clipboard belongs to
    // QGuiApplication.
    env.clipboard = [](const QString& text) {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app) return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    // Falls back to the temporary folder when the platform has no runtime location.
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty()) base = QDir::tempPath();
    env.iconFolder = QDir(base).filePath(QStringLiteral("vlt-icons"));
    env.resourcesFolder = ResourceLocator::resourcesFolder();
    return env;
}

NotificationBridge::NotificationBridge(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    // Settings are loaded before any sync can start a loop that reads them.
    loadSettings();
}

NotificationBridge::~NotificationBridge() {
    // Cancelling ends pending waits and reads. The coroutines then find the QPointer cleared once
    // the QObject is gone and stop without touching the bridge.
    for (const auto& loop : std::as_const(tasks_)) loop->cancel();
    for (const auto& socket : std::as_const(sockets_)) socket->cancel();
}

bool NotificationBridge::enabled() const { return env_.defaults->value(BridgePreferences::enabled); }

bool NotificationBridge::isConnected(const QString& serial) const {
    const auto it = statuses_.constFind(serial);
    return it != statuses_.cend() && it->kind == Status::Kind::connected;
}

void NotificationBridge::setStatus(const QString& serial, const Status& status) {
    const auto it = statuses_.constFind(serial);
    // An equal status emits nothing, so repeated passes don't wake the views.
    if (it != statuses_.cend() && *it == status) return;
    statuses_.insert(serial, status);
    emit statusesChanged();
}

void NotificationBridge::removeStatus(const QString& serial) {
    if (statuses_.remove(serial) > 0) emit statusesChanged();
}

void NotificationBridge::sync(const QList<Device>& devices) {
    // Only the first sync starts the sweep. The task runs eagerly until its first adb call, and
    // passes reach the forward step only after Cleanup::finish.
    if (!cleanup_) {
        cleanup_ = std::make_shared<Cleanup>();
        removeStaleForwards();
    }
    QList<Device> online;
    for (const Device& device : devices)
        if (device.state == Device::State::online) online.append(device);
    // Orders ids ending in ":5555" first, then ids without a colon, then the rest, each group
    // alphabetically. For "abc", "h:37001" and "h:5555", "h:5555" comes first and keeps host "h",
    // so "h:37001" is skipped.
    std::stable_sort(online.begin(), online.end(), [](const Device& a, const Device& b) {
        const bool a5555 = a.id.endsWith(QLatin1String(":5555")), b5555 = b.id.endsWith(QLatin1String(":5555"));
        if (a5555 != b5555) return a5555;
        const bool aColon = a.id.contains(QLatin1Char(':')), bColon = b.id.contains(QLatin1Char(':'));
        if (aColon != bColon) return !aColon;
        return a.id < b.id;
    });
    QSet<QString> hosts;
    QStringList kept;
    bool namesChanged = false;
    for (const Device& device : std::as_const(online)) {
        const QString host = hostKey(device.id);
        // An id with an empty host part, such as one starting with ':', is never treated as a
        // duplicate.
        if (!host.isEmpty()) {
            if (hosts.contains(host)) continue;
            hosts.insert(host);
        }
        kept.append(device.id);
        const QString name = device.model.isEmpty() ? device.id : device.model;
        // The contains check catches a new id whose name is empty, because value() also returns an
        // empty string for a missing entry.
        if (deviceNames_.value(device.id) != name || !deviceNames_.contains(device.id)) {
            deviceNames_.insert(device.id, name);
            namesChanged = true;
        }
        if (!tasks_.contains(device.id)) startLoop(device.id);
    }
    if (namesChanged) emit deviceNamesChanged();
    // Keys are copied first because the loop below takes entries out of tasks_.
    const QStringList running = tasks_.keys();
    for (const QString& serial : running) {
        if (kept.contains(serial)) continue;
        // A dropped serial loses its loop, its link, its status line, its claim on a phone, its
        // cached hardware ID and its charging flag.
        tasks_.take(serial)->cancel();
        if (auto socket = sockets_.take(serial)) socket->cancel();
        removeStatus(serial);
        release(serial);
        hardwareIDs_.remove(serial);
        hasShownChargingNotice.remove(serial);
    }
}

void NotificationBridge::startLoop(const QString& serial) {
    setStatus(serial, Status::of(Status::Kind::checking));
    hasShownChargingNotice.insert(serial, false);
    auto loop = std::make_shared<Loop>();
    // The shared Loop stored here is the only handle to the running task. Cancelling it is how
    // sync and recheck stop the task.
    tasks_.insert(serial, loop);
    runLoop(QPointer<NotificationBridge>(this), loop, serial);
}

void NotificationBridge::recheck(const QString& serial) {
    // The old pass sees its loop cancelled, so it stops writing statuses before the new loop sets
    // "checking".
    if (auto loop = tasks_.take(serial)) loop->cancel();
    startLoop(serial);
}

void NotificationBridge::release(const QString& serial) {
    // Removes every hardware entry this serial owns, leaving the phone free for another serial.
    owners_.removeIf([&serial](const QHash<QString, QString>::iterator it) { return it.value() == serial; });
}

QCoro::Task<void> NotificationBridge::runLoop(QPointer<NotificationBridge> self, std::shared_ptr<Loop> loop,
                                              QString serial) {
    // After a pass with no lines the sleep doubles up to 120 s: 10, 20, 40, 80, 120, 120. After a
    // pass that read a line it is 3 s, and the next failure then sleeps 6. These sleeps come on
    // top of the waits inside runOnce.
    double delay = 5;
    while (!loop->cancelled && self) {
        const bool received = co_await runOnce(self, loop, serial);
        if (loop->cancelled || !self) break;
        const double next = std::min(2 * delay, 120.0);
        Clock& clock = *self->env_.clock;
        auto sleep = clock.sleep(seconds(received ? 3 : next));
        co_await loop->wait.wait(std::move(sleep));
        delay = received ? 3 : next;
    }
}

QCoro::Task<NotificationBridge::Probe> NotificationBridge::probe(QPointer<NotificationBridge> self, QString serial) {
    // A bridge already gone counts as not installed, so the caller simply stops.
    if (!self) co_return Probe::notInstalled;
    const AdbRunner adb = self->env_.adb;
    const bool installed = co_await companionInstalled(adb, serial);
    if (!installed) co_return Probe::notInstalled;
    const QStringList listenerArgs{QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("settings"),
                                   QStringLiteral("get"), QStringLiteral("secure"),
                                   QStringLiteral("enabled_notification_listeners")};
    const auto listeners = co_await adb(listenerArgs, commandTimeout);
    // Access is granted when the enabled listeners setting names a component of the companion
    // package, written as "package/".
    co_return listeners.stdout.contains(companionPackage + QLatin1Char('/')) ? Probe::ready : Probe::needsAccess;
}

QCoro::Task<bool> NotificationBridge::runOnce(QPointer<NotificationBridge> self, std::shared_ptr<Loop> loop,
                                              QString serial) {
    // Returns true only when at least one line came over the link; runLoop picks its next delay
    // from that.
    if (!self) co_return false;
    // A pass of a loop that was cancelled leaves the statuses alone: the
    // phone may have left, and its entry must not come back.
    const auto status = [&self, &loop, &serial](const Status& s) {
        if (self && !loop->cancelled) self->setStatus(serial, s);
    };
    // Sleeps through the loop's CancellableWait, so cancelling the loop ends the sleep early.
    const auto wait = [&self, &loop](double s) -> QCoro::Task<void> {
        auto sleep = self->env_.clock->sleep(seconds(s));
        return loop->wait.wait(std::move(sleep));
    };
    if (!self->enabled()) {
        status(Status::of(Status::Kind::disabled));
        co_return false;
    }
    const AdbRunner adb = self->env_.adb;
    // The phone's ro.serialno is asked once per serial. When adb fails or prints nothing, the
    // serial itself stands in for the hardware key.
    if (!self->hardwareIDs_.contains(serial)) {
        const QStringList args{QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("getprop"),
                               QStringLiteral("ro.serialno")};
        const auto result = co_await adb(args, commandTimeout);
        // A phone that left meanwhile is neither remembered nor claimed.
        if (!self || loop->cancelled) co_return false;
        if (result.status == 0 && !result.stdout.isEmpty()) self->hardwareIDs_.insert(serial, result.stdout);
    }
    const QString hardware = self->hardwareIDs_.value(serial, serial);
    const auto owner = self->owners_.constFind(hardware);
    // Another serial of the same hardware holds the link, so this one drops its status line to
    // leave a single entry. It then retries after 30 s.
    if (owner != self->owners_.cend() && *owner != serial) {
        if (!loop->cancelled) self->removeStatus(serial);
        co_await wait(30);
        co_return false;
    }
    // The claim lasts until finish releases it or a link of this serial stays open.
    self->owners_.insert(hardware, serial);

    // From here on the pass ends by releasing the phone unless a link of
    // this serial is open.
    const auto finish = [&self, &serial] {
        if (self && !self->sockets_.contains(serial)) self->release(serial);
    };

    // A serial that already shows a status keeps it during the probe; only one without an entry,
    // such as after the duplicate case above, shows "checking".
    if (!self->statuses_.contains(serial)) status(Status::of(Status::Kind::checking));
    const Probe found = co_await probe(self, serial);
    if (!self) co_return false;
    // Indexed by the Probe enumerators' order; a new enumerator needs a name here.
    static const char* const probeNames[] = {"notInstalled", "needsAccess", "ready"};
    qCDebug(bridgeLog, "bridge %s: probe=%s", qUtf8Printable(serial), probeNames[static_cast<int>(found)]);
    if (found == Probe::notInstalled) {
        status(Status::of(Status::Kind::notInstalled));
        // A missing companion is checked again only after 300 s, plus runLoop's own delay.
        co_await wait(300);
        finish();
        co_return false;
    }
    if (found == Probe::needsAccess) {
        status(Status::of(Status::Kind::needsAccess));
        co_await wait(20);
        finish();
        co_return false;
    }
    status(Status::of(Status::Kind::connecting));
    // The results of this call and the next are not checked. The pass goes on to forwarding either
    // way.
    const QStringList keepAlive{QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("am"),
                                QStringLiteral("start-foreground-service"), QStringLiteral("-n"),
                                companionPackage + QStringLiteral("/.KeepAliveService")};
    co_await adb(keepAlive, commandTimeout);
    const QStringList callCompanion{QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("cmd"),
                                    QStringLiteral("telecom"), QStringLiteral("add-or-remove-call-companion-app"),
                                    companionPackage, QStringLiteral("1")};
    co_await adb(callCompanion, commandTimeout);
    if (!self) co_return false;
    qCInfo(bridgeLog, "bridge %s: companion ready, forwarding", qUtf8Printable(serial));

    std::shared_ptr<Cleanup> cleanup = self->cleanup_;
    // Resumed by a zero-delay timer, after which the bridge and the loop may both be gone. That is
    // why both are checked again below.
    if (cleanup && !cleanup->done) co_await CleanupAwaiter{&cleanup->waiters, cleanup->done};
    if (!self) co_return false;
    if (loop->cancelled) {
        finish();
        co_return false;
    }

    // "tcp:0" lets adb pick a free local port, which it prints on success.
    const QStringList forwardArgs{QStringLiteral("-s"), serial, QStringLiteral("forward"), QStringLiteral("tcp:0"),
                                  bridgeSocketName};
    const auto forward = co_await adb(forwardArgs, commandTimeout);
    if (!self) co_return false;
    const std::optional<quint16> port = forward.status == 0 ? parsePort(forward.stdout) : std::nullopt;
    if (!port) {
        // adb's error text becomes the status line; without one, a fixed message is shown.
        status(Status::failedWith(forward.stderr.isEmpty() ? QStringLiteral("Couldn't forward the bridge port")
                                                           : forward.stderr));
        finish();
        co_return false;
    }
    // Captures copies so it can run after the pass's locals change. The removal is started without
    // being awaited.
    const auto removeForward = [adb, serial, port] {
        const QStringList args{QStringLiteral("-s"), serial, QStringLiteral("forward"), QStringLiteral("--remove"),
                               QStringLiteral("tcp:") + QString::number(*port)};
        adb(args, commandTimeout);
    };

    auto socket = std::make_shared<BridgeSocket>(*port);
    // While the socket is in sockets_, send reaches it and finish keeps the phone claimed. Through
    // loop->socket, cancelling the loop interrupts a read.
    self->sockets_.insert(serial, socket);
    loop->socket = socket;
    const auto closeSocket = [&self, &serial, &socket] {
        socket->cancel();
        // The entry is removed only if it is still this socket, because a newer pass for the same
        // serial may have stored its own.
        if (self && self->sockets_.value(serial) == socket) self->sockets_.remove(serial);
    };

    bool connected = true;
    try {
        // A failed connection arrives as an exception and is turned into a flag.
        co_await socket->connect();
    } catch (...) {
        connected = false;
    }
    if (!self) co_return false;
    if (!connected) {
        status(Status::failedWith(QStringLiteral("Couldn't reach the companion app")));
        closeSocket();
        removeForward();
        finish();
        co_return false;
    }

    bool received = false;
    while (true) {
        auto next = socket->nextLine();
        const std::optional<QByteArray> line = co_await next;
        // Reading ends when the link closes or is cancelled, when the loop is cancelled, or when
        // the bridge is gone.
        if (!self || loop->cancelled || !line) break;
        if (const auto object = BridgeProtocol::decodeObject(*line)) self->handle(*object, serial);
        // A line that fails to decode still counts as received, so the retry delay stays short.
        received = true;
    }
    // A link that reached "connected" falls back to "connecting", so the view does not claim a
    // closed link.
    if (self && !loop->cancelled && self->isConnected(serial)) status(Status::of(Status::Kind::connecting));
    // The socket is closed before finish, so finish no longer finds it in sockets_ and releases
    // the phone.
    closeSocket();
    removeForward();
    finish();
    co_return received;
}

QCoro::Task<void> NotificationBridge::removeStaleForwards() {
    QPointer<NotificationBridge> self(this);
    std::shared_ptr<Cleanup> cleanup = cleanup_;
    const AdbRunner adb = env_.adb;
    const QStringList listArgs{QStringLiteral("forward"), QStringLiteral("--list")};
    const auto list = co_await adb(listArgs, commandTimeout);
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    // Splits on every Unicode line break and drops empty pieces, so a failed listing with no
    // output yields no lines.
    const QStringList lines = list.stdout.split(lineBreaks, Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (!line.contains(bridgeSocketName)) continue;
        const QStringList pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A forward line is taken as device serial, local spec and remote spec. Lines with fewer
        // pieces are skipped.
        if (pieces.size() <= 2) continue;
        const QStringList removeArgs{QStringLiteral("-s"), pieces[0], QStringLiteral("forward"),
                                     QStringLiteral("--remove"), pieces[1]};
        co_await adb(removeArgs, commandTimeout);
    }
    // Reached on every path, so passes waiting for the sweep always resume.
    cleanup->finish();
}

QCoro::Task<void> NotificationBridge::openAccessSettings(QString serial) {
    const AdbRunner adb = env_.adb;
    const QStringList args{QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("am"),
                           QStringLiteral("start"), QStringLiteral("-a"),
                           QStringLiteral("android.settings.ACTION_NOTIFICATION_LISTENER_SETTINGS")};
    // Opens the notification listener settings screen on the phone; the outcome is not checked.
    co_await adb(args, commandTimeout);
}

void NotificationBridge::handle(const QJsonObject& message, const QString& serial) {
    const auto typeText = BridgeProtocol::string(message, QStringLiteral("type"));
    qCDebug(bridgeLog, "bridge %s: %s", qUtf8Printable(serial), qUtf8Printable(typeText.value_or(QStringLiteral("?"))));
    const auto decoded = BridgeProtocol::decodeMessage(message);
    // Messages that decodeMessage rejects are dropped after the type has been logged.
    if (!decoded) return;
    switch (decoded->type) {
    case BridgeMessageType::hello:
        setStatus(serial, Status::of(Status::Kind::connected));
        // The catch-up baseline is the last time seen before this link, and the count shown is
        // reset.
        catchUpBaseline_.insert(serial, lastSeen(serial));
        catchUpShown_.insert(serial, 0);
        // The serial is the user's own: kept out of the log as the other private values are.
        qCInfo(bridgeLog, "bridge connected to <private>");
        break;
    case BridgeMessageType::icon: {
        // Base64 decoding aborts on any bad character, and then no icon is saved.
        const auto png = QByteArray::fromBase64Encoding(BridgeProtocol::string(message, QStringLiteral("png"))->toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        if (png) saveIcon(*png, *BridgeProtocol::string(message, QStringLiteral("pkg")));
        break;
    }
    case BridgeMessageType::callEvent:
        if (calls_) calls_->handleCompanionCallEvent(message, serial);
        break;
    case BridgeMessageType::callAudio:
        if (calls_) calls_->handleCompanionCallAudio(message, serial);
        break;
    case BridgeMessageType::posted:
        handlePosted(message, serial);
        break;
    case BridgeMessageType::removed: {
        const QString key = *BridgeProtocol::string(message, QStringLiteral("key"));
        // The charging notice is re-armed for this phone, the desktop copy is withdrawn, and the
        // call ends when this was the last key of the current call.
        lastShown_.remove(key);
        shownChargingKeys.remove(key);
        hasShownChargingNotice.insert(serial, false);
        withdraw(key);
        if (calls_ && calls_->removeCurrentCallKey(key) && !calls_->hasCurrentCallKeys()) calls_->endCall();
        break;
    }
    }
}

void NotificationBridge::saveIcon(const QByteArray& data, const QString& package) {
    // The name comes from the phone: a package name only, so it stays in
    // the folder; and the data must be a picture.
    static const QRegularExpression packageName(QStringLiteral("^[A-Za-z0-9_]+(\\.[A-Za-z0-9_]+)+\\z"));
    // The name needs at least two dot-separated parts of letters, digits and underscores.
    // "com.example" passes; "example" and "../x" do not, so no path can leave the folder.
    if (!packageName.match(package).hasMatch()) {
        qCWarning(bridgeLog, "bridge: ignoring an icon for an unusable package name");
        return;
    }
    if (QImage::fromData(data).isNull()) return;
    const QString folder = env_.iconFolder;
    if (!QDir().mkpath(folder)) return;
    // The folder is limited to its owner before any file is written.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString path = QDir(folder).filePath(package + QStringLiteral(".png"));
    QSaveFile file(path);
    // QSaveFile replaces the file only on commit. On any failure iconFiles_ keeps its previous
    // entry.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) return;
    iconFiles_.insert(package, path);
}

void NotificationBridge::withdraw(const QString& key) {
    // Desktop copies of phone notifications are identified as "phone:" plus the phone's key.
    if (env_.presenter) env_.presenter->removeDelivered({QStringLiteral("phone:") + key});
}

void NotificationBridge::send(const QJsonObject& command, const QString& serial) {
    const auto it = sockets_.constFind(serial);
    // With no open link, the command is dropped without a word.
    if (it == sockets_.cend()) return;
    (*it)->send(BridgeProtocol::encodeCommand(command));
}

void NotificationBridge::reply(const QString& serial, const QString& key, const QString& text) {
    if (!sockets_.contains(serial)) {
        // Withdrawing it would lose the reply without a word: the
        // notification stays, and the user learns the reply did not go.
        if (env_.presenter) {
            env_.presenter->keepPhoneNotification(key);
            env_.presenter->postAlert(QStringLiteral("reply-failed:") + key, L10n(QStringLiteral("Reply not sent")),
                                      std::nullopt,
                                      L10n(QStringLiteral("The phone isn't connected to the companion app.")), serial);
        }
        return;
    }
    send(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("reply")}, {QStringLiteral("key"), key},
                     {QStringLiteral("text"), text}},
         serial);
    // The desktop copy is withdrawn as soon as the command is queued; no answer from the phone is
    // awaited.
    withdraw(key);
}

void NotificationBridge::dismiss(const QString& serial, const QString& key) {
    send(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("dismiss")}, {QStringLiteral("key"), key}}, serial);
    // The desktop copy is withdrawn even when send dropped the command for lack of a link.
    withdraw(key);
}

void NotificationBridge::openNotification(const QString& serial, const std::optional<QString>& key,
                                          const std::optional<QString>& package) {
    QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("open")}};
    // Fields that are absent are left out of the command rather than sent empty.
    if (key) command.insert(QStringLiteral("key"), *key);
    if (package) command.insert(QStringLiteral("pkg"), *package);
    send(command, serial);
}

void NotificationBridge::triggerAction(const QString& serial, const QString& key, int index) {
    send(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("action")}, {QStringLiteral("key"), key},
                     {QStringLiteral("index"), index}},
         serial);
}

bool NotificationBridge::companionBundled() const {
    return QFileInfo(QDir(env_.resourcesFolder).filePath(QStringLiteral("companion.apk"))).isFile();
}

QCoro::Task<bool> NotificationBridge::companionInstalled(AdbRunner adb, QString serial) {
    const QStringList pathArgs{QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("pm"),
                               QStringLiteral("path"), companionPackage};
    const auto path = co_await adb(pathArgs, commandTimeout);
    // Installed means adb exited with 0 and printed a "package:" line.
    co_return path.status == 0 && path.stdout.contains(QLatin1String("package:"));
}

QCoro::Task<bool> NotificationBridge::hasCompanion(QString serial) { return companionInstalled(env_.adb, std::move(serial)); }

QCoro::Task<std::optional<QString>> NotificationBridge::installCompanion(QString serial) {
    QPointer<NotificationBridge> self(this);
    const QString apk = QDir(env_.resourcesFolder).filePath(QStringLiteral("companion.apk"));
    // A missing APK is reported before adb is run.
    if (!QFileInfo(apk).isFile()) co_return L10n(QStringLiteral("The companion APK isn't bundled with this build."));
    const AdbRunner adb = env_.adb;
    const QStringList installArgs{QStringLiteral("-s"), serial, QStringLiteral("install"), QStringLiteral("-r"),
                                  QFileInfo(apk).absoluteFilePath()};
    // "-r" replaces an installed copy. Success needs both exit status 0 and "Success" in the
    // output.
    const auto install = co_await adb(installArgs, 120);
    if (install.status != 0 || !install.stdout.contains(QLatin1String("Success")))
        co_return install.stderr.isEmpty() ? install.stdout : install.stderr;
    // With the bridge gone after installing, nothing more is done and no error is reported.
    if (!self) co_return std::nullopt;
    auto grants = self->grantPermissions(serial);
    const std::optional<QString> grantError = co_await grants;
    // The loop restarts even when granting failed, so the status line shows the phone's new state.
    if (self) self->recheck(serial);
    co_return grantError;
}

QCoro::Task<std::optional<QString>> NotificationBridge::grantPermissions(QString serial) {
    const AdbRunner adb = env_.adb;
    std::optional<QString> error;
    const QStringList permissions{QStringLiteral("android.permission.WRITE_SECURE_SETTINGS"),
                                  QStringLiteral("android.permission.POST_NOTIFICATIONS")};
    for (const QString& permission : permissions) {
        const QStringList args{QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("pm"),
                               QStringLiteral("grant"), companionPackage, permission};
        // Both grants are tried, each awaited in turn.
        const auto result = co_await adb(args, commandTimeout);
        // Without WRITE_SECURE_SETTINGS the companion cannot work: its
        // failure is the install's. POST_NOTIFICATIONS does not exist before
        // Android 13, so its failure changes nothing.
        if (permission.endsWith(QLatin1String("WRITE_SECURE_SETTINGS")) && result.status != 0) {
            QString reason = result.stderr.isEmpty() ? result.stdout : result.stderr;
            // The reason is stderr, else stdout, else the exit status, for example "exit status
            // 255".
            if (reason.isEmpty()) reason = QStringLiteral("exit status %1").arg(result.status);
            error = L10n(QStringLiteral("Couldn't grant WRITE_SECURE_SETTINGS: %1")).arg(reason);
        }
    }
    co_return error;
}

} // namespace veltrane
