/*
 * Emulates logcat streaming and the process list on the phone. A shell hook claims sessions whose
 * command is adb's "logcat -v threadtime -T 500" and replays the last 500 stored lines. It then
 * either ends the stream at once or keeps the session in State::sessions, so later log() and
 * writeRaw() calls reach it. State is guarded by its mutex and may be changed from the test's
 * thread, while writes to sessions are handed to each session's own thread.
 */
#include "phone/PhoneLogcat.h"

#include "phone/PhoneShell.h"
#include "phone/ShellSession.h"
#include "phone/TestPhone.h"

#include <QDateTime>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <vector>

namespace veltrane::test {

// State shared by the hook, the "ps" handler and the test. All fields are read and written under
// the mutex.
struct PhoneLogcat::State {
    mutable QMutex mutex;
    bool active = true;
    QList<QByteArray> history;
    std::vector<ShellSession*> sessions;
    // When set, a stream replays its history and then finishes with this status instead of staying
    // open.
    std::optional<int> endAfterReplay;
    int started = 0;
    QList<Process> processes;
    std::optional<QByteArray> processOutput;
    bool processListFails = false;
    int processListRuns = 0;

    // Runs `action` on every open stream, on the phone's thread, in order.
    void forEachSession(const std::function<void(ShellSession&)>& action) {
        QMutexLocker lock(&mutex);
        // invokeMethod runs the action in the session's thread: directly when already there,
        // queued otherwise. The finished check therefore happens when the action runs, not when it
        // is posted.
        for (ShellSession* session : sessions)
            QMetaObject::invokeMethod(session, [session, action] {
                if (!session->isFinished()) action(*session);
            });
    }
};

namespace {

// adb's "logcat" arrives as "export ANDROID_LOG_TAGS=\"''\"; exec logcat '-v' …".
bool isLogcatStream(const QString& command) {
    // An optional "export …; exec" prefix is allowed. The words after "logcat" must then be
    // exactly these four; any other logcat command is left to other handlers.
    static const QRegularExpression form(
        QStringLiteral("^(?:export ANDROID_LOG_TAGS=\\S*\\s*;\\s*exec\\s+)?logcat\\s+(.*)$"));
    const QRegularExpressionMatch match = form.match(command.trimmed());
    if (!match.hasMatch()) return false;
    // An empty result means the arguments could not be split into words, so the command is not
    // claimed.
    const auto words = PhoneShell::splitWords(match.captured(1));
    return words && *words == QStringList{QStringLiteral("-v"), QStringLiteral("threadtime"), QStringLiteral("-T"),
                                          QStringLiteral("500")};
}

bool serveStream(const std::shared_ptr<PhoneLogcat::State>& state, ShellSession& session) {
    if (!isLogcatStream(session.command())) return false;
    QByteArray replay;
    std::optional<int> end;
    {
        QMutexLocker lock(&state->mutex);
        if (!state->active) return false;
        // Only the newest 500 lines are replayed. For example, with 700 stored lines the replay
        // starts at index 200.
        const qsizetype from = std::max<qsizetype>(0, state->history.size() - 500);
        for (qsizetype i = from; i < state->history.size(); ++i) replay += state->history[i] + '\n';
        end = state->endAfterReplay;
        ++state->started;
        // A stream that will end after its replay is never registered, so it gets no live lines.
        if (!end) state->sessions.push_back(&session);
    }
    // The replay is written after the lock is released.
    if (!replay.isEmpty()) session.writeStdout(replay);
    if (end) {
        session.finish(*end);
        return true;
    }
    std::weak_ptr<PhoneLogcat::State> weak = state;
    // Removes the session from the live list once it is destroyed or its peer closes. Through the
    // weak pointer this does nothing if the state is already gone.
    auto forget = [weak, s = &session] {
        if (const auto state = weak.lock()) {
            QMutexLocker lock(&state->mutex);
            std::erase(state->sessions, s);
        }
    };
    QObject::connect(&session, &QObject::destroyed, forget);
    QObject::connect(&session, &ShellSession::peerClosed, forget);
    return true;
}

ShellResponse processList(const std::shared_ptr<PhoneLogcat::State>& state) {
    QMutexLocker lock(&state->mutex);
    // The run is counted before the failure check, so failed runs count too.
    ++state->processListRuns;
    if (state->processListFails) return ShellResponse::failure("/system/bin/sh: ps: not found\n", 127);
    if (state->processOutput) return ShellResponse::output(*state->processOutput);
    QByteArray out = "  PID NAME\n";
    for (const PhoneLogcat::Process& process : state->processes)
        out += QByteArray::number(process.pid).rightJustified(5, ' ') + ' ' + process.name.toUtf8() + '\n';
    return ShellResponse::output(out);
}

} // namespace

PhoneLogcat::PhoneLogcat(TestPhone& phone) : state_(std::make_shared<State>()) {
    state_->processes = {{1, QStringLiteral("init")},
                         {612, QStringLiteral("system_server")},
                         {1432, QStringLiteral("com.android.systemui")},
                         {2210, QStringLiteral("com.sec.android.app.launcher")}};
    std::weak_ptr<State> weak = state_;
    // Returning true means this hook took the session.
    phone.addShellHook([weak](ShellSession& session) {
        const auto state = weak.lock();
        return state && serveStream(state, session);
    });
    phone.onShellMatching(QRegularExpression(QStringLiteral("ps -A -o PID,NAME")),
                          [weak](const QString&, const QRegularExpressionMatch&) {
                              if (const auto state = weak.lock()) return processList(state);
                              return ShellResponse::failure("/system/bin/sh: ps: not found\n", 127);
                          });
}

// Marks the state inactive so no new stream is claimed. Streams already open are left as they are.
PhoneLogcat::~PhoneLogcat() {
    QMutexLocker lock(&state_->mutex);
    state_->active = false;
}

void PhoneLogcat::setHistory(QList<QByteArray> lines) {
    QMutexLocker lock(&state_->mutex);
    state_->history = std::move(lines);
}

void PhoneLogcat::log(const QByteArray& line) {
    {
        QMutexLocker lock(&state_->mutex);
        state_->history.append(line);
        // Keeps the newest 5000 lines: at 5003, the first 3 are dropped.
        if (state_->history.size() > 5000) state_->history.remove(0, state_->history.size() - 5000);
    }
    // Called after the lock is released, because forEachSession takes the same mutex, which is not
    // recursive.
    writeRaw(line + '\n');
}

void PhoneLogcat::writeRaw(const QByteArray& bytes) {
    state_->forEachSession([bytes](ShellSession& session) { session.writeStdout(bytes); });
}

void PhoneLogcat::endStreams(int status) {
    state_->forEachSession([status](ShellSession& session) { session.finish(status); });
}

void PhoneLogcat::setEndAfterReplay(std::optional<int> status) {
    QMutexLocker lock(&state_->mutex);
    state_->endAfterReplay = status;
}

int PhoneLogcat::openStreams() const {
    QMutexLocker lock(&state_->mutex);
    return int(state_->sessions.size());
}

int PhoneLogcat::streamsStarted() const {
    QMutexLocker lock(&state_->mutex);
    return state_->started;
}

void PhoneLogcat::setProcesses(QList<Process> processes) {
    QMutexLocker lock(&state_->mutex);
    state_->processes = std::move(processes);
}

void PhoneLogcat::setProcessOutput(std::optional<QByteArray> raw) {
    QMutexLocker lock(&state_->mutex);
    state_->processOutput = std::move(raw);
}

void PhoneLogcat::setProcessListFails(bool fails) {
    QMutexLocker lock(&state_->mutex);
    state_->processListFails = fails;
}

int PhoneLogcat::processListRuns() const {
    QMutexLocker lock(&state_->mutex);
    return state_->processListRuns;
}

// Builds a threadtime-style line from the current local time, a pid, a thread id, a level, a tag
// and a message. The thread id is pid + index % 7: index 9 picks sample 1 (pid 1432) and gives
// thread 1434.
QByteArray PhoneLogcat::sampleLine(int index) {
    struct Sample {
        int pid;
        char level;
        const char* tag;
        const char* message;
    };
    static const Sample samples[] = {
        {612, 'I', "ActivityManager", "Start proc 4211:com.example.app/u0a245 for activity"},
        {1432, 'D', "SystemUI", "updateClock: 12:34"},
        {612, 'W', "PackageManager", "Not granting permission android.permission.READ_LOGS"},
        {2210, 'V', "Launcher", "onResume"},
        {612, 'E', "AndroidRuntime", "FATAL EXCEPTION: main (a test line)"},
        {1432, 'I', "WifiService", "setWifiEnabled: true"},
        {612, 'D', "BatteryService", "level 80, temperature 30.0"},
        {2210, 'W', "Choreographer", "Skipped 3 frames!"},
    };
    const Sample& sample = samples[index % int(std::size(samples))];
    const QDateTime now = QDateTime::currentDateTime();
    return QStringLiteral("%1 %2 %3 %4 %5: %6")
        .arg(now.toString(QStringLiteral("MM-dd HH:mm:ss.zzz")))
        .arg(sample.pid, 5)
        .arg(sample.pid + index % 7, 5)
        .arg(QLatin1Char(sample.level))
        .arg(QString::fromLatin1(sample.tag).leftJustified(8, QLatin1Char(' ')), QString::fromLatin1(sample.message))
        .toUtf8();
}

} // namespace veltrane::test
