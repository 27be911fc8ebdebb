/*
 * Keeps the recent log of one phone and shows the lines that pass the level and text filters in a
 * LogTextSink. Batches from its LogcatStreamer are parsed into LogcatLine, stored up to
 * bufferLimit lines, and appended to the view when they match. rebuild() redraws the view from the
 * newest matching lines whenever the level, the filter, the pause state or the view changes. A
 * filter text that looks like a package name starts a loop that polls "ps" every pidRefreshMs for
 * that package's process ids, and a package filter shows only lines from those processes. Every
 * bump of pidGeneration_ ends whichever loop is running at its next check.
 */
#include "Veltrane/Core/Tools/LogcatViewModel.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Tools/LogTextSink.h"
#include "Veltrane/Core/Tools/LogcatStreamer.h"

#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>

namespace veltrane {

// Out-of-line virtual destructor of the sink interface.
LogTextSink::~LogTextSink() = default;

namespace {

// Tabs and Unicode space separators count as blanks. Line ends do not.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimmedBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

} // namespace

LogcatViewModel::LogcatViewModel(Device device, QObject* parent) : LogcatViewModel(std::move(device), Options{}, parent) {}

// With no options given, a local ADBClient and the system clock are used.
LogcatViewModel::LogcatViewModel(Device device, Options options, QObject* parent)
    : QObject(parent), device_(std::move(device)), adb_(options.adb.value_or(ADBClient(ADBClient::Config::local()))),
      adbBinary_(std::move(options.adbBinary)), clock_(options.clock ? *options.clock : Clock::system()) {}

LogcatViewModel::~LogcatViewModel() {
    ++pidGeneration_;
    // stop() ends the stream without ended(), so streamEnded never runs on a half-destroyed model.
    if (streamer_) streamer_->stop();
}

// ---- Properties ----

void LogcatViewModel::setFilterText(const QString& text) {
    if (text == filterText_) return;
    filterText_ = text;
    emit filterTextChanged();
    // Restarts the process-id lookup and redraws.
    filterChanged();
}

void LogcatViewModel::setMinLevel(LogcatLine::Level level) {
    if (level == minLevel_) return;
    minLevel_ = level;
    emit minLevelChanged();
    rebuild();
}

void LogcatViewModel::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    emit pausedChanged();
    // While paused, lines are still buffered, so resuming redraws from the buffer.
    if (!paused_) rebuild();
}

void LogcatViewModel::setAutoScroll(bool on) {
    if (on == autoScroll_) return;
    autoScroll_ = on;
    emit autoScrollChanged();
}

void LogcatViewModel::setStatus(const QString& status) {
    if (status == status_) return;
    status_ = status;
    emit statusChanged();
}

void LogcatViewModel::setShownCount(int count) {
    if (count == shownCount_) return;
    shownCount_ = count;
    emit shownCountChanged();
}

void LogcatViewModel::setRunning(bool running) {
    if (running == running_) return;
    running_ = running;
    emit runningChanged();
}

void LogcatViewModel::setTextView(LogTextSink* view) {
    textView_ = view;
    // A new view is filled from the buffer. A null view only detaches.
    if (view) rebuild();
}

// ---- The stream ----

void LogcatViewModel::start() {
    // Only one stream runs at a time.
    if (streamer_) return;
    setStatus(L10n(QStringLiteral("Streaming")));
    setRunning(true);
    streamer_ = std::make_unique<LogcatStreamer>(device_.id);
    connect(streamer_.get(), &LogcatStreamer::linesReady, this, &LogcatViewModel::receive);
    connect(streamer_.get(), &LogcatStreamer::ended, this, &LogcatViewModel::streamEnded);
    // A package filter left from before a stop looks for its processes again.
    if (filter().kind == Filter::Kind::package && !pidLoopRunning_) startPIDRefresh();
    // An empty binary path falls back to the located adb.
    streamer_->start(adbBinary_.isEmpty() ? ResourceLocator::adbBinaryURL() : adbBinary_);
}

void LogcatViewModel::streamEnded(const QString& text) {
    // The streamer may still be emitting: it goes once its signal has returned.
    if (streamer_) streamer_.release()->deleteLater();
    setRunning(false);
    setStatus(text);
}

void LogcatViewModel::stop() {
    if (streamer_) {
        // stop() emits no ended(), so the status text stays as it was.
        streamer_->stop();
        streamer_.release()->deleteLater();
    }
    cancelPIDRefresh();
    setRunning(false);
}

void LogcatViewModel::receive(const QStringList& texts) {
    if (texts.isEmpty()) return;
    QList<LogcatLine> batch;
    batch.reserve(texts.size());
    for (const QString& text : texts) batch.append(LogcatLine(text));
    lines_.append(batch);
    // Only the newest bufferLimit lines are kept.
    if (lines_.size() > bufferLimit) lines_.remove(0, lines_.size() - bufferLimit);
    // Lines are buffered even when nothing is drawn.
    if (paused_ || !textView_) return;
    const Filter current = filter();
    QList<LogcatLine> shown;
    for (const LogcatLine& line : std::as_const(batch))
        if (matches(line, minLevel_, current, packagePIDs_)) shown.append(line);
    if (shown.isEmpty()) return;
    // Read before appending, so the new lines do not move the bottom away from under the check.
    const bool atBottom = textView_->isAtBottom();
    textView_->appendLines(shown);
    setShownCount(shownCount_ + int(shown.size()));
    if (shownCount_ > shownLimit) {
        // Past shownLimit, the view is redrawn with only the newest rebuildLines matches.
        rebuild();
        return;
    }
    if (autoScroll_ && atBottom) textView_->scrollToEnd();
}

void LogcatViewModel::rebuild() {
    if (!textView_) return;
    const Filter current = filter();
    // From the newest back, so a narrow filter over a full buffer stops early.
    QList<LogcatLine> shown;
    // At most rebuildLines matches, collected newest first, then put back in order.
    for (auto it = lines_.crbegin(); it != lines_.crend() && shown.size() < rebuildLines; ++it)
        if (matches(*it, minLevel_, current, packagePIDs_)) shown.append(*it);
    std::reverse(shown.begin(), shown.end());
    textView_->setLines(shown);
    setShownCount(int(shown.size()));
    if (autoScroll_) textView_->scrollToEnd();
    // A stopped stream keeps the text ended() set.
    if (!running_) return;
    if (current.kind == Filter::Kind::package && packagePIDs_.isEmpty())
        setStatus(L10n(QStringLiteral("Waiting for %1 to run\u2026")).arg(current.value));
    else
        setStatus(L10n(QStringLiteral("Streaming")));
}

void LogcatViewModel::clear() {
    lines_.clear();
    // The process ids found for a package filter are kept.
    if (textView_) textView_->setLines({});
    setShownCount(0);
}

// ---- Filtering ----

LogcatViewModel::Filter LogcatViewModel::filterFor(const QString& text) {
    // "com.example.app" or "a.b" is a package. "crash" or "1.2" is text.
    static const QRegularExpression packageName(
        QStringLiteral("^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z0-9_]+)+$"));
    const QString trimmed = trimmedBlanks(text);
    if (trimmed.isEmpty()) return {};
    if (packageName.match(trimmed).hasMatch()) return {Filter::Kind::package, trimmed};
    // Lower-cased once here, for the comparisons in matches().
    return {Filter::Kind::text, trimmed.toLower()};
}

bool LogcatViewModel::matches(const LogcatLine& line, LogcatLine::Level minLevel, const Filter& filter,
                              const QSet<int>& packagePIDs) {
    // Levels compare by their enum values, verbose 0 up to fatal 5.
    if (static_cast<int>(line.level) < static_cast<int>(minLevel)) return false;
    switch (filter.kind) {
    case Filter::Kind::none: return true;
    // The filter text was lower-cased, and lower-casing and case folding
    // disagree on some letters: "İ" lower-cases to two characters, a final
    // "ς" folds to "σ". Either way of comparing finds the line.
    case Filter::Kind::text:
        return line.raw.contains(filter.value, Qt::CaseInsensitive) || line.raw.toLower().contains(filter.value);
    // A line without a process id never matches a package.
    case Filter::Kind::package: return line.pid && packagePIDs.contains(*line.pid);
    }
    return false;
}

QSet<int> LogcatViewModel::processIDs(const QString& psOutput, const QString& package) {
    static const QRegularExpression newline(QStringLiteral("[\\n\\x0B\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
    QSet<int> ids;
    // "pkg:remote" is a secondary process of the same package.
    const QString secondary = package + QLatin1Char(':');
    for (const QString& line : psOutput.split(newline, Qt::SkipEmptyParts)) {
        const QStringList pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (pieces.size() < 2) continue;
        bool ok = false;
        // The "PID NAME" header fails this parse and is skipped.
        const int pid = pieces[0].toInt(&ok, 10);
        if (!ok) continue;
        // An exact name or a "pkg:" prefix only, so "com.app.other" does not count for "com.app".
        if (pieces[1] == package || pieces[1].startsWith(secondary)) ids.insert(pid);
    }
    return ids;
}

void LogcatViewModel::filterChanged() {
    cancelPIDRefresh();
    // Emptied at once, so the view holds no package lines until the first lookup answers.
    packagePIDs_.clear();
    if (filter().kind == Filter::Kind::package) startPIDRefresh();
    rebuild();
}

void LogcatViewModel::startPIDRefresh() {
    // A new generation makes any older loop stop at its next check.
    const quint64 generation = ++pidGeneration_;
    pidLoopRunning_ = true;
    detach(refreshLoop(generation, filter().value));
}

void LogcatViewModel::cancelPIDRefresh() {
    ++pidGeneration_;
    pidLoopRunning_ = false;
}

QCoro::Task<void> LogcatViewModel::refreshLoop(quint64 generation, QString package) {
    QPointer<LogcatViewModel> self(this);
    Clock& clock = clock_;
    // Ends when the model is gone or the generation has moved on.
    while (self && self->pidGeneration_ == generation) {
        co_await self->refreshPIDs(package);
        // Checked again after the await: the filter may have changed meanwhile.
        if (!self || self->pidGeneration_ != generation) co_return;
        co_await clock.sleep(std::chrono::milliseconds(pidRefreshMs));
    }
}

QCoro::Task<void> LogcatViewModel::refreshPIDs(QString package) {
    QPointer<LogcatViewModel> self(this);
    // Copied before the await, so the run does not depend on the model staying alive.
    ADBClient adb = adb_;
    const QString serial = device_.id;
    QString output;
    try {
        // With its status: a "ps" that failed must not read as a list without the package.
        const ADBClient::ShellResult result = co_await adb.shellWithStatus(QStringLiteral("ps -A -o PID,NAME"), serial);
        if (result.exitStatus != 0) co_return;
        output = result.output;
    } catch (...) {
        co_return; // the set stays as it is; the next try follows
    }
    if (!self) co_return;
    const Filter current = self->filter();
    // An answer for a filter that has since changed is dropped.
    if (current.kind != Filter::Kind::package || current.value != package) co_return;
    const QSet<int> ids = processIDs(output, package);
    // An unchanged set causes no redraw.
    if (ids == self->packagePIDs_) co_return;
    self->packagePIDs_ = ids;
    self->rebuild();
}

} // namespace veltrane
