#include "ScrcpyClient/ScrcpyServerLauncher.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/ChildProcess.h"
#include "ADBKit/StrictUtf8.h"
#include "ScrcpyClient/ScrcpyLog.h"
#include "ScrcpyClient/ScrcpyServerVersion.h"
#include "ScrcpyClient/SocketAcceptor.h"
#include "SharedModels/AttachTrace.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <vector>

namespace veltrane {

namespace {

// A push started ahead of its launch, and its outcome once it is over.
struct PendingPush {
    bool done = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
};

// Suspends until the push is over. Owns nothing: GCC 12 may destroy a
// temporary awaiter twice.
struct PushOver {
    PendingPush* push;
    bool await_ready() const noexcept { return push->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { push->waiter = handle; }
    void await_resume() const noexcept {}
};

} // namespace

struct ScrcpyServerLauncher::State {
    ADBClient adb;
    QString serial;
    Resources resources;
    QString sessionId;
    Clock* clock = nullptr;
    std::shared_ptr<SocketAcceptor> acceptor;
    // Every launch's listener, for as long as it is there.
    std::vector<std::weak_ptr<SocketAcceptor>> listeners;
    std::shared_ptr<ADBConnection> shellConnection;
    // Counted so that a launch notices a stop() that ran while it waited.
    quint64 stops = 0;
    quint64 launches = 0;
    // The launch whose tunnel (and perhaps server) stands and that nobody has
    // removed yet: a failing launch removes them only while it is this one.
    quint64 liveLaunch = 0;
    // The push that pushAhead() started and no launch has claimed yet.
    std::shared_ptr<PendingPush> pendingPush;
};

namespace {

using StatePtr = std::shared_ptr<ScrcpyServerLauncher::State>;

// The push runs the adb executable itself, with a time-out: a stuck push
// must not hold the launch for ever. stop() does not wait for it; a launch
// stopped meanwhile fails once the push is over.
QCoro::Task<void> pushServerJar(StatePtr state) {
    if (!state->resources.adbBinary) throw SarnoltError::scrcpyProtocol(ScrcpyServerLauncher::adbMissingMessage);
    ChildProcess::Options options;
    options.program = *state->resources.adbBinary;
    // The adb server of our client, not whichever the environment names.
    const ADBClient::Config& server = state->adb.config();
    options.arguments = QStringList{QStringLiteral("-H"), server.serverHost, QStringLiteral("-P"),
                                    QString::number(server.serverPort), QStringLiteral("-s"), state->serial,
                                    QStringLiteral("push"), state->resources.serverJar,
                                    ScrcpyServerLauncher::serverArchivePath(state->sessionId)};
    options.mergeChannels = true;
    options.timeout = ScrcpyServerLauncher::pushTimeout;
    options.clock = state->clock;
    const auto outcome = co_await ChildProcess::run(std::move(options));
    if (!outcome.started) throw ChildProcess::LaunchError(outcome.launchError);
    if (outcome.timedOut)
        throw SarnoltError::scrcpyProtocol(
            QStringLiteral("adb push timed out after %1 s").arg(ScrcpyServerLauncher::pushTimeout.count()));
    if (outcome.status == 0) co_return;
    throw SarnoltError::scrcpyProtocol(QStringLiteral("adb push failed: ")
                                       + decodeStrictUtf8(outcome.standardOutput).value_or(QString()));
}

// Listens before the tunnel is opened: a port that cannot be had fails
// here, clearly, instead of as a time-out ten seconds later.
std::shared_ptr<SocketAcceptor> listen(Clock& clock, qint64 expected) {
    auto acceptor = std::make_shared<SocketAcceptor>(0, expected, clock);
    try {
        acceptor->start();
    } catch (const NetworkError& error) {
        throw SarnoltError::scrcpyProtocol(
            QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(acceptor->port()).arg(error.text()));
    }
    return acceptor;
}

// What a launch's server printed on its shell, kept while the launch waits
// for the server's sockets.
struct ServerOutput {
    QString text;
    bool ended = false;
    // The acceptor of the launch, while it still waits for a socket: a server
    // that ended with its own error will connect none, so the wait ends then.
    std::weak_ptr<SocketAcceptor> waiting;
    // Enough for the last exception with its causes.
    static constexpr qsizetype kept = 16 * 1024;
};

// Logs what the server prints until the shell connection ends; with
// `output`, keeps it there too.
QCoro::Task<void> logShellOutput(std::shared_ptr<ADBConnection> shell, QString label,
                                 std::shared_ptr<ServerOutput> output = nullptr) {
    for (;;) {
        QByteArray bytes;
        try {
            bytes = co_await shell->readAvailable(4096);
        } catch (...) {
            bytes.clear();
        }
        if (bytes.isEmpty()) break;
        const QString text = decodeStrictUtf8(bytes).value_or(QString::fromUtf8(bytes));
        qCInfo(scrcpyLog, "%s: %s", qUtf8Printable(label), qUtf8Printable(text));
        if (output) {
            output->text += text;
            if (output->text.size() > ServerOutput::kept) output->text = output->text.right(ServerOutput::kept);
        }
    }
    if (!output) co_return;
    output->ended = true;
    if (ScrcpyServerLauncher::lastErrorLine(output->text))
        if (const std::shared_ptr<SocketAcceptor> acceptor = output->waiting.lock()) acceptor->stop();
}

// Removes the tunnel and ends the server; both are best effort.
QCoro::Task<void> removeTunnelAndServer(ADBClient adb, QString serial, QString sessionId) {
    try {
        co_await adb.removeReverse(ScrcpyServerLauncher::tunnelName(sessionId), serial);
    } catch (...) {
    }
    try {
        co_await adb.shell(ScrcpyServerLauncher::killCommand(sessionId), serial);
    } catch (...) {
    }
}

QCoro::Task<void> runPushAhead(StatePtr state, std::shared_ptr<PendingPush> push) {
    try {
        co_await pushServerJar(state);
    } catch (...) {
        push->error = std::current_exception();
    }
    push->done = true;
    if (const std::coroutine_handle<> waiter = std::exchange(push->waiter, nullptr)) waiter.resume();
}

void throwIfStopped(const StatePtr& state, quint64 stopsAtStart) {
    if (state->stops != stopsAtStart) throw SarnoltError::scrcpyProtocol(QStringLiteral("launcher stopped"));
}

} // namespace

ScrcpyServerLauncher::VideoMetadata ScrcpyServerLauncher::VideoMetadata::parse(const QByteArray& header) {
    VideoMetadata metadata;
    QString name = decodeStrictUtf8(header.left(64)).value_or(QString());
    while (name.startsWith(QChar(0))) name.remove(0, 1);
    while (name.endsWith(QChar(0))) name.chop(1);
    metadata.deviceName = name;
    const auto* bytes = reinterpret_cast<const uchar*>(header.constData());
    if (header.size() >= size) {
        metadata.codecId = qFromBigEndian<quint32>(bytes + 64);
        metadata.width = qFromBigEndian<quint32>(bytes + 68);
        metadata.height = qFromBigEndian<quint32>(bytes + 72);
    }
    return metadata;
}

ScrcpyServerLauncher::ScrcpyServerLauncher(ADBClient adb, QString serial, Resources resources)
    : ScrcpyServerLauncher(std::move(adb), std::move(serial), std::move(resources), Clock::system()) {}

ScrcpyServerLauncher::ScrcpyServerLauncher(ADBClient adb, QString serial, Resources resources, Clock& clock)
    : state_(std::make_shared<State>(State{std::move(adb), std::move(serial), std::move(resources),
                                           formatSessionId(QRandomGenerator::global()->bounded(0x7FFFFFFFu)), &clock,
                                           nullptr, {}, nullptr, 0, 0, 0, nullptr})) {}

const ADBClient& ScrcpyServerLauncher::adb() const { return state_->adb; }
const QString& ScrcpyServerLauncher::serial() const { return state_->serial; }
const ScrcpyServerLauncher::Resources& ScrcpyServerLauncher::resources() const { return state_->resources; }
const QString& ScrcpyServerLauncher::sessionId() const { return state_->sessionId; }

QString ScrcpyServerLauncher::formatSessionId(quint32 r) { return QString::asprintf("%08x", r); }

QString ScrcpyServerLauncher::serverArchivePath(const QString& sessionId) {
    return QStringLiteral("/data/local/tmp/lumrick-server-") + sessionId + QStringLiteral(".jar");
}

QString ScrcpyServerLauncher::tunnelName(const QString& sessionId) { return QStringLiteral("scrcpy_") + sessionId; }

QString ScrcpyServerLauncher::buildAppProcessCommand(const ScrcpyOptions& options, const QString& sessionId) {
    return appProcessCommand(serverArchivePath(sessionId), options.serverArgs(sessionId));
}

QString ScrcpyServerLauncher::appProcessCommand(const QString& archivePath, const QStringList& serverArgs) {
    return QStringLiteral("CLASSPATH=") + archivePath + QStringLiteral(" app_process / com.genymobile.scrcpy.Server ")
         + ScrcpyServerVersion::current + QLatin1Char(' ') + serverArgs.join(QLatin1Char(' '));
}

void ScrcpyServerLauncher::drainShellOutput(std::shared_ptr<ADBConnection> shell, const QString& label) {
    logShellOutput(std::move(shell), label);
}

std::optional<QString> ScrcpyServerLauncher::lastErrorLine(const QString& output) {
    static const QRegularExpression errorWords(QStringLiteral("ERROR|Error|Exception|Caused by:"));
    const QStringList lines = output.split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        QString text = line->trimmed();
        // A Java stack frame, or the count of frames left out.
        if (text.startsWith(QLatin1String("at ")) || text.startsWith(QLatin1String("..."))) continue;
        if (!text.contains(errorWords)) continue;
        if (text.startsWith(QLatin1String("[server] "))) text = text.mid(9).trimmed();
        if (text.startsWith(QLatin1String("ERROR: "))) text = text.mid(7).trimmed();
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

QString ScrcpyServerLauncher::killCommand(const QString& sessionId) {
    return QStringLiteral("pkill -f 'scid=") + sessionId + QStringLiteral("' || true");
}

QCoro::Task<ScrcpyServerLauncher::Sockets> ScrcpyServerLauncher::launch(ScrcpyOptions options) {
    // Only locals from here on: the launcher may be destroyed while we wait.
    StatePtr state = state_;
    options.validate();
    const quint64 stopsAtStart = state->stops;
    const quint64 launchNumber = ++state->launches;
    const QString serial = state->serial;
    const QString sessionId = state->sessionId;

    if (const std::shared_ptr<PendingPush> push = std::exchange(state->pendingPush, nullptr)) {
        co_await PushOver{push.get()};
        if (push->error) std::rethrow_exception(push->error);
    } else {
        co_await pushServerJar(state);
    }
    AttachTrace::mark(serial, AttachTrace::Step::pushed);

    const bool wantsAudio = options.sendsAudio();
    const bool wantsControl = options.sendsControl();
    const qint64 expected = 1 + (wantsAudio ? 1 : 0) + (wantsControl ? 1 : 0);
    const double timeout = std::chrono::duration<double>(socketTimeout).count();

    // What this launch opened, closed again if it fails.
    std::shared_ptr<SocketAcceptor> acceptor;
    std::shared_ptr<ADBConnection> shell;
    std::optional<ScrcpySocket> video;
    std::optional<ScrcpySocket> audio;
    std::shared_ptr<ServerOutput> output;
    std::exception_ptr failure;
    try {
        throwIfStopped(state, stopsAtStart);
        acceptor = listen(*state->clock, expected);
        state->acceptor = acceptor;
        std::erase_if(state->listeners, [](const std::weak_ptr<SocketAcceptor>& gone) { return gone.expired(); });
        state->listeners.push_back(acceptor);

        co_await state->adb.reverse(tunnelName(sessionId), acceptor->port(), serial);
        state->liveLaunch = launchNumber;
        throwIfStopped(state, stopsAtStart);

        // The same adb server as the tunnel's: one that the environment names
        // may not know the phone, or not be there at all.
        const ADBClient::Config& server = state->adb.config();
        shell = std::make_shared<ADBConnection>(server.serverHost, server.serverPort);
        state->shellConnection = shell; // so that stop() can end it from here on
        co_await shell->open();
        co_await shell->sendCommand(QStringLiteral("host:transport:") + serial);
        co_await shell->sendCommand(QStringLiteral("shell:") + buildAppProcessCommand(options, sessionId));
        output = std::make_shared<ServerOutput>();
        output->waiting = acceptor;
        detach(logShellOutput(shell, QStringLiteral("scrcpy-server"), output));
        AttachTrace::mark(serial, AttachTrace::Step::serverStarted);

        video = co_await acceptor->next(timeout);
        const QByteArray header = co_await video->receive(VideoMetadata::size);
        if (header.size() < VideoMetadata::size)
            throw SarnoltError::scrcpyProtocol(QStringLiteral("short read on video socket"));
        const VideoMetadata metadata = VideoMetadata::parse(header);
        // A stopped acceptor takes no new connection: waiting on it would
        // only end by the time-out.
        throwIfStopped(state, stopsAtStart);

        if (wantsAudio) {
            std::exception_ptr audioFailure;
            try {
                audio = co_await acceptor->next(timeout);
            } catch (...) {
                audioFailure = std::current_exception();
            }
            if (audioFailure) {
                const QString description = errorDescription(audioFailure);
                qCWarning(scrcpyLog, "audio socket failed — device may lack audio support: %s",
                          qUtf8Printable(description));
                throw SarnoltError::audioUnavailable(
                    QStringLiteral("Audio socket did not connect within timeout. The device may lack an audio HAL "
                                   "(e.g. ZTE F50). Original error: ")
                    + description);
            }
        }
        std::optional<ScrcpySocket> control;
        if (wantsControl) {
            throwIfStopped(state, stopsAtStart);
            control = co_await acceptor->next(timeout);
        }
        throwIfStopped(state, stopsAtStart);
        output->waiting.reset();
        AttachTrace::mark(serial, AttachTrace::Step::socketsConnected);

        co_return Sockets{*video, audio, control, metadata.deviceName, metadata.width, metadata.height};
    } catch (...) {
        failure = std::current_exception();
    }
    // A server that ended with its own error: its words, not the wait's.
    if (output && output->ended && state->stops == stopsAtStart)
        if (const std::optional<QString> said = lastErrorLine(output->text))
            failure = std::make_exception_ptr(SarnoltError::scrcpyProtocol(serverStoppedMessage + *said));

    // Nothing of a failed launch stays behind: its sockets, its shell, its
    // listener, and (unless stop() or a newer launch has taken them over) the
    // tunnel and the server.
    if (video) video->close();
    if (audio) audio->close();
    if (shell) shell->close();
    if (acceptor) acceptor->stop();
    if (state->shellConnection == shell) state->shellConnection.reset();
    if (state->acceptor == acceptor) state->acceptor.reset();
    if (state->liveLaunch == launchNumber) {
        state->liveLaunch = 0;
        co_await removeTunnelAndServer(state->adb, serial, sessionId);
    }
    std::rethrow_exception(failure);
}

void ScrcpyServerLauncher::pushAhead() {
    if (state_->pendingPush) return;
    state_->pendingPush = std::make_shared<PendingPush>();
    detach(runPushAhead(state_, state_->pendingPush));
}

bool ScrcpyServerLauncher::isListening() const {
    return std::any_of(state_->listeners.cbegin(), state_->listeners.cend(), [](const std::weak_ptr<SocketAcceptor>& kept) {
        const std::shared_ptr<SocketAcceptor> acceptor = kept.lock();
        return acceptor && acceptor->isListening();
    });
}

QCoro::Task<void> ScrcpyServerLauncher::stop() {
    StatePtr state = state_;
    ++state->stops;
    state->liveLaunch = 0;
    if (auto shell = std::exchange(state->shellConnection, nullptr)) shell->close();
    if (auto acceptor = std::exchange(state->acceptor, nullptr)) acceptor->stop();
    co_await removeTunnelAndServer(state->adb, state->serial, state->sessionId);
}

} // namespace veltrane
