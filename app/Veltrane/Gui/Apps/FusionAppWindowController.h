#pragma once

#include "Veltrane/Core/Apps/AppWindowZoom.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/WindowCommand.h"
#include "Veltrane/Core/Coordinator/FusionSeams.h"
#include "Veltrane/Core/Shortcuts/HotkeyAction.h"
#include "Veltrane/Gui/Common/WindowTaps.h"

#include "ADBKit/ADBClient.h"
#include "SharedModels/Device.h"

#include <QCoroTask>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace veltrane {

class AppWindowTitleStrip;
class CallManager;
class ClipboardBridge;
class Clock;
class FrameRenderer;
class FusionStatusModel;
class GameKeymapOverlayView;
class GameKeymapStore;
class MirrorEventView;
class PhoneDirectory;
class PhoneSessions;
class PrivacyLockOverlayView;
class ProximityPrivacyManager;
class ScreenRecorder;
class ToastView;
class UHIDKeyboardManager;
class UserDefaults;
class WindowRegistry;

// One phone app, or the phone's desktop, in a window of its own: a
// frameless black window (1600×900 at first) whose picture is the stream of
// a virtual display of the phone, driven by the mouse and keyboard. It has
// its own title strip (close, minimise, zoom, "<label> — <subtitle>") that
// fades away 2 s after the pointer last moved and comes back in the top
// 44 px; a press in the top 28 px, or with Alt anywhere, moves the window.
// Hotkeys, Ctrl shortcuts and the pinch change the display's density, take
// captures and pin the window; the privacy lock's curtain covers it.
//
// The session coordinator makes it (through the window registry), attaches
// the session it started and closes it; closing it any way (also from its
// own strip or the desktop's window menu) stops everything it runs and the
// session's server on the phone. Main thread only, but render().
class FusionAppWindowController : public QWidget, public FusionAppWindow {
    Q_OBJECT
public:
    static constexpr int initialWidth = 1600;
    static constexpr int initialHeight = 900;
    static constexpr int dragBand = 28;
    static constexpr int revealBand = 44;
    static constexpr std::chrono::milliseconds chromeHideDelay{2000};
    static constexpr double phoneCommandTimeout = 30.0;

    // What the window reaches besides its session. Unset parts leave their
    // actions doing nothing.
    struct Environment {
        ProximityPrivacyManager* privacy = nullptr;
        GameKeymapStore* keymaps = nullptr;
        // The phones online now, for the actions that need the phone's record.
        PhoneDirectory* phones = nullptr;
        PhoneSessions* sessions = nullptr;
        CallManager* calls = nullptr;
        // The phone's shell for app launches on its own screen.
        std::optional<ADBClient> adb;
        Clock* clock = nullptr;
        UserDefaults* defaults = nullptr;
        // Runs the adb executable with these arguments (AdbProcess's runner
        // unless a test gives another).
        std::function<QCoro::Task<AdbProcess::Result>(QStringList args)> runAdb;
    };

    FusionAppWindowController(const QString& appLabel, const QString& serial, const QString& zoomKey, int dpi,
                              Environment environment, QWidget* parent = nullptr);
    ~FusionAppWindowController() override;

    // Registers these windows as the registry's app windows.
    static void install(WindowRegistry& registry, Environment environment);

    // WindowHandle
    QWidget* window() const override { return const_cast<FusionAppWindowController*>(this); }
    void showWindow() override;
    void makeKeyAndOrderFront() override;
    void orderOut() override;
    // Tears down and closes the window at once; the session's stop goes on
    // in the background (a recording is finished first).
    void close() override;

    // FusionAppWindow
    MirrorSession* fusionMirrorSession() const override;
    QString zoomKey() const override { return zoomKey_; }
    bool isVisible() const override { return QWidget::isVisible(); }
    void render(const PixelBuffer& picture) override;
    // Wires the session's input, keyboard and clipboard to the window. A
    // session attached before is stopped; one attached to a closed window
    // is stopped at once.
    QCoro::Task<void> attach(std::shared_ptr<FusionSession> session) override;

    // Actions.
    void perform(const HotkeyAction& action);
    // The program's menu commands that reach an app window (the keymapper,
    // captures, pinning); false for the others.
    bool perform(WindowCommand command);
    void setDPI(int dpi);
    void zoomIn();
    void zoomOut();
    void takeScreenshot();
    void toggleRecord();
    void togglePin();
    void toggleGameKeymapper();
    void showToast(const QString& message);
    // A pinch of the given magnification (a trackpad's, or Ctrl+wheel's).
    void pinch(double magnification);

    // The picture's size changed (main thread).
    void applyDimensions(QSizeF size);
    // Shows the strip when the point (window coordinates) lies in the top
    // band, and starts the fade-out count again.
    void handleMouseMoved(QPointF position);

    const QString& appLabel() const { return appLabel_; }
    const QString& serial() const { return serial_; }
    int dpi() const { return dpi_; }
    bool isPinned() const { return isPinned_; }
    bool isRecording() const { return isRecording_; }
    bool isClosed() const { return closed_; }
    bool hasSetInitialFrame() const { return hasSetInitialFrame_; }
    QSizeF currentDeviceSize() const { return currentDeviceSize_; }
    const QString& subtitle() const { return subtitle_; }
    std::shared_ptr<FusionSession> fusion() const { return fusion_; }
    FusionStatusModel& statusModel() const { return *statusModel_; }
    AppWindowTitleStrip& titleStrip() const { return *strip_; }
    ToastView& toast() const { return *toast_; }
    MirrorEventView& eventView() const { return *eventView_; }
    FrameRenderer& renderer() const { return *renderer_; }
    ScreenRecorder& recorder() const { return *recorder_; }
    ClipboardBridge* clipboardBridge() const;
    std::shared_ptr<UHIDKeyboardManager> uhidKeyboard() const { return uhidKeyboard_; }
    GameKeymapOverlayView* keymapOverlay() const;
    PrivacyLockOverlayView* privacyCurtain() const;
    // "Opening <label>…", shown in the middle until the first picture.
    QLabel* waitingLabel() const { return waiting_; }

signals:
    // A screenshot or recording file is finished.
    void captureSaved(const QString& path);
    // A window move was asked of the window system (a press in the strip or with Alt).
    void moveStarted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void teardown();
    void refreshTitle();
    void scheduleHideChrome();
    void applyCurtain(bool locked);
    bool filterKey(QKeyEvent& event);
    void runPhoneCommand(const QStringList& words);
    std::optional<Device> onlineDevice() const;
    void placeOverlays();

    QString appLabel_;
    QString serial_;
    QString zoomKey_;
    int dpi_;
    Environment environment_;
    Clock& clock_;
    UserDefaults& defaults_;
    WindowTaps taps_;
    FrameRenderer* renderer_ = nullptr;
    MirrorEventView* eventView_ = nullptr;
    AppWindowTitleStrip* strip_ = nullptr;
    ToastView* toast_ = nullptr;
    QLabel* waiting_ = nullptr;
    FusionStatusModel* statusModel_ = nullptr;
    std::shared_ptr<ScreenRecorder> recorder_;
    std::shared_ptr<FusionSession> fusion_;
    QPointer<ClipboardBridge> clipboardBridge_;
    std::shared_ptr<UHIDKeyboardManager> uhidKeyboard_;
    QPointer<GameKeymapOverlayView> keymapOverlay_;
    QPointer<PrivacyLockOverlayView> curtain_;
    AppWindowZoom::Pinch pinch_;
    QString subtitle_;
    QSizeF currentDeviceSize_;
    bool hasSetInitialFrame_ = false;
    bool isPinned_ = false;
    bool isRecording_ = false;
    bool closed_ = false;
    // A press started a window move; its release is the move's too.
    bool movingWindow_ = false;
    quint64 chromeHideGeneration_ = 0;
};

} // namespace veltrane
