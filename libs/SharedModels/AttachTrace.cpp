/*
 * Keeps one process-wide record, guarded by a mutex, holding the sink and the time each serial was
 * last listed. mark() reads the clock once, updates and reads that record under the lock, then
 * logs and calls the sink only after releasing it.
 */
#include "SharedModels/AttachTrace.h"

#include <QHash>
#include <QLoggingCategory>

#include <mutex>

namespace veltrane {

namespace {

// Only warnings show by default, so the debug check in mark() stays false until this category is
// enabled.
Q_LOGGING_CATEGORY(attachLog, "com.sarnolt.app.attach", QtWarningMsg)

struct Marks {
    std::mutex mutex;
    AttachTrace::Sink sink;
    // When each phone was last listed, for the logged offsets.
    QHash<QString, AttachTrace::TimePoint> listedAt;
};

Marks& marks() {
    static Marks instance;
    return instance;
}

} // namespace

void AttachTrace::mark(const QString& serial, Step step) {
    const TimePoint now = std::chrono::steady_clock::now();
    const bool logged = attachLog().isDebugEnabled();
    Sink sink;
    // Stays -1 in the log when this serial has no listed mark yet.
    double sinceListed = -1;
    {
        Marks& m = marks();
        std::lock_guard lock(m.mutex);
        if (!m.sink && !logged) return;
        // Copied so the sink runs outside the lock, and a sink that calls setSink() does not block
        // on the mutex.
        sink = m.sink;
        if (logged) {
            // Listing times are recorded only while debug logging is on.
            if (step == Step::listed) m.listedAt.insert(serial, now);
            if (const auto it = m.listedAt.constFind(serial); it != m.listedAt.constEnd())
                sinceListed = std::chrono::duration<double, std::milli>(now - *it).count();
        }
    }
    if (logged) qCDebug(attachLog, "%s: %s at %.1f ms", qUtf8Printable(serial), name(step), sinceListed);
    if (sink) sink(serial, step, now);
}

void AttachTrace::setSink(Sink sink) {
    Marks& m = marks();
    std::lock_guard lock(m.mutex);
    m.sink = std::move(sink);
}

const char* AttachTrace::name(Step step) {
    switch (step) {
    case Step::listed: return "listed";
    case Step::enriched: return "enriched";
    case Step::decided: return "decided";
    case Step::phoneSettings: return "phone settings";
    case Step::pushed: return "pushed";
    case Step::serverStarted: return "server started";
    case Step::socketsConnected: return "sockets";
    case Step::firstPacket: return "first packet";
    case Step::firstPicture: return "first picture";
    case Step::firstPaint: return "first paint";
    }
    return "?";
}

} // namespace veltrane
