// Phone apps and the phone's desktop in windows of their own, the pop-up of
// the foreground app and the camera window.
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Coordinator/CoordinatorLog.h"
#include "Veltrane/Core/Coordinator/CoordinatorPreferences.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/ToolWindows.h"
#include "Veltrane/Core/Coordinator/WindowFactory.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include "ADBKit/PhoneLedger.h"
#include "MirrorEngine/PixelBuffer.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/ShellQuote.h"
#include "SharedModels/UserDefaults.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

namespace veltrane {

namespace {

// Uses the same category name as the launch and status files, so one logging filter covers all
// three.
Q_LOGGING_CATEGORY(fusionLog, "com.sarnolt.app.coordinator")

const QString desktopKey = QStringLiteral("desktop");

// Keys fusion windows by phone and app. For serial "abc" and package "com.x.y" the key is
// "abc|com.x.y", so every window of one phone can be found by the prefix "abc|".
QString windowKey(const QString& serial, const QString& zoomKey) { return serial + QLatin1Char('|') + zoomKey; }

// A foreground package in this list counts as no app showing, so enterSeamlessMode falls back to
// the launcher panel or a mirror.
bool isHomeOrSystemUi(const QString& package) {
    static const QStringList packages{QStringLiteral("com.sec.android.app.launcher"),
                                      QStringLiteral("com.android.systemui"), QStringLiteral("com.android.launcher3"),
                                      QStringLiteral("com.google.android.apps.nexuslauncher")};
    return packages.contains(package);
}

} // namespace

bool SessionCoordinator::isPackageName(const QString& text) {
    // Needs at least two dot-separated segments, each starting with a letter or underscore.
    // "com.example" matches; "example", "com..x" and "1a.b" do not, and no space or shell
    // character can pass.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+$"));
    return pattern.match(text).hasMatch();
}

// The desktop accepts only stored values above 359 and otherwise uses 400. Apps accept 1 to 99999
// and otherwise use 320. For example, a stored 300 gives 400 for the desktop, and a stored 0 gives
// 320 for an app.
int SessionCoordinator::savedDPI(const QString& zoomKey) const {
    const qint64 stored = defaults_.value(CoordinatorPreferences::appWindowDPI[zoomKey]);
    if (zoomKey == desktopKey) return stored > 359 ? int(stored) : 400;
    return stored > 0 && stored < 100000 ? int(stored) : 320;
}

// Audio goes to a new fusion window only when output is set to the computer and the phone has no
// mirror window and no other fusion window. This keeps a second stream of the same phone from also
// carrying audio.
bool SessionCoordinator::fusionAudio(const QString& serial) const {
    if (defaults_.value(MirrorPreferences::audioOutput) != AudioOutput::computer) return false;
    if (mirrorWindows_.contains(serial)) return false;
    const QString prefix = serial + QLatin1Char('|');
    for (const QString& key : fusionWindows_.keys())
        if (key.startsWith(prefix)) return false;
    return true;
}

// Samsung phones, matched in any letter case, get "Samsung DeX" and others get "Android Desktop".
// The model follows, or the serial when the model is empty.
QString SessionCoordinator::desktopLabel(const Device& device) {
    const QString kind = device.manufacturer.toLower() == QLatin1String("samsung") ? QStringLiteral("Samsung DeX")
                                                                                   : QStringLiteral("Android Desktop");
    return kind + QStringLiteral(" \u2014 ") + (device.model.isEmpty() ? device.id : device.model);
}

// Any adb failure, or output with neither marker, counts as not portrait. The lowercase "portrait"
// check also catches forms other than the constant name.
QCoro::Task<bool> SessionCoordinator::isAppPortrait(QString serial, QString packageName) {
    // The package goes into a phone command: only a real package name, quoted.
    if (!isPackageName(packageName)) co_return false;
    try {
        const QString output = co_await adb_.shell(
            QStringLiteral("pm dump ") + shellQuote(packageName) +
                QStringLiteral(" | grep -iE 'overrideOrientation|requestedOrientation' | head -n 5"),
            serial);
        co_return output.contains(QLatin1String("SCREEN_ORIENTATION_PORTRAIT")) ||
            output.contains(QLatin1String("portrait"));
    } catch (...) {
        co_return false;
    }
}

// The box deletes itself on close. The QPointer guard keeps the await from using a box that a
// presenter may already have closed and deleted.
QCoro::Task<void> SessionCoordinator::showErrorAlert(std::exception_ptr error) {
    auto* alert = new QMessageBox(QMessageBox::Warning, QString(), errorDescription(error), QMessageBox::Ok);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QMessageBox> guard(alert);
    if (alertPresenterReplaced_)
        presentAlert_(alert);
    else
        alert->open();
    // Waits for the answer without a nested event loop.
    if (guard) co_await qCoro(guard.data(), &QMessageBox::finished);
}

// Same as launchFusionAppOpened, with the success flag dropped.
QCoro::Task<void> SessionCoordinator::launchFusionApp(Device device, InstalledApp app, QSize size,
                                                      std::optional<int> dpi, bool desktopStyle) {
    co_await launchFusionAppOpened(std::move(device), std::move(app), size, dpi, desktopStyle);
}

QCoro::Task<bool> SessionCoordinator::launchFusionAppOpened(Device device, InstalledApp app, QSize size,
                                                            std::optional<int> dpi, bool desktopStyle) {
    // With no DPI given, the DPI saved under the package name is used. Failures are logged because
    // logFailure is true.
    co_return co_await openFusionWindow(std::move(device), app.packageName, app.label, size,
                                        dpi.value_or(savedDPI(app.packageName)), desktopStyle, true);
}

// The desktop always opens in desktop style and without failure logging. The error alert is still
// shown.
QCoro::Task<void> SessionCoordinator::openDesktop(Device device, QSize size, std::optional<int> dpi) {
    const QString label = desktopLabel(device);
    co_await openFusionWindow(std::move(device), desktopKey, label, size, dpi.value_or(savedDPI(desktopKey)), true,
                              false);
}

QCoro::Task<bool> SessionCoordinator::openFusionWindow(Device device, QString zoomKey, QString label, QSize size,
                                                       int dpi, bool desktopStyle, bool logFailure) {
    // Each resume after an await checks this guard, because the coordinator may have been
    // destroyed while suspended.
    QPointer<SessionCoordinator> self(this);
    const QString serial = device.id;
    const bool desktop = zoomKey == desktopKey;
    trustDevice(serial);
    const QString key = windowKey(serial, zoomKey);
    // An exact match is only raised, and counts as success even before it has a native window.
    if (const std::shared_ptr<FusionAppWindow> open = fusionWindows_.value(key)) {
        if (open->hasWindow()) open->makeKeyAndOrderFront();
        co_return true;
    }
    // The same app (or desktop) already showing for this phone; another
    // phone's window of the same app is not an answer to this request.
    for (const auto& [otherKey, window] : fusionWindows_) {
        if (!window || window->zoomKey() != zoomKey || !otherKey.startsWith(serial + QLatin1Char('|'))) continue;
        // Unlike the exact match, these windows count only while visible.
        if (window->hasWindow() && window->window()->isVisible()) {
            window->makeKeyAndOrderFront();
            co_return true;
        }
    }
    // A second request while the first is still on its way to a window.
    if (fusionLaunching_.contains(key)) co_return false;
    // The mark is removed at the end whenever the coordinator still exists, on success or failure,
    // so a failed launch can be retried.
    fusionLaunching_.insert(key);
    std::shared_ptr<FusionAppWindow> window;
    bool opened = false;
    std::exception_ptr failure;
    try {
        // A landscape size for a portrait app becomes 1080x1920. For example, the 2560x1440 that
        // enterSeamlessMode passes turns portrait here. The desktop and desktop-style windows keep
        // the size they were given.
        if (!desktop && !desktopStyle && size.width() > size.height()) {
            const bool portrait = co_await isAppPortrait(serial, zoomKey);
            if (!self) co_return false;
            if (portrait) size = QSize(1080, 1920);
        }
        // One activator per phone is kept across windows. Freeform mode is activated once per
        // phone, and its token is kept until fusionWindowDidClose sees the phone's last fusion
        // window close.
        std::shared_ptr<FreeformActivation> activator = freeformActivators_.value(serial);
        if (!activator) {
            activator = windows_.makeFreeformActivator(adb_, PhoneLedger::shared());
            freeformActivators_.insert(serial, activator);
        }
        if (!freeformTokens_.contains(serial)) {
            const ActivationToken token = co_await activator->activate(serial);
            if (!self) co_return false;
            freeformTokens_.insert(serial, token);
        }
        window = windows_.makeFusionAppWindow(label, serial, zoomKey, dpi);
        // Checked before this window enters the table; otherwise fusionAudio would find this
        // window's own key and turn audio off.
        const bool audio = fusionAudio(serial);
        fusionWindows_.insert(key, window);
        window->showWindow();
        // Watched from the start, so a window closed while its app is still
        // starting leaves the table and hands the settings back.
        std::weak_ptr<FusionAppWindow> weak = window;
        watchClose(window->window(), [self, serial, zoomKey, key, weak] {
            // Ignores the close of a window that is no longer the one stored under its key, for
            // example after a failed launch removed it.
            if (!self || self->fusionWindows_.value(key) != weak.lock()) return;
            detach(self->fusionWindowDidClose(serial, zoomKey));
        });
        const ScrcpyServerLauncher::Resources resources = ResourceLocator::scrcpyResources();
        const std::shared_ptr<FusionLaunching> launcher = windows_.makeFusionLauncher(adb_, resources);
        // The weak capture drops frames that arrive after the window is gone, instead of keeping
        // the window alive.
        FusionFrameSink sink = [weak](const PixelBuffer& picture, MediaTime) {
            if (const auto target = weak.lock()) target->render(picture);
        };
        std::shared_ptr<FusionSession> session =
            desktop ? co_await launcher->openDesktop(serial, size, dpi, audio, sink)
                    : co_await launcher->launch(zoomKey, serial, size, dpi, desktopStyle, audio, sink);
        if (!self) co_return false;
        co_await window->attach(session);
        opened = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after both success and failure. The launching mark goes first, so a new request is
    // not turned away while the alert is up.
    if (!self) co_return false;
    fusionLaunching_.remove(key);
    if (!failure) co_return opened;
    if (logFailure)
        qCWarning(fusionLog).noquote() << QStringLiteral("fusion launch failed for %1: %2")
                                              .arg(zoomKey, errorDescription(failure, SarnoltWording::textualForm));
    // The alert is awaited before cleanup, so the failed window stays registered and on screen
    // until the user dismisses the alert.
    co_await showErrorAlert(failure);
    if (!self) co_return false;
    // Looked up again, because the user may have closed the window during the alert. It is removed
    // before close(), so the close handler no longer matches and returns early.
    if (const std::shared_ptr<FusionAppWindow> registered = fusionWindows_.value(key)) {
        fusionWindows_.remove(key);
        registered->close();
    }
    co_return false;
}

// Freeform is handed back only when the phone has no fusion window left. The token is removed
// before the await, so a window opened meanwhile activates freeform afresh.
QCoro::Task<void> SessionCoordinator::fusionWindowDidClose(QString deviceSerial, QString packageName) {
    fusionWindows_.remove(windowKey(deviceSerial, packageName));
    const QString prefix = deviceSerial + QLatin1Char('|');
    for (const QString& key : fusionWindows_.keys())
        if (key.startsWith(prefix)) co_return;
    if (!freeformTokens_.contains(deviceSerial)) co_return;
    const ActivationToken token = freeformTokens_.value(deviceSerial);
    freeformTokens_.remove(deviceSerial);
    if (const std::shared_ptr<FreeformActivation> activator = freeformActivators_.value(deviceSerial))
        co_await activator->deactivate(token);
}

// Takes the first "u0 package/" in the output. For example, "... u0
// com.example.app/com.example.app.Main}" gives "com.example.app". Only user 0 is matched.
std::optional<QString> SessionCoordinator::foregroundPackage(const QString& output) {
    static const QRegularExpression pattern(QStringLiteral("u0 ([A-Za-z0-9_.]+)/"));
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

// Returns the last segment with its first letter upper-cased, so "com.example.notes" gives
// "Notes". A name with no non-empty segment, such as "..", is returned unchanged.
QString SessionCoordinator::fallbackAppLabel(const QString& packageName) {
    const QStringList pieces = packageName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return packageName;
    QString last = pieces.last();
    last[0] = last[0].toUpper();
    return last;
}

// Has three outcomes. A foreground app opens in a fusion window and the phone goes home. With no
// app, an open mirror window shows its launcher panel. Otherwise a mirror is started.
QCoro::Task<void> SessionCoordinator::enterSeamlessMode(Device device) {
    QPointer<SessionCoordinator> self(this);
    const QString serial = device.id;
    trustDevice(serial);
    QString output;
    bool firstFailed = false;
    try {
        output = co_await adb_.shell(QStringLiteral("dumpsys window | grep -E 'mCurrentFocus|mFocusedApp'"), serial);
    } catch (...) {
        firstFailed = true;
    }
    if (!self) co_return;
    // An empty or failed window query falls back to the activity stack. If that also fails, the
    // output is empty and no package is found.
    if (firstFailed || output.isEmpty()) {
        try {
            output = co_await adb_.shell(QStringLiteral("dumpsys activity activities | grep -m1 topResumedActivity"),
                                         serial);
        } catch (...) {
            output.clear();
        }
        if (!self) co_return;
    }
    std::optional<QString> package = foregroundPackage(output);
    if (package && isHomeOrSystemUi(*package)) package.reset();
    if (package) {
        // The cached label wins; the derived label is only a fallback.
        const QString label = services_.cachedAppLabel(serial, *package).value_or(fallbackAppLabel(*package));
        showGlobalToast(QStringLiteral("\U0001FA9F Pop-up (DeX): ") + label, serial);
        const bool opened = co_await openFusionWindow(device, *package, label, QSize(2560, 1440),
                                                      savedDPI(*package), false, true);
        if (!self) co_return;
        // Home only once the app has a window here; otherwise the user would
        // lose the app from the phone's screen with nowhere to see it.
        if (opened) {
            // Key event 3 is Android's home key, sent to display 0 through the wireless adb
            // binary.
            const QStringList home{QStringLiteral("-s"), serial,           QStringLiteral("shell"),
                                   QStringLiteral("input"), QStringLiteral("-d"), QStringLiteral("0"),
                                   QStringLiteral("keyevent"), QStringLiteral("3")};
            co_await AdbProcess::run(wirelessAdbBinary(), home, 30.0, clock_);
        }
        co_return;
    }
    if (const std::shared_ptr<MirrorWindow> window = mirrorWindows_.value(serial)) {
        const std::optional<QString> windowSerial = window->deviceSerial();
        // A mirror window without a serial ends the request silently.
        if (!windowSerial) co_return;
        QWidget* launcher = nullptr;
        // A launcher view that cannot be built is reported inside the mirror window, not as an
        // alert.
        try {
            launcher = windows_.makeAppLauncherView(*windowSerial, window->sessionDeviceName());
        } catch (...) {
            qCWarning(fusionLog).noquote() << QStringLiteral("app launcher unavailable: %1")
                                                  .arg(errorDescription(std::current_exception()));
            window->showToast(QStringLiteral("The app launcher is not available in this build"));
            co_return;
        }
        window->presentPanel(QStringLiteral("launcher"), QStringLiteral("Launch App"), QSize(560, 480), launcher);
        co_return;
    }
    co_await startMirror(device, true);
}

// Keeps one camera window per phone, and an open one is only raised. Build failures are only
// logged, with the error text hidden.
QCoro::Task<void> SessionCoordinator::openCamera(Device device) {
    const QString serial = device.id;
    trustDevice(serial);
    if (const std::shared_ptr<WindowHandle> open = cameraWindows_.value(serial)) {
        if (open->hasWindow()) open->makeKeyAndOrderFront();
        co_return;
    }
    std::shared_ptr<CameraWindow> window;
    try {
        const ScrcpyServerLauncher::Resources resources = ResourceLocator::scrcpyResources();
        window = windows_.makeCameraWindow(serial, adb_, resources);
    } catch (...) {
        qCWarning(fusionLog).noquote() << QStringLiteral("Failed to open studio camera: %1")
                                              .arg(coordinator::hidden(errorDescription(std::current_exception())));
        co_return;
    }
    QPointer<SessionCoordinator> self(this);
    std::weak_ptr<CameraWindow> weak = window;
    // Removes the entry only if it still holds this window, so a newer camera window for the
    // serial stays registered.
    window->onWindowClosed = [self, serial, weak] {
        if (self && self->cameraWindows_.value(serial) == weak.lock()) self->cameraWindows_.remove(serial);
    };
    // Registered before it is shown and started, so a second request during restartCamera raises
    // this window instead of making another.
    cameraWindows_.insert(serial, window);
    window->showWindow();
    co_await window->restartCamera();
}

} // namespace veltrane
