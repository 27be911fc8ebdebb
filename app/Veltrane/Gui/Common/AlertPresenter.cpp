#include "Veltrane/Gui/Common/AlertPresenter.h"

#include "Veltrane/Core/Common/Alert.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace veltrane {

namespace {

bool isSheet(const QWidget* window) {
    return window->windowModality() == Qt::WindowModal || window->windowType() == Qt::Sheet;
}

bool canBecomeActive(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop) return false;
    return !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)
           && !window->testAttribute(Qt::WA_ShowWithoutActivating);
}

QMessageBox::Icon iconOf(Alert::Style style) {
    switch (style) {
    case Alert::Style::informational: return QMessageBox::Information;
    case Alert::Style::warning: return QMessageBox::Warning;
    case Alert::Style::critical: return QMessageBox::Critical;
    }
    return QMessageBox::Warning;
}

QMessageBox::ButtonRole roleOf(Alert::Role role) {
    switch (role) {
    case Alert::Role::accept: return QMessageBox::AcceptRole;
    case Alert::Role::reject: return QMessageBox::RejectRole;
    case Alert::Role::destructive: return QMessageBox::DestructiveRole;
    }
    return QMessageBox::AcceptRole;
}

// The width the widest unbroken word of the text needs (a path, an
// address), so that it is never broken in the middle; at most what the
// screen leaves beside the box's icon and margins.
int unbrokenWidth(const QMessageBox& box, const QString& text) {
    const QFontMetrics metrics(box.font());
    int widest = 0;
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().width() - 160 : widest;
    return std::min(widest + metrics.averageCharWidth(), std::max(available, 0));
}

// What the screen leaves for a box's heading beside its icon and margins.
int availableWidth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? std::max(screen->availableGeometry().width() - 160, 0) : 0;
}

// The box wide enough for the title bar to show its title whole ("title —
// program", beside the window manager's icon and buttons), however the box
// was made.
void fitTitle(QMessageBox& box) {
    auto* heading = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!heading) return;
    // The box's icon and margins beside the heading give the rest of the room.
    const int needed = WindowPlacement::titleTextWidth(box) + 40;
    heading->setMinimumWidth(std::max(heading->minimumWidth(), std::min(needed, availableWidth())));
}

} // namespace

void AlertPresenter::present(Alert alert) {
    auto* box = new QMessageBox(iconOf(alert.style), alert.title, alert.text);
    // Alerts quote phones (a model, a file name, a server's error line):
    // their words are never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(alert.informativeText);
    // The heading on one line where the screen allows (the title's width
    // follows in the other present()).
    if (auto* heading = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        heading->setMinimumWidth(std::min(QFontMetrics(heading->font()).horizontalAdvance(alert.text), availableWidth()));
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setMinimumWidth(unbrokenWidth(*box, alert.informativeText));
    }
    QList<QAbstractButton*> buttons;
    for (const Alert::Button& button : alert.buttons) buttons << box->addButton(button.title, roleOf(button.role));
    if (buttons.isEmpty()) buttons << box->addButton(QMessageBox::Ok);
    // Noted as it is clicked: without a host window the box is gone by the time exec() returns.
    auto chosen = std::make_shared<int>(-1);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [chosen, buttons](QAbstractButton* button) { *chosen = int(buttons.indexOf(button)); });
    std::function<void(int)> completion;
    if (alert.completion)
        completion = [chosen, done = std::move(alert.completion)](int) { done(*chosen); };
    if (alert.onPresented) {
        alert.onPresented([box = QPointer<QMessageBox>(box)] {
            if (!box) return;
            box->reject();
            // Gone for good, whether or not closing it deleted it already.
            if (box) {
                box->hide();
                box->deleteLater();
            }
        });
    }
    present(box, std::move(completion));
}

QWidget* AlertPresenter::hostWindow() {
    // A window just closed (a mirror window whose start failed) may still be
    // the active one until the desktop says otherwise: an alert on it would
    // never be seen, and would go with it.
    if (QWidget* active = QApplication::activeWindow(); active && active->isVisible()) return active;
    // topLevelWindows() keeps the order in which windows were made;
    // topLevelWidgets() has none.
    const QWidgetList widgets = QApplication::topLevelWidgets();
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
    fitTitle(*alert);
    QWidget* host = hostWindow();
    if (host) {
        // A window-modal dialog is what Linux desktops show as a sheet.
        alert->setParent(host, Qt::Dialog);
        alert->setWindowModality(Qt::WindowModal);
        if (completion) {
            // Answered, or gone with its window unanswered: either way the
            // one who asked hears of it once.
            auto once = std::make_shared<std::function<void(int)>>(std::move(completion));
            QObject::connect(alert, &QMessageBox::finished, alert, [once](int response) {
                if (auto done = std::exchange(*once, nullptr)) done(response);
            });
            // Told from the event loop, once the alert is wholly gone: while
            // it is being destroyed, the asker's QPointer to it still holds
            // a QWidget that is no longer a QMessageBox.
            QObject::connect(alert, &QObject::destroyed, [once] {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [once] {
                        if (auto done = std::exchange(*once, nullptr)) done(-1);
                    },
                    Qt::QueuedConnection);
            });
        }
        alert->open();
        return;
    }
    alert->setWindowModality(Qt::ApplicationModal);
    const int response = alert->exec();
    if (completion) completion(response);
}

} // namespace veltrane
