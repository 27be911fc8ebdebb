// Session launch, restart in place and the active display.
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Coordinator/CoordinatorLog.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "SharedModels/Clock.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/UserDefaults.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace veltrane {

namespace {

// Same category name as the other coordinator files.
Q_LOGGING_CATEGORY(launchLog, "com.sarnolt.app.coordinator")

using coordinator::hidden;

// Converts megabits to bits per second, so a setting of 8 becomes 8,000,000.
constexpr qint64 bitsPerMegabit = 1'000'000;

} // namespace

// Audio is on only when the caller allows it and output goes to the computer. Automatic screen-off
// is never applied to an emulator.
ScrcpyOptions SessionCoordinator::mirrorOptions(const UserDefaults& defaults, const Device& device, qint64 displayId,
                                                bool audioEnabled) {
    using P = MirrorPreferences;
    const QString codec = P::codec.text(defaults.value(P::codec));
    qint64 megabits = defaults.value(P::bitrate);
    // A product that does not fit the bit rate's type counts as no setting.
    if (megabits > std::numeric_limits<qint64>::max() / bitsPerMegabit
        || megabits < std::numeric_limits<qint64>::min() / bitsPerMegabit)
        megabits = P::bitrate.defaultValue;
    const qint64 maxFps = defaults.value(P::maxFps);
    const bool audioToComputer = defaults.value(P::audioOutput) == AudioOutput::computer;
    const bool keepAwake = defaults.value(P::keepAwake);
    const bool autoScreenOff = defaults.value(P::autoScreenOff);
    return ScrcpyOptions(megabits * bitsPerMegabit, maxFps, codec, QStringLiteral("raw"), audioEnabled && audioToComputer,
                         true, 0, displayId, std::nullopt, true, keepAwake, autoScreenOff && !device.isEmulator(),
                         QStringLiteral("display"), std::nullopt, std::nullopt, std::nullopt);
}

// Sorts by higher state rank first, then by larger area. The sort is stable, so displays that tie
// keep adb's order, and checkActiveDisplay takes the first one.
QList<DisplayInfo> SessionCoordinator::orderDisplays(QList<DisplayInfo> displays) {
    std::stable_sort(displays.begin(), displays.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
        const int rankA = DisplayInfo::rank(a.state);
        const int rankB = DisplayInfo::rank(b.state);
        if (rankA != rankB) return rankA > rankB;
        return a.area() > b.area();
    });
    return displays;
}

QCoro::Task<void> SessionCoordinator::launchSession(Device device, qint64 displayId,
                                                    std::shared_ptr<MirrorWindow> window, bool audioEnabled) {
    const ScrcpyServerLauncher::Resources resources = ResourceLocator::scrcpyResources();
    // A fresh launcher is made for each launch, bound to this phone's serial.
    auto launcher = std::make_shared<ScrcpyServerLauncher>(adb_, device.id, resources, clock_);
    // Read at every launch, so a changed setting applies to the next stream.
    ScrcpyOptions options = mirrorOptions(defaults_, device, displayId, audioEnabled);
    // Control is bound only after the session has started. A throw from either step reaches the
    // caller.
    co_await window->startSession(std::move(launcher), std::move(options));
    co_await window->bindControl();
}

// Parks a relaunch until the one before it on the same phone has ended.
struct SessionCoordinator::RelaunchTurn {
    SessionCoordinator* owner;
    QString serial;
    // Always suspends. The handle joins the serial's queue, and releaseRelaunch resumes it.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { owner->relaunchWaiters_[serial].append(waiter); }
    void await_resume() const noexcept {}
};

// The first caller marks the serial and continues; later callers queue and get their turn in order
// of arrival.
QCoro::Task<void> SessionCoordinator::acquireRelaunch(QString serial) {
    if (!relaunching_.contains(serial)) {
        relaunching_.insert(serial);
        co_return;
    }
    // The turn is handed over when it comes: the serial stays marked.
    RelaunchTurn turn{this, serial};
    co_await turn;
}

// Each acquireRelaunch needs exactly one release on every path, or the serial's waiters never
// resume. The mark stays while the turn passes to the next waiter, and relaunchFinished is emitted
// in both cases.
void SessionCoordinator::releaseRelaunch(const QString& serial) {
    QList<std::coroutine_handle<>>& waiters = relaunchWaiters_[serial];
    if (waiters.isEmpty()) {
        relaunchWaiters_.remove(serial);
        relaunching_.remove(serial);
    } else {
        // The next one goes on from the event loop, not inside this one's frame.
        const std::coroutine_handle<> next = waiters.takeFirst();
        QTimer::singleShot(0, this, [next] { next.resume(); });
    }
    emit relaunchFinished(serial);
}

// onClosedByUser is cleared before close(), so this close does not run the user-close callback.
// The table entries are removed only if they still hold this window.
void SessionCoordinator::endFailedRelaunch(const QString& serial, const std::shared_ptr<MirrorWindow>& window) {
    window->setIsRestarting(false);
    window->onClosedByUser = nullptr;
    window->close();
    if (mirrorWindows_.value(serial) == window) {
        mirrorWindows_.remove(serial);
        activePanel_.remove(serial);
    }
}

QCoro::Task<void> SessionCoordinator::restartMirror(QString serial) {
    // A quick check before queueing. The window is looked up again after the wait, because it may
    // have closed meanwhile.
    if (!mirrorWindows_.value(serial)) co_return;
    // A restart and a display refresh of one phone never stop and start its
    // session at the same time: the second waits for the first.
    co_await acquireRelaunch(serial);
    const std::shared_ptr<MirrorWindow> window = mirrorWindows_.value(serial);
    if (!window) {
        releaseRelaunch(serial);
        co_return;
    }
    const Panel* panel = activePanel_.get(serial);
    // Restarts on the last chosen display, or on display 0 if none has been chosen.
    const qint64 displayId = panel ? panel->id : 0;
    const Device device{serial, window->sessionDeviceName(), QString(), 0, Device::Transport::unknown,
                        Device::State::online};
    // The old stream is stopped before the new one starts, while this call holds the serial's
    // turn.
    co_await window->stopSession();
    std::exception_ptr error;
    try {
        co_await launchSession(device, displayId, window, true);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        qCInfo(launchLog).noquote() << QStringLiteral("session restarted for %1").arg(hidden(serial));
    } else {
        qCWarning(launchLog).noquote()
            << QStringLiteral("restart failed for %1: %2").arg(hidden(serial), hidden(errorDescription(error)));
        endFailedRelaunch(serial, window);
    }
    releaseRelaunch(serial);
}

// Tick -1 marks a manual call in the logs. force relaunches even when the panel has not changed.
QCoro::Task<void> SessionCoordinator::refreshActiveDisplay(Device device) {
    qCInfo(launchLog).noquote() << QStringLiteral("manual refresh for %1").arg(hidden(device.id));
    co_await checkActiveDisplay(std::move(device), -1, true);
}

QCoro::Task<void> SessionCoordinator::checkActiveDisplay(Device device, int tick, bool force) {
    const QString serial = device.id;
    if (!mirrorWindows_.value(serial)) {
        qCInfo(launchLog).noquote() << QStringLiteral("tick %1: no controller \u2014 stopping poll").arg(tick);
        co_return;
    }
    co_await acquireRelaunch(serial);
    const std::shared_ptr<MirrorWindow> window = mirrorWindows_.value(serial);
    if (!window) {
        qCInfo(launchLog).noquote() << QStringLiteral("tick %1: no controller \u2014 stopping poll").arg(tick);
        releaseRelaunch(serial);
        co_return;
    }
    QList<DisplayInfo> displays;
    std::exception_ptr queryError;
    try {
        // A failed query leaves the running session untouched.
        displays = co_await adb_.physicalDisplays(serial);
    } catch (...) {
        queryError = std::current_exception();
    }
    if (queryError) {
        qCWarning(launchLog).noquote()
            << QStringLiteral("tick %1: physicalDisplays error: %2").arg(tick).arg(hidden(errorDescription(queryError)));
        releaseRelaunch(serial);
        co_return;
    }
    displays = orderDisplays(displays);
    if (displays.isEmpty()) {
        releaseRelaunch(serial);
        co_return;
    }
    const DisplayInfo best = displays.first();
    const Panel panel{best.id, best.width, best.height, best.rotation};
    // Skips when the stored panel has the same id, size and rotation and the call is not forced.
    if (const Panel* current = activePanel_.get(serial); current && !force && *current == panel) {
        releaseRelaunch(serial);
        co_return;
    }
    qCInfo(launchLog).noquote() << QStringLiteral("PANEL CHANGED -> id=%1 %2x%3 rot=%4")
                                       .arg(best.id)
                                       .arg(best.width)
                                       .arg(best.height)
                                       .arg(best.rotation);
    // Recorded before the relaunch. On failure, endFailedRelaunch removes it together with the
    // window.
    activePanel_.insert(serial, panel);
    co_await window->stopSession();
    std::exception_ptr error;
    try {
        co_await launchSession(device, best.id, window, true);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        qCInfo(launchLog).noquote()
            << QStringLiteral("relaunch OK id=%1 %2x%3").arg(best.id).arg(best.width).arg(best.height);
    } else {
        qCWarning(launchLog).noquote() << QStringLiteral("relaunch failed: %1").arg(hidden(errorDescription(error)));
        // A window left with its stream stopped would show a frozen picture:
        // it ends as after a failed restart.
        endFailedRelaunch(serial, window);
    }
    releaseRelaunch(serial);
}

} // namespace veltrane
