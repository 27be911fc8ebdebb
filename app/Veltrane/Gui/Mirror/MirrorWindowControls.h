#pragma once

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Mirror/PhysicalInputWatcher.h"
#include "Veltrane/Gui/Mirror/RecordingBadgeView.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class ADBClient;
class GameKeymapOverlayView;
class GameKeymapStore;
struct HotkeyAction;
class MoreActionsPanel;
class MirrorOverlayBar;
struct Device;
class SessionCoordinator;
class MirrorWindowController;
class PrivacyLockOverlayView;
class ToastView;
class UnlockKeypadView;

// The controls a mirror window carries besides its picture: the notice, the
// recording badge and the physical-input watcher with its reaction. Made as a
// child of the window, which it serves through the window's hooks.
class MirrorWindowControls : public QObject {
    Q_OBJECT
public:
    // The adb executable for the watcher (ResourceLocator's unless given).
    MirrorWindowControls(MirrorWindowController& window, Clock& clock = Clock::system(),
                         std::function<QString()> adbBinary = {});
    ~MirrorWindowControls() override;

    static MirrorWindowControls* attach(MirrorWindowController& window, Clock& clock = Clock::system());

    // `action` on these controls, skipped once they are gone: what buttons,
    // tiles and hotkeys that may outlive them are handed.
    std::function<void()> guarded(void (MirrorWindowControls::*action)());

    ToastView* toast() const { return toast_; }
    // The window's Quick Bar (also its `overlayBar`).
    MirrorOverlayBar* quickBar() const;
    RecordingBadgeView* recordingBadge() const { return badge_; }
    PhysicalInputWatcher* physicalWatcher() const { return watcher_.get(); }

    void startPhysicalInputWatcher();
    void stopPhysicalInputWatcher();
    // The phone was used by hand: keeps the window's screen-off state in step.
    void phoneUsedPhysically(std::optional<PhysicalButton> button);

    static constexpr Clock::Duration screenOffGuard{1500};

    // Wake and unlock. The stored PIN comes from, and a remembered one goes
    // to, the unlock PIN store unless a test says otherwise.
    struct PinAccess {
        std::function<QCoro::Task<std::optional<QString>>()> read;
        std::function<QCoro::Task<bool>(QString)> store;
    };
    void setPinAccess(PinAccess access) { pinAccess_ = std::move(access); }
    void setAdbClient(std::unique_ptr<ADBClient> adb);

    // The whole sequence: screen on, keyguard dismissed, the stored PIN typed
    // while (and only while) the lock screen is up, then the keypad when the
    // phone is still locked. One sequence at a time: a second start while
    // one runs does nothing.
    QCoro::Task<void> wakeAndUnlockAsync(bool force);
    void wakeAndUnlock(bool force);
    // Whether the lock screen is up; none when the phone could not be asked.
    QCoro::Task<std::optional<bool>> queryDeviceLocked(QString serial);
    // Whether the phone's panel is off ("mWakefulness=" not followed by
    // "Awake"); the window's own state when the phone does not say.
    QCoro::Task<bool> queryDeviceScreenOff(QString serial);
    void showUnlockKeypad();
    void hideUnlockKeypad();
    QCoro::Task<void> handleKeypadUnlock(QString pin, bool remember);
    UnlockKeypadView* unlockKeypad() const;
    bool isWaking() const { return isWaking_; }

    // "input text '<pin>' && input keyevent 66", the PIN quoted for the shell.
    static QString typePinCommand(const QString& pin);
    static std::optional<bool> lockedFromTrust(const QString& dumpsysTrust);
    static std::optional<bool> screenOffFromPower(const QString& dumpsysPower);

    // File drops: packages (apk, xapk) are installed, every other file is
    // pushed to the phone's Download folder under a name no file there has
    // yet, announced to the media scanner and, when it came alone, shared
    // into the app in front on the phone.
    void handleFileDrop(const QList<QUrl>& urls);
    QCoro::Task<void> handleFileDropAsync(QList<QUrl> urls);
    QCoro::Task<void> shareAsAttachment(QString name, QString ext, QString serial);
    static constexpr double pushTimeout = 600;

    // "photo (2).jpg": the n-th free name for a file.
    static QString numberedName(const QString& name, int n);
    static QString mimeTypeForExtension(const QString& ext);
    static QString mediaScanCommand(const QString& name);
    static QString mediaStoreLookupCommand(const QString& storePath);
    static QString shareCommand(const QString& mime, const QString& address, const std::optional<QString>& package);
    // The package in front from "dumpsys window | grep mCurrentFocus"; none
    // for launchers, the system interface, the shell and our own apps.
    static std::optional<QString> sharePackage(const QString& focusOutput);

    // ---- keys: the phone's keys, rotation, clipboard sync, the game keymapper,
    // the audio output, the phone's panel, its status-bar panels, the folding
    // phone's inner display and the dialer. The tray's menu and the More panel
    // reach the invokable ones by name.
    Q_INVOKABLE void sendBack();
    Q_INVOKABLE void sendHome();
    Q_INVOKABLE void sendRecents();
    // Quarter-turns the picture on this side only; the phone is not told.
    Q_INVOKABLE void rotateDevice();
    Q_INVOKABLE void toggleClipboardSync();
    // Off → setup (the editor over the picture) → playing → off.
    Q_INVOKABLE void toggleGameKeymapper();
    // "mac" → "phone" → "none" → "mac"; stores it and restarts the session.
    Q_INVOKABLE void cycleAudioOutput();
    // The session's sound here or not, and the phone's media volume muted
    // (the old level kept in the phone-state ledger) or given back.
    QCoro::Task<void> applyAudioOutput(QString mode);
    Q_INVOKABLE void toggleScreenOff();
    Q_INVOKABLE void expandNotifications();
    Q_INVOKABLE void expandSettings();
    // Forces a folding phone onto its inner display, or lets it go again.
    Q_INVOKABLE void toggleFoldDisplay();
    // Lets a forced inner display go (at the window's close); ends when the
    // phone has answered, or after forcedOpenResetTimeout seconds.
    QCoro::Task<void> resetForcedOpen();
    Q_INVOKABLE void showQuickDialer(QWidget* anchor = nullptr);

    bool isForcedOpen() const { return isForcedOpen_; }
    std::optional<qint64> savedDeviceVolume() const { return savedDeviceVolume_; }
    GameKeymapOverlayView* keymapOverlay() const;
    // The keymap store the keymapper switches (the shared one unless given).
    void setKeymapStore(GameKeymapStore& store) { keymapStore_ = &store; }
    // How the session is restarted and the active display refreshed (the
    // coordinator's operations unless given).
    struct SessionActions {
        std::function<QCoro::Task<void>(QString serial)> restartMirror;
        std::function<QCoro::Task<void>(Device device)> refreshActiveDisplay;
    };
    void setSessionActions(SessionActions actions) { sessionActions_ = std::move(actions); }
    // The fold switch's work on the phone; toggleFoldDisplay() starts it.
    QCoro::Task<void> switchFold(QString serial, bool open);
    // The next audio output after `mode`.
    static QString nextAudioOutput(const QString& mode);
    static QString audioOutputNotice(const QString& mode);

    static constexpr Clock::Duration foldRefreshDelay{800};
    static constexpr Clock::Duration foldHomeDelay{900};
    static constexpr Clock::Duration foldSecondHomeDelay{1600};
    static constexpr double forcedOpenResetTimeout = 5;
    // ---- end of keys
    // ---- Phone-state actions ----
    // The phone's other windows (files, desktop, camera, an app popped out)
    // come from the session coordinator: SessionCoordinator::shared() unless
    // one is given here.
    void setCoordinator(SessionCoordinator* coordinator);
    SessionCoordinator& coordinator() const;
    Q_INVOKABLE void openFiles();
    Q_INVOKABLE void openDesktop();
    Q_INVOKABLE void openCamera();
    Q_INVOKABLE void popUpCurrentApp();
    // Keep-awake on or off, stored in "mirror.keepAwake"; with a serial the
    // phone is held awake (or let go) through the phone-state ledger.
    Q_INVOKABLE void toggleStayOn();
    QCoro::Task<void> toggleStayOnAsync();
    // Stores the rate in "mirror.maxFps" and restarts the session with it.
    void changeFps(int fps);
    // Ctrl+Space on the phone. Unforced (the input view's Caps Lock or lone
    // modifier) it obeys "mirror.capsSwitchesKeyboard"; forced or not, a
    // switch within 0.35 s of the last one is dropped.
    void switchPhoneKeyboardLanguage(bool force);
    static constexpr Clock::Duration languageSwitchDebounce{350};
    // The find-my-phone service; without one (this build) the ring control
    // stays disabled and ringing does nothing.
    struct FindMyPhone {
        std::function<bool(const QString& serial)> isRinging;
        std::function<void(const QString& serial, const QString& deviceName)> toggleRing;
    };
    void setFindMyPhone(FindMyPhone service);
    bool hasFindMyPhone() const { return bool(findMyPhone_.toggleRing); }
    void ringConnectedPhone();
    void disconnectPhone();
    // The app in front on the phone into a Mac window of its own; the phone
    // goes home only once that window has opened.
    Q_INVOKABLE void popOutCurrentApp();
    QCoro::Task<void> popOutCurrentAppAsync();
    // The window label of a package popped out: its last dot-separated part
    // with the first letter upper-cased ("com.example.notes" → "Notes").
    static QString popOutLabel(const QString& package);

    // ---- The More popover, the window's hotkeys and its panels (MirrorWindowMore.cpp)

    // The window actions the More panel's tiles and the hotkeys reach, made
    // from the window's and these controls' methods. An unset one leaves its
    // tile disabled and its hotkey doing nothing.
    struct MoreTargets {
        std::function<void()> sendBack, sendHome, sendRecents, openFiles, openDesktop, openCamera, takeScreenshot,
            toggleRecord, rotateDevice, toggleClipboardSync, toggleScreenOff, toggleFoldDisplay, expandNotifications,
            expandSettings, wake, togglePin, cycleAudioOutput, toggleStayOn, toggleGameKeymapper,
            switchKeyboardLanguage, togglePrivacyLock, ringPhone, showDialer, openPhotoStream, popOutCurrentApp,
            customize, openLauncher;
        std::function<void(int fps)> changeFps;
        std::function<void(QString package, QString label, std::optional<QString> component)> launchApp;
    };
    MoreTargets& moreTargets() { return moreTargets_; }
    // Opens the More popover at the anchor, or closes it when it is open.
    void showMoreMenu(QWidget* anchor);
    QWidget* morePopover() const;
    MoreActionsPanel* morePanel() const;
    // Carries out a window hotkey, the virtual keyboard's keys released first.
    void perform(const HotkeyAction& action);
    QCoro::Task<void> launchAppAsync(QString package, QString label, std::optional<QString> component);
    // The Quick Bar customiser and the app launcher in the window's panels.
    void presentCustomizer();
    void presentLauncher();
    // What makes the app launcher's view: the window factory's unless
    // replaced; it throws when the program has no launcher.
    using AppLauncherMaker = std::function<QWidget*(const QString& serial, const QString& deviceName)>;
    void setAppLauncherMaker(AppLauncherMaker maker);
    bool hasAppLauncher();

    // ---- curtain: the privacy curtain, laid over the mirror (sound paused) and taken
    // away (sound resumed when it plays here, "🔓 Privacy Lock unlocked") as
    // the privacy lock engages and lifts; at most one, none while the input
    // view has no parent. While it is up the window's keys, typing, hotkeys
    // (but the privacy lock's), Quick Bar clicks (but the privacy button's)
    // and every wake are held back.
    void applyPrivacyLockOverlay(bool locked);
    PrivacyLockOverlayView* privacyLockOverlay() const;
    // The privacy toggle of the Quick Bar, the More panel and the shortcut:
    // asks to unlock while locked, else locks by hand with the notice
    // "🔒 Privacy Shield engaged".
    void togglePrivacyLock();
    // The sound paused under the curtain: the session's unless a test says.
    struct CurtainAudio {
        std::function<void()> pause;
        std::function<void()> resume;
    };
    void setCurtainAudio(CurtainAudio audio);

private:
    class CurtainGuard;
    void connectPrivacyLock();
    QPointer<QWidget> privacyLockHosting_;
    CurtainGuard* curtainGuard_ = nullptr;
    // ---- end of curtain

private:
    void showToast(const QString& text);
    void makeQuickBar();
    void setRecording(bool recording);
    // The ring control says why it is disabled while no find-my-phone
    // service is there.
    void describeRingControl();
    // Hands the More panel and the hotkeys the phone-state actions.
    void wirePhoneStateTargets();
    void placeBadge();

    MirrorWindowController& window_;
    Clock& clock_;
    std::function<QString()> adbBinary_;
    ToastView* toast_ = nullptr;
    QPointer<RecordingBadgeView> badge_;
    QPointer<QWidget> bar_;
    std::unique_ptr<PhysicalInputWatcher> watcher_;
    std::unique_ptr<ADBClient> adb_;
    PinAccess pinAccess_;
    QPointer<QWidget> keypad_;
    bool isWaking_ = false;
    // keys
    void sendKey(int action, qint32 code);
    GameKeymapStore& keymapStore();
    void setKeymapActive(bool active, const QString& notice);
    void removeKeymapOverlay();
    GameKeymapStore* keymapStore_ = nullptr;
    QPointer<QWidget> keymapOverlay_;
    SessionActions sessionActions_;
    bool isForcedOpen_ = false;
    std::optional<qint64> savedDeviceVolume_;
    // The More popover.
    void wireMoreTargets();
    MoreTargets moreTargets_;
    QPointer<QWidget> morePopover_;
    AppLauncherMaker makeAppLauncher_;
    std::optional<bool> hasAppLauncher_;
    // Phone-state actions.
    QPointer<SessionCoordinator> coordinator_;
    std::optional<Clock::TimePoint> lastLanguageSwitch_;
    FindMyPhone findMyPhone_;
};

} // namespace veltrane
