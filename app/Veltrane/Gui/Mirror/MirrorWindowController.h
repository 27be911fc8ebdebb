#pragma once

#include "Veltrane/Core/Shortcuts/KeyEvent.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"
#include "Veltrane/Core/Shortcuts/HotkeyAction.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Gui/Common/WindowTaps.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QMap>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;

namespace veltrane {

class ActivityInhibitor;
class ActivityToken;
class ClipboardBridge;
class Clock;
class ControlMessage;
class FrameRenderer;
class GalaxyFoldBezelView;
class MirrorEventView;
class MirrorSession;
class ScreenRecorder;
class UHIDKeyboardManager;
class WindowButton;

// The window of one mirrored phone: a frameless, translucent window with the
// drawn phone body, the picture and the input view in it. The session
// coordinator makes one per phone, sets `deviceSerial`, starts `session()`,
// calls bindControl() after every session start and close() when the phone
// leaves. The window's own close button only hides it.
//
// Hooks for the window's controls (the Quick Bar, the More panel, toasts):
// `overlayBar` is placed by the dock position and faded with the chrome; the
// signals below say what changed; a key press bound to a window hotkey is
// swallowed and announced by hotkeyPressed().
class MirrorWindowController : public QWidget, public MirrorWindow {
    Q_OBJECT
public:
    static constexpr int initialWidth = 360;
    static constexpr int initialHeight = 720;
    static constexpr double bezelTop = 52;
    // The window buttons' row starts here and ends short of the top Quick
    // Bar's leading edge (68).
    static constexpr int buttonsLeft = 10;
    static constexpr int buttonSpacing = 6;
    static constexpr double bezelInset = 8;
    static constexpr double bezelCornerRadius = 34;
    static constexpr double contentCornerRadius = 26;
    static constexpr int revealBandTop = 80;
    static constexpr int revealBandSide = 70;

    explicit MirrorWindowController(const QString& deviceName, QWidget* parent = nullptr);
    MirrorWindowController(const QString& deviceName, Clock& clock, ActivityInhibitor& activities,
                           QWidget* parent = nullptr);
    ~MirrorWindowController() override;

    // MirrorWindow
    std::optional<QString> deviceSerial() const override { return deviceSerial_; }
    void setDeviceSerial(const QString& serial) override { deviceSerial_ = serial; }
    // The controller is its own top-level window.
    QWidget* window() const override { return const_cast<MirrorWindowController*>(this); }
    bool isWindowVisible() const override { return isVisible(); }
    bool isKeyWindow() const override { return isActiveWindow(); }
    void showWindow() override;
    void makeKeyAndOrderFront() override;
    void orderFront() override;
    MirrorSession* session() override;
    // Binds the running session's control channel to the window.
    QCoro::Task<void> bindControl() override;
    bool isRestarting() const override { return isRestarting_; }
    void setIsRestarting(bool restarting) override { isRestarting_ = restarting; }
    // Undoes everything the window changed, stops the session and closes
    // the window; the work that waits on the phone goes on in the
    // background (closed() waits for it).
    void close() override;
    // The on-window notice (drawn by the window's controls).
    void showToast(const QString& text) override;
    QCoro::Task<void> wakeAndUnlockAsync(bool force) override;
    void presentPanel(const QString& id, const QString& title, QSize size, QWidget* content) override;
    // One panel window per id, centred on the window's screen: a visible one
    // is brought forward, else a new one is made around the content, which is
    // handed the action that closes the panel and forgets it.
    using PanelContent = std::function<QWidget*(const std::function<void()>& close)>;
    void presentPanel(const QString& id, const QString& title, QSize size, const PanelContent& content);
    // The input view's phone size and control sink (the game-controller bridge's way in).
    QSizeF deviceDimensions() const override;
    std::function<void(const ControlMessage&)> controlSink() const override;
    // Through the window's controls; nothing without them.
    bool perform(WindowCommand command) override;

    // Ends when the work close() started has ended (at once before close()).
    QCoro::Task<void> closed();
    // At quit the window closes as it does for its user, so that the phone
    // is not left awake and its rotation locked until the next start.
    QCoro::Task<void> endForQuit() override;
    FrameRenderer& renderer() const { return *renderer_; }
    MirrorEventView& eventView() const { return *eventView_; }
    GalaxyFoldBezelView* foldBezel() const { return foldBezel_; }
    ScreenRecorder& recorder() const { return *recorder_; }
    ClipboardBridge* clipboardBridge() const;
    std::shared_ptr<UHIDKeyboardManager> uhidKeyboard() const { return uhidKeyboard_; }

    const QString& deviceDisplayName() const { return deviceDisplayName_; }
    // The Quick Bar, a child of this window, placed and faded with the chrome.
    QPointer<QWidget> overlayBar;
    // While the More popover is shown the chrome stays.
    QPointer<QWidget> morePopover;
    // Where the Quick Bar is docked; the stored setting unless replaced.
    std::function<HUDDockPosition()> dockPosition;
    QWidget* panelWindow(const QString& id) const { return panelWindows_.value(id); }

    // The steps of binding and closing that the window's controls own, run
    // in their places: the physical-input watcher (started at every binding,
    // stopped at close), the audio output (applied at a binding that is not
    // a restart, with the stored mode) and the forced-open inner display
    // (reset at close: started in its place, awaited first by the closing
    // work). Unset steps are skipped.
    struct ControlSteps {
        std::function<void()> startPhysicalInputWatcher;
        std::function<void()> stopPhysicalInputWatcher;
        std::function<QCoro::Task<void>(const QString& mode)> applyAudioOutput;
        std::function<QCoro::Task<void>()> resetForcedOpen;
        // The window commands, carried out by the controls.
        std::function<bool(WindowCommand)> perform;
    };
    ControlSteps controlSteps;

    QSizeF currentDeviceSize() const { return currentDeviceSize_; }
    bool hasSetInitialFrame() const { return hasSetInitialFrame_; }
    bool isPinned() const { return isPinned_; }
    bool isRecording() const { return isRecording_; }
    bool isClipboardSyncing() const { return isClipboardSyncing_; }
    // Clipboard sync on or off for this window (the bridge follows; the
    // setting is not written).
    void setClipboardSyncing(bool on);
    bool isScreenOff() const { return isScreenOff_; }
    QDateTime lastScreenOffToggleTime() const { return lastScreenOffToggleTime_; }
    // Changes the screen-off state as the controls saw it change (stamps the
    // time of the change and announces it); the phone is not told.
    void setScreenOff(bool isOff);
    bool isStayOn() const { return isStayOn_; }
    void setStayOn(bool on) { isStayOn_ = on; }
    bool isProgrammaticFrame() const { return isProgrammaticFrame_; }
    bool chromeRevealed() const { return chromeRevealed_; }
    bool hasActivity() const { return mirrorActivityToken_ != nullptr; }
    bool isClosed() const { return closed_; }
    // The opacities the chrome shows, or is fading to.
    double buttonsOpacity() const;
    double barOpacity() const;
    // The close, minimise and zoom buttons' row.
    QWidget* windowButtons() const { return buttons_; }

    void togglePin();
    // Places the Quick Bar for the dock position.
    void updateOverlayLayout();
    void handleHUDConfigChange();

    // Geometry and chrome.
    void applyDimensions(QSizeF size);
    bool restoreWindowFrame(QSizeF deviceSize);
    // The frames of the other mirror windows on screen.
    QList<QRectF> otherMirrorFrames() const;
    void saveWindowFrame();
    void setFrameQuietly(const QRectF& frame);
    void setChrome(bool revealed, bool animated);
    // `position` in the window's coordinates.
    void handleMouseMoved(QPointF position);
    void scheduleHideChrome();

    // Captures.
    void takeScreenshot();
    void toggleRecord();

signals:
    void toastRequested(const QString& text);
    // A key press bound to a window hotkey (the phone never sees it).
    void hotkeyPressed(const HotkeyAction& action);
    void wakeRequested(bool force);
    void recordingChanged(bool isRecording);
    void screenOffChanged(bool isOff);
    void pinnedChanged(bool isPinned);
    // bindControl() finished; `restarted` when it was a restart.
    void controlBound(bool restarted);
    // Files dropped on the window while a phone is connected.
    void filesDropped(const QList<QUrl>& urls);
    void doubleClicked();
    void languageSwitchRequested(bool force);
    // A screenshot or recording file is finished.
    void captureSaved(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void build();
    void layoutChrome();
    void sendThroughWriter(const ControlMessage& message);
    void setOpacity(QWidget* widget, double opacity, bool animated);
    bool isEmulator() const;

    Clock& clock_;
    ActivityInhibitor& activities_;
    QString deviceDisplayName_;
    std::optional<QString> deviceSerial_;
    bool isRestarting_ = false;
    QMap<QString, QPointer<QWidget>> panelWindows_;
    QFuture<void> closing_;
    WindowTaps taps_;
    FrameRenderer* renderer_ = nullptr;
    QPointer<MirrorSession> session_;
    MirrorEventView* eventView_ = nullptr;
    QWidget* contentView_ = nullptr;
    GalaxyFoldBezelView* foldBezel_ = nullptr;
    QWidget* buttons_ = nullptr;
    WindowButton* closeButton_ = nullptr;
    WindowButton* minimizeButton_ = nullptr;
    WindowButton* zoomButton_ = nullptr;
    std::shared_ptr<ScreenRecorder> recorder_;
    QPointer<ClipboardBridge> clipboardBridge_;
    std::shared_ptr<UHIDKeyboardManager> uhidKeyboard_;
    std::unique_ptr<ActivityToken> mirrorActivityToken_;

    QSizeF currentDeviceSize_;
    bool hasSetInitialFrame_ = false;
    bool isPinned_ = false;
    bool isRecording_ = false;
    bool isClipboardSyncing_ = true;
    bool isScreenOff_ = false;
    QDateTime lastScreenOffToggleTime_;
    bool isStayOn_ = false;
    bool isProgrammaticFrame_ = false;
    quint64 programmaticGeneration_ = 0;
    bool chromeRevealed_ = false;
    double buttonsOpacity_ = 1.0;
    double barOpacity_ = 1.0;
    quint64 chromeHideGeneration_ = 0;
    bool closed_ = false;

    bool fittingAspect_ = false;
};

} // namespace veltrane
