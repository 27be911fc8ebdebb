#include "Veltrane/Gui/Files/FilesWindowController.h"

#include "SharedModels/DetachedTask.h"
#include "SharedModels/Device.h"
#include "SharedModels/SarnoltError.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Files/FilesViewModel.h"
#include "Veltrane/Gui/Common/WidgetWindow.h"
#include "Veltrane/Gui/Files/FilesView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace veltrane {

FilesWindowController::FilesWindowController(const Device& device, QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(L10n(QStringLiteral("Files — %1")).arg(device.model.isEmpty() ? device.id : device.model));
    auto model = std::make_shared<FilesViewModel>(device, QStringLiteral("/sdcard"));
    view_ = new FilesView(model, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    resize(980, 660);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(980 / 2, 660 / 2));
    }
}

FilesWindowController::~FilesWindowController() = default;

FilesViewModel& FilesWindowController::model() const { return view_->model(); }

void FilesWindowController::install(WindowRegistry& registry) {
    registry.setMaker(WindowKind::files, [](const WindowRequest& request) -> std::shared_ptr<WindowHandle> {
        if (!request.device) throw SarnoltError::unimplemented(QStringLiteral("a files window needs its phone"));
        return std::make_shared<WidgetWindow>(new FilesWindowController(*request.device));
    });
}

void FilesWindowController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loaded_) return;
    loaded_ = true;
    detach([](std::shared_ptr<FilesViewModel> model) -> QCoro::Task<void> { co_await model->load(); }(
        view_->sharedModel()));
}

void FilesWindowController::closeEvent(QCloseEvent* event) {
    // A running upload or download goes on to its end without the window
    // (its task keeps the model); only the drag copies go.
    model().discardStagedCopies();
    QWidget::closeEvent(event);
}

} // namespace veltrane
