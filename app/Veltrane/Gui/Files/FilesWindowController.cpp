#include "Veltrane/Gui/Files/FilesWindowController.h"

#include "SharedModels/DetachedTask.h"
#include "SharedModels/Device.h"
#include "SharedModels/SarnoltError.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Files/FilesViewModel.h"
#include "Veltrane/Gui/Common/WidgetWindow.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"
#include "Veltrane/Gui/Files/FilesView.h"

#include <QCloseEvent>

#include <algorithm>
#include <QVBoxLayout>

namespace veltrane {

FilesWindowController::FilesWindowController(const Device& device, Notify notify, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    const QString title = L10n(QStringLiteral("Files — %1")).arg(device.model.isEmpty() ? device.id : device.model);
    setWindowTitle(title);
    auto model = std::make_shared<FilesViewModel>(device, QStringLiteral("/sdcard"));
    // The window closes with its phone within moments, while a batch still
    // ends: what it copied is told where it stays. Tied to the model, which
    // the batch keeps, not to the window.
    if (notify)
        connect(model.get(), &FilesViewModel::phoneLeftDuringTransfer, model.get(),
                [notify, title, serial = device.id](const QString& text) { notify(title, text, serial); });
    view_ = new FilesView(model, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // Wide enough for the action bar's words where the screen has the room.
    WindowPlacement::fitOnScreenOf(*this, QSize(std::max(980, view_->widthForWords()), 660), nullptr);
}

FilesWindowController::~FilesWindowController() = default;

FilesViewModel& FilesWindowController::model() const { return view_->model(); }

void FilesWindowController::install(WindowRegistry& registry, Notify notify) {
    registry.setMaker(WindowKind::files, [notify](const WindowRequest& request) -> std::shared_ptr<WindowHandle> {
        if (!request.device) throw SarnoltError::unimplemented(QStringLiteral("a files window needs its phone"));
        return std::make_shared<WidgetWindow>(new FilesWindowController(*request.device, notify));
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
