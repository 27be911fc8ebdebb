/*
 * A top-level window per phone that owns its LogcatViewModel and the LogcatView over it. The
 * window's position and size are kept in the user defaults: they are read back on construction,
 * saved on each move, resize and close, and the close also stops the stream. install registers a
 * maker with the window registry. Each window it makes is wrapped in a LogcatWindowHandle, whose
 * pointer to the controller becomes null once the window is deleted on close. From then on the
 * handle's start and stop do nothing and isRunning reports false.
 */
#include "Veltrane/Gui/Tools/LogcatWindowController.h"

#include "SharedModels/Device.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/ToolWindows.h"
#include "Veltrane/Core/Tools/LogcatViewModel.h"
#include "Veltrane/Core/Tools/ToolsPreferences.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"
#include "Veltrane/Gui/Tools/ToolWindowHandle.h"
#include "Veltrane/Gui/Tools/LogcatView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// The registry's handle on a logcat window: it also starts and stops the
// window's stream for the coordinator.
class LogcatWindowHandle final : public ToolWindowHandle<LogcatWindow, LogcatWindowController> {
public:
    using ToolWindowHandle::ToolWindowHandle;
    // False as well once the window has gone and the pointer is null.
    bool isRunning() const override { return controller() && controller()->model().running(); }
    void start() override {
        if (controller()) controller()->model().start();
    }
    void stop() override {
        if (controller()) controller()->model().stop();
    }
};

// "x y width height" as stored; nothing for anything else.
std::optional<QRect> storedFrame(const QString& text) {
    // Runs of spaces are skipped, so "10  20 920 560" still reads as a frame.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    // Zero or negative sizes are refused, but a negative position is kept: "-5 0 920 560" gives a
    // frame, while "10 20 0 560" gives nothing.
    if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

} // namespace

LogcatWindowController::LogcatWindowController(const Device& device, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent, Qt::Window), defaults_(defaults), model_(std::make_unique<LogcatViewModel>(device)) {
    // Closing deletes the controller, and with it the model and the view.
    setAttribute(Qt::WA_DeleteOnClose);
    // A phone with an empty model name is titled by its id.
    setWindowTitle(L10n(QStringLiteral("Logcat — %1")).arg(device.model.isEmpty() ? device.id : device.model));
    view_ = new LogcatView(*model_, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    if (const auto frame = storedFrame(defaults_.value(ToolsPreferences::logcatWindowFrame)))
        WindowPlacement::restore(*this, frame->topLeft(), frame->size());
    else
        WindowPlacement::fitOnScreenOf(*this, QSize(920, 560), nullptr);
    // Set only after placement, so the move and resize events that placement causes do not
    // overwrite the stored frame.
    placed_ = true;
}

// Deleted here, while model_ still exists: left to the QWidget destructor, this child view would
// be destroyed after the members, when the model it detaches from is already gone.
LogcatWindowController::~LogcatWindowController() {
    // The view lets go of the model's text view before the model goes.
    delete view_;
    view_ = nullptr;
}

void LogcatWindowController::install(WindowRegistry& registry, UserDefaults& defaults) {
    // The maker keeps a reference to the defaults, which must outlive every window it makes.
    registry.setMaker(WindowKind::logcat, [&defaults](const WindowRequest& request) -> std::shared_ptr<WindowHandle> {
        // A request without a phone is refused by throwing.
        if (!request.device) throw SarnoltError::unimplemented(QStringLiteral("a logcat window needs its phone"));
        // Made without a parent, so each window is top-level and the handle only watches it.
        return std::make_shared<LogcatWindowHandle>(new LogcatWindowController(*request.device, defaults));
    });
}

// Stored as the parsed format expects: a window at 100, 50 sized 920 × 560 stores "100 50 920
// 560".
void LogcatWindowController::saveFrame() {
    // Nothing is saved while hidden or during construction.
    if (!placed_ || !isVisible()) return;
    // Where the frame stands (as move() takes it) and the content's size.
    defaults_.setValue(ToolsPreferences::logcatWindowFrame,
                       QStringLiteral("%1 %2 %3 %4").arg(x()).arg(y()).arg(width()).arg(height()));
}

void LogcatWindowController::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    saveFrame();
}

void LogcatWindowController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    saveFrame();
}

void LogcatWindowController::closeEvent(QCloseEvent* event) {
    saveFrame();
    // Stops the stream before the close goes on and, through WA_DeleteOnClose, deletes the window.
    model_->stop();
    QWidget::closeEvent(event);
}

} // namespace veltrane
