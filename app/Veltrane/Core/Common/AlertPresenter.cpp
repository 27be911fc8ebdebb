/*
 * Picks the window an alert attaches to and shows the alert window-modal on it, or
 * application-modal when no window qualifies.
 */
#include "Veltrane/Core/Common/AlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>

namespace veltrane {

namespace {

// Sheets are skipped so that one alert is never attached to another sheet.
bool isSheet(const QWidget* window) {
    return window->windowModality() == Qt::WindowModal || window->windowType() == Qt::Sheet;
}

// Popups, tooltips, splash screens and windows that refuse focus cannot host an alert.
bool canBecomeActive(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop) return false;
    return !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)
           && !window->testAttribute(Qt::WA_ShowWithoutActivating);
}

} // namespace

QWidget* AlertPresenter::hostWindow() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    // topLevelWindows() keeps the order in which windows were made;
    // topLevelWidgets() has none.
    const QWidgetList widgets = QApplication::topLevelWidgets();
    // The first match in creation order wins, so the oldest qualifying window hosts the alert.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        for (QWidget* widget : widgets) {
            if (widget->windowHandle() != window) continue;
            if (widget->isVisible() && canBecomeActive(widget) && !isSheet(widget)) return widget;
        }
    }
    return nullptr;
}

void AlertPresenter::present(QMessageBox* alert, std::function<void(int)> completion) {
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QWidget* host = hostWindow();
    if (host) {
        // A window-modal dialog is what Linux desktops show as a sheet.
        alert->setParent(host, Qt::Dialog);
        alert->setWindowModality(Qt::WindowModal);
        // The alert is the context, so the completion is dropped when the alert is deleted on
        // close.
        if (completion) QObject::connect(alert, &QMessageBox::finished, alert, std::move(completion));
        alert->open();
        return;
    }
    alert->setWindowModality(Qt::ApplicationModal);
    // exec() runs a nested event loop until the user answers; its result goes to the completion.
    const int response = alert->exec();
    if (completion) completion(response);
}

} // namespace veltrane
