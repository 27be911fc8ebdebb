/*
 * Turns a core Alert into a QMessageBox and hands it to the alert presenter. The alert's style
 * becomes the box's icon and each button's role becomes a message-box role. When a button is
 * clicked, its position in the alert's own button list goes to the alert's completion.
 */
#include "Veltrane/App/AlertAdapter.h"

#include "Veltrane/Core/Common/AlertPresenter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace veltrane {

namespace {

QMessageBox::Icon iconOf(Alert::Style style) {
    switch (style) {
    case Alert::Style::informational: return QMessageBox::Information;
    case Alert::Style::warning: return QMessageBox::Warning;
    case Alert::Style::critical: return QMessageBox::Critical;
    }
    // Reached only for a style value outside the three cases, which then shows a warning icon.
    return QMessageBox::Warning;
}

QMessageBox::ButtonRole roleOf(Alert::Role role) {
    switch (role) {
    case Alert::Role::accept: return QMessageBox::AcceptRole;
    case Alert::Role::reject: return QMessageBox::RejectRole;
    case Alert::Role::destructive: return QMessageBox::DestructiveRole;
    }
    // Likewise, a role outside the three cases becomes an accept button.
    return QMessageBox::AcceptRole;
}

} // namespace

void presentAlert(Alert alert) {
    auto* box = new QMessageBox();
    box->setIcon(iconOf(alert.style));
    if (!alert.title.isEmpty()) box->setWindowTitle(alert.title);
    box->setText(alert.text);
    box->setInformativeText(alert.informativeText);
    QList<QAbstractButton*> buttons;
    // An alert with no buttons still gets one OK button, so the box can be dismissed; clicking it
    // reports index 0.
    if (alert.buttons.isEmpty())
        buttons.append(box->addButton(QMessageBox::Ok));
    else
        for (const Alert::Button& button : alert.buttons) buttons.append(box->addButton(button.title, roleOf(button.role)));
    // Moved out of the alert before the callback is built, so only the callback holds the
    // completion.
    auto completion = std::move(alert.completion);
    AlertPresenter::present(box, [box, buttons, completion](int) {
        // The presenter's result is ignored and the clicked button's index in `buttons` is
        // reported instead, in the order of alert.buttons; a button not in that list gives -1.
        if (completion) completion(int(buttons.indexOf(box->clickedButton())));
    });
}

} // namespace veltrane
