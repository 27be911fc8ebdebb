/*
 * Builds and runs the whole program: one Program of services, the window and settings-pane makers,
 * the delegate, menus, tray icon and URL router, then the event loop. ShellBackend is the one
 * adapter through which the delegate, router, menu panel and menu commands reach the monitor,
 * coordinator and services, and it re-emits their changes as MenuBarBackend::changed. A second
 * launch hands its URLs to the running instance and exits before anything else is made. SIGTERM
 * and SIGINT become a byte on a socket pair, which the event loop turns into the same bounded quit
 * the menu uses.
 */
#include "Veltrane/Gui/Common/WindowPlacement.h"
#include "Veltrane/Gui/Settings/CallsSettings.h"
#include "Veltrane/Core/Common/AppPreferences.h"
#include "Veltrane/App/AppShell.h"
#include "Veltrane/App/Program.h"

#include "ADBKit/ADBClient.h"
#include "ADBKit/PhoneLedger.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "FusionEngine/AppCatalog.h"
#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Support/BuildVersion.h"
#include "Veltrane/Core/Support/CrashReporter.h"
#include "Veltrane/Core/Files/DragStager.h"
#include "Veltrane/App/SingleInstance.h"
#include "Veltrane/App/MenuCommands.h"
#include "Veltrane/Core/Calls/CallsPaneBackend.h"
#include "Veltrane/Core/MenuBar/MenuBarBackend.h"
#include "Veltrane/Gui/MenuBar/MenuBarIcon.h"
#include "Veltrane/Gui/MenuBar/MenuBarPanel.h"
#include "Veltrane/Gui/MenuBar/TrayHost.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Settings/AdvancedSettings.h"
#include "Veltrane/Gui/Settings/MirrorSettings.h"
#include "Veltrane/Gui/Settings/NotificationsSettings.h"
#include "Veltrane/Gui/Settings/SettingsView.h"
#include "Veltrane/Gui/Mirror/WaitingMirrorWindow.h"
#include "Veltrane/Gui/Files/FilesWindowController.h"
#include "Veltrane/Gui/Apps/AppLauncherView.h"
#include "Veltrane/Core/Apps/PhoneApps.h"
#include "Veltrane/Gui/Apps/FusionAppWindowController.h"
#include "Veltrane/Gui/Setup/SetupWindows.h"
#include "Veltrane/Core/Setup/ProgramSetupServices.h"
#include "Veltrane/Gui/Tools/CameraWindowController.h"
#include "Veltrane/Gui/Tools/LogcatWindowController.h"
#include "Veltrane/Core/Common/Alert.h"
#include "Veltrane/Gui/Common/AlertPresenter.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Calls/CallManager.h"
#include "Veltrane/Gui/Calls/CallWindows.h"
#include "Veltrane/Core/Calls/HFPController.h"
#include "Veltrane/Core/Notifications/CompanionServices.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "Veltrane/Core/Notifications/linux/FreedesktopNotifications.h"
#include "Veltrane/Gui/Notifications/ReplyDialog.h"
#include "Veltrane/Core/Notifications/PhoneBatteryMonitor.h"
#include "Veltrane/Core/GameInput/GameControllerBridge.h"
#include "Veltrane/Core/Media/MediaRemoteBridge.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Privacy/PrivacySettingsBackend.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Tools/FindMyPhoneService.h"
#include "Veltrane/Gui/Settings/ServicePanes.h"
#include "Veltrane/Core/Tools/HotspotManager.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Support/Diagnostics.h"
#include "Veltrane/Core/Support/LogStore.h"
#include "Veltrane/Core/Updates/AutoUpdateManager.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/App/AppDelegate.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/FusionSeams.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/PhoneDirectory.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/App/UrlRouter.h"
#include "Veltrane/App/ProgramWindows.h"
#include "Veltrane/Core/Sharing/FileSender.h"
#include "Veltrane/Core/Sharing/InstantPhotoDropService.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(lcShell, "com.sarnolt.app")

int signalPipe[2] = {-1, -1};

// Writes one byte into one end of the socket pair; the notifier on the other end wakes the event
// loop, which runs the quit outside the handler.
void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the event loop reads the byte.
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

// The program's reach into the coordinator, the monitor and the services,
// for the delegate, the URL router, the panel and the menu commands alike.
class ShellBackend final : public MenuBarBackend,
                           public AppDelegate::Services,
                           public UrlRouter::Actions,
                           public MenuCommands::Host {
public:
    // Changes to devices, connection status, batteries, privacy, ringing and hotspot state all
    // feed the one changed signal, so the panel refreshes from a single source.
    ShellBackend(Program& program, std::function<void()> quit, std::function<void()> openSettings)
        : program_(program), monitor_(program.deviceMonitor()), coordinator_(program.coordinator()),
          quit_(std::move(quit)), openSettings_(std::move(openSettings)) {
        QObject::connect(&monitor_, &DeviceMonitor::devicesChanged, this, &MenuBarBackend::changed);
        QObject::connect(&coordinator_, &SessionCoordinator::connectionStatusChanged, this, &MenuBarBackend::changed);
        QObject::connect(&program_.batteryMonitor(), &PhoneBatteryMonitor::batteriesChanged, this,
                         &MenuBarBackend::changed);
        QObject::connect(&program_.privacy(), &ProximityPrivacyManager::changed, this,
                         &MenuBarBackend::changed);
        QObject::connect(&program_.findMyPhone(), &FindMyPhoneService::ringingSerialsChanged, this,
                         &MenuBarBackend::changed);
        QObject::connect(&program_.hotspot(), &HotspotManager::changed, this, &MenuBarBackend::changed);
    }

    // ---- MenuBarBackend ----
    bool has(Service service) const override {
        switch (service) {
        case Service::calls: return true; // the dialer works with or without the companion
        case Service::notifications: return true;
        case Service::diagnostics: return true;
        case Service::privacyLock: return true;
        case Service::findMyPhone: return true;
        case Service::updates: return true;
        case Service::hotspot: return true;
        // Setup and pairing are offered only when a window of that kind is registered with the
        // program's windows.
        case Service::setup: return programWindows().has(WindowKind::setup);
        case Service::pairing: return programWindows().has(WindowKind::pairing);
        default: return false; // the phone tools come with their own features
        }
    }
    // Read from the monitor on each call, so the panel always sees the monitor's current list.
    QList<Device> devices() const override { return monitor_.devices(); }
    ConnectionStatus connectionStatus() const override { return coordinator_.connectionStatus(); }
    std::optional<PhoneBatteryMonitor::BatteryInfo> battery(const QString& serial) const override {
        const auto all = program_.batteryMonitor().batteries();
        // The battery map is copied once and then searched; a serial with no battery report gives
        // nothing.
        if (const auto it = all.constFind(serial); it != all.constEnd()) return *it;
        return std::nullopt;
    }
    std::optional<PhoneBatteryMonitor::BatteryInfo> primaryBattery() const override {
        return program_.batteryMonitor().primaryBattery();
    }
    bool isRinging(const QString& serial) const override { return program_.findMyPhone().isRinging(serial); }
    bool isHotspotActive(const QString& serial) const override { return program_.hotspot().isActive(serial); }
    bool isPrivacyLocked() const override { return program_.privacy().isPrivacyLocked(); }
    void reconnectNow() override { coordinator_.reconnectNow(); }
    void restartServer() override { monitor_.restartServer(); }
    QCoro::Task<void> restartAdbServer() override { return coordinator_.restartAdbServer(); }
    void openLogcat(const Device& device) override { coordinator_.openLogcat(device); }
    // Acts only on the first mirror window in the list; returns false when none is open, or
    // whatever that window's perform returns.
    bool rotateFirstMirrorWindow() override {
        for (const CommandWindow& window : windows())
            if (window.kind == CommandWindow::Kind::mirror) return perform(window, WindowCommand::rotateDevice);
        return false;
    }
    void showDialer() override { program_.callManager().showDialer(); }
    void checkForUpdates() override { program_.updates().checkForUpdates(); }
    void clearAllNotifications() override { program_.notificationManager().clearAll(); }
    void copyDiagnostics() override { detach(program_.copyDiagnostics()); }
    void openWindow(WindowKind kind) override {
        // open returns false when the kind has no window in this build; that is only logged, and
        // the user sees nothing.
        if (!programWindows().open(WindowRequest{.kind = kind}))
            qCInfo(lcShell) << "no window" << windowKindId(kind) << "in this build";
    }
    void openSettings() override { openSettings_(); }
    void quit() override { quit_(); }
    void toggleRing(const QString& serial, const QString& name) override {
        program_.findMyPhone().toggleRing(serial, name);
    }
    QCoro::Task<void> toggleHotspot(QString serial) override { return program_.hotspot().toggleHotspot(serial); }
    void engagePrivacyLock(const QString& reason, bool manual) override {
        program_.privacy().engagePrivacyLock(reason, manual);
    }
    void requestUnlock() override { program_.privacy().requestUnlock(); }
    QCoro::Task<void> startMirror(Device device, bool userInitiated) override {
        return coordinator_.startMirror(std::move(device), userInitiated);
    }
    QCoro::Task<void> enterSeamlessMode(Device device) override {
        return coordinator_.enterSeamlessMode(std::move(device));
    }
    QCoro::Task<void> openDesktop(Device device, QSize size, std::optional<int> dpi) override {
        return coordinator_.openDesktop(std::move(device), size, dpi);
    }
    QCoro::Task<void> openCamera(Device device) override { return coordinator_.openCamera(std::move(device)); }
    void openFiles(const Device& device) override { coordinator_.openFiles(device); }
    QCoro::Task<void> switchToWireless(Device device) override {
        return coordinator_.switchToWireless(std::move(device));
    }
    QCoro::Task<void> disconnectWirelessDevice(Device device) override {
        return coordinator_.disconnectWirelessDevice(std::move(device));
    }

    // ---- AppDelegate::Services ----
    bool runsInstalled() const override { return Program::runsInstalled(); }
    void requestNotificationPermission() override { program_.notificationManager().requestPermission(); }
    void startMonitor() override { monitor_.start(); }
    void startMediaBridge() override { program_.mediaBridge(); }
    // The hands-free refresh is started with a default-constructed argument.
    void refreshHandsFree() override { program_.coordinatorServices().handsFreeRefresh({}); }
    void startWirelessDiscovery() override { coordinator_.startWirelessDiscovery(); }
    void startGameControllers() override { program_.gameControllers().startMonitoring(); }
    void startPrivacyMonitoring() override { program_.privacy().startMonitoringIfNeeded(); }
    bool hasSessionWindows() const override {
        // Either kind of session window counts: a mirror window or an app window.
        return !coordinator_.mirrorWindows().isEmpty() || !coordinator_.fusionWindows().isEmpty();
    }
    QCoro::Task<void> sweepStaleScrcpyServers() override { return monitor_.sweepStaleScrcpyServers(); }
    void setServerHealth(const DeviceMonitor::ServerHealth& health) override {
        coordinator_.setServerHealth(health);
    }
    void autoMirrorIfNeeded(const QList<Device>& devices) override { coordinator_.autoMirrorIfNeeded(devices); }
    void updatePhotoDrop(const QList<Device>& devices) override { program_.photoDrop().updateOnlineDevices(devices); }
    QCoro::Task<void> shutdownEverything() override { return coordinator_.shutdownEverything(); }
    bool bringFirstMirrorWindowForward() override {
        // The coordinator's map may hold entries whose window is gone; the first live one is
        // raised, after the application is activated.
        for (const auto& [serial, window] : coordinator_.mirrorWindows()) {
            if (!window) continue;
            activateApplication();
            window->makeKeyAndOrderFront();
            return true;
        }
        return false;
    }
    void syncWaitingWindow(bool hasOnlineDevice) override { coordinator_.syncWaitingWindow(hasOnlineDevice); }
    // Empty: raising a window here is left to the window's own call.
    void activateApplication() override {}

    // ---- UrlRouter::Actions ----
    void openSetupWizard() override { NotificationCenter::shared().post(QStringLiteral("VLTOpenSetupWizard")); }
    void simulateCall(const QString& name, const QString& detail, bool active) override {
        program_.callManager().simulate(name, detail, active);
    }
    void launch(const QString& mode, const Device& device, const InstalledApp& app) override {
        // The mode "mirror" opens the app on the phone itself, with its alerts shown through the
        // presenter. Any other mode opens it as a fusion window at 2560×1440 with no dpi and the
        // last flag false.
        if (mode == QLatin1String("mirror")) {
            detach(program_.phoneApps().openOnPhone(device.id, app, [](Alert alert) { AlertPresenter::present(std::move(alert)); }));
            return;
        }
        detach(coordinator_.launchFusionApp(device, app, QSize(2560, 1440), std::nullopt, false));
    }
    void sendFiles(const QUrl& url) override { program_.fileSender().handle(url); }

    // ---- MenuCommands::Host ----
    std::optional<CommandWindow> keyWindow() const override {
        // The active window is matched against the session windows first; an active window that is
        // none of them is still returned, with only its controller set.
        QWidget* active = QApplication::activeWindow();
        if (!active) return std::nullopt;
        for (const CommandWindow& window : windows())
            if (window.controller == active) return window;
        CommandWindow other;
        other.controller = active;
        return other;
    }
    QList<CommandWindow> windows() const override {
        QList<CommandWindow> list;
        for (const auto& [serial, window] : coordinator_.mirrorWindows()) {
            // Entries without a live window are left out, so each listed window can take a
            // command.
            if (!window || !window->window()) continue;
            list.append({window->window(), CommandWindow::Kind::mirror, window->deviceSerial(), window->sessionDeviceName()});
        }
        for (const auto& [key, window] : coordinator_.fusionWindows()) {
            if (!window || !window->window()) continue;
            // The text before the first '|' in the key is taken as the serial; for example
            // "R58M|x" gives "R58M".
            list.append({window->window(), CommandWindow::Kind::app, key.section(QLatin1Char('|'), 0, 0), {}});
        }
        return list;
    }
    bool perform(const CommandWindow& window, WindowCommand command) override {
        // Mirror windows are matched by their widget and anything else is tried as a fusion app
        // window; a window of neither kind performs nothing and gives false.
        for (const auto& [serial, mirror] : coordinator_.mirrorWindows())
            if (mirror && mirror->window() && mirror->window() == window.controller) return mirror->perform(command);
        if (auto* app = qobject_cast<FusionAppWindowController*>(window.controller)) return app->perform(command);
        return false;
    }
    void refreshActiveDisplay(const Device& device) override {
        detach(coordinator_.refreshActiveDisplay(device));
    }
    void disconnectPhones(const QList<Device>& devices) override {
        // The coordinator may go at quit while phones are still being let go.
        detach([](QPointer<SessionCoordinator> coordinator, QList<Device> devices) -> QCoro::Task<void> {
            for (const Device& device : devices) {
                // Stop and disconnect get a record built from the device id alone, not the device
                // as listed.
                const Device bare = CommandTargets::record(device.id, {});
                if (coordinator) co_await coordinator->stopMirror(bare);
                if (coordinator) co_await coordinator->disconnectWirelessDevice(bare);
            }
        }(&coordinator_, devices));
    }
    bool hasPrivacyLock() const override { return true; }
    bool hasFindMyPhone() const override { return true; }
    bool hasDiagnostics() const override { return true; }
    bool hasUpdates() const override { return true; }
    void openUrl(const QString& url) override { QDesktopServices::openUrl(QUrl(url)); }
    void showAbout() override {
        QMessageBox::about(nullptr, tr("About Lumrick Mirror"), MenuCommands::aboutText());
    }

    // Gives the router the monitor's list, the same one devices() gives the panel.
    QList<Device> devicesForRouter() const { return monitor_.devices(); }

private:
    Program& program_;
    DeviceMonitor& monitor_;
    SessionCoordinator& coordinator_;
    // Asks the delegate for a bounded quit; it is the requestQuit built in runProgram.
    std::function<void()> quit_;
    std::function<void()> openSettings_;
};

// The scheme's handler entry in the user's applications folder, set with
// xdg-mime while the scheme has no handler. Runs beside the event loop.
void registerUrlScheme(QObject* owner) {
    // Parented to `owner`, and deleted later from whichever of its two handlers runs.
    auto* query = new QProcess(owner);
    QObject::connect(query, &QProcess::finished, owner, [query] {
        query->deleteLater();
        // Only a query that succeeded and printed nothing counts as "no handler"; an existing
        // handler of any program is left alone.
        if (query->exitStatus() != QProcess::NormalExit || query->exitCode() != 0) return;
        if (!query->readAllStandardOutput().trimmed().isEmpty()) return;
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        // If the folder cannot be made or the entry cannot be written, the step gives up quietly;
        // the next start finds no handler again and retries.
        if (!QDir().mkpath(folder)) return;
        QFile file(folder + QStringLiteral("/veltrane.desktop"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        file.write(UrlRouter::handlerDesktopEntry(QCoreApplication::applicationFilePath()).toUtf8());
        file.close();
        // Started detached, so its outcome is never checked and the log line below follows
        // regardless.
        QProcess::startDetached(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("veltrane.desktop"),
                                                             QStringLiteral("x-scheme-handler/veltrane")});
        qCInfo(lcShell) << "registered as the handler of veltrane:// URLs";
    });
    QObject::connect(query, &QProcess::errorOccurred, owner, [query](QProcess::ProcessError) {
        qCInfo(lcShell) << "xdg-mime is missing; veltrane:// URLs are not registered";
        query->deleteLater();
    });
    query->start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/veltrane")});
}

// Forwards each router action to the ShellBackend and gives the router its device list through
// devicesForRouter.
class RouterActions final : public UrlRouter::Actions {
public:
    explicit RouterActions(ShellBackend& program) : program_(program) {}
    void copyDiagnostics() override { program_.copyDiagnostics(); }
    void openSetupWizard() override { program_.openSetupWizard(); }
    void simulateCall(const QString& n, const QString& d, bool a) override { program_.simulateCall(n, d, a); }
    void launch(const QString& m, const Device& d, const InstalledApp& a) override { program_.launch(m, d, a); }
    void sendFiles(const QUrl& url) override { program_.sendFiles(url); }
    QList<Device> devices() const override { return program_.devicesForRouter(); }

private:
    ShellBackend& program_;
};

} // namespace

int runProgram(int argc, char** argv) {
    // Unbuffered standard streams, so log lines reach a pipe at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // The support report's recent log starts with the first message.
    LogStore::install();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltrane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lumrick Mirror"));
    QApplication::setApplicationVersion(buildVersion());
    // The program lives in the tray, so closing its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // Only the arguments that are program URLs are kept; an empty list handed over asks the
    // running instance to reopen.
    const QStringList urls = SingleInstance::programUrls(QApplication::arguments().mid(1));

    SingleInstance instance;
    // When another instance takes the URLs, this one exits here, before crash reporting,
    // stale-copy cleanup or any service has started.
    if (instance.handOff(urls)) {
        qCInfo(lcShell) << "handed over to the running instance";
        return 0;
    }
    // Listening starts only after the hand-off failed, so this instance becomes the one that later
    // launches hand over to.
    instance.listen();

    // Only the instance that stays: a second launch must not touch the session marker.
    CrashReporter::start();
    // Copies staged for drags by an earlier run are of no use to anyone.
    DragStager::removeStaleCopies();

    // The quit signals come in through a socket pair read by the event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        // SA_RESTART keeps system calls interrupted by the signal from failing; if the pair cannot
        // be made, both signals keep their default action.
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }

    // Every service, made once in start-up order; they go after the windows
    // and menus below, which refer to them.
    UserDefaults& defaults = UserDefaults::standard();
    // root is declared before the backend, delegate, menus and icon below, so as locals they are
    // destroyed first, in reverse order, and root last.
    Program root(defaults, Clock::system(), PhoneLedger::shared(), PhoneCopyJournal::shared());
    DeviceMonitor& monitor = root.deviceMonitor();
    SessionCoordinator& coordinator = root.coordinator();
    // Panes are built only when settings asks for them, with root, coordinator and defaults
    // captured by reference.
    SettingsPanes::setMaker(QStringLiteral("Calls"), [&root, &coordinator, &defaults]() -> QWidget* {
        auto* backend = new CallsPaneBackend(
            root.callManager(), [&coordinator] { return !coordinator.knownOnlineDevices().isEmpty(); },
            &root.handsFree(), [&coordinator] { coordinator.refreshBluetoothCalls(); });
        auto* pane = new CallsSettings(defaults, backend);
        backend->setParent(pane); // goes with its pane
        return pane;
    });
    SettingsPanes::setMaker(QStringLiteral("Notifications"), [&root, &defaults]() -> QWidget* {
        NotificationsBackend* backend = NotificationsBackend::over(root.notificationBridge(), nullptr);
        auto* pane = new NotificationsSettings(defaults, *backend);
        backend->setParent(pane); // goes with its pane
        return pane;
    });
    MirrorWindowControls::installMaker(programWindows(), root.privacy(), root.keymaps(), &coordinator,
                                       &root.callManager(), &root.findMyPhone(), &root.photoDrop());
    SettingsPanes::setMaker(QStringLiteral("WalkAway"), [&root]() -> QWidget* {
        auto* backend = new PrivacySettingsBackend(root.privacy());
        auto* pane = new WalkAwayPrivacySettingsView(*backend);
        backend->setParent(pane); // goes with its pane
        return pane;
    });
    MirrorSettings::install({.photoDrop = &root.photoDrop(), .appExport = &root.phoneApps().exporter()});
    WaitingMirrorWindowController::install(programWindows());
    FilesWindowController::install(programWindows(), FileSender::notifier(root.notificationManager()));
    AppLauncherView::install(programWindows(), root.phoneApps().launcherEnvironment(coordinator, coordinator),
                             root.phoneApps().exporter());
    FusionAppWindowController::install(programWindows(), {.privacy = &root.privacy(), .keymaps = &root.keymaps(),
        .phones = &coordinator, .sessions = &coordinator, .calls = &root.callManager(), .adb = coordinator.adb(),
        .clock = &root.clock(), .defaults = &defaults, .runAdb = {}});
    SetupWindows::install(programWindows(), {root.setupServices(), defaults, root.clock(), monitor,
                                             ResourceLocator::adbBinaryURL()});
    LogcatWindowController::install(programWindows(), defaults);
    CameraWindowController::install(programWindows(), &root.privacy());
    AdvancedSettings::Actions advanced;
    advanced.restartAdbServer = [&coordinator] { return coordinator.restartAdbServer(); };
    advanced.cleanupScrcpyServers = [&coordinator] { return coordinator.cleanupScrcpyServers(); };
    advanced.copyDiagnostics = [&root] { return root.copyDiagnostics(); };
    AdvancedSettings::install(advanced);

    // Set once the delegate exists; a quit asked for before then does nothing.
    AppDelegate* delegatePtr = nullptr;
    QPointer<QWidget> settings;
    // Set only after the menu commands are made; a settings window built before then has no menu
    // bar.
    MenuCommands* commandsPtr = nullptr;
    auto requestQuit = [&delegatePtr] {
        if (!delegatePtr) return;
        // The delegate bounds the wait by quitBound and then ends the event loop with status 0.
        delegatePtr->applicationShouldTerminate([] { QCoreApplication::exit(0); });
    };
    auto openSettings = [&settings, &monitor, &root, &defaults, &instance, &requestQuit, &commandsPtr] {
        // Only one settings window at a time. The QPointer clears when the window closes and is
        // deleted, so the next request builds a fresh one, while an open one is only brought to
        // the front.
        if (!settings) {
            GeneralSettings::Hooks hooks;
            hooks.setLanguage = [&root](const QString& code) { root.language().setLanguage(code); };
            hooks.checkForUpdates = [&root] { root.updates().checkForUpdates(); };
            hooks.hasUpdateFeed = root.updates().hasFeed();
            hooks.relaunch = [&instance, &requestQuit] {
                // The new instance must find nobody listening.
                instance.stopListening();
                // Started with no arguments, so the new instance opens with no URLs.
                QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
                requestQuit();
            };
            // The window carries the program's menu bar above the tabs.
            auto* window = new QWidget;
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->setWindowTitle(L10n(QStringLiteral("Settings")));
            auto* column = new QVBoxLayout(window);
            column->setContentsMargins(0, 0, 0, 0);
            if (commandsPtr) {
                auto* bar = new QMenuBar(window);
                commandsPtr->fillMenuBar(bar);
                column->setMenuBar(bar);
            }
            column->addWidget(new SettingsView(defaults, &monitor, std::move(hooks), window));
            // Fixed to its size hint once built.
            window->setFixedSize(window->sizeHint());
            // Where the user looks: the screen of the window it was opened from.
            WindowPlacement::centreOnScreenOf(*window, QApplication::activeWindow());
            settings = window;
        }
        settings->show();
        settings->raise();
        settings->activateWindow();
    };
    ShellBackend program(root, requestQuit, openSettings);
    AppDelegate delegate(program, Clock::system());
    delegatePtr = &delegate;

    // Only when the socket pair was made; signalPipe[1] stays -1 otherwise.
    if (signalPipe[1] >= 0) {
        auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&requestQuit] {
            char byte = 0;
            // One byte is read per activation. Several signals in quick succession each call
            // requestQuit, and the delegate ignores all but the first.
            [[maybe_unused]] const auto got = ::read(signalPipe[1], &byte, 1);
            qCInfo(lcShell) << "quit requested by a signal";
            requestQuit();
        });
    }

    // "Launch at login" writes or removes the autostart entry.
    QObject::connect(&UserDefaults::standard(), &UserDefaults::valueChanged, &app, [](const QString& key) {
        // Changes to any other key are ignored.
        if (key != AppPreferences::launchAtLogin.key) return;
        const bool on = UserDefaults::standard().value(AppPreferences::launchAtLogin);
        if (!LoginItem::apply(on, QCoreApplication::applicationFilePath()))
            qCWarning(lcShell) << "cannot update the autostart entry" << LoginItem::autostartPath();
    });

    // commandsPtr is set here, so any settings window built from now on carries the menu bar.
    MenuCommands commands(program);
    commandsPtr = &commands;
    MenuBarPanel panel(program);
    panel.addActions(commands.phoneCommands());
    panel.addAction(commands.action(QObject::tr("Quit Lumrick Mirror")));
    SystemTrayHost trayHost;
    MenuBarIcon icon(program, panel, commands.contextMenu(), UserDefaults::standard(), Clock::system(), trayHost);

    RouterActions routerActions(program);
    UrlRouter router(routerActions);
    // An empty hand-off is a relaunch. Visibility is read before the icon's reopen, so the
    // delegate decides from the state before the icon acted.
    QObject::connect(&instance, &SingleInstance::urlsReceived, &app, [&](const QStringList& received) {
        if (received.isEmpty()) {
            const bool visible = hasShownWindows();
            icon.reopen();
            delegate.reopen(visible);
            return;
        }
        router.open(received);
    });

    // Launch runs before the monitor's signals are connected; the direct calls below then hand
    // over the current state.
    delegate.applicationDidFinishLaunching();
    QObject::connect(&monitor, &DeviceMonitor::serverHealthChanged, &delegate, &AppDelegate::serverHealthPublished);
    QObject::connect(&monitor, &DeviceMonitor::devicesChanged, &delegate, &AppDelegate::devicesPublished);
    // The list as it stands now as well, as a subscriber hears it: with no
    // phone the monitor never announces a change, and the waiting window
    // would never show.
    delegate.serverHealthPublished(monitor.serverHealth());
    // Queued like any other list; if a later signal brings an equal list, that later list is
    // dropped.
    delegate.devicesPublished(monitor.devices());
    icon.start();
    registerUrlScheme(&app);
    qCInfo(lcShell) << "Lumrick Mirror started";
    // Queued so the command-line URLs are routed once the event loop is running.
    if (!urls.isEmpty()) QMetaObject::invokeMethod(&app, [&router, urls] { router.open(urls); }, Qt::QueuedConnection);

    const int status = app.exec();
    // Stops listening when the loop returns and before the services are destroyed, so a new launch
    // finds nobody to hand over to.
    instance.stopListening();
    return status;
}

} // namespace veltrane
