#pragma once

#include "SharedModels/Clock.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>

namespace veltrane {

struct Alert;
class CoordinatorContext;
class MirrorLauncher;
class PhoneWindows;

// Brings back a mirror whose session ended by itself (the adb server
// restarted, the phone's mirror server or the video socket closed) while its
// phone stays listed online: the window with the dead picture closes, and
// mirroring starts again as for a phone just attached, a few times in a row
// at most, each after a longer wait. A start that fails on the way is tried
// again quietly; only the last one tells the user. Main thread only.
class MirrorResumer : public QObject {
    Q_OBJECT
public:
    // The waits before each start again in a row; past the last, no more.
    static constexpr std::array<Clock::Duration, 3> delays{std::chrono::seconds(1), std::chrono::seconds(3),
                                                            std::chrono::seconds(9)};
    // A mirror that ran this long before it ended starts the count anew.
    static constexpr Clock::Duration steadyRun{std::chrono::seconds(60)};

    MirrorResumer(CoordinatorContext& context, PhoneWindows& windows, MirrorLauncher& launcher,
                  QObject* parent = nullptr);

    // The phone left the device list: what was counted for it goes.
    void forget(const QString& serial) { runs_.remove(serial); }
    // Starts again in a row so far for the serial.
    int resumes(const QString& serial) const { return runs_.value(serial).resumes; }

private:
    struct Run {
        int resumes = 0;
        Clock::TimePoint resumedAt{};
    };
    void sessionEnded(const QString& serial, const QString& reason);
    void schedule(const QString& serial);
    void resume(const QString& serial);
    void startFailed(const QString& serial, const Alert& alert);

    CoordinatorContext& context_;
    PhoneWindows& windows_;
    MirrorLauncher& launcher_;
    QHash<QString, Run> runs_;
};

} // namespace veltrane
