#pragma once

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Mirror/PhysicalInputWatcher.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class ADBClient;
class CallManager;
class GameKeymapStore;
class ProximityPrivacyManager;
class MirrorFileDrops;
class MirrorMoreMenu;
class MirrorOverlayBar;
class MirrorPhoneKeys;
class MirrorPhoneState;
class FindMyPhoneService;
class MirrorPrivacyCurtain;
class MirrorWakeUnlock;
class MirrorWindowController;
class RecordingBadgeView;
class ToastView;
class PhoneSessions;
class PhotoDropService;
class WindowRegistry;

// The controls a mirror window carries besides its picture: the notice, the
// recording badge, the Quick Bar and the physical-input watcher, and one
// object per concern (wake and unlock, file drops, the phone's keys, the
// phone-state actions, the privacy curtain, the More menu), each of which
// sees the window only through its own narrow context. Made as a child of
// the window, which it serves through the window's hooks.
class MirrorWindowControls : public QObject {
    Q_OBJECT
public:
    // The curtain follows `privacy`, the keymapper and the Quick Bar use
    // `keymaps`; the adb executable for the watcher is ResourceLocator's
    // unless given.
    MirrorWindowControls(MirrorWindowController& window, ProximityPrivacyManager& privacy, GameKeymapStore& keymaps,
                         Clock& clock = Clock::system(), std::function<QString()> adbBinary = {});
    ~MirrorWindowControls() override;

    static MirrorWindowControls* attach(MirrorWindowController& window, ProximityPrivacyManager& privacy,
                                        GameKeymapStore& keymaps, Clock& clock = Clock::system());
    // Registers windows of this kind as the registry's mirror windows, each
    // with its controls, which follow `privacy`, play `keymaps`, ask
    // `sessions` for the phone's other windows and restarts, the registry
    // for the app launcher, open `calls`'s quick dialer and `photoDrop`'s
    // folder, and ring through `findMyPhone`.
    static void installMaker(WindowRegistry& registry, ProximityPrivacyManager& privacy, GameKeymapStore& keymaps,
                             PhoneSessions* sessions = nullptr, CallManager* calls = nullptr,
                             FindMyPhoneService* findMyPhone = nullptr, PhotoDropService* photoDrop = nullptr);
    // Rings the window's phone through `service` and shows its ringing state.
    void setFindMyPhone(FindMyPhoneService* service);

    ToastView* toast() const { return toast_; }
    // The window's Quick Bar (also its `overlayBar`).
    MirrorOverlayBar* quickBar() const;
    RecordingBadgeView* recordingBadge() const;
    PhysicalInputWatcher* physicalWatcher() const { return watcher_.get(); }

    void startPhysicalInputWatcher();
    void stopPhysicalInputWatcher();
    // The phone was used by hand: keeps the window's screen-off state in step.
    void phoneUsedPhysically(std::optional<PhysicalButton> button);

    static constexpr Clock::Duration screenOffGuard{1500};

    // The phone's shell for every control: the default adb server's unless
    // a test gives another.
    void setAdbClient(std::unique_ptr<ADBClient> adb);

    MirrorWakeUnlock& wakeUnlock() const { return *wakeUnlock_; }
    MirrorFileDrops& fileDrops() const { return *fileDrops_; }
    MirrorPhoneKeys& keys() const { return *keys_; }
    MirrorPhoneState& phoneState() const { return *phoneState_; }
    MirrorPrivacyCurtain& curtain() const { return *curtain_; }
    MirrorMoreMenu& more() const { return *more_; }

private:
    class WindowContext;
    void showToast(const QString& text);
    void makeQuickBar();
    void wireTargets();
    void setRecording(bool recording);
    void placeBadge();
    // The ring control says why it is disabled while no find-my-phone
    // service is there.
    void describeRingControl();

    MirrorWindowController& window_;
    ProximityPrivacyManager& privacy_;
    GameKeymapStore& keymaps_;
    Clock& clock_;
    std::function<QString()> adbBinary_;
    std::unique_ptr<ADBClient> adb_;
    std::unique_ptr<WindowContext> context_;
    ToastView* toast_ = nullptr;
    QPointer<QWidget> badge_;
    QPointer<QWidget> bar_;
    std::unique_ptr<PhysicalInputWatcher> watcher_;
    // Children of the window, owned here.
    MirrorWakeUnlock* wakeUnlock_ = nullptr;
    MirrorFileDrops* fileDrops_ = nullptr;
    MirrorPhoneKeys* keys_ = nullptr;
    MirrorPhoneState* phoneState_ = nullptr;
    MirrorPrivacyCurtain* curtain_ = nullptr;
    MirrorMoreMenu* more_ = nullptr;
};

} // namespace veltrane
