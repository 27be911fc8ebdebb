/*
 * Runs the call-audio session. Start and stop each take a ticket (waitTurn/endTurn), so they run
 * one at a time in the order they were called. A start first makes sure the server archive is on
 * the phone. It then tries each audio source: a local acceptor, an adb reverse tunnel named by a
 * fresh session id, and a shell connection that launches the server. Once connected, it reads a
 * 64-byte name and the codec header under a timer, builds a renderer and detaches a play loop. The
 * loop shares a cancel flag and a packet counter with the tunnel through shared pointers, so a
 * stop, a new start or the destructor can end it without awaiting it.
 */
#include "Veltrane/Core/Calls/CallAudioTunnel.h"

#include "ADBKit/ADBClient.h"
#include "ADBKit/ADBConnection.h"
#include "MirrorEngine/AudioRenderer.h"
#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/SarnoltError.h"
#include "ScrcpyClient/AudioStream.h"
#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "ScrcpyClient/SocketAcceptor.h"
#include "Veltrane/Core/Common/ResourceLocator.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>

namespace veltrane {

Q_LOGGING_CATEGORY(callAudioLog, "com.sarnolt.app.call-audio")

namespace {

// Uses the project error type's own description; any other exception falls back to its what()
// text, read as UTF-8.
QString describe(const std::exception& error) {
    if (const auto* sarnolt = dynamic_cast<const SarnoltError*>(&error)) return sarnolt->description();
    return QString::fromUtf8(error.what());
}

// Reads exactly `count` bytes; the end of the stream first is an error.
QCoro::Task<QByteArray> readExact(ScrcpySocket connection, qint64 count) {
    // receive may return fewer bytes than asked, so each round asks only for what is still
    // missing. For example, count 64 with 40 held asks for 24 next. An empty read means the peer
    // closed.
    QByteArray held;
    while (held.size() < count) {
        const QByteArray got = co_await connection.receive(count - held.size());
        if (got.isEmpty()) throw SarnoltError::scrcpyProtocol(QStringLiteral("audio socket closed early"));
        held += got;
    }
    co_return held;
}

// Reads packets and plays each at once until cancelled or the stream fails;
// `onEnd` runs when it ended by itself.
QCoro::Task<void> playLoop(std::shared_ptr<AudioStream> stream, std::shared_ptr<AudioRenderer> renderer,
                           std::shared_ptr<bool> cancelled, std::shared_ptr<qint64> packets, QPointer<CallAudioTunnel> owner,
                           std::function<void()> onPacket, std::function<void()> onEnd) {
    // Counts this loop's frames only; the count is mirrored into the shared counter that
    // packetsPlayed reads.
    qint64 received = 0;
    // The flag is checked only between frames; a stop also closes the stream, so a pending
    // nextFrame throws and the loop leaves through the catch.
    while (!*cancelled) {
        try {
            const AudioFrame frame = co_await stream->nextFrame();
            ++received;
            *packets = received;
            renderer->feed(frame.payload, frame.isConfig, MediaTime::microseconds(static_cast<qint64>(frame.pts)));
            // owner is a QPointer: once the tunnel is destroyed, the callbacks are skipped.
            if (owner && onPacket) onPacket();
        } catch (const std::exception& error) {
            // A failure after cancellation comes from closing the stream, so it is not logged as
            // critical.
            if (!*cancelled) qCCritical(callAudioLog) << "call audio stream loop ended:" << describe(error);
            break;
        }
    }
    qCInfo(callAudioLog) << "call audio stream loop finished after" << received << "frames";
    // onEnd runs only for a loop that ended by itself while its owner is alive, never for a
    // cancelled one.
    if (!*cancelled && owner && onEnd) onEnd();
}

} // namespace

// Production wiring: the system clock, adb run as a process, the local adb server's host and port,
// the bundled archive, random session ids and a real AudioRenderer.
CallAudioTunnel::Environment CallAudioTunnel::defaultEnvironment() {
    Environment env;
    env.clock = &Clock::system();
    env.adb = [](QStringList args, double timeout) { return AdbProcess::run(std::move(args), timeout); };
    const ADBClient::Config local = ADBClient::Config::local();
    env.adbHost = local.serverHost;
    env.adbPort = local.serverPort;
    env.serverJar = [] { return ResourceLocator::scrcpyResources().serverJar; };
    env.sessionId = &CallAudioTunnel::newSessionId;
    env.makeRenderer = [](AudioCodec codec) { return std::make_shared<AudioRenderer>(codec); };
    return env;
}

QString CallAudioTunnel::newSessionId() {
    // bounded gives 0 to 0x6FFFFFFE, and adding 0x10000000 gives 0x10000000 to 0x7FFFFFFE. So
    // "%08x" always prints eight digits whose first digit is 1 to 7; for example, 0 becomes
    // "10000000".
    const quint32 value = QRandomGenerator::global()->bounded(0x6FFFFFFFu) + 0x10000000u;
    return QString::asprintf("%08x", value);
}

// Audio only, raw codec, no control channel, and a reverse tunnel, so the phone connects to this
// computer. scid ties both the socket name and the pkill pattern to this session.
QString CallAudioTunnel::serverCommand(const QString& sessionId, const QString& source) {
    return ScrcpyServerLauncher::appProcessCommand(
        phoneJar, {QStringLiteral("scid=") + sessionId, QStringLiteral("video=false"), QStringLiteral("audio=true"),
                   QStringLiteral("audio_codec=raw"), QStringLiteral("audio_source=") + source,
                   QStringLiteral("control=false"), QStringLiteral("tunnel_forward=false"),
                   QStringLiteral("cleanup=false")});
}

CallAudioTunnel::CallAudioTunnel(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    // An Environment given without a renderer factory still gets the default one, so startInTurn
    // can always call makeRenderer.
    if (!env_.makeRenderer) env_.makeRenderer = [](AudioCodec codec) { return std::make_shared<AudioRenderer>(codec); };
}

// Only local resources are closed here; removing the reverse tunnel and the phone's server takes
// adb calls, which only stopInTurn awaits.
CallAudioTunnel::~CallAudioTunnel() {
    if (loopCancelled_) *loopCancelled_ = true;
    if (audioStream_) audioStream_->close();
    if (audioRenderer_) audioRenderer_->stop();
    if (shellConn_) shellConn_->close();
}

QCoro::Task<void> CallAudioTunnel::waitTurn() {
    // Each caller takes the next number and waits on turnEnded until serving_ reaches it. For
    // example, a start takes 0 and a stop right after takes 1, which resumes only after the
    // start's endTurn.
    const quint64 mine = nextTicket_++;
    while (serving_ != mine) co_await qCoro(this, &CallAudioTunnel::turnEnded);
}

void CallAudioTunnel::endTurn() {
    // Must run once per waitTurn, after the work, or every later start and stop waits forever. The
    // signal wakes every waiter, and only the one whose ticket matches goes on.
    ++serving_;
    emit turnEnded();
}

QCoro::Task<bool> CallAudioTunnel::start(QString serial) {
    co_await waitTurn();
    const bool result = co_await startInTurn(serial);
    endTurn();
    co_return result;
}

QCoro::Task<void> CallAudioTunnel::stop() {
    co_await waitTurn();
    co_await stopInTurn();
    endTurn();
}

QCoro::Task<AdbProcess::Result> CallAudioTunnel::adb(const QString& serial, QStringList args) {
    // Prepending in this order gives "-s <serial> <args…>", run with a 30 s timeout.
    args.prepend(serial);
    args.prepend(QStringLiteral("-s"));
    co_return co_await env_.adb(std::move(args), 30);
}

QCoro::Task<bool> CallAudioTunnel::startInTurn(QString serial) {
    // A running tunnel for the same phone is reused; a tunnel for another phone is stopped first.
    if (isRunning_) {
        if (currentSerial_ == serial) {
            qCDebug(callAudioLog) << "call audio tunnel already running for" << serial;
            co_return true;
        }
        co_await stopInTurn();
    } else if (currentSerial_) {
        // The last stream ended by itself: its tunnel and server go first.
        co_await stopInTurn();
    }
    qCInfo(callAudioLog).noquote() << QStringLiteral("starting call audio tunnel for %1...").arg(serial);
    // Set before the attempt, so the failure path's stopInTurn knows which phone to clean up.
    currentSerial_ = serial;
    isRunning_ = true;
    try {
        co_await ensureServerJar(serial);
        std::optional<ScrcpySocket> connection;
        // Tries the sources in order until one connects; each attempt gets its own session id,
        // acceptor, reverse tunnel and shell connection.
        for (qsizetype i = 0; i < audioSources.size() && !connection; ++i) {
            const QString source = audioSources.at(i);
            sessionId_ = env_.sessionId();
            acceptor_ = std::make_unique<SocketAcceptor>(0, 1, *env_.clock);
            // The port returned here is the one the reverse tunnel targets.
            const quint16 port = acceptor_->start();
            const AdbProcess::Result reverse =
                co_await adb(serial, QStringList() << QStringLiteral("reverse") << QStringLiteral("localabstract:scrcpy_") + *sessionId_ << QStringLiteral("tcp:%1").arg(port));
            // A failed reverse is only logged; the attempt still waits and then fails through the
            // connection timeout.
            if (reverse.status != 0) qCCritical(callAudioLog) << "adb reverse failed:" << reverse.stderr;
            shellConn_ = std::make_shared<ADBConnection>(env_.adbHost, env_.adbPort);
            co_await shellConn_->open();
            co_await shellConn_->sendCommand(QStringLiteral("host:transport:") + serial);
            co_await shellConn_->sendCommand(QStringLiteral("shell:") + serverCommand(*sessionId_, source));
            ScrcpyServerLauncher::drainShellOutput(shellConn_, QStringLiteral("call scrcpy"));
            QString waitFailure;
            try {
                connection = co_await acceptor_->next(connectionWait);
                qCInfo(callAudioLog).noquote() << "call audio connected with source:" << source;
            } catch (const std::exception& error) {
                waitFailure = describe(error);
            }
            // Removes this attempt's tunnel and server by its own id before the next source. With
            // two sources, a failure at i == 1 throws and fails the start.
            if (!connection) {
                qCCritical(callAudioLog).noquote()
                    << QStringLiteral("audio connection with %1 did not succeed: %2, trying fallback...")
                           .arg(source, waitFailure);
                const QString id = *sessionId_;
                co_await adb(serial, QStringList() << QStringLiteral("reverse") << QStringLiteral("--remove") << QStringLiteral("localabstract:scrcpy_") + id);
                co_await adb(serial, QStringList() << QStringLiteral("shell") << QStringLiteral("pkill") << QStringLiteral("-f") << QStringLiteral("scid=") + id);
                if (shellConn_) shellConn_->close();
                if (acceptor_) acceptor_->stop();
                if (i + 1 == audioSources.size())
                    throw SarnoltError::scrcpyProtocol(QStringLiteral("audio socket connection timed out for all sources"));
            }
        }
        // A server that connects and then sends nothing would hold the start
        // (and every start and stop after it) for good: the name and the codec
        // id get 4 s, then the connection is dropped.
        auto headTimer = std::make_unique<QObject>();
        auto timedOut = std::make_shared<bool>(false);
        // The timer closes its copy of the connection after headWait, which makes the pending read
        // throw. Its context is headTimer, so resetting headTimer once the head is read cancels
        // the timer.
        env_.clock->singleShot(headWait, headTimer.get(), [conn = *connection, timedOut]() mutable {
            *timedOut = true;
            conn.close();
        });
        QByteArray head;
        std::optional<AudioCodec> codec;
        try {
            // The first 64 bytes carry the device name. Invalid UTF-8 becomes "phone", and control
            // characters such as NULs are trimmed from both ends.
            head = co_await readExact(*connection, 64);
            auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString name = decoder.decode(head);
            if (decoder.hasError()) name = QStringLiteral("phone");
            while (!name.isEmpty() && name.front().category() == QChar::Other_Control) name.remove(0, 1);
            while (!name.isEmpty() && name.back().category() == QChar::Other_Control) name.chop(1);
            qCInfo(callAudioLog).noquote() << "call audio connected from" << name;
            audioStream_ = std::make_shared<AudioStream>(*connection);
            codec = co_await audioStream_->readCodecHeader();
        } catch (const std::exception&) {
            // The flag tells a head timeout apart from other read failures, which are rethrown
            // unchanged.
            if (*timedOut)
                throw SarnoltError::scrcpyProtocol(QStringLiteral("no audio stream head within %1 s").arg(headWait.count() / 1000));
            throw;
        }
        headTimer.reset();
        qCInfo(callAudioLog).noquote() << "call audio codec:" << codec->debugName();
        audioRenderer_ = env_.makeRenderer(*codec);
        audioRenderer_->start();
        // A new flag and counter per loop; the end callback captures this loop's flag, so
        // playLoopEnded can tell it from a later loop's.
        loopCancelled_ = std::make_shared<bool>(false);
        packets_ = std::make_shared<qint64>(0);
        QPointer<CallAudioTunnel> self(this);
        detach(playLoop(audioStream_, audioRenderer_, loopCancelled_, packets_, self,
                        [self] { if (self) emit self->packetPlayed(); },
                        [self, loop = loopCancelled_] { if (self) self->playLoopEnded(loop); }));
        co_return true;
    } catch (const std::exception& error) {
        qCCritical(callAudioLog).noquote() << "failed to start call audio tunnel:" << describe(error);
    }
    // Every failure ends here: stopInTurn releases whatever the attempt set up and resets
    // isRunning_.
    co_await stopInTurn();
    co_return false;
}

QCoro::Task<void> CallAudioTunnel::stopInTurn() {
    // Returns at once when nothing is left, so repeated stops do nothing.
    if (!isRunning_ && !currentSerial_ && !acceptor_ && !shellConn_ && !audioStream_) co_return;
    qCInfo(callAudioLog) << "stopping call audio tunnel...";
    // The flag is set before the stream closes, so the loop treats the resulting error as a
    // cancellation.
    if (loopCancelled_) *loopCancelled_ = true;
    loopCancelled_.reset();
    if (audioStream_) audioStream_->close();
    audioStream_.reset();
    if (audioRenderer_) audioRenderer_->stop();
    audioRenderer_.reset();
    if (shellConn_) shellConn_->close();
    shellConn_.reset();
    if (acceptor_) acceptor_->stop();
    acceptor_.reset();
    // Copies are taken so the adb cleanup targets the session being stopped; the fields are
    // cleared only after both commands.
    const std::optional<QString> serial = currentSerial_;
    const std::optional<QString> id = sessionId_;
    // Without a session id (a failure before the first attempt), no adb cleanup runs.
    if (serial && id) {
        co_await adb(*serial, QStringList() << QStringLiteral("reverse") << QStringLiteral("--remove") << QStringLiteral("localabstract:scrcpy_") + *id);
        co_await adb(*serial, QStringList() << QStringLiteral("shell") << QStringLiteral("pkill") << QStringLiteral("-f") << QStringLiteral("scid=") + *id);
    }
    currentSerial_.reset();
    sessionId_.reset();
    isRunning_ = false;
}

void CallAudioTunnel::playLoopEnded(const std::shared_ptr<bool>& loop) {
    // Only the current loop counts; one that a stop or a new start replaced does not.
    if (loop != loopCancelled_ || !isRunning_) return;
    qCInfo(callAudioLog) << "call audio stream ended; the next start starts the server again";
    // currentSerial_ and sessionId_ stay set, which sends the next startInTurn through stopInTurn
    // first.
    isRunning_ = false;
    emit streamEnded();
}

QString CallAudioTunnel::archiveCheckCommand() {
    // Prints the file's size in bytes when it exists, otherwise 0; both %1 take the same path.
    return QStringLiteral("[ -f %1 ] && stat -c %s %1 || echo 0").arg(phoneJar);
}

QCoro::Task<void> CallAudioTunnel::ensureServerJar(const QString& serial) {
    const QString local = env_.serverJar();
    // The archive on the phone is used when it has the size of ours: another
    // size is another (older) server, which would not take our options.
    const qint64 size = QFileInfo(local).size();
    const AdbProcess::Result check =
        co_await adb(serial, QStringList() << QStringLiteral("shell") << archiveCheckCommand());
    // The push is skipped only when the local size is known, the check succeeded and the sizes
    // match. For example, a local 90000-byte archive with the phone printing "90000" returns here,
    // while a missing file prints "0" and is pushed.
    if (size > 0 && check.status == 0 && check.stdout.trimmed() == QString::number(size)) co_return;
    qCInfo(callAudioLog).noquote() << QStringLiteral("pushing lumrick-call.jar to %1...").arg(serial);
    // The archive is pushed and then given mode 644.
    co_await adb(serial, QStringList() << QStringLiteral("push") << local << phoneJar);
    co_await adb(serial, QStringList() << QStringLiteral("shell") << QStringLiteral("chmod") << QStringLiteral("644") << phoneJar);
}

} // namespace veltrane
