// Phone apps and the phone's desktop in windows of their own, and the
// pop-up of the foreground app.
#include "Veltrane/Core/Coordinator/AppWindowLauncher.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/CoordinatorContext.h"
#include "Veltrane/Core/Coordinator/CoordinatorPreferences.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/MirrorLauncher.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/PhoneWindows.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include "MirrorEngine/MirrorSession.h"
#include "MirrorEngine/PixelBuffer.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/ShellQuote.h"
#include "SharedModels/UserDefaults.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>

namespace veltrane {

namespace {

// Log category for launch failures and an unavailable app launcher.
Q_LOGGING_CATEGORY(fusionLog, "com.sarnolt.app.coordinator")

const QString desktopKey = QStringLiteral("desktop");

// For example "SER1|com.example.app". The class finds a phone's app windows by the "serial|"
// prefix, so keys are always built here.
QString windowKey(const QString& serial, const QString& zoomKey) { return serial + QLatin1Char('|') + zoomKey; }

// A foreground app from this list counts as no app, so no pop-up is opened for it.
bool isHomeOrSystemUi(const QString& package) {
    static const QStringList packages{QStringLiteral("com.sec.android.app.launcher"),
                                      QStringLiteral("com.android.systemui"), QStringLiteral("com.android.launcher3"),
                                      QStringLiteral("com.google.android.apps.nexuslauncher")};
    return packages.contains(package);
}

// Casts whatever is registered under the appWindow kind; returns null when the key is missing.
std::shared_ptr<FusionAppWindow> appWindow(const PhoneWindows& windows, const QString& key) {
    return std::static_pointer_cast<FusionAppWindow>(windows.window(WindowKind::appWindow, key));
}

// The answer to an alert a launch waits for.
class AlertAnswer : public QObject {
    Q_OBJECT
public:
    // Finishing twice emits once. The done flag lets showErrorAlert skip waiting when the answer
    // came before it could start waiting.
    void finish() {
        if (done) return;
        done = true;
        emit finished();
    }
    bool done = false;
signals:
    void finished();
};

} // namespace

AppWindowLauncher::AppWindowLauncher(CoordinatorContext& context, PhoneWindows& windows, MirrorLauncher& mirrors,
                                     QObject* parent)
    : QObject(parent), context_(context), windows_(windows), mirrors_(mirrors) {}

// Needs at least two dot-separated parts, each starting with a letter or underscore. "com.example"
// matches; "example" and "com.ex ample" do not. \z rejects a trailing newline.
bool AppWindowLauncher::isPackageName(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+\\z"));
    return pattern.match(text).hasMatch();
}

// The desktop accepts stored values of 360 and up, otherwise 400. Apps accept 1 to 99999,
// otherwise 320, so a value of 0 that was never set gives 320.
int AppWindowLauncher::savedDPI(const QString& zoomKey) const {
    const qint64 stored = context_.defaults.value(CoordinatorPreferences::appWindowDPI[zoomKey]);
    if (zoomKey == desktopKey) return stored > 359 ? int(stored) : 400;
    return stored > 0 && stored < 100000 ? int(stored) : 320;
}

// Sound goes to the computer only when that setting is chosen and the phone has no mirror and no
// other app window. So only the phone's first window carries audio.
bool AppWindowLauncher::fusionAudio(const QString& serial) const {
    if (context_.defaults.value(MirrorPreferences::audioOutput) != AudioOutput::computer) return false;
    if (windows_.contains(WindowKind::mirror, serial)) return false;
    const QString prefix = serial + QLatin1Char('|');
    for (const QString& key : windows_.phones(WindowKind::appWindow))
        if (key.startsWith(prefix)) return false;
    return true;
}

// The manufacturer is compared case-insensitively; with no model, the device id is used instead.
QString AppWindowLauncher::desktopLabel(const Device& device) {
    const QString kind = device.manufacturer.toLower() == QLatin1String("samsung") ? QStringLiteral("Samsung DeX")
                                                                                   : QStringLiteral("Android Desktop");
    return kind + QStringLiteral(" \u2014 ") + (device.model.isEmpty() ? device.id : device.model);
}

// Any failure of the adb call, or no orientation found, counts as not portrait.
QCoro::Task<bool> AppWindowLauncher::isAppPortrait(QString serial, QString packageName) {
    // The package goes into a phone command: only a real package name, quoted.
    if (!isPackageName(packageName)) co_return false;
    try {
        const QString output = co_await context_.adb.shell(
            QStringLiteral("pm dump ") + shellQuote(packageName) +
                QStringLiteral(" | grep -iE 'overrideOrientation|requestedOrientation' | head -n 5"),
            serial);
        // Either the orientation constant or the plain word in any case counts, since grep -i
        // already lowered nothing but the match.
        co_return output.contains(QLatin1String("SCREEN_ORIENTATION_PORTRAIT")) ||
            output.contains(QLatin1String("portrait"));
    } catch (...) {
        co_return false;
    }
}

// The AlertAnswer is kept alive by both the completion and the dropped guard, so whichever happens
// last can still finish it.
QCoro::Task<void> AppWindowLauncher::showErrorAlert(std::exception_ptr error) {
    auto answer = std::make_shared<AlertAnswer>();
    // Answered, or dropped unanswered (nobody will answer it then): either
    // way the launch goes on.
    auto dropped = std::shared_ptr<void>(nullptr, [answer](void*) { answer->finish(); });
    const QString failure = errorDescription(error);
    Alert alert;
    if (ResourceLocator::isMissingServer(failure)) {
        // However the start got there, a missing archive reads the same.
        alert = ResourceLocator::missingServerAlert();
    } else {
        alert.style = Alert::Style::warning;
        alert.text = SarnoltError::shownDescription(failure);
    }
    // The completion holds a copy of the guard. If the alert is thrown away without being
    // answered, the last copy goes with it and the deleter finishes the answer.
    alert.completion = [answer, dropped](int) { answer->finish(); };
    context_.present(std::move(alert));
    // After this only the alert holds the guard; if present already dropped the alert, the deleter
    // runs right here and sets done.
    dropped.reset();
    // Waits for the answer without a nested event loop.
    if (!answer->done) co_await qCoro(answer.get(), &AlertAnswer::finished);
}

// Same launch as launchFusionAppOpened, with whether a window opened thrown away.
QCoro::Task<void> AppWindowLauncher::launchFusionApp(Device device, InstalledApp app, QSize size,
                                                      std::optional<int> dpi, bool desktopStyle) {
    co_await launchFusionAppOpened(std::move(device), std::move(app), size, dpi, desktopStyle);
}

QCoro::Task<bool> AppWindowLauncher::launchFusionAppOpened(Device device, InstalledApp app, QSize size,
                                                            std::optional<int> dpi, bool desktopStyle) {
    // An explicit dpi wins; otherwise the DPI saved for the package is used.
    co_return co_await openFusionWindow(std::move(device), app.packageName, app.label, size,
                                        dpi.value_or(savedDPI(app.packageName)), desktopStyle, true);
}

// The desktop is always desktop-style, and its failures are shown to the user but not logged.
QCoro::Task<void> AppWindowLauncher::openDesktop(Device device, QSize size, std::optional<int> dpi) {
    const QString label = desktopLabel(device);
    co_await openFusionWindow(std::move(device), desktopKey, label, size, dpi.value_or(savedDPI(desktopKey)), true,
                              false);
}

// Returns true when a window for this phone and zoom key is, or already was, showing. Returns
// false on a duplicate request, a failure, or when the launcher is gone.
QCoro::Task<bool> AppWindowLauncher::openFusionWindow(Device device, QString zoomKey, QString label, QSize size,
                                                       int dpi, bool desktopStyle, bool logFailure) {
    // Checked after every co_await. If the launcher was deleted while suspended, the method
    // returns false without touching any member.
    QPointer<AppWindowLauncher> self(this);
    const QString serial = device.id;
    const bool desktop = zoomKey == desktopKey;
    // Called before any check, even one that ends up showing an existing window.
    context_.trustDevice(serial);
    const QString key = windowKey(serial, zoomKey);
    // Counts as opened even when the registered entry has no native window yet.
    if (const std::shared_ptr<FusionAppWindow> open = appWindow(windows_, key)) {
        if (open->hasWindow()) open->makeKeyAndOrderFront();
        co_return true;
    }
    // The same app (or desktop) already showing for this phone; another
    // phone's window of the same app is not an answer to this request.
    for (const auto& [otherKey, kept] : windows_.windows(WindowKind::appWindow)) {
        const auto window = std::static_pointer_cast<FusionAppWindow>(kept);
        // Skips other phones' windows and other zoom keys; a hidden window of this phone is not
        // reused.
        if (!window || window->zoomKey() != zoomKey || !otherKey.startsWith(serial + QLatin1Char('|'))) continue;
        if (window->hasWindow() && window->isVisible()) {
            window->makeKeyAndOrderFront();
            co_return true;
        }
    }
    // A second request while the first is still on its way to a window.
    if (fusionLaunching_.contains(key)) co_return false;
    // The key stays here until the attempt ends, whether it succeeds or fails, so a second request
    // made meanwhile returns false.
    fusionLaunching_.insert(key);
    std::shared_ptr<FusionAppWindow> window;
    bool opened = false;
    std::exception_ptr failure;
    try {
        // Only a landscape request for a non-desktop-style app is checked; a portrait app is given
        // 1080×1920 instead.
        if (!desktop && !desktopStyle && size.width() > size.height()) {
            const bool portrait = co_await isAppPortrait(serial, zoomKey);
            if (!self) co_return false;
            if (portrait) size = QSize(1080, 1920);
        }
        // One activator per phone, kept for reuse. The token is taken once per phone and held
        // until the phone's last app window closes or releaseFreeformToken runs.
        std::shared_ptr<FreeformActivation> activator = freeformActivators_.value(serial);
        if (!activator) {
            activator = context_.services.makeFreeformActivator(context_.adb, context_.ledger);
            freeformActivators_.insert(serial, activator);
        }
        if (!freeformTokens_.contains(serial)) {
            const ActivationToken token = co_await activator->activate(serial);
            if (!self) co_return false;
            freeformTokens_.insert(serial, token);
        }
        // The window is registered under the full "serial|zoomKey" key, with the zoom key doubling
        // as the package.
        window = context_.windows.make<FusionAppWindow>(WindowRequest{
            .kind = WindowKind::appWindow, .phone = key, .title = label, .serial = serial, .zoomKey = zoomKey, .dpi = dpi});
        // Worked out before this window is registered, so the new window does not count against
        // its own audio.
        const bool audio = fusionAudio(serial);
        // Watched from the start, so a window closed while its app is still
        // starting leaves the table and hands the settings back.
        windows_.show(WindowKind::appWindow, key, window, [self, serial, zoomKey] {
            // The close handler only starts the cleanup; it is not awaited.
            if (self) detach(self->fusionWindowDidClose(serial, zoomKey));
        });
        // The frame sink holds only a weak pointer, so frames that arrive after the window is gone
        // are dropped.
        std::weak_ptr<FusionAppWindow> weak = window;
        const ScrcpyServerLauncher::Resources resources = ResourceLocator::scrcpyResources();
        const std::shared_ptr<FusionLaunching> launcher = context_.services.makeFusionLauncher(context_.adb, resources);
        FusionFrameSink sink = [weak](const PixelBuffer& picture, MediaTime) {
            if (const auto target = weak.lock()) target->render(picture);
        };
        // Not one conditional expression: GCC 12 destroys the session a
        // co_await in either branch returned before it is read.
        std::shared_ptr<FusionSession> session;
        // The desktop is opened by serial alone, while an app is launched by package.
        if (desktop) session = co_await launcher->openDesktop(serial, size, dpi, audio, sink);
        else session = co_await launcher->launch(zoomKey, serial, size, dpi, desktopStyle, audio, sink);
        if (!self) co_return false;
        // opened is set only after attach returns, so a throw from attach counts as a failure.
        co_await window->attach(session);
        opened = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failure the wait on the alert below happens, so the launcher is checked again before
    // touching members.
    if (!self) co_return false;
    fusionLaunching_.remove(key);
    // With no failure, opened is true, because every early exit inside the try block has already
    // returned.
    if (!failure) co_return opened;
    if (logFailure)
        qCWarning(fusionLog).noquote() << QStringLiteral("fusion launch failed for %1: %2")
                                              .arg(zoomKey, errorDescription(failure, SarnoltWording::textualForm));
    // The window is removed only after the person has answered the alert, or after the alert was
    // dropped.
    co_await showErrorAlert(failure);
    if (!self) co_return false;
    // The window's own close handler may already have removed it.
    if (const std::shared_ptr<FusionAppWindow> registered = appWindow(windows_, key)) {
        windows_.remove(WindowKind::appWindow, key);
        registered->close();
    }
    co_return false;
}

// The token is handed back only once no app window of the phone is left and a token was taken.
QCoro::Task<void> AppWindowLauncher::fusionWindowDidClose(QString deviceSerial, QString packageName) {
    windows_.remove(WindowKind::appWindow, windowKey(deviceSerial, packageName));
    const QString prefix = deviceSerial + QLatin1Char('|');
    for (const QString& key : windows_.phones(WindowKind::appWindow))
        if (key.startsWith(prefix)) co_return;
    // The phone's last app window is gone; with no token there is nothing to hand back.
    if (!freeformTokens_.contains(deviceSerial)) co_return;
    const ActivationToken token = freeformTokens_.value(deviceSerial);
    freeformTokens_.remove(deviceSerial);
    if (const std::shared_ptr<FreeformActivation> activator = freeformActivators_.value(deviceSerial))
        co_await activator->deactivate(token);
}

// Takes the first match; for example "... u0 com.example.app/com.example.Main}" gives
// "com.example.app".
std::optional<QString> AppWindowLauncher::foregroundPackage(const QString& output) {
    static const QRegularExpression pattern(QStringLiteral("u0 ([A-Za-z0-9_.]+)/"));
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

// For example "com.example.notes" gives "Notes". Only the first letter is raised, and a name
// without dots comes back with just its first letter raised.
QString AppWindowLauncher::fallbackAppLabel(const QString& packageName) {
    const QStringList pieces = packageName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return packageName;
    QString last = pieces.last();
    last[0] = last[0].toUpper();
    return last;
}

// Tries, in order: the foreground app in a pop-up window, then the app launcher panel in an open
// mirror, then starting a mirror.
QCoro::Task<void> AppWindowLauncher::enterSeamlessMode(Device device) {
    QPointer<AppWindowLauncher> self(this);
    const QString serial = device.id;
    context_.trustDevice(serial);
    QString output;
    bool firstFailed = false;
    try {
        // A failure or an empty output falls back to the topResumedActivity line.
        output = co_await context_.adb.shell(QStringLiteral("dumpsys window | grep -E 'mCurrentFocus|mFocusedApp'"), serial);
    } catch (...) {
        firstFailed = true;
    }
    if (!self) co_return;
    if (firstFailed || output.isEmpty()) {
        try {
            output = co_await context_.adb.shell(QStringLiteral("dumpsys activity activities | grep -m1 topResumedActivity"),
                                         serial);
        } catch (...) {
            output.clear();
        }
        if (!self) co_return;
    }
    // Output with no match, including an empty one after both probes failed, counts as no
    // foreground app.
    std::optional<QString> package = foregroundPackage(output);
    if (package && isHomeOrSystemUi(*package)) package.reset();
    if (package) {
        // The label comes from the label cache, or is built from the package name when the cache
        // has none.
        const QString label = context_.services.cachedAppLabel(serial, *package).value_or(fallbackAppLabel(*package));
        windows_.showToast(L10n(QStringLiteral("\U0001FA9F Pop-up (DeX): %1")).arg(label), serial);
        // The landscape 2560×1440 size makes openFusionWindow check whether the app is portrait.
        const bool opened = co_await openFusionWindow(device, *package, label, QSize(2560, 1440),
                                                      savedDPI(*package), false, true);
        if (!self) co_return;
        // Home only once the app has a window here; otherwise the user would
        // lose the app from the phone's screen with nowhere to see it.
        if (opened) {
            // Sends the home key event to the phone's display 0, running adb directly with the
            // time limit given.
            const QStringList home{QStringLiteral("-s"), serial,           QStringLiteral("shell"),
                                   QStringLiteral("input"), QStringLiteral("-d"), QStringLiteral("0"),
                                   QStringLiteral("keyevent"), QStringLiteral("3")};
            co_await AdbProcess::run(context_.adbBinary(), home, 30.0, context_.clock);
        }
        co_return;
    }
    // With no foreground app, a mirror window of this phone gets the launcher panel; without a
    // mirror, a mirror is started.
    if (const std::shared_ptr<MirrorWindow> window = windows_.mirror(serial)) {
        const std::optional<QString> windowSerial = window->deviceSerial();
        if (!windowSerial) co_return;
        std::shared_ptr<WindowHandle> launcher;
        try {
            launcher = context_.windows.make(WindowRequest{.kind = WindowKind::appLauncher,
                                                           .phone = *windowSerial,
                                                           .title = window->sessionDeviceName()});
        } catch (...) {
            qCWarning(fusionLog).noquote() << QStringLiteral("app launcher unavailable: %1")
                                                  .arg(errorDescription(std::current_exception()));
            window->showToast(L10n(QStringLiteral("The app launcher is not available in this build")));
            co_return;
        }
        // A null launcher handle still opens the panel, just with no content window.
        window->presentPanel(QStringLiteral("launcher"), L10n(QStringLiteral("Launch App")), QSize(560, 480),
                             launcher ? launcher->window() : nullptr);
        co_return;
    }
    // The second argument passed is true.
    co_await mirrors_.startMirror(device, true);
}

// Every key of the phone is removed, even one with no window. Returns whether at least one window
// was closed.
bool AppWindowLauncher::closeAppWindows(const QString& serial) {
    const QString prefix = serial + QLatin1Char('|');
    bool closed = false;
    for (const QString& key : windows_.phones(WindowKind::appWindow)) {
        if (!key.startsWith(prefix)) continue;
        if (const std::shared_ptr<FusionAppWindow> window = appWindow(windows_, key)) {
            window->close();
            closed = true;
        }
        windows_.remove(WindowKind::appWindow, key);
    }
    return closed;
}

// Hands back the phone's token whether or not any app windows are still open.
QCoro::Task<void> AppWindowLauncher::releaseFreeformToken(QString serial) {
    if (!freeformTokens_.contains(serial)) co_return;
    const ActivationToken token = freeformTokens_.value(serial);
    freeformTokens_.remove(serial);
    if (const std::shared_ptr<FreeformActivation> activator = freeformActivators_.value(serial))
        co_await activator->deactivate(token);
}

// Only collects the stop and deactivate tasks; it is the caller who runs and awaits them.
void AppWindowLauncher::addShutdownSteps(std::vector<QCoro::Task<void>>& group) {
    for (const auto& [key, kept] : windows_.windows(WindowKind::appWindow))
        if (const auto window = std::static_pointer_cast<FusionAppWindow>(kept))
            if (MirrorSession* session = window->fusionMirrorSession()) group.push_back(session->stop());
    for (const auto& [serial, token] : freeformTokens_)
        if (const auto* activator = freeformActivators_.get(serial); activator && *activator)
            group.push_back((*activator)->deactivate(token));
}

// Drops the windows, tokens and activators without deactivating anything on the phones.
void AppWindowLauncher::forgetAll() {
    windows_.clear(WindowKind::appWindow);
    freeformTokens_.clear();
    freeformActivators_.clear();
}

} // namespace veltrane

#include "AppWindowLauncher.moc"
