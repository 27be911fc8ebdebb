#include "Veltrane/Core/Coordinator/MirrorLauncher.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/DeviceTexts.h"

#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Coordinator/CoordinatorContext.h"
#include "Veltrane/Core/Coordinator/CoordinatorLog.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/PhoneWindows.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include "MirrorEngine/MirrorSession.h"

#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "SharedModels/AttachTrace.h"
#include "SharedModels/Clock.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/UserDefaults.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(launchLog, "com.sarnolt.app.coordinator")

using coordinator::hidden;

constexpr qint64 bitsPerMegabit = 1'000'000;

// What the retries of a failed start look at: the error's type for the two
// flags, its description for everything else.
struct StartFailure {
    bool audio = false;
    bool protocol = false;
    QString text;

    static StartFailure of(const std::exception_ptr& error) {
        StartFailure failure;
        failure.text = errorDescription(error);
        try {
            std::rethrow_exception(error);
        } catch (const SarnoltError& e) {
            failure.audio = e.kind() == SarnoltError::Kind::audioUnavailable;
            failure.protocol = e.kind() == SarnoltError::Kind::scrcpyProtocol;
        } catch (...) {
        }
        return failure;
    }
    // The stream could not be set up on the picked display.
    bool pointsAtTheDisplay() const {
        return text.contains(QStringLiteral("display")) || text.contains(QStringLiteral("short read"))
            || text.contains(QStringLiteral("scrcpy"));
    }
    // The phone is briefly away.
    bool phoneBrieflyAway() const {
        return text.contains(QStringLiteral("not found")) || text.contains(QStringLiteral("device offline"));
    }
};

void showMirrorWindow(MirrorWindow& window, bool userInitiated) {
    if (userInitiated)
        window.showWindow();
    else
        window.orderFront();
}

// The state and the transport by their raw values, worded in each language;
// English shows the raw value.
QString stateLine(Device::State state) {
    switch (state) {
    case Device::State::online: return L10n(QStringLiteral("State: online"));
    case Device::State::offline: return L10n(QStringLiteral("State: offline"));
    case Device::State::unauthorized: return L10n(QStringLiteral("State: unauthorized"));
    case Device::State::recovery: return L10n(QStringLiteral("State: recovery"));
    }
    return QStringLiteral("State: ") + Device::rawValue(state);
}

QString transportLine(Device::Transport transport) {
    return L10n(QStringLiteral("Transport: %1")).arg(DeviceTexts::transport(transport));
}

// The error in the chosen language: its kind, and the launcher's own words
// before the server's line; what the server said stays as it said it.
QString shownError(const QString& errorText) {
    const QString stopped = SarnoltError::scrcpyProtocol(ScrcpyServerLauncher::serverStoppedMessage).description();
    if (!errorText.startsWith(stopped)) return SarnoltError::shownDescription(errorText);
    const QString said = errorText.mid(stopped.size());
    return SarnoltError::shownDescription(
        SarnoltError::scrcpyProtocol(L10n(QStringLiteral("the mirror server stopped: %1")).arg(said)).description());
}

} // namespace

// One mirror start as it goes through its steps.
struct MirrorLauncher::Start {
    Start(Device device, bool userInitiated)
        : device(std::move(device)), userInitiated(userInitiated), serial(this->device.id),
          windowName(this->device.model.isEmpty() ? serial : this->device.model) {}

    Device device;
    bool userInitiated;
    QString serial;
    QString windowName;
    qint64 displayId = 0;
    // The first window made; the retry without sound streams into it again.
    std::shared_ptr<MirrorWindow> first;
    // The window this start streams into; once it is no longer registered
    // (closed from its title bar, or dropped because its phone left), the
    // start ends quietly: nobody is waiting for it any more.
    std::shared_ptr<MirrorWindow> current;
    StartFailure failure;
    // Gives up with startGaveUp instead of the alert.
    bool quiet = false;
    // The first attempt's launcher, its archive already on the way to the
    // phone; absent when the server archive cannot be found (the launch then
    // says so).
    std::shared_ptr<ScrcpyServerLauncher> launcher;
};

MirrorLauncher::MirrorLauncher(CoordinatorContext& context, PhoneWindows& windows, QObject* parent)
    : QObject(parent), context_(context), windows_(windows) {}

// ---- Starting a mirror window ----

QCoro::Task<void> MirrorLauncher::startMirror(Device device, bool userInitiated) {
    const QString serial = device.id;
    if (!co_await startOnce(std::move(device), userInitiated)) co_return;
    // A start asked for while this one ran (the phone left and came back, or
    // a person asked again) was turned away; if this one ended without a
    // window and the phone is still here, it runs now.
    if (!pendingStarts_.contains(serial)) co_return;
    const Pending pending = pendingStarts_.take(serial);
    if (windows_.mirror(serial) || windows_.mirror(pending.device.id)) co_return;
    if (!context_.knownOnlineDevices.contains(pending.device.id)) co_return;
    qCInfo(launchLog).noquote() << QStringLiteral("starting %1 again: it came back while its start ran")
                                       .arg(hidden(pending.device.id));
    co_await startMirror(pending.device, pending.userInitiated);
}

QCoro::Task<bool> MirrorLauncher::startOnce(Device device, bool userInitiated) {
    Start start(std::move(device), userInitiated);
    start.quiet = quietSerials_.remove(start.serial);
    // 1. Trust, whatever follows.
    context_.trustDevice(start.serial);
    if (alreadyUnderway(start)) co_return false;
    launchingSerials_.insert(start.serial);
    departed_.remove(start.serial);
    AttachTrace::mark(start.serial, AttachTrace::Step::decided);
    // The server archive goes to the phone beside the fold reset and the
    // display pick: the launch needs it only after both.
    try {
        start.launcher = makeLauncher(start.device.id);
        start.launcher->pushAhead();
    } catch (...) {
        start.launcher.reset();
    }
    co_await prepare(start);
    AttachTrace::mark(start.serial, AttachTrace::Step::phoneSettings);
    if (co_await firstAttempt(start)) co_return true;
    if (start.failure.audio || start.failure.protocol) {
        if (co_await retryWithoutAudio(start)) co_return true;
    } else if (start.failure.pointsAtTheDisplay()) {
        if (co_await retryOnMainDisplay(start)) co_return true;
    }
    if (co_await phoneSeemsAway(start) && co_await retryAfterPause(start)) co_return true;
    giveUp(start);
    co_return true;
}

bool MirrorLauncher::alreadyUnderway(const Start& start) {
    const QString& serial = start.serial;
    const QString host = CoordinatorContext::hostOrSelf(serial);
    const QString hostPrefix = host + QLatin1Char(':');

    // 2. In flight: the serial or another serial of its host.
    for (const QString& launching : launchingSerials_) {
        if (launching == serial || launching == host || launching.startsWith(hostPrefix)) {
            qCInfo(launchLog).noquote() << QStringLiteral("startMirror already in-flight for %1").arg(hidden(serial));
            pendingStarts_.insert(launching, Pending{start.device, start.userInitiated});
            return true;
        }
    }

    // 3. An existing window of the phone (also under another port) comes forward.
    const auto mirrors = windows_.mirrorWindows();
    for (const auto& [key, window] : mirrors) {
        if (key != serial && !(key.contains(QLatin1Char(':')) && key.startsWith(hostPrefix))) continue;
        if (!window) continue;
        if (window->hasWindow()) {
            if (start.userInitiated)
                window->makeKeyAndOrderFront();
            else
                window->orderFront();
        }
        return true;
    }

    // 4. Automatic starts keep to one mirror window.
    if (!start.userInitiated && !mirrors.isEmpty()) {
        qCInfo(launchLog) << "Skipping auto-mirror: a mirror window is already active";
        return true;
    }
    return false;
}

QCoro::Task<void> MirrorLauncher::prepare(Start& start) {
    // 5-7. Fold reset, display pick.
    try {
        co_await context_.adb.shell(QStringLiteral("cmd device_state state reset"), start.serial);
    } catch (...) {
    }
    std::optional<DisplayInfo> picked;
    try {
        picked = co_await context_.adb.pickActiveDisplay(start.serial);
    } catch (...) {
        picked.reset();
    }
    activePanel_.insert(start.serial,
                        picked ? Panel{picked->id, picked->width, picked->height, picked->rotation} : Panel{});
    start.displayId = picked ? picked->id : 0;
}

QCoro::Task<bool> MirrorLauncher::firstAttempt(Start& start) {
    // 8-10. The window, then the launch with sound.
    std::exception_ptr error;
    try {
        start.first = makeWindow(start);
    } catch (...) {
        error = std::current_exception();
    }
    if (start.first) {
        windows_.registerMirror(start.serial, start.first);
        start.current = start.first;
        showMirrorWindow(*start.first, start.userInitiated);
        try {
            co_await launchSession(start.device, start.displayId, start.first, true, std::move(start.launcher));
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            launchingSerials_.remove(start.serial);
            co_return true;
        }
        if (windowWentAway(start)) co_return true;
    }
    start.failure = StartFailure::of(error);
    co_return false;
}

QCoro::Task<bool> MirrorLauncher::retryWithoutAudio(Start& start) {
    // 11. Once more without sound, in the same window.
    if (!start.first) co_return false;
    const QString& serial = start.serial;
    const QString reason =
        start.failure.audio ? QStringLiteral("audio unavailable") : QStringLiteral("scrcpy protocol error");
    qCWarning(launchLog).noquote()
        << QStringLiteral("%1 for %2 \u2014 retrying without audio").arg(hidden(reason), hidden(serial));
    if (!co_await retryInto(start, start.first, start.displayId, false,
                            QStringLiteral("mirror started without audio for %1"),
                            QStringLiteral("audio-disabled retry also failed for %1: %2")))
        co_return false;
    // Silence is this start's choice, not a fault the person should hunt
    // for: the window says so.
    if (windows_.mirror(serial) == start.first)
        start.first->showToast(
            L10n(QStringLiteral("No sound in this mirror: the phone's sound could not be started, so it shows the picture only")));
    co_return true;
}

QCoro::Task<bool> MirrorLauncher::retryOnMainDisplay(Start& start) {
    // 12. Display 0, in a new window.
    const QString& serial = start.serial;
    qCWarning(launchLog).noquote() << QStringLiteral("launch failed for %1: %2. Retrying with displayId=0...")
                                          .arg(hidden(serial), hidden(start.failure.text));
    activePanel_.remove(serial);
    windows_.closeMirror(serial);
    std::shared_ptr<MirrorWindow> second;
    try {
        second = makeWindow(start);
    } catch (...) {
    }
    start.current = second;
    if (!second) co_return false;
    windows_.registerMirror(serial, second);
    showMirrorWindow(*second, start.userInitiated);
    bool launched = true;
    try {
        co_await launchSession(start.device, 0, second, true);
    } catch (...) {
        launched = false;
    }
    if (launched) {
        launchingSerials_.remove(serial);
        co_return true;
    }
    co_return windowWentAway(start);
}

QCoro::Task<bool> MirrorLauncher::phoneSeemsAway(const Start& start) {
    if (start.failure.phoneBrieflyAway()) co_return true;
    // Any other failure may be the link cut by an unplug, which reads as the
    // end of a stream, a closed one or a server that stopped, and often
    // comes before the device list says the phone left. The adb server
    // knows: a phone it no longer has online is away. A server that cannot
    // be asked leaves the failure as it is.
    QList<Device> devices;
    try {
        devices = co_await context_.adb.listDevices();
    } catch (...) {
        co_return false;
    }
    const QString& serial = start.serial;
    const bool online = std::any_of(devices.cbegin(), devices.cend(), [&serial](const Device& device) {
        return device.id == serial && device.state == Device::State::online;
    });
    if (!online)
        qCInfo(launchLog).noquote() << QStringLiteral("the adb server no longer has %1 online").arg(hidden(serial));
    co_return !online;
}

QCoro::Task<bool> MirrorLauncher::retryAfterPause(Start& start) {
    // 13. A phone that is briefly away: wait, then once more into the window
    // registered for it, its half-started session stopped first.
    const QString& serial = start.serial;
    qCWarning(launchLog).noquote() << QStringLiteral("device %1 temporarily unavailable (%2) \u2014 retrying in 1.5s")
                                          .arg(hidden(serial), hidden(start.failure.text));
    co_await context_.clock.sleep(brieflyAwayPause);
    if (windowWentAway(start)) co_return true;
    const std::shared_ptr<MirrorWindow> window = windows_.mirror(serial);
    if (!window) co_return false;
    const Panel* panel = activePanel_.get(serial);
    const qint64 retryDisplay = panel ? panel->id : 0;
    co_return co_await retryInto(start, window, retryDisplay, true, QStringLiteral("retry succeeded for %1"),
                                 QStringLiteral("retry also failed for %1: %2"));
}

QCoro::Task<bool> MirrorLauncher::retryInto(Start& start, std::shared_ptr<MirrorWindow> window, qint64 displayId,
                                            bool audioEnabled, QString succeeded, QString failed) {
    // Its half-started session is stopped first. The phone may leave while
    // that waits on it, and its window with it.
    co_await window->stopSession();
    if (windowWentAway(start)) co_return true;
    std::exception_ptr retryError;
    try {
        co_await launchSession(start.device, displayId, window, audioEnabled);
    } catch (...) {
        retryError = std::current_exception();
    }
    if (!retryError) {
        qCInfo(launchLog).noquote() << succeeded.arg(hidden(start.serial));
        launchingSerials_.remove(start.serial);
        co_return true;
    }
    qCWarning(launchLog).noquote() << failed.arg(hidden(start.serial), hidden(errorDescription(retryError)));
    co_return windowWentAway(start);
}

void MirrorLauncher::giveUp(const Start& start) {
    // 14. The window goes and the user is told why.
    windows_.closeMirror(start.serial);
    context_.autoMirroredSerials.remove(start.serial);
    launchingSerials_.remove(start.serial);
    if (departed_.remove(start.serial)) {
        // Nothing to tell: the phone went, and it is started afresh when it is back.
        qCInfo(launchLog).noquote() << QStringLiteral("start of %1 gave up: the phone left (%2)")
                                           .arg(hidden(start.serial), hidden(start.failure.text));
        return;
    }
    // However the start got there, a missing archive reads the same.
    const Alert alert = ResourceLocator::isMissingServer(start.failure.text)
                            ? ResourceLocator::missingServerAlert()
                            : failureAlert(start.device, start.windowName, start.failure.text);
    if (start.quiet)
        emit startGaveUp(start.serial, alert);
    else
        presentFailure(start.serial, alert);
}

void MirrorLauncher::phoneLeft(const QString& serial) {
    const QString host = CoordinatorContext::hostOrSelf(serial);
    for (const QString& launching : std::as_const(launchingSerials_))
        if (launching == serial || CoordinatorContext::hostOrSelf(launching) == host) departed_.insert(launching);
}

void MirrorLauncher::presentFailure(const QString& serial, Alert alert) {
    const QString host = CoordinatorContext::hostOrSelf(serial);
    if (failureShown_.contains(host)) {
        qCInfo(launchLog).noquote() << QStringLiteral("start of %1 failed again; its alert is still shown")
                                           .arg(hidden(serial));
        return;
    }
    failureShown_.insert(host, {});
    QPointer<MirrorLauncher> self(this);
    alert.completion = [self, host, answered = std::move(alert.completion)](int button) {
        if (self) self->failureShown_.remove(host);
        if (answered) answered(button);
    };
    alert.onPresented = [self, host](std::function<void()> dismiss) {
        if (self && self->failureShown_.contains(host)) self->failureShown_.insert(host, std::move(dismiss));
    };
    context_.present(std::move(alert));
}

void MirrorLauncher::phoneShowsPicture(const QString& serial) {
    const QString host = CoordinatorContext::hostOrSelf(serial);
    const auto shown = failureShown_.constFind(host);
    if (shown == failureShown_.cend()) return;
    qCInfo(launchLog).noquote() << QStringLiteral("%1 shows its picture: its failure alert goes").arg(hidden(serial));
    const std::function<void()> dismiss = shown.value();
    failureShown_.remove(host);
    if (dismiss) dismiss();
}

std::shared_ptr<MirrorWindow> MirrorLauncher::makeWindow(const Start& start) {
    std::shared_ptr<MirrorWindow> window = context_.windows.make<MirrorWindow>(
        WindowRequest{.kind = WindowKind::mirror, .phone = start.serial, .title = start.windowName});
    if (MirrorSession* session = window ? window->session() : nullptr)
        connect(session, &MirrorSession::firstPicture, this,
                [this, serial = start.serial] { phoneShowsPicture(serial); });
    return window;
}

bool MirrorLauncher::isStillShown(const QString& serial, const std::shared_ptr<MirrorWindow>& window) const {
    return windows_.mirror(serial) == window && window->session();
}

bool MirrorLauncher::windowWentAway(const Start& start) {
    if (!start.current || isStillShown(start.serial, start.current)) return false;
    qCInfo(launchLog).noquote() << QStringLiteral("start of %1 ended: its window went away").arg(hidden(start.serial));
    launchingSerials_.remove(start.serial);
    return true;
}

QString MirrorLauncher::failureAlertText(const Device& device, const QString& windowName, const QString& errorText) {
    QStringList lines{L10n(QStringLiteral("Device: %1")).arg(windowName)};
    // An SDK level not yet known is left out, never shown as 0.
    if (device.androidSDK > 0) lines << L10n(QStringLiteral("SDK: %1")).arg(device.androidSDK);
    lines << stateLine(device.state) << transportLine(device.transport) << QString();
    // Cleaning up helper files on the phone does not bring a missing archive.
    if (!ResourceLocator::isMissingServer(errorText))
        lines << L10n(QStringLiteral("If you see a protocol error, try:"))
              << L10n(QStringLiteral("1. Go to Settings \u2192 Advanced"))
              << L10n(QStringLiteral("2. Click \"Clean up old helper files\""))
              << L10n(QStringLiteral("3. Reconnect the device")) << QString();
    lines << L10n(QStringLiteral("Error: %1")).arg(shownError(errorText));
    return lines.join(QLatin1Char('\n'));
}

Alert MirrorLauncher::failureAlert(const Device& device, const QString& windowName, const QString& errorText) {
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.text = L10n(QStringLiteral("Failed to start Mirror"));
    alert.informativeText = failureAlertText(device, windowName, errorText);
    alert.buttons = {{L10n(QStringLiteral("OK")), Alert::Role::accept}};
    return alert;
}

// ---- Launch, restart in place and the active display ----

ScrcpyOptions MirrorLauncher::mirrorOptions(const UserDefaults& defaults, const Device& device, qint64 displayId,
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

QList<DisplayInfo> MirrorLauncher::orderDisplays(QList<DisplayInfo> displays) {
    std::stable_sort(displays.begin(), displays.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
        const int rankA = DisplayInfo::rank(a.state);
        const int rankB = DisplayInfo::rank(b.state);
        if (rankA != rankB) return rankA > rankB;
        return a.area() > b.area();
    });
    return displays;
}

std::shared_ptr<ScrcpyServerLauncher> MirrorLauncher::makeLauncher(const QString& serial) const {
    const ScrcpyServerLauncher::Resources resources = ResourceLocator::scrcpyResources();
    return std::make_shared<ScrcpyServerLauncher>(context_.adb, serial, resources, context_.clock);
}

QCoro::Task<void> MirrorLauncher::launchSession(Device device, qint64 displayId, std::shared_ptr<MirrorWindow> window,
                                                bool audioEnabled, std::shared_ptr<ScrcpyServerLauncher> launcher) {
    if (!launcher) launcher = makeLauncher(device.id);
    // Read at every launch, so a changed setting applies to the next stream.
    ScrcpyOptions options = mirrorOptions(context_.defaults, device, displayId, audioEnabled);
    co_await window->startSession(std::move(launcher), std::move(options));
    co_await window->bindControl();
}

// Parks a relaunch until the one before it on the same phone has ended.
struct MirrorLauncher::RelaunchTurn {
    MirrorLauncher* owner;
    QString serial;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { owner->relaunchWaiters_[serial].append(waiter); }
    void await_resume() const noexcept {}
};

QCoro::Task<void> MirrorLauncher::acquireRelaunch(QString serial) {
    if (!relaunching_.contains(serial)) {
        relaunching_.insert(serial);
        co_return;
    }
    // The turn is handed over when it comes: the serial stays marked.
    RelaunchTurn turn{this, serial};
    co_await turn;
}

void MirrorLauncher::releaseRelaunch(const QString& serial) {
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

void MirrorLauncher::endFailedRelaunch(const QString& serial, const std::shared_ptr<MirrorWindow>& window) {
    window->setIsRestarting(false);
    const bool kept = windows_.mirror(serial) == window;
    windows_.closeMirror(serial, window);
    if (kept) activePanel_.remove(serial);
}

QCoro::Task<void> MirrorLauncher::restartMirror(QString serial) {
    if (!windows_.mirror(serial)) co_return;
    // A restart and a display refresh of one phone never stop and start its
    // session at the same time: the second waits for the first.
    co_await acquireRelaunch(serial);
    const std::shared_ptr<MirrorWindow> window = windows_.mirror(serial);
    if (!window) {
        releaseRelaunch(serial);
        co_return;
    }
    const Panel* panel = activePanel_.get(serial);
    const qint64 displayId = panel ? panel->id : 0;
    const Device device{serial, window->sessionDeviceName(), QString(), 0, Device::Transport::unknown,
                        Device::State::online};
    co_await window->stopSession();
    if (!isStillShown(serial, window)) {
        qCInfo(launchLog).noquote() << QStringLiteral("restart of %1 ended: its window went away").arg(hidden(serial));
        releaseRelaunch(serial);
        co_return;
    }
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

QCoro::Task<void> MirrorLauncher::refreshActiveDisplay(Device device) {
    qCInfo(launchLog).noquote() << QStringLiteral("manual refresh for %1").arg(hidden(device.id));
    co_await checkActiveDisplay(std::move(device), -1, true);
}

QCoro::Task<void> MirrorLauncher::checkActiveDisplay(Device device, int tick, bool force) {
    const QString serial = device.id;
    if (!windows_.mirror(serial)) {
        qCInfo(launchLog).noquote() << QStringLiteral("tick %1: no controller \u2014 stopping poll").arg(tick);
        co_return;
    }
    co_await acquireRelaunch(serial);
    const std::shared_ptr<MirrorWindow> window = windows_.mirror(serial);
    if (!window) {
        qCInfo(launchLog).noquote() << QStringLiteral("tick %1: no controller \u2014 stopping poll").arg(tick);
        releaseRelaunch(serial);
        co_return;
    }
    QList<DisplayInfo> displays;
    std::exception_ptr queryError;
    try {
        displays = co_await context_.adb.physicalDisplays(serial);
    } catch (...) {
        queryError = std::current_exception();
    }
    if (queryError) {
        qCWarning(launchLog).noquote()
            << QStringLiteral("tick %1: physicalDisplays error: %2").arg(tick).arg(hidden(errorDescription(queryError)));
        releaseRelaunch(serial);
        co_return;
    }
    if (!isStillShown(serial, window)) {
        qCInfo(launchLog).noquote() << QStringLiteral("tick %1: the window went away — stopping poll").arg(tick);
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
    if (const Panel* current = activePanel_.get(serial); current && !force && *current == panel) {
        releaseRelaunch(serial);
        co_return;
    }
    qCInfo(launchLog).noquote() << QStringLiteral("PANEL CHANGED -> id=%1 %2x%3 rot=%4")
                                       .arg(best.id)
                                       .arg(best.width)
                                       .arg(best.height)
                                       .arg(best.rotation);
    activePanel_.insert(serial, panel);
    co_await window->stopSession();
    if (!isStillShown(serial, window)) {
        qCInfo(launchLog).noquote() << QStringLiteral("relaunch of %1 ended: its window went away").arg(hidden(serial));
        releaseRelaunch(serial);
        co_return;
    }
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
