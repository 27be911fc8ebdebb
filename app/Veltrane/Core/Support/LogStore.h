#pragma once

#include "SharedModels/Clock.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <deque>

namespace veltrane {

// The program's own log of the last minutes, kept in memory for the support
// report: every message of a "com.sarnolt.app.*" category, with its time,
// category (the part after "com.sarnolt.app."), level and text. Entries
// older than the kept span, and the oldest beyond the count limit, are
// dropped as new ones arrive, so memory stays bounded. Thread-safe: Qt's
// message handler runs on whichever thread logs.
class LogStore {
public:
    struct Entry {
        Clock::TimePoint time;
        QString category;
        QtMsgType level = QtInfoMsg;
        // One line: line breaks inside a message are written as "\n".
        QString message;
    };

    static constexpr const char* subsystemPrefix = "com.sarnolt.app.";
    static constexpr std::chrono::minutes keptSpan{10};
    static constexpr qsizetype maxEntries = 4000;
    static constexpr qsizetype maxMessageLength = 2000;

    explicit LogStore(Clock& clock = Clock::system());

    // The store that install() feeds.
    static LogStore& shared();
    // Installs the message handler that records into shared() and then passes
    // every message on to the handler that was installed before. Once.
    static void install();

    // Keeps the message when its category belongs to the program's subsystem.
    void record(QtMsgType level, const char* category, const QString& message);
    // The kept entries at or after the time, oldest first.
    QList<Entry> since(Clock::TimePoint from) const;

private:
    void dropExpiredLocked(Clock::TimePoint now);

    Clock& clock_;
    mutable QMutex mutex_;
    std::deque<Entry> entries_;
};

} // namespace veltrane
