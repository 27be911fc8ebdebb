/*
 * Hosts one mirrored phone in a frameless top-level window, built from the rendered picture, fold
 * bezel, self-drawn window buttons and overlay bar. bindControl runs once the session has a
 * control writer. It wires input, clipboard and the UHID keyboard to that writer, then applies
 * preferences, phone-side changes and screen power. close() tears this down and hands the session
 * and recorder to a detached closing task whose completion closed() awaits. Window frames are
 * restored and saved per device size, and frames set by code are marked so they are not saved.
 * Chrome opacity follows pointer activity seen by the event filter, with generation counters
 * cancelling stale timers.
 */
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"

#include "MirrorEngine/AudioLevelMeter.h"
#include "MirrorView/FrameRenderer.h"
#include "MirrorEngine/MirrorSession.h"
#include "MirrorEngine/ScreenRecorder.h"
#include "MirrorEngine/Screenshotter.h"
#include "ScrcpyClient/ControlMessage.h"
#include "ScrcpyClient/ControlSocketWriter.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Core/Common/linux/FileManagerReveal.h"
#include "Veltrane/Core/Mirror/ClipboardBridge.h"
#include "Veltrane/Gui/Mirror/GalaxyFoldBezelView.h"
#include "Veltrane/Core/Mirror/MirrorCaptures.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Mirror/MirrorWindowGeometry.h"
#include "Veltrane/Gui/Mirror/RecordingBadgeView.h"
#include "Veltrane/Core/Mirror/UHIDKeyboardManager.h"
#include "Veltrane/Gui/Mirror/WindowButton.h"
#include "Veltrane/Gui/Common/AlertPresenter.h"
#include "Veltrane/Gui/Common/CaptureFiles.h"
#include "Veltrane/Gui/Common/WindowTaps.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Shortcuts/KeyEventMapper.h"
#include "Veltrane/Core/Common/PhoneChanges.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFuture>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainterPath>
#include <QPromise>
#include <QPropertyAnimation>
#include <QRegion>
#include <QScreen>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>

namespace veltrane {

namespace {

// How long the chrome stays up after the last pointer or key activity before scheduleHideChrome
// fades it.
constexpr std::chrono::milliseconds chromeHideDelay{2000};
// How long after setFrameQuietly the window's resizes and moves still count as set by code.
constexpr std::chrono::milliseconds quietFrameDelay{300};
constexpr int chromeAnimationMs = 180;
// Width in pixels of the band along each edge where a press starts a system resize instead of a
// move.
constexpr int resizeGrip = 6;
const QString activityReason = QStringLiteral("Active phone mirroring session");

// The writer is taken by shared_ptr, so it outlives the caller while the send is in flight.
QCoro::Task<void> sendIgnoringFailure(std::shared_ptr<ControlSocketWriter> writer, ControlMessage message) {
    try {
        co_await writer->send(std::move(message));
    } catch (...) {
        // Every control message of the window ignores a failed send.
    }
}

// Clock time points become UTC QDateTimes with millisecond precision.
QDateTime dateOf(Clock::TimePoint time) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count(), QTimeZone::utc());
}

// Any platform name beginning with "wayland" counts.
bool isWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// The black screen area: the picture clipped to rounded corners.
class MirrorContentView : public QWidget {
public:
    explicit MirrorContentView(double radius, QWidget* parent = nullptr) : QWidget(parent), radius_(radius) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        // The mask is rebuilt on every resize, so the rounded corners follow the size. Direct
        // children are stretched to fill the view, which keeps the event view covering all of it.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setGeometry(rect());
    }

private:
    double radius_;
};

} // namespace

MirrorWindowController::MirrorWindowController(const QString& deviceName, QWidget* parent)
    : MirrorWindowController(deviceName, Clock::system(), ActivityInhibitor::system(), parent) {}

// An empty device name becomes "Mirror". That name also feeds the capture folders and the fold and
// emulator checks.
MirrorWindowController::MirrorWindowController(const QString& deviceName, Clock& clock, ActivityInhibitor& activities,
                                               QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), clock_(clock), activities_(activities),
      deviceDisplayName_(deviceName.isEmpty() ? QStringLiteral("Mirror") : deviceName),
      recorder_(std::make_shared<ScreenRecorder>(clock)) {
    build();
}

MirrorWindowController::~MirrorWindowController() { taps_.release(); }

void MirrorWindowController::build() {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QString());
    resize(initialWidth, initialHeight);

    // taps_ is pointed at the renderer before the session takes taps_'s sink.
    renderer_ = new FrameRenderer();
    taps_.drawInto(renderer_);
    session_ = new MirrorSession(taps_.sink(), this);
    connect(session_, &MirrorSession::soundOutputUnavailable, this, [this] {
        showToast(L10n(QStringLiteral("No sound output on this computer: the phone's sound is not played here")));
    });

    eventView_ = new MirrorEventView(renderer_, clock_);
    // The event view lives inside the rounded content view, which resizes it to fill itself.
    contentView_ = new MirrorContentView(contentCornerRadius);
    eventView_->setParent(contentView_);
    foldBezel_ = new GalaxyFoldBezelView(contentView_, bezelInset, bezelCornerRadius, this);
    // A device name containing "fold", in any case, turns on the foldable bezel. applyDimensions
    // sets this again with each picture size.
    foldBezel_->setFoldableDevice(deviceDisplayName_.contains(QLatin1String("fold"), Qt::CaseInsensitive));

    // The window buttons, drawn by the window itself.
    buttons_ = new QWidget(this);
    closeButton_ = new WindowButton(WindowButton::Kind::close, buttons_);
    minimizeButton_ = new WindowButton(WindowButton::Kind::minimize, buttons_);
    zoomButton_ = new WindowButton(WindowButton::Kind::zoom, buttons_);
    closeButton_->setToolTip(L10n(QStringLiteral("Close")));
    minimizeButton_->setToolTip(L10n(QStringLiteral("Minimize")));
    zoomButton_->setToolTip(L10n(QStringLiteral("Zoom")));
    // Buttons are laid left to right with buttonSpacing between them. The container's width leaves
    // out the trailing spacing.
    int x = 0;
    for (WindowButton* b : {closeButton_, minimizeButton_, zoomButton_}) {
        b->move(x, 0);
        x += b->width() + buttonSpacing;
    }
    buttons_->resize(x - buttonSpacing, closeButton_->height());
    // Gives the buttons the opacity effect that setOpacity reuses and animates.
    buttons_->setGraphicsEffect(new QGraphicsOpacityEffect(buttons_));
    // The title-bar close only hides the window; the coordinator closes it.
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { QWidget::close(); });
    connect(minimizeButton_, &QAbstractButton::clicked, this, [this] { showMinimized(); });
    connect(zoomButton_, &QAbstractButton::clicked, this, [this] { isMaximized() ? showNormal() : showMaximized(); });

    QPointer<MirrorWindowController> self(this);
    QPointer<GalaxyFoldBezelView> bezel(foldBezel_);
    // Each callback holds QPointers, so a call after the window or bezel is gone does nothing.
    eventView_->onDragHoverChanged = [bezel](bool hovering) {
        if (bezel) bezel->setDropTargetActive(hovering);
    };
    eventView_->onLanguageSwitch = [self] {
        if (self) emit self->languageSwitchRequested(false);
    };
    // A drop with no device serial is refused with a toast instead of being forwarded.
    eventView_->onFileDrop = [self](const QList<QUrl>& urls) {
        if (!self) return;
        if (self->deviceSerial_) emit self->filesDropped(urls);
        else self->showToast(L10n(QStringLiteral("⚠️ Device not connected")));
    };
    eventView_->onDoubleClick = [self] {
        if (self) emit self->doubleClicked();
    };
    eventView_->onTextPasted = [self](const QString& text) {
        if (self && self->clipboardBridge_) self->clipboardBridge_->notePastedText(text);
    };

    // Leaving the application releases every key the UHID keyboard holds down.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && uhidKeyboard_) uhidKeyboard_->releaseAll();
    });

    // Picture sizes reported through taps_ feed applyDimensions.
    taps_.hook(this, recorder_, [this](QSize size) { applyDimensions(QSizeF(size)); });
    taps_.recordSound(*session_);
    // The recording badge's meter: the recorded sound's level, about 15 times
    // a second, on this thread. The badge is the controls' child of the window.
    recorder_->setLevelMeter(std::make_shared<AudioLevelMeter>(this, [this](float level) {
        if (auto* badge = findChild<RecordingBadgeView*>(QString(), Qt::FindDirectChildrenOnly))
            badge->updateAudioLevel(level);
    }));

    // The chrome starts shown; this hides only the buttons when the bar is
    // always visible.
    QMetaObject::invokeMethod(this, [self] { if (self) self->setChrome(false, false); }, Qt::QueuedConnection);

    // The dock position is read through this function each time, so it can be replaced.
    dockPosition = [] { return HUDShortcutManager::dockPosition(); };
    connect(&NotificationCenter::shared(), &NotificationCenter::posted, this,
            [this](const QString& name, QObject*, const QVariantMap&) {
                if (name == HUDShortcutManager::didChangeNotification) handleHUDConfigChange();
            });

    taps_.watchInput(this);

    // On a small screen the initial size is scaled to fit. For example, 400x800 on a 1280x700 area
    // becomes 350x700, centred on that area.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Until the picture's size is known; on a screen too small for it,
        // as large as fits, its shape kept.
        const QRect available = screen->availableGeometry();
        QSize initial(initialWidth, initialHeight);
        if (!available.isEmpty()) initial.scale(initial.boundedTo(available.size()), Qt::KeepAspectRatio);
        resize(initial);
        move(available.x() + (available.width() - initial.width()) / 2,
             available.y() + (available.height() - initial.height()) / 2);
    }
    layoutChrome();
}

void MirrorWindowController::layoutChrome() {
    // The bezel fills the window below bezelTop, and the buttons are centred vertically in the
    // strip above it. The buttons are raised last, after the overlay bar is placed.
    if (foldBezel_) foldBezel_->setGeometry(0, static_cast<int>(bezelTop), width(), height() - static_cast<int>(bezelTop));
    if (buttons_) buttons_->move(buttonsLeft, (static_cast<int>(bezelTop) - buttons_->height()) / 2);
    updateOverlayLayout();
    if (buttons_) buttons_->raise();
}

MirrorSession* MirrorWindowController::session() { return session_.data(); }

ClipboardBridge* MirrorWindowController::clipboardBridge() const { return clipboardBridge_.data(); }

double MirrorWindowController::buttonsOpacity() const { return buttonsOpacity_; }

double MirrorWindowController::barOpacity() const { return barOpacity_; }

// MARK: binding

QCoro::Task<void> MirrorWindowController::bindControl() {
    // gone() is checked after every await, so a window closed or destroyed meanwhile stops binding
    // there.
    QPointer<MirrorWindowController> self(this);
    // Closed while this waited on the phone: the close undid what was bound
    // so far, and nothing more is bound to a window that is gone.
    const auto gone = [&self] { return !self || self->closed_; };
    // Nothing is bound without a session and its control writer, or after close().
    if (!session_ || closed_) co_return;
    const std::shared_ptr<ControlSocketWriter> writer = session_->control();
    if (!writer) co_return;
    const std::shared_ptr<DeviceMessageReader> reader = session_->deviceMessageReader();
    const MirrorSession::Dimensions dimensions = session_->dimensions();
    UserDefaults& defaults = UserDefaults::standard();
    const bool clipboardSync = defaults.value(MirrorPreferences::clipboardSync);
    const bool autoScreenOff = defaults.value(MirrorPreferences::autoScreenOff);
    const bool keepAwake = defaults.value(MirrorPreferences::keepAwake);

    isClipboardSyncing_ = clipboardSync;
    isStayOn_ = keepAwake;
    // Input from the event view goes out through this session's writer. The sink holds the writer,
    // so it stays alive as long as the sink does.
    eventView_->controlSink = [writer, self](const ControlMessage& message) {
        if (self) sendIgnoringFailure(writer, message);
    };
    // The bridge of an earlier session stops first, or it polls on forever.
    if (clipboardBridge_) {
        clipboardBridge_->stop();
        clipboardBridge_->deleteLater();
        clipboardBridge_ = nullptr;
    }
    // Without a device message reader, this session has no clipboard bridge.
    if (reader) {
        auto* bridge = new ClipboardBridge(writer, reader, deviceSerial_, clock_, this);
        bridge->onToast = [self](const QString& text) {
            if (self) self->showToast(text);
        };
        bridge->setEnabled(clipboardSync);
        bridge->start();
        clipboardBridge_ = bridge;
    }
    applyDimensions(QSizeF(dimensions.width, dimensions.height));

    // Keeping the phone awake needs both the preference and a device serial.
    if (keepAwake && deviceSerial_) {
        const QString serial = *deviceSerial_;
        co_await PhoneChanges::holdAwake(serial);
        if (gone()) co_return;
    }
    // One activity token per window: a rebind keeps the existing one, and close() resets it.
    if (!mirrorActivityToken_) mirrorActivityToken_ = activities_.beginActivity(activityReason);
    if (deviceSerial_) {
        const QString serial = *deviceSerial_;
        co_await PhoneChanges::suppressSensorRotation(serial);
        if (gone()) co_return;
    }
    // Read once up front. A restarted session keeps the phone's current screen power and audio
    // output. The flag is cleared only once binding gets past the awaits below.
    const bool restarting = isRestarting_;
    if (!restarting) {
        // Emulators, and phones with auto screen-off disabled, get mode 2 and are recorded as
        // screen on. The others get mode 0, are recorded as screen off, and have the toggle time
        // noted.
        if (isEmulator() || !autoScreenOff) {
            co_await sendIgnoringFailure(writer, ControlMessage::setScreenPowerMode(2));
            if (gone()) co_return;
            isScreenOff_ = false;
            emit screenOffChanged(false);
        } else {
            co_await sendIgnoringFailure(writer, ControlMessage::setScreenPowerMode(0));
            if (gone()) co_return;
            isScreenOff_ = true;
            lastScreenOffToggleTime_ = dateOf(clock_.now());
            emit screenOffChanged(true);
        }
    }
    if (controlSteps.startPhysicalInputWatcher) controlSteps.startPhysicalInputWatcher();
    if (!restarting && controlSteps.applyAudioOutput) {
        const auto& setting = MirrorPreferences::audioOutput;
        const QString mode = setting.text(UserDefaults::standard().value(setting));
        const auto apply = controlSteps.applyAudioOutput;
        co_await apply(mode);
        if (gone()) co_return;
    }
    isRestarting_ = false;
    // The keyboard holds only a weak reference to the writer. Once the writer is released, its
    // messages are dropped.
    std::weak_ptr<ControlSocketWriter> weakWriter = writer;
    uhidKeyboard_ = std::make_shared<UHIDKeyboardManager>([weakWriter](const ControlMessage& message) {
        if (auto w = weakWriter.lock()) sendIgnoringFailure(w, message);
    });
    eventView_->uhidKeyboard = uhidKeyboard_;
    uhidKeyboard_->create();
    // Tells listeners binding finished, and whether it was a restart.
    emit controlBound(restarting);
}

// The serial is tested first. A display name containing "sdk" or "emulator", in any case, also
// counts.
bool MirrorWindowController::isEmulator() const {
    if (deviceSerial_ && (deviceSerial_->startsWith(QLatin1String("emulator-")) || deviceSerial_->contains(QLatin1String("emulator"))))
        return true;
    const QString name = deviceDisplayName_.toLower();
    return name.contains(QLatin1String("sdk")) || name.contains(QLatin1String("emulator"));
}

// MARK: closing

namespace {

// The closing work that waits on the phone; it owns what it needs, so the
// window may go while it runs.
QCoro::Task<void> finishClosing(std::optional<QCoro::Task<void>> forcedOpenReset,
                                std::shared_ptr<ScreenRecorder> recorder, MirrorSession* session,
                                std::optional<QString> serial, std::shared_ptr<QPromise<void>> done) {
    // The undo takes its place in the phone's line as the window closes: a
    // window opened for the phone a moment later makes its changes after
    // this undo, reading the person's values, not this session's.
    std::optional<QCoro::Task<PhoneChanges::Turn>> undoTurn;
    if (serial) undoTurn.emplace(PhoneLedger::shared().turn(*serial));
    // Runs in order: forced-open reset, finishing the recording, screen power mode 2, restoring
    // the phone changes, and only then stopping and deleting the session.
    if (forcedOpenReset) co_await std::move(*forcedOpenReset);
    co_await CaptureFiles::finishRecording(recorder);
    const std::shared_ptr<ControlSocketWriter> writer = session ? session->control() : nullptr;
    if (writer) co_await sendIgnoringFailure(writer, ControlMessage::setScreenPowerMode(2));
    if (undoTurn) {
        const PhoneChanges::Turn turn = co_await std::move(*undoTurn);
        co_await PhoneChanges::restoreAll(turn);
    }
    if (session) {
        co_await session->stop();
        session->deleteLater();
    }
    // Completing the promise is what lets closed() return.
    done->finish();
}

} // namespace

// Runs once: closed_ blocks a second call and also makes a pending bindControl stop.
void MirrorWindowController::close() {
    if (closed_) return;
    closed_ = true;
    // Stops the HUD change notifications from reaching this window.
    NotificationCenter::shared().disconnect(this);
    if (controlSteps.stopPhysicalInputWatcher) controlSteps.stopPhysicalInputWatcher();
    for (const QPointer<QWidget>& panel : std::as_const(panelWindows_))
        if (panel) panel->deleteLater();
    panelWindows_.clear();
    // The reset task is created here but awaited in finishClosing.
    std::optional<QCoro::Task<void>> forcedOpenReset;
    if (controlSteps.resetForcedOpen) forcedOpenReset.emplace(controlSteps.resetForcedOpen());
    if (uhidKeyboard_) uhidKeyboard_->destroy();
    uhidKeyboard_.reset();
    eventView_->uhidKeyboard.reset();
    taps_.stopWatchingInput();
    // Bumping the generation cancels any pending chrome-hide timer.
    ++chromeHideGeneration_;
    if (clipboardBridge_) {
        clipboardBridge_->stop();
        clipboardBridge_->deleteLater();
        clipboardBridge_ = nullptr;
    }
    const bool wasRecording = isRecording_;
    isRecording_ = false;
    if (wasRecording) emit recordingChanged(false);
    // The session leaves the window: the closing work stops it and lets it go.
    MirrorSession* session = session_.data();
    // Unparented so its lifetime belongs to the closing task rather than the window. session_ is
    // cleared so nothing here reaches it again.
    if (session) session->setParent(nullptr);
    session_.clear();
    // closing_ is set before the task starts, so closed() called right after sees a valid future.
    auto done = std::make_shared<QPromise<void>>();
    closing_ = done->future();
    done->start();
    // Not awaited: the task keeps running after this returns and owns the recorder, session,
    // serial and promise.
    finishClosing(std::move(forcedOpenReset), recorder_, session, deviceSerial_, done);
    mirrorActivityToken_.reset();
    // The frame is saved before hide().
    saveWindowFrame();
    hide();
}

QCoro::Task<void> MirrorWindowController::closed() {
    // When close() never ran, the default future is invalid and this returns at once.
    QFuture<void> closing = closing_;
    if (closing.isValid()) co_await closing;
}

QCoro::Task<void> MirrorWindowController::endForQuit() {
    close();
    co_await closed();
}

void MirrorWindowController::togglePin() {
    // Only the stay-on-top bit of the current flags changes.
    isPinned_ = !isPinned_;
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, isPinned_);
    if (QWindow* handle = windowHandle(); handle && isVisible()) {
        // A shown window is told in place. setWindowFlag() would hide it and
        // the show after it map it again before the desktop saw it unmapped
        // (Qt: "setNetWmStateOnUnmappedWindow() called on mapped window").
        overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
    emit pinnedChanged(isPinned_);
}

void MirrorWindowController::showWindow() {
    show();
    raise();
    activateWindow();
}

void MirrorWindowController::makeKeyAndOrderFront() { showWindow(); }

void MirrorWindowController::orderFront() {
    // Shows and raises without taking focus, then puts the attribute back as it was.
    const bool wasSet = testAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    raise();
    setAttribute(Qt::WA_ShowWithoutActivating, wasSet);
}

bool MirrorWindowController::perform(WindowCommand command) {
    // False when no perform step is set.
    return controlSteps.perform && controlSteps.perform(command);
}

QCoro::Task<void> MirrorWindowController::wakeAndUnlockAsync(bool force) {
    // The wake-and-unlock flow belongs to the window's controls.
    emit wakeRequested(force);
    co_return;
}

void MirrorWindowController::presentPanel(const QString& id, const QString& title, QSize size, QWidget* content) {
    // This overload owns content: it is deleted when a visible panel exists, otherwise handed to
    // the builder form.
    const QPointer<QWidget> held = panelWindows_.value(id);
    if (held && held->isVisible()) {
        // The panel already shows its content; the new one is not needed.
        delete content;
        held->raise();
        held->activateWindow();
        return;
    }
    // Wraps the widget in a builder that ignores the close function.
    presentPanel(id, title, size, [content](const std::function<void()>&) { return content; });
}

void MirrorWindowController::presentPanel(const QString& id, const QString& title, QSize size,
                                          const PanelContent& content) {
    const QPointer<QWidget> held = panelWindows_.value(id);
    if (held && held->isVisible()) {
        held->raise();
        held->activateWindow();
        return;
    }
    // A panel closed with its title-bar button is replaced.
    if (held) held->deleteLater();
    auto* panel = new QWidget(this, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                        | Qt::WindowCloseButtonHint);
    panel->setObjectName(id);
    panel->setWindowTitle(title);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    const QPointer<QWidget> weakPanel(panel);
    const QPointer<MirrorWindowController> self(this);
    // Removes the map entry only if it still points to this panel, so a replacement panel under
    // the same id stays registered.
    const std::function<void()> close = [weakPanel, self, id] {
        if (weakPanel) weakPanel->close();
        if (self && self->panelWindows_.value(id) == weakPanel) self->panelWindows_.remove(id);
    };
    // A null builder or a null result leaves an empty panel. The fixed size below is the larger of
    // each dimension: 400x300 asked with a 450x280 size hint gives 450x300.
    if (QWidget* built = content ? content(close) : nullptr) layout->addWidget(built);
    // The size asked for is the least: where the chosen language's words
    // need more, the panel grows rather than cut them.
    panel->setFixedSize(size.expandedTo(panel->minimumSizeHint()));
    // Centred on the screen the mirror window is on.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        panel->move(area.center().x() - panel->frameGeometry().width() / 2,
                    area.center().y() - panel->frameGeometry().height() / 2);
    }
    panelWindows_.insert(id, panel);
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void MirrorWindowController::updateOverlayLayout() {
    if (!overlayBar || overlayBar->parentWidget() != this) return;
    const int W = width();
    const int H = height();
    const HUDDockPosition dock = dockPosition ? dockPosition() : HUDDockPosition::top;
    // The leading clearance is at least 68 pixels: with buttonsLeft 12 and buttons 60 wide it is
    // max(68, 78) = 78. A top-docked bar is fitted to the width after leading and an 8-pixel right
    // margin. A side bar gets the height less 12 and its top offset.
    const int leading = buttons_ ? std::max(68, buttonsLeft + buttons_->width() + 6) : 68;
    // A narrow window keeps on the bar what fits; the rest is in its overflow menu.
    if (auto* quickBar = qobject_cast<MirrorOverlayBar*>(overlayBar.data()))
        quickBar->fitLength(dock == HUDDockPosition::top ? W - 8 - leading
                                                          : H - 12 - (dock == HUDDockPosition::left ? 36 : 16));
    const QSize bar = overlayBar->sizeHint().isValid() ? overlayBar->sizeHint() : overlayBar->size();
    QRect frame(QPoint(), bar);
    switch (dock) {
    case HUDDockPosition::top: {
        // Centred, but clear of the window buttons on the left.
        const int x = std::min(std::max((W - bar.width()) / 2, leading), W - 8 - bar.width());
        // When the bar is wider than the room, x is held at leading and the width is cut. For
        // example, W 300 and a 300-wide bar give x 78 and width 214.
        frame.moveTopLeft(QPoint(std::max(x, leading), 5));
        frame.setWidth(std::min(bar.width(), W - 8 - leading));
        break;
    }
    case HUDDockPosition::left:
    case HUDDockPosition::right: {
        const bool left = dock == HUDDockPosition::left;
        // The left dock leaves 36 pixels at the top and the right dock 16. The height is clipped
        // to what remains above a 12-pixel bottom margin, and the bar is centred in that band.
        const int top = left ? 36 : 16;
        const int height = std::min(bar.height(), H - 12 - top);
        const int y = std::min(std::max((H - height) / 2, top), H - 12 - height);
        frame = QRect(left ? 8 : W - 8 - bar.width(), y, bar.width(), height);
        break;
    }
    }
    overlayBar->setGeometry(frame);
    overlayBar->raise();
    // The window buttons stay above the bar: never covered, always clickable.
    if (buttons_) buttons_->raise();
}

void MirrorWindowController::handleHUDConfigChange() {
    QPointer<MirrorWindowController> self(this);
    // Queued, so the layout and opacity change run after the notification handler returns, and
    // only if the window still exists.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->updateOverlayLayout();
            if (HUDShortcutManager::alwaysVisible()) {
                self->barOpacity_ = 1.0;
                self->setOpacity(self->overlayBar, 1.0, false);
            }
        },
        Qt::QueuedConnection);
}

// MARK: geometry

void MirrorWindowController::applyDimensions(QSizeF size) {
    // Unusable sizes are ignored and leave the previous state in place.
    if (!MirrorWindowGeometry::isUsableSize(size)) return;
    const bool unchanged = size == currentDeviceSize_;
    currentDeviceSize_ = size;
    eventView_->deviceDimensions = size;
    eventView_->fitPicture();
    if (foldBezel_) {
        foldBezel_->setFoldableDevice(deviceDisplayName_.contains(QLatin1String("fold"), Qt::CaseInsensitive));
        foldBezel_->setDisplayMode(MirrorWindowGeometry::displayMode(size));
    }
    // On the first usable size a remembered frame wins. Otherwise the screen under the cursor is
    // used, then the window's screen, then the primary screen.
    if (!hasSetInitialFrame_) {
        hasSetInitialFrame_ = true;
        if (restoreWindowFrame(size)) return;
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen) screen = this->screen();
        if (!screen) screen = QGuiApplication::primaryScreen();
        const QRectF visible = screen ? QRectF(screen->availableGeometry()) : QRectF();
        // With no usable screen the window stays where build() put it. The first-frame flag is
        // already set, so later sizes take the resize path.
        if (!(visible.width() > 0)) return;
        // A second phone's window opens beside the first, not over it.
        setFrameQuietly(MirrorWindowGeometry::clearOfOthers(MirrorWindowGeometry::fittedFrame(size, visible, QMarginsF()),
                                                            otherMirrorFrames(), visible));
        return;
    }
    // The same size arriving again leaves the current frame alone.
    if (unchanged) return;
    if (restoreWindowFrame(size)) return;
    QScreen* screen = this->screen();
    if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
    std::optional<QRectF> visible;
    if (screen && screen->availableGeometry().width() > 0) visible = QRectF(screen->availableGeometry());
    // The current geometry is resized to the new picture. With no known screen, the frame is
    // resized without a visible area to keep it inside.
    setFrameQuietly(MirrorWindowGeometry::resizedFrame(QRectF(geometry()), size, visible, QMarginsF()));
}

bool MirrorWindowController::restoreWindowFrame(QSizeF deviceSize) {
    // The frame saved under this device size is offered, with every screen's available area, to
    // restoredFrame, which decides whether it is usable.
    const QVariant entry = UserDefaults::standard().object(MirrorWindowGeometry::frameKey(deviceSize));
    QList<QRectF> areas;
    for (QScreen* screen : QGuiApplication::screens()) areas << QRectF(screen->availableGeometry());
    const auto frame = MirrorWindowGeometry::restoredFrame(entry, deviceSize, areas, QMarginsF());
    if (!frame) return false;
    // Two phones of one shape share the remembered frame: the second window
    // goes beside the first, as a new one does.
    const auto area = std::find_if(areas.cbegin(), areas.cend(), [&](const QRectF& a) { return a.intersects(*frame); });
    // A restored frame that touches no screen is used as is.
    setFrameQuietly(area == areas.cend() ? *frame : MirrorWindowGeometry::clearOfOthers(*frame, otherMirrorFrames(), *area));
    return true;
}

QList<QRectF> MirrorWindowController::otherMirrorFrames() const {
    // Only visible mirror windows other than this one count, by their frame geometry.
    QList<QRectF> others;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* other = qobject_cast<MirrorWindowController*>(widget); other && other != this && other->isVisible())
            others << QRectF(other->frameGeometry());
    return others;
}

void MirrorWindowController::saveWindowFrame() {
    // Frames set by code are not saved, nor those from windows with no known picture size or a
    // height of 100 pixels or less. Only user-chosen frames are remembered per device size.
    if (isProgrammaticFrame_) return;
    if (!(currentDeviceSize_.width() > 0) || height() <= 100) return;
    UserDefaults::standard().set(MirrorWindowGeometry::frameKey(currentDeviceSize_),
                                 MirrorWindowGeometry::frameEntry(QRectF(geometry())));
}

void MirrorWindowController::setFrameQuietly(const QRectF& frame) {
    isProgrammaticFrame_ = true;
    // Each call bumps the generation, so only the latest call's timer clears the flag. Two calls
    // 100 ms apart keep it set until 300 ms after the second.
    const quint64 generation = ++programmaticGeneration_;
    const QRect rect = frame.toRect();
    // Wayland places windows itself: only the size is ours to set there.
    if (isWayland()) resize(rect.size());
    else setGeometry(rect);
    QPointer<MirrorWindowController> self(this);
    clock_.singleShot(quietFrameDelay, this, [self, generation] {
        if (self && generation == self->programmaticGeneration_) self->isProgrammaticFrame_ = false;
    });
}

void MirrorWindowController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChrome();
    // A user resize keeps the picture's aspect.
    if (!isProgrammaticFrame_ && !fittingAspect_ && currentDeviceSize_.width() > 0 && !isMaximized()) {
        // The target height follows the picture's aspect including the window margins. With a
        // ratio of 2 and width 400 it wants 800; heights of 799 to 801 are left alone.
        const double ratio = (currentDeviceSize_.height() + MirrorWindowGeometry::heightMargin)
                             / (currentDeviceSize_.width() + MirrorWindowGeometry::widthMargin);
        const int wanted = qRound(width() * ratio);
        if (std::abs(wanted - height()) > 1) {
            // The flag stops the resize below from being refitted by the resizeEvent it causes.
            fittingAspect_ = true;
            resize(width(), wanted);
            fittingAspect_ = false;
        }
    }
    saveWindowFrame();
}

void MirrorWindowController::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    saveWindowFrame();
}

void MirrorWindowController::closeEvent(QCloseEvent* event) {
    // The title bar's close hides the window and tells the owner, which
    // decides what becomes of the session.
    saveWindowFrame();
    QWidget::closeEvent(event);
    // Only a close not preceded by close() tells the owner. The call is queued to run after this
    // event and only if the window still exists.
    if (!closed_ && onClosedByUser) {
        const auto tell = onClosedByUser;
        QPointer<MirrorWindowController> self(this);
        QMetaObject::invokeMethod(
            this, [self, tell] { if (self) tell(); }, Qt::QueuedConnection);
    }
}

void MirrorWindowController::hideEvent(QHideEvent* event) {
    saveWindowFrame();
    QWidget::hideEvent(event);
}

void MirrorWindowController::changeEvent(QEvent* event) {
    // Losing activation releases every key the UHID keyboard holds down.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && uhidKeyboard_) uhidKeyboard_->releaseAll();
    QWidget::changeEvent(event);
}

void MirrorWindowController::mousePressEvent(QMouseEvent* event) {
    // The window moves by its background and resizes from its edges.
    QWindow* window = windowHandle();
    // Presses that are not left-button, or that come before a native window exists, go to the base
    // class.
    if (!window || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPoint p = event->position().toPoint();
    Qt::Edges edges;
    // Edges combine, so a press at (3, height - 2) gives left and bottom edges: a corner resize.
    if (p.x() < resizeGrip) edges |= Qt::LeftEdge;
    if (p.x() >= width() - resizeGrip) edges |= Qt::RightEdge;
    if (p.y() >= height() - resizeGrip) edges |= Qt::BottomEdge;
    if (p.y() < resizeGrip) edges |= Qt::TopEdge;
    if (edges) window->startSystemResize(edges);
    else window->startSystemMove();
    event->accept();
}

// MARK: chrome

void MirrorWindowController::setOpacity(QWidget* widget, double opacity, bool animated) {
    if (!widget) return;
    // Reuses the widget's opacity effect or installs one. An animated change runs from the current
    // opacity to the target over 180 ms; the animation is owned by the effect and deleted when it
    // stops.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    if (!animated) {
        effect->setOpacity(opacity);
        return;
    }
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(chromeAnimationMs);
    animation->setEndValue(opacity);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MirrorWindowController::setChrome(bool revealed, bool animated) {
    // Every call cancels a pending hide timer. Unless the bar is always visible, a state already
    // in place returns early.
    ++chromeHideGeneration_;
    const bool alwaysVisible = HUDShortcutManager::alwaysVisible();
    if (revealed == chromeRevealed_ && !alwaysVisible) return;
    chromeRevealed_ = revealed;
    const double buttons = revealed ? 1.0 : 0.0;
    // Hiding with the bar always visible fades only the buttons: buttons 0, bar 1.
    const double bar = revealed ? 1.0 : (alwaysVisible ? 1.0 : 0.0);
    buttonsOpacity_ = buttons;
    barOpacity_ = bar;
    setOpacity(buttons_, buttons, animated);
    setOpacity(overlayBar, bar, animated);
}

void MirrorWindowController::handleMouseMoved(QPointF position) {
    const HUDDockPosition dock = dockPosition ? dockPosition() : HUDDockPosition::top;
    // The reveal zone is the band along the top, plus the side band on the docked side for left or
    // right docks.
    const bool inZone = position.y() < revealBandTop || (dock == HUDDockPosition::left && position.x() < revealBandSide)
                        || (dock == HUDDockPosition::right && position.x() > width() - revealBandSide);
    const bool alwaysVisible = HUDShortcutManager::alwaysVisible();
    if (inZone || alwaysVisible) setChrome(true, true);
    // Every move restarts the hide timer, even outside the zone.
    scheduleHideChrome();
}

void MirrorWindowController::scheduleHideChrome() {
    // No hide is scheduled while the More popover is visible.
    if (morePopover && morePopover->isVisible()) return;
    const quint64 generation = ++chromeHideGeneration_;
    QPointer<MirrorWindowController> self(this);
    clock_.singleShot(chromeHideDelay, this, [self, generation] {
        if (self && generation == self->chromeHideGeneration_) self->setChrome(false, true);
    });
}

bool MirrorWindowController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Only presses, moves, wheel turns and key presses from widgets of this window are looked at.
    // The filter consumes nothing but matched hotkeys.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::Wheel && type != QEvent::KeyPress)
        return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != this) return false;
    if (type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A non-repeating key press bound to a hotkey is consumed and reported through a queued
        // signal. Any other key passes on and counts as activity at the cursor's current position.
        if (!key->isAutoRepeat()) {
            if (const auto action = HotkeyStore::actionMatching(KeyEventMapper::input(*key).asKeyDown())) {
                QPointer<MirrorWindowController> self(this);
                const HotkeyAction bound = *action;
                QMetaObject::invokeMethod(
                    this, [self, bound] { if (self) emit self->hotkeyPressed(bound); }, Qt::QueuedConnection);
                return true;
            }
        }
        handleMouseMoved(mapFromGlobal(QCursor::pos()));
        return false;
    }
    // An event a widget leaves to its parent comes here again for each
    // parent it is offered to: only the widget that got it first counts
    // (the one with no child under the pointer).
    QPointF local;
    QPointF global;
    if (type == QEvent::Wheel) {
        local = static_cast<QWheelEvent*>(event)->position();
        global = static_cast<QWheelEvent*>(event)->globalPosition();
    } else {
        local = static_cast<QMouseEvent*>(event)->position();
        global = static_cast<QMouseEvent*>(event)->globalPosition();
    }
    if (widget->childAt(local.toPoint())) return false;
    handleMouseMoved(mapFromGlobal(global));
    return false;
}

// MARK: captures

void MirrorWindowController::showToast(const QString& text) { emit toastRequested(text); }

void MirrorWindowController::setClipboardSyncing(bool on) {
    // The flag is kept even without a bridge, and bindControl sets it again from the preference.
    isClipboardSyncing_ = on;
    if (clipboardBridge_) clipboardBridge_->setEnabled(on);
}

void MirrorWindowController::setScreenOff(bool isOff) {
    // Every change records the toggle time, even when the state is unchanged.
    isScreenOff_ = isOff;
    lastScreenOffToggleTime_ = dateOf(clock_.now());
    emit screenOffChanged(isOff);
}


void MirrorWindowController::takeScreenshot() {
    // Nothing happens before a frame has been rendered. The file gets a unique timestamped name in
    // the device's picture folder and is revealed once written.
    const PixelBuffer frame = renderer_->lastPixelBuffer();
    if (frame.isNull()) return;
    const QString folder = MirrorCaptures::pictureRoot(deviceDisplayName_);
    const QDateTime now = dateOf(clock_.now());
    const QString path = MirrorCaptures::uniqueFile(folder, QStringLiteral("Screenshot-"), MirrorCaptures::timeStamp(now),
                                                    QStringLiteral(".png"));
    CaptureFiles::writeScreenshot(this, frame, path, [this](const QString& saved) {
        emit captureSaved(saved);
        FileManagerReveal::reveal(saved);
    });
}

void MirrorWindowController::toggleRecord() {
    // Starting needs a known picture size and a successful start. Stopping clears the state and
    // reveals the saved file, if there is one.
    if (!recorder_->isRecording()) {
        if (!(currentDeviceSize_.width() > 0)) return;
        // Sound only when it plays here and the session carries it.
        const bool playsHere = UserDefaults::standard().value(MirrorPreferences::audioOutput) == AudioOutput::computer;
        const bool includeAudio = playsHere && session_ && session_->audioEnabled();
        if (!CaptureFiles::startRecording(this, *recorder_, MirrorCaptures::movieRoot(deviceDisplayName_),
                                          dateOf(clock_.now()), currentDeviceSize_, includeAudio))
            return;
        isRecording_ = true;
        emit recordingChanged(true);
        return;
    }
    CaptureFiles::stopRecording(this, *recorder_, [this](std::optional<QString> url) {
        isRecording_ = false;
        emit recordingChanged(false);
        if (url) {
            emit captureSaved(*url);
            FileManagerReveal::reveal(*url);
        }
    });
}

// The event view holds the current device size.
QSizeF MirrorWindowController::deviceDimensions() const { return eventView_->deviceDimensions; }

std::function<void(const ControlMessage&)> MirrorWindowController::controlSink() const {
    return eventView_->controlSink;
}

} // namespace veltrane
