#pragma once

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Mirror/MirrorControlContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <functional>
#include <optional>

class QWidget;

namespace veltrane {

enum class AudioOutput;
class ControlMessage;
struct Device;
class FrameRenderer;
class GameKeymapOverlayView;
class GameKeymapStore;
class MirrorOverlayBar;
class PhoneSessions;
class CallManager;

// A mirror window's device buttons: the phone's back, home and recents keys,
// the picture's rotation, clipboard sync, the game keymapper, the audio
// output, the phone's own panel, its status-bar panels, the folding phone's
// inner display and the dialer.
class MirrorPhoneKeys : public QObject {
    Q_OBJECT
public:
    class Context : public MirrorControlContext {
    public:
        // The session's control channel; none while no session is bound.
        virtual std::function<void(const ControlMessage&)> controlSink() const = 0;
        virtual FrameRenderer& renderer() = 0;
        // The input view: the keymap editor lies over it, and it maps
        // pointer positions by the picture's rotation.
        virtual QWidget& inputView() = 0;
        virtual void setInputRotation(int rotation) = 0;
        virtual QSizeF currentDeviceSize() const = 0;
        virtual void applyDimensions(QSizeF size) = 0;
        virtual bool isClipboardSyncing() const = 0;
        virtual void setClipboardSyncing(bool on) = 0;
        virtual bool isScreenOff() const = 0;
        // Stamps the time of the change and tells the Quick Bar; the phone
        // is not told.
        virtual void setScreenOff(bool isOff) = 0;
        virtual MirrorOverlayBar* quickBar() const = 0;
        virtual void setIsRestarting(bool restarting) = 0;
        virtual bool isClosed() const = 0;
        virtual void pauseSessionAudio() = 0;
        virtual void resumeSessionAudio() = 0;
    };

    // The keymapper switches `keymaps`.
    MirrorPhoneKeys(Context& context, GameKeymapStore& keymaps, Clock& clock, QObject* parent = nullptr);

    void sendBack();
    void sendHome();
    void sendRecents();
    // Quarter-turns the picture on this side only; the phone is not told.
    void rotateDevice();
    void toggleClipboardSync();
    // Off → setup (the editor over the picture) → playing → off.
    void toggleGameKeymapper();
    // "mac" → "phone" → "none" → "mac"; stores it and restarts the session.
    void cycleAudioOutput();
    // The session's sound here or not, and the phone's media volume muted
    // (the old level kept in the phone-state ledger) or given back.
    QCoro::Task<void> applyAudioOutput(QString mode);
    void toggleScreenOff();
    void expandNotifications();
    void expandSettings();
    // Forces a folding phone onto its inner display, or lets it go again.
    void toggleFoldDisplay();
    // Lets a forced inner display go (at the window's close); ends when the
    // phone has answered, or after forcedOpenResetTimeout seconds.
    QCoro::Task<void> resetForcedOpen();
    void showQuickDialer(QWidget* anchor = nullptr);

    bool isForcedOpen() const { return isForcedOpen_; }
    std::optional<qint64> savedDeviceVolume() const { return savedDeviceVolume_; }
    GameKeymapOverlayView* keymapOverlay() const;
    // The keymap store the keymapper switches.
    void setKeymapStore(GameKeymapStore& store) { keymapStore_ = &store; }
    GameKeymapStore& keymapStore();
    // How the session is restarted and the active display refreshed (the
    // coordinator's operations, given with setPhoneSessions, unless given here).
    struct SessionActions {
        std::function<QCoro::Task<void>(QString serial)> restartMirror;
        std::function<QCoro::Task<void>(Device device)> refreshActiveDisplay;
    };
    void setSessionActions(SessionActions actions) { sessionActions_ = std::move(actions); }
    // The coordinator as a mirror window sees it; without it (and without
    // session actions) restarts and refreshes do nothing.
    void setPhoneSessions(PhoneSessions* sessions) { sessions_ = sessions; }
    // The call manager whose quick dialer the window opens; without it the
    // dialer does not open.
    void setCallManager(CallManager* calls);
    // The fold switch's work on the phone; toggleFoldDisplay() starts it.
    QCoro::Task<void> switchFold(QString serial, bool open);
    // The next audio output after `mode`.
    static AudioOutput nextAudioOutput(AudioOutput mode);
    static QString audioOutputNotice(const QString& mode);

    static constexpr Clock::Duration foldRefreshDelay{800};
    static constexpr Clock::Duration foldHomeDelay{900};
    static constexpr Clock::Duration foldSecondHomeDelay{1600};
    static constexpr double forcedOpenResetTimeout = 5;

private:
    void sendKey(int action, qint32 code);
    void setKeymapActive(bool active, const QString& notice);
    void removeKeymapOverlay();

    Context& context_;
    Clock& clock_;
    GameKeymapStore* keymapStore_ = nullptr;
    QPointer<QWidget> keymapOverlay_;
    SessionActions sessionActions_;
    PhoneSessions* sessions_ = nullptr;
    QPointer<CallManager> calls_;
    bool isForcedOpen_ = false;
    std::optional<qint64> savedDeviceVolume_;
};

} // namespace veltrane
