#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace veltrane {

class MirrorOverlayBar;
class ProximityPrivacyManager;
class PrivacyLockOverlayView;

// The privacy curtain of a mirror window, laid over the mirror (sound paused)
// and taken away (sound resumed when it plays here, "🔓 Privacy Lock
// unlocked") as the privacy lock engages and lifts; at most one, none while
// the input view has no parent. While it is up the window's keys, typing,
// hotkeys (but the privacy lock's), Quick Bar clicks (but the privacy
// button's) and every wake are held back. A window made while the lock is
// engaged is covered at once.
class MirrorPrivacyCurtain : public QObject {
    Q_OBJECT
public:
    class Context {
    public:
        virtual ~Context() = default;
        // The window whose input is held back.
        virtual QWidget& window() = 0;
        virtual MirrorOverlayBar* quickBar() const = 0;
        // The input view: the curtain covers its parent, and focus returns
        // to it.
        virtual QWidget& inputView() = 0;
        virtual QString deviceDisplayName() const = 0;
        // An open More panel would go on acting on the phone from beside the
        // curtain.
        virtual void closeMorePopover() = 0;
        virtual void pauseSessionAudio() = 0;
        virtual void resumeSessionAudio() = 0;
        virtual void showToast(const QString& text) = 0;
    };

    // Follows `lock`: a curtain while it is engaged.
    MirrorPrivacyCurtain(Context& context, ProximityPrivacyManager& lock, QObject* parent = nullptr);

    void applyPrivacyLockOverlay(bool locked);
    // A window made while the lock is engaged: its curtain at once. Called
    // once the window and its controls are complete.
    void coverIfLocked();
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
    void updateNote();
    class CurtainGuard;
    Context& context_;
    ProximityPrivacyManager& lock_;
    QPointer<QWidget> privacyLockHosting_;
    CurtainGuard* curtainGuard_ = nullptr;
};

} // namespace veltrane
