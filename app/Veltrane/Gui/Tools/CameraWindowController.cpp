/*
 * Shows the live picture of one phone camera in its own top-level window, with a floating control
 * bar and a notice line drawn over it. restartCamera builds a MirrorSession that feeds taps_,
 * which draws into the FrameRenderer; install registers a maker that creates these windows through
 * the WindowRegistry. restartsAsked_, restartsDone_ and restarting_ fold overlapping restarts into
 * one running loop, and closed_ tells that loop and the close path which of them stops a session.
 * Snapshots are encoded on a worker thread and reported back only if the window still exists.
 * Resizing keeps the picture's ratio, and pressing or double-clicking the picture moves or
 * maximises the window.
 */
#include "Veltrane/Gui/Tools/CameraWindowController.h"
#include "Veltrane/Gui/Privacy/PrivacyCover.h"

#include "MirrorEngine/MirrorSession.h"
#include "MirrorView/FrameRenderer.h"
#include "SharedModels/CancellationError.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/SarnoltError.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Common/linux/FileManagerReveal.h"
#include "Veltrane/Core/Coordinator/ToolWindows.h"
#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Core/Tools/CameraAspect.h"
#include "Veltrane/Core/Tools/CameraSnapshot.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"
#include "Veltrane/Gui/Tools/ToolWindowHandle.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <QCoroFuture>
#include <QtConcurrent>

#include <cstdio>

namespace veltrane {

namespace {

// Button tints: white when idle, green when the front lens or the mirrored preview is on, yellow
// for the shutter and for a pinned window.
const QColor white(Qt::white);
const QColor green(0x34, 0xC7, 0x59);
const QColor yellow(0xFF, 0xCC, 0x00);

// The registry's handle on a camera window: it also restarts the camera
// for the coordinator.
class CameraWindowHandle final : public ToolWindowHandle<CameraWindow, CameraWindowController> {
public:
    using ToolWindowHandle::ToolWindowHandle;
    // When controller() returns no window, the coroutine ends at once and restarts nothing.
    QCoro::Task<void> restartCamera() override {
        if (CameraWindowController* camera = controller()) co_await camera->restartCamera();
    }
};

// NativeText spells the combination the way the platform does, for the tooltips.
QString shortcutText(const QKeySequence& keys) { return keys.toString(QKeySequence::NativeText); }

} // namespace

// Only the starting text is cleared, so a first picture that arrives late leaves a failure or any
// other newer notice in place.
void CameraWindowController::pictureArrived() {
    if (notice() == L10n(QStringLiteral("Starting the camera…"))) showNotice({}, false);
}

// Snapshots go to CameraSnapshot::folder() and are named by the current time unless
// setSnapshotFolder or setLocalTime replace them.
CameraWindowController::CameraWindowController(QString serial, ADBClient adb,
                                               ScrcpyServerLauncher::Resources resources, QWidget* parent)
    : QWidget(parent, Qt::Window), serial_(std::move(serial)), adb_(std::move(adb)),
      scrcpyResources_(std::move(resources)),
      snapshotFolder_(CameraSnapshot::folder()), now_([] { return QDateTime::currentDateTime(); }) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(L10n(QStringLiteral("Studio Camera")));
    setupViews();
    // aspect_ is still 16:9 here; restartCamera raises the minimum again once a session reports
    // its real ratio.
    setMinimumSize(CameraAspect::minimumFor(aspect_));
    // Smaller on a small screen, its shape kept.
    QSize wanted(960, 540);
    // For example, with 800×600 free, 960×540 bounded to the room is 800×540, and scaling 960×540
    // into that with its shape kept gives 800×450.
    if (const QSize room = WindowPlacement::roomOnScreenOf(*this, nullptr); room.isValid())
        wanted.scale(wanted.boundedTo(room), Qt::KeepAspectRatio);
    WindowPlacement::fitOnScreenOf(*this, wanted, nullptr);
    // Seeds the previous size that resizeEvent compares against to lock the ratio.
    lastSize_ = size();
    // These are the same combinations the snapshot and pin tooltips show.
    auto* snapshot = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(snapshot, &QShortcut::activated, this, &CameraWindowController::takeSnapshot);
    auto* pin = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    connect(pin, &QShortcut::activated, this, &CameraWindowController::togglePin);
}

CameraWindowController::~CameraWindowController() {
    // Runs in the destructor body, before members are destroyed and before QWidget deletes the
    // child renderer.
    taps_.release();
    // Not closed through close(): the session still ends.
    if (auto session = std::exchange(session_, nullptr))
        detach([](std::shared_ptr<MirrorSession> session) -> QCoro::Task<void> { co_await session->stop(); }(session));
}

void CameraWindowController::install(WindowRegistry& registry, ProximityPrivacyManager* privacy) {
    registry.setMaker(WindowKind::camera, [privacy](const WindowRequest& request) -> std::shared_ptr<WindowHandle> {
        // Without adb and the server resources no session could start, so the maker throws instead
        // of making a window.
        if (!request.adb || !request.resources)
            throw SarnoltError::unimplemented(QStringLiteral("a camera window needs adb and the mirror server"));
        // The window has no parent, so it is top-level; WA_DeleteOnClose deletes it when it
        // closes.
        auto* window = new CameraWindowController(request.phone, *request.adb, *request.resources);
        // A camera shows the phone's surroundings: it goes under the curtain
        // with the mirror windows, from its first moment if the lock is on.
        if (privacy) new PrivacyCover(*window, *privacy, request.title.isEmpty() ? request.phone : request.title);
        return std::make_shared<CameraWindowHandle>(window);
    });
}

// Only the lens differs between sessions; every other argument is fixed, so the same facing always
// gives the same options.
ScrcpyOptions CameraWindowController::options(const QString& facing) {
    return ScrcpyOptions(12'000'000, 60, QStringLiteral("h264"), QStringLiteral("raw"), false, false, 0, 0,
                         std::nullopt, true, true, false, QStringLiteral("camera"), facing, std::nullopt,
                         std::nullopt);
}

// ---- Views ----

void CameraWindowController::setupViews() {
    // A black window background shows wherever the renderer draws no picture.
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    renderer_ = new FrameRenderer(this);
    layout->addWidget(renderer_);
    taps_.drawInto(renderer_);
    // The renderer goes only with the window, whose destructor lets go of it first.
    watchClicks(renderer_);

    // The bar is a child outside the layout, so it floats over the renderer, and placeOverlays
    // positions it by hand.
    controlsOverlay_ = new QFrame(this);
    controlsOverlay_->setObjectName(QStringLiteral("controlsOverlay"));
    controlsOverlay_->setStyleSheet(QStringLiteral(
        "#controlsOverlay { background: rgba(28, 28, 30, 0.82); border: 1px solid rgba(89, 89, 89, 0.6);"
        " border-radius: 20px; } QToolButton { border: none; background: transparent; }"));
    controlsOverlay_->setFixedHeight(40);
    auto* row = new QHBoxLayout(controlsOverlay_);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(14);
    row->setAlignment(Qt::AlignVCenter);
    facingButton_ = makeIconButton(QStringLiteral("camera.rotate"), L10n(QStringLiteral("Switch Front/Back Lens")),
                                   &CameraWindowController::toggleFacing);
    snapshotButton_ = makeIconButton(QStringLiteral("camera.shutter.button.fill"),
                                     L10n(QStringLiteral("Take Snapshot (%1)")).arg(shortcutText(Qt::CTRL | Qt::Key_S)),
                                     &CameraWindowController::takeSnapshot);
    // Recolours the shutter after makeIconButton has drawn it white.
    tint(snapshotButton_, QStringLiteral("camera.shutter.button.fill"), yellow);
    flipButton_ = makeIconButton(QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"),
                                 L10n(QStringLiteral("Mirror Preview")), &CameraWindowController::toggleFlip);
    pinButton_ = makeIconButton(QStringLiteral("pin"),
                                L10n(QStringLiteral("Keep on Top (%1)")).arg(shortcutText(Qt::CTRL | Qt::Key_P)),
                                &CameraWindowController::togglePin);
    for (QToolButton* button : {facingButton_, snapshotButton_, flipButton_, pinButton_}) row->addWidget(button);
    controlsOverlay_->adjustSize();

    // Also outside the layout; it stays hidden until showNotice gets text.
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("cameraNotice"));
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setWordWrap(true);
    notice_->setStyleSheet(QStringLiteral(
        "#cameraNotice { color: white; background: rgba(28, 28, 30, 0.82); border-radius: 10px; padding: 8px 14px; }"));
    notice_->hide();
    // Gives both overlays a position before the first resize event.
    placeOverlays();
}

QToolButton* CameraWindowController::makeIconButton(const QString& symbol, const QString& tooltip,
                                                    void (CameraWindowController::*action)()) {
    auto* button = new QToolButton(controlsOverlay_);
    button->setFixedSize(26, 26);
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    // The buttons never take keyboard focus from the window.
    button->setFocusPolicy(Qt::NoFocus);
    tint(button, symbol, white);
    connect(button, &QToolButton::clicked, this, action);
    return button;
}

// Draws the symbol at the screen's pixel ratio and stores the colour's name in the "tint"
// property, so the current colour can be read back from the button.
void CameraWindowController::tint(QToolButton* button, const QString& symbol, const QColor& colour) {
    button->setIcon(QIcon(SymbolIcon::tinted(symbol, 22, colour, devicePixelRatioF())));
    button->setProperty("tint", colour.name());
}

void CameraWindowController::placeOverlays() {
    controlsOverlay_->adjustSize();
    const QSize bar = controlsOverlay_->sizeHint();
    // For a 960×540 window and a 200-wide bar, the bar sits at x = 380, y = 540 − 60 = 480, 40
    // high.
    controlsOverlay_->setGeometry((width() - bar.width()) / 2, height() - 20 - 40, bar.width(), 40);
    controlsOverlay_->raise();
    const int noticeWidth = std::min(width() - 40, 460);
    // A 960-wide window gives min(920, 460) = 460; a 120-wide one gives 80, raised to the 100
    // floor.
    notice_->setFixedWidth(std::max(noticeWidth, 100));
    // As many lines as the words need at that width (a long failure in a
    // small window wraps more than the label's own guess).
    notice_->resize(notice_->width(), notice_->heightForWidth(notice_->width()));
    notice_->move((width() - notice_->width()) / 2, 24);
    notice_->raise();
}

void CameraWindowController::showNotice(const QString& text, bool transient) {
    // Each call takes a new generation, so an older timer that fires after a newer notice sees a
    // different number and leaves it alone.
    const quint64 generation = ++noticeGeneration_;
    notice_->setText(text);
    // Empty text hides the label.
    notice_->setVisible(!text.isEmpty());
    placeOverlays();
    // A transient notice hides itself after 3 s unless another notice has been shown since.
    if (transient && !text.isEmpty())
        QTimer::singleShot(3000, this, [this, generation] {
            if (generation == noticeGeneration_) showNotice({}, false);
        });
}

// A hidden label reports empty even though it keeps its last text.
QString CameraWindowController::notice() const { return notice_->isVisible() ? notice_->text() : QString(); }

// ---- The session ----

QCoro::Task<void> CameraWindowController::restartCamera() {
    // The window can be deleted while this coroutine waits, so after any co_await it is reached
    // only through self.
    QPointer<CameraWindowController> self(this);
    // Counted before the restarting_ check, so a call made during a running restart raises
    // restartsAsked_ and the running loop goes round once more.
    ++restartsAsked_;
    // One restart at a time: a later request is served by the running one's next round.
    if (restarting_) co_return;
    restarting_ = true;
    bool started = false;
    // For example, asked 1 becomes done 1; if a lens toggle asks a second time during start, asked
    // is 2 and the loop runs again with the new lens.
    while (self && !self->closed_ && self->restartsDone_ < self->restartsAsked_) {
        self->restartsDone_ = self->restartsAsked_;
        // The old session is stopped before a new one is made, so a window never runs two.
        if (auto old = std::exchange(self->session_, nullptr)) co_await old->stop();
        if (!self || self->closed_) break;
        self->showNotice(L10n(QStringLiteral("Starting the camera…")), false);
        // The session's first picture takes the starting notice away.
        self->taps_.awaitPicture([window = self.data()] { window->pictureArrived(); });
        auto session = std::make_shared<MirrorSession>(self->taps_.sink());
        self->session_ = session;
        auto launcher = std::make_shared<ScrcpyServerLauncher>(self->adb_, self->serial_, self->scrcpyResources_);
        // The lens is read here, so a toggle made before this point is already used.
        const ScrcpyOptions sessionOptions = options(self->currentFacing_);
        QString failure;
        try {
            co_await session->start(launcher, sessionOptions);
        } catch (const CancellationError&) {
            failure = QStringLiteral("cancelled");
        } catch (...) {
            failure = errorDescription(std::current_exception());
            std::printf("Failed to start camera session: %s\n", qPrintable(failure));
        }
        if (!self || self->closed_) {
            // Closed while it started: the close stopped what it found; this one too.
            co_await session->stop();
            co_return;
        }
        // started reflects only the last round.
        started = failure.isEmpty();
        if (!started) {
            // The failed session stays, so the next restart stops it first.
            if (self->restartsDone_ == self->restartsAsked_)
                self->showNotice(
                    L10n(QStringLiteral("Couldn't start the camera: %1")).arg(SarnoltError::shownDescription(failure)), false);
            // Goes back to the loop test: with no newer request the loop ends and started stays
            // false.
            continue;
        }
        const MirrorSession::Dimensions size = session->dimensions();
        // An empty ratio keeps the previous aspect.
        if (const QSize ratio = CameraAspect::ratioOf(size.width, size.height); !ratio.isEmpty()) {
            // The present size stays; later resizes keep the picture's shape.
            self->aspect_ = ratio;
            self->setMinimumSize(CameraAspect::minimumFor(self->aspect_));
        }
        self->raise();
        self->activateWindow();
    }
    // The window and its restarting_ flag are gone, so nothing is left to reset or signal.
    if (!self) co_return;
    // Cleared before the signal, so a slot can start another restart straight away.
    self->restarting_ = false;
    emit self->cameraRestarted(started);
}

void CameraWindowController::toggleFacing() {
    // Anything but "back" becomes "back".
    currentFacing_ = currentFacing_ == QLatin1String("back") ? QStringLiteral("front") : QStringLiteral("back");
    tint(facingButton_, QStringLiteral("camera.rotate"), currentFacing_ == QLatin1String("front") ? green : white);
    // Runs the restart without waiting for it; toggles made while one runs are folded into it.
    detach(restartCamera());
}

void CameraWindowController::toggleFlip() {
    isFlipped_ = !isFlipped_;
    tint(flipButton_, QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"),
         isFlipped_ ? green : white);
    // Only the drawing is mirrored; the session keeps running and needs no restart.
    renderer_->setMirrored(isFlipped_);
}

void CameraWindowController::togglePin() {
    isPinned_ = !isPinned_;
    // Read before the flag changes, since the change hides a shown window.
    const bool visible = isVisible();
    // Changing the flag takes a shown window off screen until it is shown again.
    setWindowFlag(Qt::WindowStaysOnTopHint, isPinned_);
    if (visible) show();
    // The icon turns filled and yellow while pinned; the accessible name is then set to the same
    // text on every toggle.
    tint(pinButton_, isPinned_ ? QStringLiteral("pin.fill") : QStringLiteral("pin"), isPinned_ ? yellow : white);
    pinButton_->setAccessibleName(L10n(QStringLiteral("Pin")));
}

// ---- Snapshots ----

void CameraWindowController::takeSnapshot() {
    // The last drawn frame is copied now, so later frames do not change the snapshot.
    const PixelBuffer frame = renderer_->lastPixelBuffer();
    if (frame.isNull()) return; // nothing drawn yet: nothing at all
    // The flash shows at once, before the save has succeeded or failed.
    flash();
    // The lambda captures nothing; a coroutine keeps its parameters in its own frame, and the
    // folder and time are read at the press.
    detach([](QPointer<CameraWindowController> self, PixelBuffer frame, QString folder,
              QDateTime when) -> QCoro::Task<void> {
        // Converting and encoding a full picture is no work for the window's thread.
        QFuture<CameraSnapshot::Result> saving =
            QtConcurrent::run([frame, folder, when] { return CameraSnapshot::save(frame, folder, when); });
        const CameraSnapshot::Result result = co_await saving;
        if (!self) co_return;
        if (!result.ok()) {
            // Transient, so it goes after 3 s.
            self->showNotice(L10n(QStringLiteral("Couldn't save the snapshot: %1")).arg(result.error), true);
            emit self->snapshotFailed(result.error);
            co_return;
        }
        FileManagerReveal::reveal(result.path);
        // Said in the window too: a desktop without a file manager shows nothing of the reveal.
        self->showNotice(L10n(QStringLiteral("Saved “%1” in %2"))
                             .arg(QFileInfo(result.path).fileName(), FilePaths::shownLocal(QFileInfo(result.path).path())),
                         true);
        emit self->snapshotSaved(result.path);
    }(this, frame, snapshotFolder_, now_()));
}

void CameraWindowController::flash() {
    // Covers the window as it is at the press; a resize during the 250 ms fade is not followed.
    auto* flash = new QWidget(this);
    flash->setAutoFillBackground(true);
    QPalette palette = flash->palette();
    palette.setColor(QPalette::Window, Qt::white);
    flash->setPalette(palette);
    // Clicks pass through the flash, so dragging and double clicks keep working during it.
    flash->setAttribute(Qt::WA_TransparentForMouseEvents);
    flash->setGeometry(rect());
    auto* opacity = new QGraphicsOpacityEffect(flash);
    flash->setGraphicsEffect(opacity);
    flash->show();
    flash->raise();
    auto* fade = new QPropertyAnimation(opacity, "opacity", flash);
    fade->setDuration(250);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // The animation is a child of the flash, so both go when the fade ends.
    connect(fade, &QPropertyAnimation::finished, flash, &QObject::deleteLater);
    fade->start();
}

// ---- Window ----

void CameraWindowController::closeEvent(QCloseEvent* event) {
    // Set first, so a restart loop that resumes later sees the close and stops its own session.
    closed_ = true;
    // Every close ends the session, the title bar's too.
    if (auto session = std::exchange(session_, nullptr))
        detach([](std::shared_ptr<MirrorSession> session) -> QCoro::Task<void> { co_await session->stop(); }(session));
    // The base accepts the close, and WA_DeleteOnClose then deletes the window.
    QWidget::closeEvent(event);
}

void CameraWindowController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize previous = lastSize_;
    lastSize_ = size();
    placeOverlays();
    // adjusting_ stops the resize below from locking again, an empty previous size has nothing to
    // compare with, and a maximised or full-screen window keeps the size it was given.
    if (adjusting_ || previous.isEmpty() || isMaximized() || isFullScreen()) return;
    // lockedSize gets both the new and the previous size, together with the ratio, to pick the
    // size that keeps the picture's shape.
    const QSize locked = CameraAspect::lockedSize(size(), previous, aspect_);
    if (locked == size()) return;
    adjusting_ = true;
    resize(locked);
    adjusting_ = false;
}

void CameraWindowController::watchClicks(QWidget* widget) {
    widget->installEventFilter(this);
    // Only children that exist now are watched; ones added later are not.
    for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool CameraWindowController::eventFilter(QObject* watched, QEvent* event) {
    // The picture is the window's handle: a drag moves it, a double click zooms it.
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (isMaximized())
            showNormal();
        else
            showMaximized();
        // Consumed, so the renderer never sees the double click.
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // windowHandle() is null until the native window exists; then the press is consumed and
        // does nothing.
        if (QWindow* handle = windowHandle()) handle->startSystemMove();
        return true;
    }
    // Every other event, presses of other buttons included, goes on as usual.
    return QWidget::eventFilter(watched, event);
}

} // namespace veltrane
