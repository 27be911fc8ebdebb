/*
 * Emulates the mirror server behind the phone's shell. The constructor adds a shell hook that
 * hands the server command to serve, and a pkill handler; both reach the shared State only through
 * a weak_ptr, so they turn commands away once it is gone. serve checks the options and
 * environment, records a Run and starts a MirrorServerRun, or records the error and ends the shell
 * with exit 1. State's fields are read and written under State::mutex, which MirrorServerRun also
 * takes; the send-time maps keep each server's last thousand stamps.
 */
#include "phone/MirrorServer.h"

#include "phone/MirrorServerRun.h"
#include "phone/PhoneTransport.h"
#include "phone/ShellSession.h"
#include "phone/TestPhone.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRegularExpression>

namespace veltrane::test {

namespace {

using StatePtr = std::shared_ptr<MirrorServer::State>;

// The command's version must equal this string exactly, or the run fails with the version error.
const QString serverVersion = QStringLiteral("3.3.4");

// The options the server takes, each with the pattern of its value.
const QMap<QString, QString>& optionPatterns() {
    static const QString boolean = QStringLiteral("true|false");
    static const QString integer = QStringLiteral("-?[0-9]+");
    // A key missing here is refused as an unknown option; serve anchors each pattern, so a value
    // must match it whole, e.g. "max_fps=30fps" fails.
    static const QMap<QString, QString> patterns{
        {QStringLiteral("scid"), QStringLiteral("[0-7][0-9a-f]{7}")},
        {QStringLiteral("log_level"), QStringLiteral("verbose|debug|info|warn|error")},
        {QStringLiteral("video_codec"), QStringLiteral("h264|h265|av1")},
        {QStringLiteral("video_bit_rate"), integer},
        {QStringLiteral("max_fps"), integer},
        {QStringLiteral("video"), boolean},
        {QStringLiteral("audio"), boolean},
        {QStringLiteral("audio_source"),
         QStringLiteral("output|playback|mic|mic-unprocessed|mic-camcorder|mic-voice-recognition|"
                        "mic-voice-communication|voice-call|voice-call-uplink|voice-call-downlink|voice-performance")},
        {QStringLiteral("audio_codec"), QStringLiteral("raw|opus|aac|flac")},
        {QStringLiteral("control"), boolean},
        {QStringLiteral("tunnel_forward"), boolean},
        {QStringLiteral("cleanup"), boolean},
        {QStringLiteral("raw_stream"), boolean},
        {QStringLiteral("display_id"), integer},
        {QStringLiteral("new_display"), QStringLiteral("[0-9]+x[0-9]+/[0-9]+")},
        {QStringLiteral("vd_system_decorations"), boolean},
        {QStringLiteral("stay_awake"), boolean},
        {QStringLiteral("max_size"), integer},
        {QStringLiteral("video_source"), QStringLiteral("display|camera")},
        {QStringLiteral("camera_facing"), QStringLiteral("front|back|external")},
        {QStringLiteral("camera_size"), QStringLiteral("[0-9]+x[0-9]+")},
        {QStringLiteral("camera_fps"), integer},
    };
    return patterns;
}

// Ends the command as the server ends on a fatal error.
void fail(ShellSession& session, const QString& message) {
    // The error line goes to stdout before the exit code 1, so the client can read it.
    session.writeStdout(QStringLiteral("[server] ERROR: %1\n").arg(message).toUtf8());
    session.finish(1);
}

// The video size before max_size: the display's, the new display's or the camera's.
std::optional<std::pair<int, int>> sourceSize(TestPhone& phone, const QMap<QString, QString>& options,
                                              QString& error) {
    static const QRegularExpression size(QStringLiteral("^([0-9]+)x([0-9]+)"));
    // camera_size is already validated when present; e.g. camera_facing=front without camera_size
    // gives 1080x1920.
    if (options.value(QStringLiteral("video_source")) == QLatin1String("camera")) {
        // Without camera_size the lens's own size: the back camera is held
        // across, the front one upright.
        const QString lensSize = options.value(QStringLiteral("camera_facing")) == QLatin1String("front")
                                     ? QStringLiteral("1080x1920")
                                     : QStringLiteral("1920x1080");
        const auto m = size.match(options.value(QStringLiteral("camera_size"), lensSize));
        return std::pair{m.captured(1).toInt(), m.captured(2).toInt()};
    }
    // Only the WxH part counts: "1920x1080/420" gives 1920 by 1080.
    if (options.contains(QStringLiteral("new_display"))) {
        const auto m = size.match(options.value(QStringLiteral("new_display")));
        return std::pair{m.captured(1).toInt(), m.captured(2).toInt()};
    }
    // display_id defaults to 0; an id that no display of the phone's shell has sets the error, and
    // the caller keeps its own size.
    const qint64 id = options.value(QStringLiteral("display_id"), QStringLiteral("0")).toLongLong();
    for (const PhoneProfile::Display& display : phone.shell().displays())
        if (display.id == id) return std::pair{display.width, display.height};
    error = QStringLiteral("Display %1 not found").arg(id);
    return std::nullopt;
}

bool serve(const StatePtr& state, ShellSession& session) {
    // Capture 1 is the class path, 2 the whole command after it, 3 the version, and 4 the options,
    // each with its leading space.
    static const QRegularExpression command(QStringLiteral(
        "^CLASSPATH=(\\S+) (app_process / com\\.genymobile\\.scrcpy\\.Server (\\S+)((?: \\S+)*))$"));
    const QRegularExpressionMatch match = command.match(session.command().trimmed());
    // Returning false lets the phone's other hooks and handlers take the command.
    if (!match.hasMatch()) return false;
    TestPhone& phone = *state->phone;
    MirrorServer::Switches switches;
    {
        QMutexLocker lock(&state->mutex);
        // After the MirrorServer's destructor, serve stops taking server commands while the state
        // lives on in running servers.
        if (!state->installed) return false;
        // A copy taken under the lock: a later setSwitches leaves this run unchanged.
        switches = state->switches;
    }

    MirrorServer::Run run;
    run.archive = match.captured(1);
    QString error;
    for (const QString& argument : match.captured(4).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // equals below 1 catches both a missing '=' (-1) and an empty key (0); the first bad
        // argument stops parsing, and the options before it stay in run.options.
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString key = argument.left(equals);
        const QString value = argument.mid(equals + 1);
        const auto pattern = optionPatterns().constFind(key);
        if (equals < 1 || pattern == optionPatterns().cend()) {
            error = QStringLiteral("Unknown server option: ") + argument;
            break;
        }
        if (!QRegularExpression(QRegularExpression::anchoredPattern(*pattern)).match(value).hasMatch()) {
            error = QStringLiteral("Invalid value for %1: %2").arg(key, value);
            break;
        }
        run.options.insert(key, value);
    }
    // No scid option leaves this empty, which the checks below turn into "Missing scid".
    run.scid = run.options.value(QStringLiteral("scid"));
    const QMap<QString, QString>& o = run.options;
    const bool video = o.value(QStringLiteral("video"), QStringLiteral("true")) == QLatin1String("true");
    const bool camera = o.value(QStringLiteral("video_source")) == QLatin1String("camera");
    // A camera source turns audio and control off, whatever the options say.
    const bool audio = o.value(QStringLiteral("audio"), QStringLiteral("true")) == QLatin1String("true") && !camera;
    const bool control = o.value(QStringLiteral("control"), QStringLiteral("true")) == QLatin1String("true") && !camera;
    const QString videoCodec = o.value(QStringLiteral("video_codec"), QStringLiteral("h264"));
    const QString audioCodec = o.value(QStringLiteral("audio_codec"), QStringLiteral("opus"));

    // The checks run in order and only the first error is kept; the archive path is taken under
    // the phone's files root.
    if (error.isEmpty() && !QFileInfo(phone.filesRoot() + run.archive).isFile())
        error = QStringLiteral("Server archive not found: ") + run.archive;
    if (error.isEmpty() && match.captured(3) != serverVersion)
        error = QStringLiteral("The server version (%1) does not match the client (%2)").arg(serverVersion, match.captured(3));
    if (error.isEmpty() && run.scid.isEmpty()) error = QStringLiteral("Missing scid");
    if (error.isEmpty() && o.value(QStringLiteral("tunnel_forward")) == QLatin1String("true"))
        error = QStringLiteral("The emulated phone connects through reverse tunnels only");
    // aac and flac pass the option pattern but fail here, and only when audio is on.
    if (error.isEmpty() && audio && audioCodec != QLatin1String("raw") && audioCodec != QLatin1String("opus"))
        error = QStringLiteral("No %1 encoder on this phone").arg(audioCodec);
    if (error.isEmpty() && !video && !audio && !control) error = QStringLiteral("No video, no audio, no control");

    // A plain pair: GCC's optimiser cannot follow an optional through the
    // error check below and would warn that it may be read uninitialised.
    std::pair<int, int> size{0, 0};
    // On failure sourceSize sets the error and the size stays {0, 0}, which the error branch never
    // uses.
    if (error.isEmpty() && video) size = sourceSize(phone, o, error).value_or(size);
    std::optional<QString> target;
    if (error.isEmpty()) {
        const QString socket = QStringLiteral("localabstract:scrcpy_") + run.scid;
        // No reverse tunnel for this socket name gives no target, reported as a refused
        // connection.
        target = session.transport()->reverseTarget(socket);
        if (!target) error = QStringLiteral("Could not connect to %1: Connection refused").arg(socket);
    }

    // A failed run is still recorded, not running and with its error as the reason, and true is
    // returned because the command was handled.
    if (!error.isEmpty()) {
        run.running = false;
        run.ended = error;
        {
            QMutexLocker lock(&state->mutex);
            state->runs.append(run);
        }
        fail(session, error);
        return true;
    }

    // max_size defaults to 0, no limit.
    const auto [width, height] = MirrorServer::streamSize(size.first, size.second,
                                                          o.value(QStringLiteral("max_size"), QStringLiteral("0")).toInt());
    const int maxFps = o.value(QStringLiteral("max_fps"), QStringLiteral("0")).toInt();
    MirrorServerRun::Config config;
    config.scid = run.scid;
    config.commandLine = match.captured(2);
    config.deviceName = phone.profile().model;
    config.videoCodec = videoCodec;
    config.width = width;
    config.height = height;
    // max_fps from 1 to 59 is kept; 0, negatives and 60 or more give 60, e.g. max_fps=120 streams
    // at 60.
    config.fps = maxFps > 0 && maxFps < 60 ? maxFps : 60;
    config.bitRate = o.value(QStringLiteral("video_bit_rate"), QStringLiteral("8000000")).toLongLong();
    config.video = video;
    config.audio = audio;
    config.audioSource = o.value(QStringLiteral("audio_source"), QStringLiteral("output"));
    config.audioCodec = audioCodec;
    config.control = control;
    // Set whenever no error was found, which the branch above ensures.
    config.tunnelTarget = *target;
    config.switches = switches;
    run.width = width;
    run.height = height;
    if (o.contains(QStringLiteral("new_display"))) {
        static const QRegularExpression text(QStringLiteral("^([0-9]+)x([0-9]+)/([0-9]+)$"));
        const QRegularExpressionMatch m = text.match(o.value(QStringLiteral("new_display")));
        {
            QMutexLocker lock(&state->mutex);
            // Taken under the lock, so two runs never share a display id; the first is 2.
            run.virtualDisplayId = state->nextDisplayId++;
        }
        config.virtualDisplayId = run.virtualDisplayId;
        using Arrival = MirrorServer::Switches::DisplayArrival;
        // atOnce maps to 0 hidden reads, late to 2, never to -1.
        const int hiddenReads = switches.newDisplay == Arrival::atOnce ? 0 : switches.newDisplay == Arrival::late ? 2 : -1;
        phone.shell().addVirtualDisplay(
            {run.virtualDisplayId, QStringLiteral("ON"), m.captured(1).toInt(), m.captured(2).toInt(), 0}, hiddenReads);
    }
    {
        QMutexLocker lock(&state->mutex);
        // Appended before the server starts, because MirrorServerRun records its progress through
        // State::update, which finds the newest run with this scid.
        state->runs.append(run);
    }
    session.writeStdout(QStringLiteral("[server] INFO: Device: [%1] %2 %3 (Android %4)\n")
                            .arg(phone.profile().manufacturer, phone.profile().brand, phone.profile().model,
                                 phone.profile().release)
                            .toUtf8());
    // Not owned here: the server adds itself to state->live and deletes itself with deleteLater
    // when it ends.
    auto* server = new MirrorServerRun(session, std::move(config), state);
    server->start();
    return true;
}

// "pkill -f '<pattern>'" (or an unquoted pattern): ends every server whose command line matches;
// exits 1 when none did, as pkill does.
ShellResponse kill(const StatePtr& state, const QString& pattern) {
    // The pkill pattern is used as a regular expression matched against each server's command
    // line.
    const QRegularExpression expression(pattern);
    std::vector<MirrorServerRun*> matching;
    {
        QMutexLocker lock(&state->mutex);
        // Matches are gathered under the lock and ended after it is released: end() takes the same
        // mutex to leave state->live, and a direct call made under the lock would block on it.
        for (MirrorServerRun* server : state->live)
            if (server->matches(expression)) matching.push_back(server);
    }
    for (MirrorServerRun* server : matching)
        QMetaObject::invokeMethod(server, [server] { server->end(QStringLiteral("killed")); });
    // Exit code 1 when no server matched, 0 otherwise, with no output.
    return ShellResponse::output({}, matching.empty() ? 1 : 0);
}

} // namespace

void MirrorServer::State::update(const QString& scid, const std::function<void(Run&)>& change) {
    QMutexLocker lock(&mutex);
    // Searched from the newest, so a reused scid changes only its latest run; an unknown scid
    // changes nothing.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        if (it->scid == scid) {
            change(*it);
            return;
        }
}

namespace {

using SentTimes = decltype(MirrorServer::State::picturesSent);

// With the state's lock held: the packet stamped `ptsMicros` of the server
// `scid` left now; each server's last thousand are kept.
void noteSent(SentTimes& times, const QString& scid, std::int64_t ptsMicros,
              std::chrono::steady_clock::time_point now) {
    // Keyed by stamp, so a repeated stamp overwrites its time, and the 1001st entry drops the
    // lowest stamp rather than the oldest write.
    auto& sent = times[scid];
    sent[ptsMicros] = now;
    if (sent.size() > 1000) sent.erase(sent.begin());
}

// With the state's lock held.
std::optional<std::chrono::steady_clock::time_point> sentAt(const SentTimes& times, const QString& scid,
                                                            std::int64_t ptsMicros) {
    const auto server = times.constFind(scid);
    if (server == times.constEnd()) return std::nullopt;
    const auto found = server->find(ptsMicros);
    if (found == server->end()) return std::nullopt;
    return found->second;
}

} // namespace

void MirrorServer::State::notePictureSent(const QString& scid, std::int64_t ptsMicros) {
    // The time is taken before the lock, so waiting for the mutex does not delay the recorded send
    // time.
    const auto now = std::chrono::steady_clock::now();
    QMutexLocker lock(&mutex);
    noteSent(picturesSent, scid, ptsMicros, now);
}

void MirrorServer::State::noteSoundSent(const QString& scid, std::int64_t ptsMicros) {
    const auto now = std::chrono::steady_clock::now();
    QMutexLocker lock(&mutex);
    noteSent(soundsSent, scid, ptsMicros, now);
}

std::optional<std::chrono::steady_clock::time_point> MirrorServer::soundSentAt(const QString& scid,
                                                                                 std::int64_t ptsMicros) const {
    QMutexLocker lock(&state_->mutex);
    return sentAt(state_->soundsSent, scid, ptsMicros);
}

MirrorServer::MirrorServer(TestPhone& phone) : state_(std::make_shared<State>()) {
    state_->phone = &phone;
    std::weak_ptr<State> weak = state_;
    phone.addShellHook([weak](ShellSession& session) {
        const StatePtr state = weak.lock();
        // Once the state is gone the hook declines, and the command falls through to the phone's
        // other handlers.
        return state && serve(state, session);
    });
    // A quoted pattern, which may hold spaces, is capture 1; an unquoted one is capture 2.
    phone.onShellMatching(QRegularExpression(QStringLiteral("^pkill -f (?:'([^']*)'|([^' ]+))$")),
                          [weak](const QString&, const QRegularExpressionMatch& match) {
                              const StatePtr state = weak.lock();
                              // After the state is gone, pkill answers as if nothing matched.
                              if (!state) return ShellResponse::output({}, 1);
                              return kill(state, match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
                          });
}

MirrorServer::~MirrorServer() {
    QMutexLocker lock(&state_->mutex);
    // serve now declines new server commands; each live server is ended by a queued call, since a
    // direct call would take this held mutex again in end().
    state_->installed = false;
    for (MirrorServerRun* server : state_->live)
        QMetaObject::invokeMethod(server, [server] { server->end(QStringLiteral("killed")); }, Qt::QueuedConnection);
}

void MirrorServer::setSwitches(Switches switches) {
    QMutexLocker lock(&state_->mutex);
    // Copied into each run when it starts, so running servers keep the switches they had.
    state_->switches = switches;
}

QString MirrorServer::clipboard() const {
    QMutexLocker lock(&state_->mutex);
    return state_->clipboard;
}

void MirrorServer::setClipboard(const QString& text) {
    QMutexLocker lock(&state_->mutex);
    // Later clipboard requests from any server read this text.
    state_->clipboard = text;
    // Queued: a server that ends first drops the call with itself.
    for (MirrorServerRun* server : state_->live)
        QMetaObject::invokeMethod(server, [server, text] { server->sendClipboard(text); }, Qt::QueuedConnection);
}

QList<MirrorServer::Run> MirrorServer::runs() const {
    QMutexLocker lock(&state_->mutex);
    return state_->runs;
}

std::optional<std::chrono::steady_clock::time_point> MirrorServer::pictureSentAt(const QString& scid,
                                                                                   std::int64_t ptsMicros) const {
    QMutexLocker lock(&state_->mutex);
    return sentAt(state_->picturesSent, scid, ptsMicros);
}

std::map<std::int64_t, std::chrono::steady_clock::time_point> MirrorServer::picturesSent(const QString& scid) const {
    QMutexLocker lock(&state_->mutex);
    // An unknown scid gives an empty map.
    return state_->picturesSent.value(scid);
}

std::optional<MirrorServer::Run> MirrorServer::run(const QString& scid) const {
    QMutexLocker lock(&state_->mutex);
    // The newest run wins when a scid was used more than once.
    for (auto it = state_->runs.crbegin(); it != state_->runs.crend(); ++it)
        if (it->scid == scid) return *it;
    return std::nullopt;
}

// E.g. 1080x2340 with max_size 1024: the height is longest, so width = 1080*1024/2340 = 472 and
// height = 1024, both already multiples of 8. With no limit, 1080x2340 becomes 1080x2336.
std::pair<int, int> MirrorServer::streamSize(int width, int height, int maxSize) {
    const int longest = std::max(width, height);
    if (maxSize > 0 && longest > maxSize) {
        if (width >= height) {
            // The product is formed in qint64 so large sizes cannot overflow int before the
            // division.
            height = static_cast<int>(static_cast<qint64>(height) * maxSize / width);
            width = maxSize;
        } else {
            width = static_cast<int>(static_cast<qint64>(width) * maxSize / height);
            height = maxSize;
        }
    }
    return {width & ~7, height & ~7};
}

} // namespace veltrane::test
