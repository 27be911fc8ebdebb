/*
 * Runs the frameless window that shows one phone app on its own virtual display: it builds the
 * picture view, title strip, waiting label and toast, then attach() wires a session's control
 * channel, virtual keyboard and clipboard sync into the view. Input events handed to eventFilter
 * are sorted before the phone sees them: top-edge or Alt drags become system moves, Ctrl+wheel and
 * pinch gestures become density steps, and keys become hotkeys or window shortcuts. A density
 * change is saved under the window's zoom key and sent to the phone as a shell command for the
 * virtual display. close(), closeEvent and the destructor each end the session only once, guarded
 * by closed_, by detaching a task that finishes any recording before stopping the session.
 */
#include "Veltrane/Gui/Apps/FusionAppWindowController.h"

#include "Veltrane/Core/Apps/AppWindowCaptures.h"
#include "Veltrane/Core/Apps/AppWindowGeometry.h"
#include "Veltrane/Core/Apps/AppWindowKeys.h"
#include "Veltrane/Core/Apps/FusionStatusModel.h"
#include "Veltrane/Core/Calls/CallManager.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Common/linux/FileManagerReveal.h"
#include "Veltrane/Core/Coordinator/CoordinatorPreferences.h"
#include "Veltrane/Core/Coordinator/PhoneDirectory.h"
#include "Veltrane/Core/Coordinator/PhoneSessions.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Mirror/ClipboardBridge.h"
#include "Veltrane/Core/Mirror/MirrorCaptures.h"
#include "Veltrane/Core/Mirror/UHIDKeyboardManager.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Shortcuts/KeyEventMapper.h"
#include "Veltrane/Gui/Apps/AppWindowTitleStrip.h"
#include "Veltrane/Gui/Common/AlertPresenter.h"
#include "Veltrane/Gui/Common/CaptureFiles.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/ToastView.h"
#include "Veltrane/Gui/Mirror/WindowButton.h"
#include "Veltrane/Gui/Privacy/PrivacyLockOverlayView.h"
#include "Veltrane/Gui/Shortcuts/GameKeymapOverlayView.h"

#include "FusionEngine/AppCatalog.h"
#include "MirrorEngine/MirrorSession.h"
#include "MirrorEngine/ScreenRecorder.h"
#include "MirrorView/FrameRenderer.h"
#include "ScrcpyClient/ControlMessage.h"
#include "ScrcpyClient/ControlSocketWriter.h"
#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/UserDefaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QKeySequence>
#include <QNativeGestureEvent>
#include <QScreen>
#include <QTimeZone>
#include <QWindow>

namespace veltrane {

namespace {

// One notch of Ctrl+wheel pinches as far as one step needs.
constexpr double wheelNotchMagnification = AppWindowZoom::pinchThreshold;

// The writer is held by shared pointer inside the coroutine, so it lives until the send completes
// even if the window drops its own reference.
QCoro::Task<void> sendIgnoringFailure(std::shared_ptr<ControlSocketWriter> writer, ControlMessage message) {
    try {
        co_await writer->send(std::move(message));
    } catch (...) {
        // A lost control message is not worth a word; the next ones still go.
    }
}

// Any exception from the wrapped request is swallowed, so a detached task never ends in an
// unhandled failure.
QCoro::Task<void> ignoringFailure(QCoro::Task<void> work) {
    try {
        co_await std::move(work);
    } catch (...) {
        // The window reaching for another window that is not in this build.
    }
}

// Owns its catalog: the launch outlives the call that asked for it.
QCoro::Task<void> launchOnPhone(ADBClient adb, InstalledApp app, QString serial) {
    try {
        // The catalog is built from the adb copy held in the coroutine frame, so it lives exactly
        // as long as the launch.
        co_await AppCatalog(std::move(adb)).launch(std::move(app), std::move(serial));
    } catch (...) {
        // The app opens on the phone's own screen or not at all; nothing to say here.
    }
}

// Turns a clock time into a UTC QDateTime at millisecond precision, the form the capture file
// names are stamped from.
QDateTime dateOf(Clock::TimePoint time) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count(), QTimeZone::utc());
}

// A prefix match covers every Wayland platform plugin name, such as "wayland" and "wayland-egl".
bool isWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// The window's stop work, which owns what it needs: the window may go while
// it runs. A recording is finished before the session's server ends.
QCoro::Task<void> finishSession(std::shared_ptr<ScreenRecorder> recorder, std::shared_ptr<FusionSession> session) {
    co_await CaptureFiles::finishRecording(std::move(recorder));
    // A null session, as for a window that was never attached, only finishes the recording.
    if (session) co_await session->mirrorSession().stop();
}

// DeX labels always read "DeX Mode"; any other app reads "Pop-up (DeX)" in the subtitle set at
// attach and "Pop-up" in the one set by a zoom change.
QString modeLabel(const QString& appLabel, bool atAttach) {
    if (AppWindowZoom::isDeXLabel(appLabel)) return L10n(QStringLiteral("DeX Mode"));
    return atAttach ? L10n(QStringLiteral("Pop-up (DeX)")) : L10n(QStringLiteral("Pop-up"));
}

QString sizeText(double width, double height) {
    // Fractions are truncated: 1080.6 by 2400 reads "1080×2400".
    return QStringLiteral("%1\u00D7%2").arg(qint64(width)).arg(qint64(height));
}

} // namespace

// Without an injected clock or defaults, the system clock and the standard defaults are used, and
// the recorder runs on that same clock.
FusionAppWindowController::FusionAppWindowController(const QString& appLabel, const QString& serial,
                                                     const QString& zoomKey, int dpi, Environment environment,
                                                     QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), appLabel_(appLabel), serial_(serial), zoomKey_(zoomKey),
      dpi_(dpi), environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : Clock::system()),
      defaults_(environment_.defaults ? *environment_.defaults : UserDefaults::standard()),
      recorder_(std::make_shared<ScreenRecorder>(clock_)) {
    // Without a runner in the environment, phone commands run through the adb process with the
    // phone command timeout.
    if (!environment_.runAdb)
        environment_.runAdb = [](QStringList args) { return AdbProcess::run(std::move(args), phoneCommandTimeout); };
    build();
}

FusionAppWindowController::~FusionAppWindowController() {
    taps_.release();
    // A window dropped without close() still ends what it runs.
    if (!closed_) {
        closed_ = true;
        if (clipboardBridge_) clipboardBridge_->stop();
        // Moving fusion_ hands the session to the stop task, since the window itself is going
        // away.
        detach(finishSession(recorder_, std::move(fusion_)));
    }
}

void FusionAppWindowController::install(WindowRegistry& registry, Environment environment) {
    // Each app-window request builds a new window from the request's title, serial, zoom key and
    // DPI; all of them share the captured environment.
    registry.setMaker(WindowKind::appWindow, [environment](const WindowRequest& request) -> std::shared_ptr<WindowHandle> {
        // Deleted on the event loop: its own events may still be on the way,
        // and the last holder may be the decoder's thread.
        auto* window = new FusionAppWindowController(request.title, request.serial, request.zoomKey, request.dpi,
                                                     environment);
        return std::shared_ptr<FusionAppWindowController>(
            window, [](FusionAppWindowController* w) { w->deleteLater(); });
    });
}

void FusionAppWindowController::build() {
    // Closing only hides the window; its lifetime belongs to the shared_ptr holders, whose deleter
    // calls deleteLater.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(appLabel_);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setMouseTracking(true);
    // This first size, centred on the primary screen's available area, lasts until applyDimensions
    // learns the phone's picture size.
    resize(initialWidth, initialHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(initialWidth / 2, initialHeight / 2));

    // The same renderer is drawn into by the taps and shown by the event view.
    renderer_ = new FrameRenderer();
    taps_.drawInto(renderer_);
    eventView_ = new MirrorEventView(renderer_, clock_, this);
    eventView_->setGeometry(rect());
    // The window takes no dropped files and no language switch of its own.
    eventView_->onFileDrop = nullptr;
    eventView_->onLanguageSwitch = nullptr;
    // Pasted text goes to the clipboard bridge only while a session has one running.
    eventView_->onTextPasted = [this](const QString& text) {
        if (clipboardBridge_) clipboardBridge_->notePastedText(text);
    };
    statusModel_ = new FusionStatusModel(this);

    strip_ = new AppWindowTitleStrip(this);
    connect(strip_, &AppWindowTitleStrip::closeClicked, this, [this] { close(); });
    connect(strip_, &AppWindowTitleStrip::minimizeClicked, this, [this] { showMinimized(); });
    connect(strip_, &AppWindowTitleStrip::zoomClicked, this, [this] { isMaximized() ? showNormal() : showMaximized(); });
    // Starting the app on its display takes a few seconds; the window says so.
    waiting_ = new QLabel(L10n(QStringLiteral("Opening %1\u2026")).arg(appLabel_), this);
    waiting_->setAlignment(Qt::AlignCenter);
    waiting_->setAttribute(Qt::WA_TransparentForMouseEvents);
    waiting_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 170); font-size: 15px; background: transparent;"));
    toast_ = new ToastView(this, clock_,
                           ToastView::Timing{.showFor = std::chrono::milliseconds(2000), .fadeInMs = 180,
                                             .fadeOutMs = 250, .bottomMargin = 40, .hideWhenFaded = true});
    refreshTitle();

    // When the taps report a picture size, the waiting label goes away and the size shapes the
    // window through applyDimensions.
    taps_.hook(this, recorder_, [this](QSize size) {
        waiting_->hide();
        applyDimensions(QSizeF(size));
    });

    if (environment_.privacy) {
        connect(environment_.privacy, &ProximityPrivacyManager::isPrivacyLockedChanged, this,
                [this](bool locked) { applyCurtain(locked); });
        // A window opened while the lock is already on starts under the curtain.
        if (environment_.privacy->isPrivacyLocked()) applyCurtain(true);
    }
    // When the application loses activation, every held virtual key is released, so none stays
    // down on the phone.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && uhidKeyboard_) uhidKeyboard_->releaseAll();
    });

    taps_.watchInput(this);
    // The strip starts fully shown, with no fade, and the hide timer starts at once.
    strip_->setShown(true, false);
    scheduleHideChrome();
}

// MARK: window handle

void FusionAppWindowController::showWindow() {
    show();
    raise();
    activateWindow();
}

void FusionAppWindowController::makeKeyAndOrderFront() {
    // A minimised window is restored first; raising and activating alone would leave it minimised.
    if (isMinimized()) showNormal();
    showWindow();
}

void FusionAppWindowController::orderOut() { hide(); }

void FusionAppWindowController::close() {
    // Tearing down before QWidget::close means the teardown inside closeEvent finds closed_
    // already set and returns at once.
    teardown();
    QWidget::close();
    notifyClosed();
}

void FusionAppWindowController::closeEvent(QCloseEvent* event) {
    // The strip's close, the desktop's window menu and close() alike: the
    // clipboard sync, the keyboard and the phone's server end here.
    teardown();
    QWidget::closeEvent(event);
    notifyClosed();
}

void FusionAppWindowController::teardown() {
    if (closed_) return;
    closed_ = true;
    taps_.stopWatchingInput();
    // Bumping the generation makes any pending chrome-hide callback see a stale number and do
    // nothing.
    ++chromeHideGeneration_;
    if (clipboardBridge_) {
        clipboardBridge_->stop();
        clipboardBridge_->deleteLater();
        clipboardBridge_ = nullptr;
    }
    // The removal goes out while the control channel is still open.
    if (uhidKeyboard_) {
        uhidKeyboard_->destroy();
        uhidKeyboard_.reset();
        eventView_->uhidKeyboard.reset();
    }
    // With the sink cleared, input on the view no longer produces control messages.
    eventView_->controlSink = nullptr;
    // Unlike the destructor, this copies fusion_, so fusionMirrorSession() still reaches the
    // session after close.
    detach(finishSession(recorder_, fusion_));
}

MirrorSession* FusionAppWindowController::fusionMirrorSession() const {
    return fusion_ ? &fusion_->mirrorSession() : nullptr;
}

void FusionAppWindowController::render(const PixelBuffer& picture) { taps_.render(picture); }

// MARK: session

QCoro::Task<void> FusionAppWindowController::attach(std::shared_ptr<FusionSession> session) {
    // An attach that arrives after close stops the new session right away, with a fresh idle
    // recorder.
    if (closed_) {
        // Nobody would ever see or stop it.
        co_await finishSession(std::make_shared<ScreenRecorder>(clock_), std::move(session));
        co_return;
    }
    // An earlier, different session is stopped in the background with its own fresh recorder,
    // leaving the window's recorder alone.
    if (fusion_ && fusion_ != session) detach(finishSession(std::make_shared<ScreenRecorder>(clock_), fusion_));
    fusion_ = session;
    // The old bridge, keyboard and sink are all dropped before the new ones are wired, so a null
    // session leaves the window with no control path at all.
    if (clipboardBridge_) {
        clipboardBridge_->stop();
        clipboardBridge_->deleteLater();
        clipboardBridge_ = nullptr;
    }
    if (uhidKeyboard_) uhidKeyboard_->destroy();
    uhidKeyboard_.reset();
    eventView_->uhidKeyboard.reset();
    eventView_->controlSink = nullptr;
    if (!session) co_return;
    MirrorSession& stream = session->mirrorSession();
    // The phone's sound reaches a recording only when the session carries it.
    if (stream.audioEnabled()) taps_.recordSound(stream);
    const std::shared_ptr<ControlSocketWriter> writer = stream.control();
    if (!writer) co_return;
    // The guarded pointer lets the bridge's toast callback run safely after the window is gone.
    QPointer<FusionAppWindowController> self(this);
    // The view's sink holds the writer strongly; the keyboard's sender holds it only weakly and
    // drops its messages once the writer is gone.
    eventView_->controlSink = [writer](const ControlMessage& message) { detach(sendIgnoringFailure(writer, message)); };
    std::weak_ptr<ControlSocketWriter> weakWriter = writer;
    uhidKeyboard_ = std::make_shared<UHIDKeyboardManager>([weakWriter](const ControlMessage& message) {
        if (auto w = weakWriter.lock()) detach(sendIgnoringFailure(w, message));
    });
    eventView_->uhidKeyboard = uhidKeyboard_;
    // The keyboard is created only after it is wired, so its creation message goes out through the
    // writer.
    uhidKeyboard_->create();
    if (const std::shared_ptr<DeviceMessageReader> reader = stream.deviceMessageReader()) {
        // Without a serial: text both ways, never a computer image to the phone.
        auto* bridge = new ClipboardBridge(writer, reader, std::nullopt, clock_, this);
        bridge->onToast = [self](const QString& text) {
            if (self) self->showToast(text);
        };
        bridge->start();
        clipboardBridge_ = bridge;
    }
    // The session's size feeds the status model and the subtitle, for example "Pop-up (DeX) ·
    // 1080×2400", and then shapes the window.
    const MirrorSession::Dimensions size = stream.dimensions();
    statusModel_->setDeviceName(stream.deviceName());
    statusModel_->setDisplayId(session->virtualDisplayId());
    statusModel_->setResolution(sizeText(size.width, size.height));
    subtitle_ = modeLabel(appLabel_, true) + QStringLiteral(" \u00B7 ") + sizeText(size.width, size.height);
    refreshTitle();
    applyDimensions(QSizeF(size.width, size.height));
}

// MARK: geometry

void FusionAppWindowController::applyDimensions(QSizeF size) {
    // Written as !(x > 0), the check also rejects NaN along with zero and negative sizes.
    if (!(size.width() > 0) || !(size.height() > 0)) return;
    const QSizeF previous = currentDeviceSize_;
    currentDeviceSize_ = size;
    eventView_->deviceDimensions = size;
    eventView_->fitPicture();
    statusModel_->setResolution(sizeText(size.width(), size.height()));
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    QRectF frame;
    // The first valid size frames the window on its screen; after that, only a flip between
    // landscape and portrait, such as 1080×2400 to 2400×1080, re-frames it, and any other size
    // change leaves the frame as it is.
    if (!hasSetInitialFrame_) {
        hasSetInitialFrame_ = true;
        frame = AppWindowGeometry::initialFrame(size, screen ? QRectF(screen->availableGeometry()) : QRectF());
    } else if (previous.width() > 0
               && AppWindowGeometry::isLandscape(previous) != AppWindowGeometry::isLandscape(size)) {
        std::optional<QRectF> visible;
        if (screen) visible = QRectF(screen->availableGeometry());
        frame = AppWindowGeometry::rotatedFrame(QRectF(geometry()), size, visible);
    } else {
        return;
    }
    const QRect rect = frame.toRect();
    // Wayland places windows itself: only the size is ours to set there.
    if (isWayland() || isMaximized() || isFullScreen()) resize(rect.size());
    else setGeometry(rect);
}

void FusionAppWindowController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

void FusionAppWindowController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Keys go to the phone without a first click.
    if (!curtain_) eventView_->setFocus(Qt::ActiveWindowFocusReason);
}

// Each overlay tracks the window's rect, the keymap overlay follows the event view, and the toast
// is raised last so it stays on top.
void FusionAppWindowController::placeOverlays() {
    eventView_->setGeometry(rect());
    waiting_->setGeometry(rect());
    if (keymapOverlay_) keymapOverlay_->setGeometry(eventView_->geometry());
    if (curtain_) curtain_->setGeometry(rect());
    strip_->place();
    toast_->place();
    toast_->raise();
}

// MARK: chrome

void FusionAppWindowController::refreshTitle() {
    strip_->setTitle(subtitle_.isEmpty() ? appLabel_ : appLabel_ + QStringLiteral(" \u2014 ") + subtitle_);
}

void FusionAppWindowController::handleMouseMoved(QPointF position) {
    // A move inside revealBand brings the strip back; every move, anywhere, restarts the hide
    // timer.
    if (position.y() < revealBand) strip_->setShown(true, true);
    scheduleHideChrome();
}

void FusionAppWindowController::scheduleHideChrome() {
    // Each call takes a new generation, and the callback hides the strip only if nothing has
    // bumped it since, so only the most recently scheduled hide fires; the QPointer covers a
    // window deleted before the delay ends.
    const quint64 generation = ++chromeHideGeneration_;
    QPointer<FusionAppWindowController> self(this);
    clock_.singleShot(chromeHideDelay, this, [self, generation] {
        if (self && generation == self->chromeHideGeneration_) self->strip_->setShown(false, true);
    });
}

bool FusionAppWindowController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Only input events are examined; everything else passes untouched.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove
        && type != QEvent::Wheel && type != QEvent::KeyPress && type != QEvent::KeyRelease
        && type != QEvent::NativeGesture && type != QEvent::InputMethod)
        return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Only events for widgets in this window count, and none at all after teardown.
    if (widget->window() != this || closed_) return false;
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::InputMethod) {
        if (curtain_) {
            // Under the curtain only the privacy lock's own hotkey gets through.
            if (type == QEvent::KeyPress) {
                auto* key = static_cast<QKeyEvent*>(event);
                const KeyEvent mapped = KeyEventMapper::input(*key);
                const auto action = mapped.type == KeyEvent::keyDown && !key->isAutoRepeat()
                                        ? HotkeyStore::actionMatching(mapped)
                                        : std::nullopt;
                if (action && *action == HotkeyAction::builtin(BuiltinHotkey::privacyLock)) perform(*action);
            }
            // Every other key event under the curtain is swallowed, so nothing reaches the phone.
            return true;
        }
        // Without the curtain, only a key press can be consumed; releases and input-method events
        // always continue to the view.
        return type == QEvent::KeyPress && filterKey(*static_cast<QKeyEvent*>(event));
    }
    if (type == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture) return false;
        pinch(gesture->value());
        // Taken: not offered to the parents as well.
        event->accept();
        return true;
    }
    if (type == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier) || curtain_) return false;
        // 120 units make one notch, so one notch up pinches by +1 × wheelNotchMagnification and
        // half a notch from a fine-grained wheel by half that.
        pinch(wheel->angleDelta().y() / 120.0 * wheelNotchMagnification);
        event->accept();
        return true;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Mapping the global position puts it in window coordinates, the space revealBand, dragBand
    // and the strip's buttons use, whatever child received the event.
    const QPointF position = mapFromGlobal(mouse->globalPosition());
    if (type == QEvent::MouseMove) {
        // However often a move is offered on its way up, it only shows the strip.
        handleMouseMoved(position);
        // While the window is being moved the phone sees none of it.
        return movingWindow_;
    }
    // A press comes here again for every parent it is offered to: only the
    // widget that got it first counts.
    if (widget->childAt(mouse->position().toPoint())) return false;
    // Only the left button can start a move.
    if (mouse->button() != Qt::LeftButton) return false;
    if (type == QEvent::MouseButtonRelease) {
        // The release that ends a move is no touch either.
        const bool ending = movingWindow_;
        movingWindow_ = false;
        if (ending) event->accept();
        return ending;
    }
    // Presses on or just around the strip's buttons are left for the buttons.
    if (strip_->hitsButton(position.toPoint())) return false;
    // A press in the top dragBand, or anywhere with Alt held, starts a system move.
    if (position.y() < dragBand || (mouse->modifiers() & Qt::AltModifier)) {
        // Never reaches the phone.
        movingWindow_ = true;
        if (QWindow* handle = windowHandle()) handle->startSystemMove();
        emit moveStarted();
        event->accept();
        return true;
    }
    return false;
}

bool FusionAppWindowController::filterKey(QKeyEvent& event) {
    const KeyEvent key = KeyEventMapper::input(event);
    // Bound hotkeys fire once per press; a lone modifier is no key down.
    if (key.type == KeyEvent::keyDown && !event.isAutoRepeat()) {
        if (const auto action = HotkeyStore::actionMatching(key)) {
            perform(*action);
            return true;
        }
    }
    const auto shortcut = AppWindowKeys::shortcut(key);
    if (!shortcut) return false;
    switch (*shortcut) {
    case AppWindowKeys::Shortcut::zoomIn: zoomIn(); break;
    case AppWindowKeys::Shortcut::zoomOut: zoomOut(); break;
    // A zoom reset goes back to the default density for this window's zoom key.
    case AppWindowKeys::Shortcut::zoomReset: setDPI(AppWindowZoom::defaultDensity(zoomKey_)); break;
    case AppWindowKeys::Shortcut::screenshot: takeScreenshot(); break;
    case AppWindowKeys::Shortcut::record: toggleRecord(); break;
    case AppWindowKeys::Shortcut::pin: togglePin(); break;
    }
    // Every recognised shortcut is consumed; only unmatched keys reach the phone.
    return true;
}

// MARK: privacy

void FusionAppWindowController::applyCurtain(bool locked) {
    // Unlocking removes the curtain, resumes the sound and gives focus back to the view; locking
    // releases held keys, pauses the sound and covers the window. Both are no-ops when the curtain
    // is already in that state.
    if (!locked) {
        if (!curtain_) return;
        curtain_->deleteLater();
        curtain_ = nullptr;
        if (fusion_) fusion_->mirrorSession().resumeAudio();
        eventView_->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (curtain_) return;
    ProximityPrivacyManager* privacy = environment_.privacy;
    if (uhidKeyboard_) uhidKeyboard_->releaseAll();
    if (fusion_) fusion_->mirrorSession().pauseAudio();
    // The unlock callback captures the manager pointer and checks it for null before use.
    curtain_ = new PrivacyLockOverlayView(appLabel_, privacy ? privacy->lockReason() : QString(),
                                          privacy && privacy->requireTouchID(), [privacy] {
                                              if (privacy) privacy->requestUnlock();
                                          },
                                          this);
    curtain_->setGeometry(rect());
    curtain_->show();
    curtain_->setFocus(Qt::OtherFocusReason);
    // The strip stays usable: the window can still be moved and closed.
    strip_->raise();
    toast_->raise();
}

PrivacyLockOverlayView* FusionAppWindowController::privacyCurtain() const { return curtain_.data(); }

// MARK: actions

std::optional<Device> FusionAppWindowController::onlineDevice() const {
    // The device is found by matching the window's serial among the online phones; there is none
    // without a phone directory or while the phone is offline.
    if (!environment_.phones) return std::nullopt;
    for (const Device& device : environment_.phones->onlinePhones())
        if (device.id == serial_) return device;
    return std::nullopt;
}

void FusionAppWindowController::runPhoneCommand(const QStringList& words) {
    // The words follow the device flag and shell: words {a, b} become "-s <serial> shell a b".
    const QStringList args = QStringList{QStringLiteral("-s"), serial_, QStringLiteral("shell")} + words;
    // The runner and the arguments are copied into the coroutine's parameters, so the detached
    // task never reads from this window.
    detach([](auto run, QStringList args) -> QCoro::Task<void> { co_await run(std::move(args)); }(environment_.runAdb,
                                                                                                   args));
}

void FusionAppWindowController::perform(const HotkeyAction& action) {
    if (action.kind == HotkeyAction::Kind::launchApp) {
        // An app launch needs an adb client; without one the hotkey does nothing.
        if (!environment_.adb) return;
        detach(launchOnPhone(*environment_.adb, InstalledApp{action.package, action.label, std::nullopt, action.component},
                             serial_));
        return;
    }
    const BuiltinHotkey hotkey =
        action.kind == HotkeyAction::Kind::openLauncher ? BuiltinHotkey::popOut : action.hotkey;
    std::optional<qint64> display;
    if (fusion_) display = fusion_->virtualDisplayId();
    // Hotkeys that map to a shell command for the virtual display go to the phone; all the others
    // are handled in the window below.
    if (const auto words = AppWindowKeys::phoneCommand(hotkey, display)) {
        runPhoneCommand(*words);
        return;
    }
    switch (hotkey) {
    case BuiltinHotkey::pin: togglePin(); break;
    case BuiltinHotkey::popOut:
    case BuiltinHotkey::camera: {
        const auto device = onlineDevice();
        if (!device || !environment_.sessions) return;
        // Camera and pop-out open through the phone sessions for the online device, with any
        // failure ignored.
        detach(ignoringFailure(hotkey == BuiltinHotkey::camera ? environment_.sessions->openCamera(*device)
                                                               : environment_.sessions->enterSeamlessMode(*device)));
        break;
    }
    case BuiltinHotkey::privacyLock:
        if (!environment_.privacy) return;
        if (environment_.privacy->isPrivacyLocked()) environment_.privacy->requestUnlock();
        else environment_.privacy->engagePrivacyLock(QStringLiteral("Locked manually"), true);
        break;
    case BuiltinHotkey::quickDialer:
        if (environment_.calls) environment_.calls->showDialer(nullptr);
        break;
    default: break; // stay awake, display switch, More menu and DeX: nothing here
    }
}

// Returns whether the window handled the command; any other command gives false.
bool FusionAppWindowController::perform(WindowCommand command) {
    switch (command) {
    case WindowCommand::toggleGameKeymapper: toggleGameKeymapper(); return true;
    case WindowCommand::takeScreenshot: takeScreenshot(); return true;
    case WindowCommand::toggleRecord: toggleRecord(); return true;
    case WindowCommand::togglePin: togglePin(); return true;
    default: return false;
    }
}

void FusionAppWindowController::setDPI(int dpi) {
    // An unchanged density writes nothing and sends no toast or command.
    if (dpi == dpi_) return;
    dpi_ = dpi;
    // The density is saved per zoom key, so windows sharing that key share their zoom.
    defaults_.setValue(CoordinatorPreferences::appWindowDPI[zoomKey_], qint64(dpi));
    const int percent = AppWindowZoom::percentage(dpi);
    subtitle_ = L10n(QStringLiteral("%1 \u00B7 Zoom: %2% (%3 DPI)"))
                    .arg(modeLabel(appLabel_, false))
                    .arg(percent)
                    .arg(dpi);
    refreshTitle();
    showToast(L10n(QStringLiteral("\U0001F50D UI Zoom: %1% (%2 DPI)")).arg(percent).arg(dpi));
    // Without an attached session the density is only saved and shown, not sent.
    if (fusion_) runPhoneCommand(AppWindowKeys::densityCommand(dpi, fusion_->virtualDisplayId()));
}

void FusionAppWindowController::zoomIn() { setDPI(AppWindowZoom::zoomedIn(dpi_)); }

void FusionAppWindowController::zoomOut() { setDPI(AppWindowZoom::zoomedOut(dpi_)); }

void FusionAppWindowController::pinch(double magnification) {
    // pinch_ gathers magnification across events and yields a density only once a full step is
    // reached.
    if (const auto density = pinch_.add(magnification, dpi_)) setDPI(*density);
}

void FusionAppWindowController::togglePin() {
    isPinned_ = !isPinned_;
    // Visibility is read before the flag change, since the change hides the window.
    const bool visible = QWidget::isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, isPinned_);
    // Changing the flags hides the window.
    if (visible) show();
    showToast(isPinned_ ? L10n(QStringLiteral("\U0001F4CC Pinned on top")) : L10n(QStringLiteral("Unpinned")));
}

void FusionAppWindowController::showToast(const QString& message) { toast_->show(message); }

void FusionAppWindowController::toggleGameKeymapper() {
    if (!environment_.keymaps) return;
    GameKeymapStore& store = *environment_.keymaps;
    if (keymapOverlay_) {
        keymapOverlay_->deleteLater();
        keymapOverlay_ = nullptr;
        // Closing the overlay reports whether the keymapper is active: the store needs both an
        // active session and an enabled profile.
        const bool active = store.isSessionActive() && store.activeProfile().isEnabled;
        showToast(L10n(QStringLiteral("\U0001F3AE Game Keymapper: %1"))
                      .arg(active ? L10n(QStringLiteral("Active")) : L10n(QStringLiteral("Disabled"))));
        return;
    }
    // The overlay covers the event view, and the strip is raised above it so the window can still
    // be moved and closed.
    keymapOverlay_ = new GameKeymapOverlayView(store, this);
    keymapOverlay_->setGeometry(eventView_->geometry());
    keymapOverlay_->show();
    keymapOverlay_->raise();
    strip_->raise();
    showToast(L10n(QStringLiteral("\U0001F3AE Keymapper: Drag targets to position \u00B7 %1 to exit"))
                  .arg(QKeySequence(Qt::CTRL | Qt::Key_G).toString(QKeySequence::NativeText)));
}

GameKeymapOverlayView* FusionAppWindowController::keymapOverlay() const { return keymapOverlay_.data(); }

ClipboardBridge* FusionAppWindowController::clipboardBridge() const { return clipboardBridge_.data(); }

// MARK: captures


void FusionAppWindowController::takeScreenshot() {
    const PixelBuffer frame = renderer_->lastPixelBuffer();
    // Before the first frame there is nothing to save.
    if (frame.isNull()) return;
    const QString path =
        MirrorCaptures::uniqueFile(AppWindowCaptures::pictureRoot(appLabel_), QStringLiteral("Screenshot-"),
                                   MirrorCaptures::timeStamp(dateOf(clock_.now())), QStringLiteral(".png"));
    // Once the file is written, the path is announced and shown in the file manager.
    CaptureFiles::writeScreenshot(this, frame, path, [this](const QString& saved) {
        emit captureSaved(saved);
        FileManagerReveal::reveal(saved);
    });
}

void FusionAppWindowController::toggleRecord() {
    if (recorder_->isRecording()) {
        CaptureFiles::stopRecording(this, *recorder_, [this](std::optional<QString> url) {
            // The recording flag clears even when stopping produced no file.
            isRecording_ = false;
            if (!url) return;
            showToast(L10n(QStringLiteral("Recording saved")));
            emit captureSaved(*url);
            FileManagerReveal::reveal(*url);
        });
        return;
    }
    // No recording can start before the picture's size is known.
    if (!(currentDeviceSize_.width() > 0)) return;
    // A sound track only when the session's sound is fed to the recorder.
    const bool includeAudio = fusion_ && fusion_->mirrorSession().audioEnabled();
    // When the start fails, the window's recording state stays unchanged.
    if (!CaptureFiles::startRecording(this, *recorder_, AppWindowCaptures::movieRoot(appLabel_), dateOf(clock_.now()),
                                      currentDeviceSize_, includeAudio))
        return;
    isRecording_ = true;
    showToast(L10n(QStringLiteral("\u23FA Recording\u2026 %1 to stop"))
                  .arg(QKeySequence(Qt::CTRL | Qt::Key_R).toString(QKeySequence::NativeText)));
}

} // namespace veltrane
