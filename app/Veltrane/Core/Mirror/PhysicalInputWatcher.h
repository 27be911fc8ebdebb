#pragma once

#include "SharedModels/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QProcess;

namespace veltrane {

// A control of the phone itself that somebody used while it was mirrored.
enum class PhysicalButton { home, back, power, volume };

// Reads `getevent -l` output: keeps the phone's device names, skips devices
// that are not physical, classifies events and applies the rate limits. Pure:
// the time of each chunk is given, so tests drive it with tables.
class PhysicalInputParser {
public:
    // An empty button is a touch on the screen.
    using Report = std::optional<PhysicalButton>;

    // Output waiting for its newline is bounded: a line longer than this is
    // no line getevent writes, and is dropped.
    static constexpr qsizetype maxCarry = 64 * 1024;

    std::vector<Report> ingest(const QByteArray& chunk, Clock::TimePoint now);

    // The device-name test: names of the mirroring's own and sensor devices,
    // and empty names (the program's own virtual keyboard), are not physical.
    static bool isPhysicalDevice(const QString& name);

    const QHash<QString, QString>& names() const { return names_; }

private:
    std::optional<Report> handle(const QString& line, Clock::TimePoint now);

    QByteArray carry_;
    QHash<QString, QString> names_;
    std::optional<QString> pendingPath_;
    std::optional<Clock::TimePoint> lastFire_;
};

// Watches the phone's input events while it is mirrored, through
// `adb -s S shell getevent -l` as a child process on the main thread, and
// reports each key or touch there (rate-limited). A process that ends is
// started again, until stop(): 1.5 s after a run that lasted, and twice as
// long after each run that ended early (up to a minute), so a phone that
// keeps ending it is not asked every second and a half for the whole session.
class PhysicalInputWatcher : public QObject {
    Q_OBJECT
public:
    using OnActivity = std::function<void(std::optional<PhysicalButton>)>;

    PhysicalInputWatcher(QString serial, OnActivity onActivity, Clock& clock = Clock::system(),
                         QObject* parent = nullptr);
    ~PhysicalInputWatcher() override;

    // Starts the dump unless it runs; failures are retried, never reported.
    void start(const QString& adbBinary);
    // No restart follows; a running dump is ended.
    void stop();

    bool isRunning() const { return process_ != nullptr; }
    static constexpr Clock::Duration restartDelay{1500};
    static constexpr Clock::Duration longestRestartDelay{60000};
    // A run at least this long counts as having worked: the delay starts over.
    static constexpr Clock::Duration healthyRun{30000};
    // The wait before the next run after `earlyEnds` runs in a row ended early.
    static Clock::Duration delayAfter(int earlyEnds);

private:
    void handleTermination(QProcess* ended);

    QString serial_;
    OnActivity onActivity_;
    Clock& clock_;
    PhysicalInputParser parser_;
    QProcess* process_ = nullptr;
    bool isStopped_ = false;
    QString adbBinary_;
    Clock::TimePoint startedAt_{};
    int earlyEnds_ = 0;
};

} // namespace veltrane
