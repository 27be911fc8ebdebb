#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace veltrane {

// An alert as the core asks for it: what it says and its buttons. The GUI
// presents it (window-modal on the window in front, else application-modal)
// and reports the button that was chosen.
struct Alert {
    enum class Style { informational, warning, critical };
    enum class Role { accept, reject, destructive };
    struct Button {
        QString title;
        Role role = Role::accept;
    };

    Style style = Style::warning;
    // The window title; empty leaves the desktop's default.
    QString title;
    // The bold message and the smaller text beneath it.
    QString text;
    QString informativeText;
    // In order; an alert with none shows an "OK" that accepts.
    QList<Button> buttons;
    // Called once with the index of the chosen button in `buttons` (0 for the
    // implicit "OK"), or -1 when the alert was closed without a choice.
    std::function<void(int button)> completion;
    // Called as the alert goes on screen with a function that takes it away
    // unanswered (the completion then gets -1): for an alert that something
    // later makes moot. The function does nothing once the alert is gone.
    std::function<void(std::function<void()> dismiss)> onPresented;
};

// Where a feature hands its alerts; the composition root gives the GUI's presenter.
using AlertSink = std::function<void(Alert alert)>;

} // namespace veltrane
