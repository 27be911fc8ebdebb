/*
 * Keeps the program's own Qt log messages in a bounded in-memory deque. install() puts
 * handleMessage in front of whatever handler was there before; each message reaches
 * shared().record(), which keeps it only when the category starts with the subsystem prefix. The
 * kept text is flattened to one line, and expired or excess entries are trimmed under the mutex.
 * since() copies entries out under the same mutex.
 */
#include "Veltrane/Core/Support/LogStore.h"

#include <QMutexLocker>

#include <atomic>
#include <cstring>

namespace veltrane {

namespace {

QtMessageHandler previousHandler = nullptr;
// The exchange makes every call after the first return at once, so previousHandler is captured one
// time and handleMessage is never chained to itself.
std::atomic<bool> installed{false};

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogStore::shared().record(type, context.category, message);
    if (previousHandler) previousHandler(type, context, message);
}

QString oneLine(const QString& message) {
    // Cutting to the limit comes before the replacements, which can lengthen the text.
    QString line = message.left(LogStore::maxMessageLength);
    // "\r\n" is replaced before the lone characters, so "a\r\nb" gives one escaped break rather
    // than two.
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
    line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    line.replace(QLatin1Char('\r'), QStringLiteral("\\n"));
    return line;
}

} // namespace

LogStore::LogStore(Clock& clock) : clock_(clock) {}

LogStore& LogStore::shared() {
    static LogStore store;
    return store;
}

void LogStore::install() {
    if (installed.exchange(true)) return;
    // Creates the shared store before any message can reach the handler.
    shared();
    previousHandler = qInstallMessageHandler(handleMessage);
}

void LogStore::record(QtMsgType level, const char* category, const QString& message) {
    if (!category || std::strncmp(category, subsystemPrefix, std::strlen(subsystemPrefix)) != 0) return;
    Entry entry{clock_.now(), QString::fromUtf8(category + std::strlen(subsystemPrefix)), level, oneLine(message)};
    QMutexLocker lock(&mutex_);
    // The cutoff is the new entry's time minus keptSpan.
    dropExpiredLocked(entry.time);
    entries_.push_back(std::move(entry));
    while (static_cast<qsizetype>(entries_.size()) > maxEntries) entries_.pop_front();
}

QList<LogStore::Entry> LogStore::since(Clock::TimePoint from) const {
    QMutexLocker lock(&mutex_);
    QList<Entry> result;
    for (const Entry& entry : entries_)
        if (entry.time >= from) result.append(entry);
    return result;
}

// Only the front is trimmed: with the 10-minute span, an entry from minute 0 goes when one arrives
// after minute 10.
void LogStore::dropExpiredLocked(Clock::TimePoint now) {
    while (!entries_.empty() && entries_.front().time < now - keptSpan) entries_.pop_front();
}

} // namespace veltrane
