/*
 * Watches a phone's own input through "adb shell getevent -l" and reports hardware button presses
 * and touches. PhysicalInputParser splits the output stream into lines and learns device names
 * from "add device" and "name:" lines. It drops events from devices whose names mark them as
 * excluded, and rate-limits its reports. PhysicalInputWatcher runs the adb process, feeds every
 * chunk of standard output to the parser and passes each report on. After an unrequested end it
 * restarts the process, with a delay that grows after short runs, until stop() is called.
 */
#include "Veltrane/Core/Mirror/PhysicalInputWatcher.h"

#include <algorithm>

#include <QProcess>
#include <QRegularExpression>

namespace veltrane {

namespace {

// Minimum gaps between reports: within 250 ms of the last report a button is dropped, within 400
// ms a touch. Both kinds share one last-report time.
constexpr std::chrono::milliseconds buttonInterval{250};
constexpr std::chrono::milliseconds touchInterval{400};

} // namespace

bool PhysicalInputParser::isPhysicalDevice(const QString& name) {
    // Substring match on the trimmed, lowercased name; an empty name counts as not physical.
    const QString lower = name.trimmed().toLower();
    if (lower.isEmpty()) return false;
    static const char* const excluded[] = {"scrcpy", "uinput", "virtual", "proximity", "vibrator", "als", "light"};
    for (const char* word : excluded)
        if (lower.contains(QLatin1String(word))) return false;
    return true;
}

std::vector<PhysicalInputParser::Report> PhysicalInputParser::ingest(const QByteArray& chunk, Clock::TimePoint now) {
    std::vector<Report> reports;
    // carry_ keeps an unfinished line until a later chunk brings its newline: "a\nb" handles "a"
    // and keeps "b".
    carry_.append(chunk);
    qsizetype newline;
    while ((newline = carry_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(carry_.constData(), newline).trimmed();
        carry_.remove(0, newline + 1);
        if (line.isEmpty()) continue;
        if (auto report = handle(line, now)) reports.push_back(*report);
    }
    // Only an unended remainder longer than maxCarry is discarded, so a stream with no newlines
    // cannot grow the buffer without bound.
    if (carry_.size() > maxCarry) carry_.clear();
    return reports;
}

std::optional<PhysicalInputParser::Report> PhysicalInputParser::handle(const QString& line, Clock::TimePoint now) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    if (line.startsWith(QLatin1String("add device"))) {
        const QStringList pieces = line.split(blanks, Qt::SkipEmptyParts);
        // The last whitespace-separated piece of the line becomes the path that the next name line
        // is filed under.
        pendingPath_ = pieces.constLast().trimmed();
        return std::nullopt;
    }
    // The name is the text between the first and last quote; a line without a quote pair falls
    // through to event parsing.
    if (pendingPath_ && line.contains(QLatin1String("name:"))) {
        const qsizetype first = line.indexOf(QLatin1Char('"'));
        const qsizetype last = line.lastIndexOf(QLatin1Char('"'));
        if (first >= 0 && last > first) {
            names_.insert(*pendingPath_, line.mid(first + 1, last - first - 1).trimmed());
            pendingPath_.reset();
            return std::nullopt;
        }
    }
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0 || !line.startsWith(QLatin1String("/dev/input/"))) return std::nullopt;
    const QString path = line.left(colon).trimmed();
    const auto named = names_.constFind(path);
    // A device whose name was never seen counts as physical.
    if (named != names_.constEnd() && !isPhysicalDevice(*named)) return std::nullopt;

    // Whole tokens: KEY_BACK is not KEY_BACKSPACE.
    const QStringList tokens = line.mid(colon + 1).split(blanks, Qt::SkipEmptyParts);
    if (tokens.isEmpty()) return std::nullopt;
    const bool down = tokens.constLast() == QLatin1String("DOWN");
    const auto has = [&tokens](const char* token) { return tokens.contains(QLatin1String(token)); };
    // A touch is BTN_TOUCH going down, or a tracking-id line whose last token is not ffffffff.
    const bool touch = (has("BTN_TOUCH") && down) ||
                       (has("ABS_MT_TRACKING_ID") && tokens.constLast() != QLatin1String("ffffffff"));
    std::optional<PhysicalButton> button;
    if (down) {
        // Only one button per line, checked in this order; both volume keys report volume.
        if (has("KEY_HOME") || has("KEY_HOMEPAGE")) button = PhysicalButton::home;
        else if (has("KEY_BACK")) button = PhysicalButton::back;
        else if (has("KEY_POWER")) button = PhysicalButton::power;
        else if (has("KEY_VOLUMEDOWN") || has("KEY_VOLUMEUP")) button = PhysicalButton::volume;
    }
    if (!button && !touch) return std::nullopt;

    // A line that is both button and touch uses the button gap.
    const auto interval = button ? buttonInterval : touchInterval;
    // lastFire_ moves only on reported events. After a button at 0 ms, a touch at 300 ms is
    // dropped (≤400), but a button at 300 ms is reported (>250).
    if (lastFire_ && now - *lastFire_ <= interval) return std::nullopt;
    lastFire_ = now;
    return Report(button);
}

PhysicalInputWatcher::PhysicalInputWatcher(QString serial, OnActivity onActivity, Clock& clock, QObject* parent)
    : QObject(parent), serial_(std::move(serial)), onActivity_(std::move(onActivity)), clock_(clock) {}

// Stopping here ends the adb process and keeps any pending restart from running.
PhysicalInputWatcher::~PhysicalInputWatcher() { stop(); }

void PhysicalInputWatcher::start(const QString& adbBinary) {
    // A second start while a process runs does nothing; a start after stop() clears isStopped_, so
    // restarts resume.
    if (process_) return;
    isStopped_ = false;
    adbBinary_ = adbBinary;
    startedAt_ = clock_.now();
    auto* process = new QProcess(this);
    process_ = process;
    process->setProgram(adbBinary);
    process->setArguments({QStringLiteral("-s"), serial_, QStringLiteral("shell"), QStringLiteral("getevent"),
                           QStringLiteral("-l")});
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        const QByteArray chunk = process->readAllStandardOutput();
        for (const auto& report : parser_.ingest(chunk, clock_.now()))
            if (onActivity_) onActivity_(report);
    });
    // Standard error is read and dropped, so a chatty adb never blocks.
    connect(process, &QProcess::readyReadStandardError, process, [process] { process->readAllStandardError(); });
    // Both a normal end and a failure to start go to handleTermination; its process_ check makes a
    // second signal for the same process do nothing.
    connect(process, &QProcess::finished, this, [this, process] { handleTermination(process); });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) handleTermination(process);
    });
    process->start();
}

void PhysicalInputWatcher::handleTermination(QProcess* ended) {
    // A process that stop() has already taken, or one that has been replaced, is ignored.
    if (ended != process_) return;
    process_ = nullptr;
    ended->disconnect(this);
    ended->deleteLater();
    // No restart after stop() or without a binary.
    if (isStopped_ || adbBinary_.isEmpty()) return;
    // A run of at least healthyRun resets the count of early ends; a shorter run adds one.
    if (clock_.now() - startedAt_ >= healthyRun)
        earlyEnds_ = 0;
    else
        ++earlyEnds_;
    const QString binary = adbBinary_;
    // The restart rechecks isStopped_ and process_, since stop() or another start may come during
    // the wait.
    clock_.singleShot(delayAfter(earlyEnds_), this, [this, binary] {
        if (!isStopped_ && !process_) start(binary);
    });
}

Clock::Duration PhysicalInputWatcher::delayAfter(int earlyEnds) {
    Clock::Duration delay = restartDelay;
    // The delay is restartDelay doubled earlyEnds−1 times, capped at longestRestartDelay: with 0
    // or 1 early ends it is restartDelay, with 3 it is four times that.
    for (int i = 1; i < earlyEnds && delay < longestRestartDelay; ++i) delay *= 2;
    return std::min(delay, longestRestartDelay);
}

void PhysicalInputWatcher::stop() {
    // Set first so the termination handler and any pending restart timer both give up.
    isStopped_ = true;
    QProcess* process = std::exchange(process_, nullptr);
    if (!process) return;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        // A process ended from here is reaped in the background.
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        // Unparented so that destroying the watcher does not delete a QProcess that is still
        // running; it deletes itself once finished.
        process->setParent(nullptr);
    } else {
        process->deleteLater();
    }
}

} // namespace veltrane
