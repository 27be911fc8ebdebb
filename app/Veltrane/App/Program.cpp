/*
 * Owns and wires the program's long-lived services: notifications and the companion bridge, calls,
 * privacy, find-my-phone, keymaps, device monitoring, the session coordinator, sharing, setup and
 * the hotspot. The constructor creates them in dependency order and links cross-references with
 * setters and lambdas that capture this. Several of those lambdas read coordinator_ or other
 * members created later, so they rely on not running during construction. Hands-free, media, game
 * controllers and updates are created on first access. The destructor first clears every
 * cross-reference and then resets the members, dependents before what they point to.
 */
#include "Veltrane/Core/Setup/ProgramSetupServices.h"
#include "Veltrane/App/Program.h"

#include "ADBKit/ADBClient.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Calls/CallAudioTunnel.h"
#include "Veltrane/Core/Calls/CallManager.h"
#include "Veltrane/Core/Calls/CallPreferences.h"
#include "Veltrane/Core/Calls/HFPController.h"
#include "Veltrane/Core/Calls/linux/BluezHandsFreeStack.h"
#include "Veltrane/Core/Apps/PhoneApps.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/Alert.h"
#include "Veltrane/Gui/Common/AlertPresenter.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Coordinator/PhoneDirectory.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/App/ProgramWindows.h"
#include "Veltrane/Core/GameInput/GameControllerBridge.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/GameInput/MirrorWindowSource.h"
#include "Veltrane/Core/GameInput/linux/SdlControllerSource.h"
#include "Veltrane/Core/Media/MediaRemoteBridge.h"
#include "Veltrane/Core/Media/linux/MprisRemoteCommandCenter.h"
#include "Veltrane/Core/Notifications/CompanionServices.h"
#include "Veltrane/Core/Notifications/CoordinatorNotificationHooks.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "Veltrane/Core/Notifications/PhoneBatteryMonitor.h"
#include "Veltrane/Core/Notifications/PhoneProvisioner.h"
#include "Veltrane/Core/Notifications/linux/FreedesktopNotifications.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Common/linux/SystemSound.h"
#include "Veltrane/Core/Tools/FindMyPhoneService.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/Support/Diagnostics.h"
#include "Veltrane/Core/Tools/HotspotManager.h"
#include "Veltrane/Core/Updates/AutoUpdateManager.h"
#include "Veltrane/Gui/Calls/CallWindows.h"
#include "Veltrane/Gui/Notifications/ReplyDialog.h"
#include "Veltrane/Core/Sharing/FileSender.h"
#include "Veltrane/Gui/Sharing/SendConfirmDialog.h"
#include "Veltrane/Core/Sharing/InstantPhotoDropService.h"
#include "Veltrane/Gui/Sharing/FloatingPhotoThumbnail.h"
#include "Veltrane/Core/Common/linux/FileManagerReveal.h"
#include "Veltrane/Core/Common/linux/SystemSound.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace veltrane {

namespace {

// Wraps AdbProcess::run as a plain function so it can be handed to the battery monitor and the
// provision guard as their adb runner.
QCoro::Task<AdbProcess::Result> runAdb(QStringList args, double timeout) {
    return AdbProcess::run(std::move(args), timeout);
}

// The adb executable: the program's own is reset at start, a system one is shared.
std::unique_ptr<DeviceMonitor> makeDeviceMonitor() {
    // An empty path gives nullopt and shared ownership. Only a found path that is the bundled
    // binary is owned.
    const QString adbBinary = ResourceLocator::adbBinaryURL();
    const auto ownership = !adbBinary.isEmpty() && ResourceLocator::isBundledAdb(adbBinary)
                               ? DeviceMonitor::ServerOwnership::own
                               : DeviceMonitor::ServerOwnership::shared;
    return std::make_unique<DeviceMonitor>(ADBClient(ADBClient::Config::local()),
                                           adbBinary.isEmpty() ? std::nullopt : std::optional<QString>(adbBinary),
                                           ownership);
}

} // namespace

Program::Program(UserDefaults& defaults, Clock& clock, PhoneStateLedger& ledger, PhoneCopyJournal& copies)
    : defaults_(defaults), clock_(clock), ledger_(ledger), copies_(copies) {
    // First: every text after it is looked up in its table.
    language_ = std::make_unique<AppLanguageManager>(
        defaults_, QDir(ResourceLocator::resourcesFolder()).filePath(QStringLiteral("Languages")),
        [] { return QLocale::system().uiLanguages(); });

    // The companion bridge and the desktop's notifications refer to each
    // other: each is told of the other once both exist.
    NotificationBridge::Environment bridge = NotificationBridge::defaultEnvironment();
    // The bridge receives pointers to defaults and clock, so both must outlive it.
    bridge.defaults = &defaults_;
    bridge.clock = &clock_;
    notificationBridge_ = std::make_unique<NotificationBridge>(std::move(bridge));
    desktopNotifications_ = std::make_unique<FreedesktopNotifications>();
    notificationManager_ = std::make_unique<NotificationManager>(*desktopNotifications_, clock_);
    // The two are linked only after both exist; the destructor undoes both links before either is
    // reset.
    notificationManager_->setBridge(notificationBridge_.get());
    notificationBridge_->setPresenter(notificationManager_.get());
    // The battery monitor holds raw pointers to the manager and the bridge; it is reset before
    // both.
    batteryMonitor_ =
        std::make_unique<PhoneBatteryMonitor>(runAdb, clock_, notificationManager_.get(), notificationBridge_.get());
    provisionGuard_ = std::make_unique<ProvisionGuard>(runAdb, clock_);
    // The refresh goes through handsFree(), so the first refresh creates the hands-free
    // controller.
    coordinatorServices_ = std::make_unique<CompanionServices>(
        *notificationBridge_, *batteryMonitor_, *provisionGuard_,
        [this](const QStringList& phoneNames) { handsFree().refresh(phoneNames); }, &clock_);

    CallAudioTunnel::Environment audio = CallAudioTunnel::defaultEnvironment();
    audio.clock = &clock_;
    callAudio_ = std::make_unique<CallAudioTunnel>(std::move(audio));
    CallManager::Environment calls = CallManager::defaultEnvironment();
    calls.clock = &clock_;
    // These calls are forwarded to the bridge. The two below use coordinator_, which is created
    // further down, so the call manager must not call them before the constructor ends.
    calls.send = [this](const QJsonObject& command, const QString& serial) { notificationBridge_->send(command, serial); };
    calls.companionConnected = [this](const QString& serial) { return notificationBridge_->isConnected(serial); };
    calls.triggerAction = [this](const QString& serial, const QString& key, int index) {
        notificationBridge_->triggerAction(serial, key, index);
    };
    calls.firstOnlinePhone = [this] { return coordinator_->firstOnlinePhone(); };
    calls.incomingCall = [this](const QString& serial) { coordinator_->incomingCall(serial); };
    // The serial is taken by value and moved into the tunnel.
    calls.startAudio = [this](QString serial) { return callAudio_->start(std::move(serial)); };
    calls.stopAudio = [this] { return callAudio_->stop(); };
    // Creates the hands-free controller on first use, like the refresh above.
    calls.handsFree = [this]() -> CallHandsFree* { return &handsFree(); };
    callManager_ = std::make_unique<CallManager>(std::move(calls));
    // The windows are built from the call manager and then registered back as its presenter. The
    // destructor breaks this cycle with setPresenter(nullptr) before resetting the windows.
    callWindows_ = std::make_unique<CallWindows>(CallWindows::standardMakers(*callManager_));
    callManager_->setPresenter(callWindows_.get());
    // Call notifications and the companion's call messages go to the call manager.
    notificationBridge_->setCallHandler(callManager_.get());
    // A reply typed on the desktop comes from the windows' reply dialog.
    desktopNotifications_->setReplyPrompt(showReplyDialog);

    // Before the coordinator: its mirror windows' curtains follow the lock
    // and their keymapper plays these keymaps.
    ProximityPrivacyManager::Backends privacy = ProximityPrivacyManager::Backends::standard();
    privacy.defaults = &defaults_;
    privacy.clock = &clock_;
    privacy_ = std::make_unique<ProximityPrivacyManager>(privacy);
    // The privacy target reaches privacy_ through this lambda; the destructor replaces it with an
    // empty function before resetting privacy_.
    coordinatorServices_->setPrivacyTarget([this](const std::optional<QString>& name) { privacy_->setTargetPhone(name); });
    findMyPhone_ = std::make_unique<FindMyPhoneService>(ledger_, clock_, [](const QString& sound) { SystemSound::play(sound); });
    keymaps_ = std::make_unique<GameKeymapStore>(ShortcutDefaults::get());
    deviceMonitor_ = makeDeviceMonitor();
    // The coordinator gets its own ADBClient with the local configuration, separate from the
    // device monitor's.
    coordinator_ = std::make_unique<SessionCoordinator>(ADBClient(ADBClient::Config::local()), defaults_, clock_,
                                                        ledger_, copies_, programWindows(), *coordinatorServices_);
    coordinator_->setAlertSink([](Alert alert) { AlertPresenter::present(std::move(alert)); });
    // Features see the coordinator through its narrow interfaces only.
    PhoneDirectory::install(coordinator_.get());
    // A companion's incoming call, its toasts, its notifications and the
    // user's clicks on them reach the coordinator.
    notificationHooks_ = std::make_unique<CoordinatorNotificationHooks>(*coordinator_);
    // The same hooks serve both the bridge and the manager; both are unhooked first in the
    // destructor.
    notificationBridge_->setSessionHooks(notificationHooks_.get());
    notificationManager_->setSessionHooks(notificationHooks_.get());
    // A clicked notification's app and the seamless mode's labels come from the phone apps.
    phoneApps_ = std::make_unique<PhoneApps>(coordinator_->adb());
    coordinatorServices_->setPhoneApps(phoneApps_.get());
    // Sharing needs notificationManager_, and its online-phones lambda reads coordinator_, hence
    // it comes after both.
    makeSharing();
    // The setup services hold references to the bridge, coordinator, managers, defaults and clock;
    // they are reset before any of these.
    setupServices_ = std::make_unique<ProgramSetupServices>(ProgramSetupServices::Parts{
        *notificationBridge_, *coordinator_, *notificationManager_, *desktopNotifications_, defaults_, clock_});
    // The runner is the same call as runAdb. Toasts go through the coordinator, so they can show
    // on a phone's mirror.
    hotspot_ = std::make_unique<HotspotManager>(
        [](QStringList args, double timeout) { return AdbProcess::run(std::move(args), timeout); },
        [this](const QString& text, const QString& serial) { coordinator_->showGlobalToast(text, serial); }, clock_);
    // The switch is clicked in the tray's panel, with no mirror window in
    // sight maybe: a failure is told on the desktop too.
    hotspot_->setFailureNotice(FileSender::notifier(*notificationManager_));
}

Program::~Program() {
    // Who holds a reference goes before what it refers to; the bridge, the
    // presenter and the call manager refer to each other, so they let go
    // first.
    notificationBridge_->setSessionHooks(nullptr);
    notificationManager_->setSessionHooks(nullptr);
    notificationBridge_->setCallHandler(nullptr);
    notificationBridge_->setPresenter(nullptr);
    notificationManager_->setBridge(nullptr);
    // Lazily made members that were never created are null; reset on them does nothing.
    photoDrop_.reset();
    photoThumbnails_.reset();
    fileSender_.reset();
    sendPrompt_.reset();
    updates_.reset();
    gameControllers_.reset();
    mediaBridge_.reset();
    hotspot_.reset();
    notificationHooks_.reset();
    setupServices_.reset();
    // The services' pointer to the phone apps is cleared before the phone apps go.
    coordinatorServices_->setPhoneApps(nullptr);
    phoneApps_.reset();
    // The directory is emptied before the coordinator is destroyed, so nothing reaches it through
    // the directory afterwards.
    PhoneDirectory::install(nullptr);
    coordinator_.reset();
    deviceMonitor_.reset();
    keymaps_.reset();
    findMyPhone_.reset();
    coordinatorServices_->setPrivacyTarget({});
    privacy_.reset();
    // Hands-free is reset before the call manager, whose pointer its environment hands out.
    handsFree_.reset();
    callManager_->setPresenter(nullptr);
    callWindows_.reset();
    callManager_.reset();
    callAudio_.reset();
    // The coordinator services stay until here because earlier steps call their setters.
    coordinatorServices_.reset();
    provisionGuard_.reset();
    batteryMonitor_.reset();
    notificationManager_.reset();
    desktopNotifications_.reset();
    notificationBridge_.reset();
    language_.reset();
}

// Creates the controller on first call and keeps it until the destructor. Enabled is a function
// reading the preference when called, not a stored value.
HFPController& Program::handsFree() {
    if (!handsFree_) {
        HFPController::Environment env;
        env.stack = std::make_unique<BluezHandsFreeStack>();
        env.clock = &clock_;
        env.enabled = [this] { return defaults_.value(CallPreferences::handsFreeEnabled); };
        env.callManager = [this] { return callManager_.get(); };
        env.firstOnlinePhone = [this] { return coordinator_->firstOnlinePhone(); };
        env.incomingCall = [this](const QString& serial) { coordinator_->incomingCall(serial); };
        handsFree_ = std::make_unique<HFPController>(std::move(env));
    }
    return *handsFree_;
}

// Created on first use with an MPRIS command center and the coordinator's mirror windows as its
// source.
MediaRemoteBridge& Program::mediaBridge() {
    if (!mediaBridge_)
        mediaBridge_ = std::make_unique<MediaRemoteBridge>(defaults_, MirrorWindowSource::coordinator(),
                                                           std::make_unique<MprisRemoteCommandCenter>());
    return *mediaBridge_;
}

// The bridge holds keymaps_, which the destructor resets only after this bridge is gone.
GameControllerBridge& Program::gameControllers() {
    if (!gameControllers_)
        gameControllers_ = std::make_unique<GameControllerBridge>(std::make_unique<SdlControllerSource>(),
                                                                  MirrorWindowSource::coordinator(), *keymaps_);
    return *gameControllers_;
}

// The alert sink is set once, when the manager is first made.
AutoUpdateManager& Program::updates() {
    if (!updates_) {
        updates_ = std::make_unique<AutoUpdateManager>(AutoUpdateManager::defaultEnvironment());
        updates_->setAlertSink([](Alert alert) { AlertPresenter::present(std::move(alert)); });
    }
    return *updates_;
}

// The prompt is made before the sender that takes it by reference, and the thumbnails before the
// photo service that stores their pointer. The destructor resets each user first.
void Program::makeSharing() {
    FileSender::Environment sending;
    // Reads the coordinator on every call, so each send sees the phones online at that moment.
    sending.onlinePhones = [this] { return coordinator_->knownOnlineDevices().values(); };
    sending.notify = FileSender::notifier(*notificationManager_);
    sending.copies = &copies_;
    sendPrompt_ = std::make_unique<DialogSendPrompt>();
    fileSender_ = std::make_unique<FileSender>(*sendPrompt_, std::move(sending));

    photoThumbnails_ = std::make_unique<FloatingPhotoThumbnail>(clock_);
    InstantPhotoDropService::Environment photos;
    photos.defaults = &defaults_;
    photos.clock = &clock_;
    photos.thumbnails = photoThumbnails_.get();
    photos.playSound = [](const QString& name) { SystemSound::play(name); };
    photos.reveal = [](const QString& path) { FileManagerReveal::reveal(path); };
    photos.openFolder = [](const QString& folder) { FileManagerReveal::openFolder(folder); };
    photoDrop_ = std::make_unique<InstantPhotoDropService>(std::move(photos));
}

// Example: an executable in /usr/bin counts as installed when /usr/bin/../share/veltrane exists.
bool Program::runsInstalled() {
    return QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/veltrane"));
}

QCoro::Task<void> Program::copyDiagnostics() {
    // The callback holds a reference to the manager, and the sources use the monitor and bridge.
    // The Program must outlive the returned task.
    NotificationManager& presenter = *notificationManager_;
    return Diagnostics::copyToClipboard(
        Diagnostics::sourcesFor(*deviceMonitor_, *notificationBridge_, ledger_, defaults_),
        [&presenter](const QString& id, const QString& title, const QString& body) {
            // Each result is posted as an alert with no subtitle and an empty final argument.
            presenter.postAlert(id, title, std::nullopt, body, QString());
        });
}

} // namespace veltrane
