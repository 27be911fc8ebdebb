#pragma once

#include <functional>

class QMessageBox;
class QWidget;

namespace veltrane {

struct Alert;

// Shows an alert for code that has no window at hand: window-modal on the
// active window, else on the first visible window that can take the focus
// and is not itself a sheet; application-modal when there is none.
struct AlertPresenter {
    // A message box made from the alert: its style's icon, the title as the
    // window's title, the text and informative text, and its buttons with
    // their roles (an "OK" when it has none). The completion gets the index
    // of the chosen button, or -1 when none was chosen. Returns as below.
    static void present(Alert alert);

    // Takes the alert over (it is deleted once answered). The completion, if
    // any, receives the answer (QMessageBox's result). With a host window the
    // call returns at once; without one it returns once the user answered.
    static void present(QMessageBox* alert, std::function<void(int)> completion = {});

    // The window an alert would attach to now; null when there is none.
    static QWidget* hostWindow();
};

} // namespace veltrane
