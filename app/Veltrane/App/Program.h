#pragma once

#include <QCoroTask>

#include <memory>

namespace veltrane {

class AppLanguageManager;
class AutoUpdateManager;
class CallAudioTunnel;
class CallManager;
class CallWindows;
class Clock;
class CompanionServices;
class CoordinatorNotificationHooks;
class DeviceMonitor;
class FindMyPhoneService;
class DialogSendPrompt;
class FileSender;
class FloatingPhotoThumbnail;
class InstantPhotoDropService;
class FreedesktopNotifications;
class GameControllerBridge;
class GameKeymapStore;
class HFPController;
class HotspotManager;
class MediaRemoteBridge;
class NotificationBridge;
class NotificationManager;
class PhoneApps;
class PhoneBatteryMonitor;
class PhoneCopyJournal;
class PhoneStateLedger;
class ProgramSetupServices;
class ProvisionGuard;
class ProximityPrivacyManager;
class SessionCoordinator;
class UserDefaults;

// The program's services, each made once and handed on by reference. The
// constructor makes the ones the start-up needs at once, in the order the
// start-up has always made them; the rest are made where the start-up (or
// the user) first reaches them, as before. They go in the reverse order, so
// nothing outlives what it refers to. Main thread only; one per run.
class Program {
public:
    // Over the user's settings, the wall clock, the phones' change ledger and
    // the journal of the program's copies on phones.
    Program(UserDefaults& defaults, Clock& clock, PhoneStateLedger& ledger, PhoneCopyJournal& copies);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    UserDefaults& defaults() const { return defaults_; }
    Clock& clock() const { return clock_; }
    PhoneStateLedger& ledger() const { return ledger_; }
    PhoneCopyJournal& copies() const { return copies_; }

    // The interface language, whose table every text is looked up in.
    AppLanguageManager& language() const { return *language_; }
    NotificationBridge& notificationBridge() const { return *notificationBridge_; }
    NotificationManager& notificationManager() const { return *notificationManager_; }
    FreedesktopNotifications& desktopNotifications() const { return *desktopNotifications_; }
    PhoneBatteryMonitor& batteryMonitor() const { return *batteryMonitor_; }
    ProvisionGuard& provisionGuard() const { return *provisionGuard_; }
    CompanionServices& coordinatorServices() const { return *coordinatorServices_; }
    CallAudioTunnel& callAudio() const { return *callAudio_; }
    CallManager& callManager() const { return *callManager_; }
    // The call panel and the quick dialer the call manager shows.
    CallWindows& callWindows() const { return *callWindows_; }
    DeviceMonitor& deviceMonitor() const { return *deviceMonitor_; }
    SessionCoordinator& coordinator() const { return *coordinator_; }
    // The privacy lock every mirror window's curtain follows.
    ProximityPrivacyManager& privacy() const { return *privacy_; }
    // Find my phone, for the tray, the menu and the mirror windows.
    FindMyPhoneService& findMyPhone() const { return *findMyPhone_; }
    // The phones' hotspot switch the tray's cards use.
    HotspotManager& hotspot() const { return *hotspot_; }
    // The game keymaps the mirror windows and the controllers play.
    GameKeymapStore& keymaps() const { return *keymaps_; }
    // What the companion bridge and the notification presenter reach of the
    // coordinator.
    CoordinatorNotificationHooks& notificationHooks() const { return *notificationHooks_; }
    // The phones' app lists, the launcher's environment and the apps in the
    // applications menu.
    PhoneApps& phoneApps() const { return *phoneApps_; }
    // What the setup wizard and the pairing window use of the services above.
    ProgramSetupServices& setupServices() const { return *setupServices_; }

    // The hands-free link, made at its first refresh (the start-up's third step).
    HFPController& handsFree();
    // The media keys' player, made at the start-up's media step.
    MediaRemoteBridge& mediaBridge();
    // The game controllers, made at the start-up's controller step.
    GameControllerBridge& gameControllers();
    // The update check, made when the user first asks for it.
    AutoUpdateManager& updates();

    // Files other programs hand over, sent to a phone after the user agrees.
    FileSender& fileSender() const { return *fileSender_; }
    // New phone photos brought to Pictures, the clipboard and the corner.
    InstantPhotoDropService& photoDrop() const { return *photoDrop_; }
    // Installed: the executable sits in a bin folder beside share/veltrane.
    static bool runsInstalled();

    // The support report on the clipboard, announced by a notification.
    QCoro::Task<void> copyDiagnostics();

private:
    void makeSharing();

    UserDefaults& defaults_;
    Clock& clock_;
    PhoneStateLedger& ledger_;
    PhoneCopyJournal& copies_;

    std::unique_ptr<AppLanguageManager> language_;
    std::unique_ptr<NotificationBridge> notificationBridge_;
    std::unique_ptr<FreedesktopNotifications> desktopNotifications_;
    std::unique_ptr<NotificationManager> notificationManager_;
    std::unique_ptr<PhoneBatteryMonitor> batteryMonitor_;
    std::unique_ptr<ProvisionGuard> provisionGuard_;
    std::unique_ptr<CompanionServices> coordinatorServices_;
    std::unique_ptr<CallAudioTunnel> callAudio_;
    std::unique_ptr<CallManager> callManager_;
    std::unique_ptr<CallWindows> callWindows_;
    std::unique_ptr<HFPController> handsFree_;
    std::unique_ptr<ProximityPrivacyManager> privacy_;
    std::unique_ptr<FindMyPhoneService> findMyPhone_;
    std::unique_ptr<GameKeymapStore> keymaps_;
    std::unique_ptr<DeviceMonitor> deviceMonitor_;
    std::unique_ptr<SessionCoordinator> coordinator_;
    std::unique_ptr<CoordinatorNotificationHooks> notificationHooks_;
    std::unique_ptr<PhoneApps> phoneApps_;
    std::unique_ptr<ProgramSetupServices> setupServices_;
    std::unique_ptr<HotspotManager> hotspot_;
    std::unique_ptr<MediaRemoteBridge> mediaBridge_;
    std::unique_ptr<GameControllerBridge> gameControllers_;
    std::unique_ptr<AutoUpdateManager> updates_;
    std::unique_ptr<DialogSendPrompt> sendPrompt_;
    std::unique_ptr<FileSender> fileSender_;
    std::unique_ptr<FloatingPhotoThumbnail> photoThumbnails_;
    std::unique_ptr<InstantPhotoDropService> photoDrop_;
};

} // namespace veltrane
