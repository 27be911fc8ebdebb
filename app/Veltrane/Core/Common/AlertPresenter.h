#pragma once

#include <functional>

class QMessageBox;
class QWidget;

namespace veltrane {

// Shows a ready-made alert for code that has no window at hand: window-modal
// on the active window, else on the first visible window that can take the
// focus and is not itself a sheet; application-modal when there is none.
struct AlertPresenter {
    // Takes the alert over (it is deleted once answered). The completion, if
    // any, receives the answer (QMessageBox's result). With a host window the
    // call returns at once; without one it returns once the user answered.
    static void present(QMessageBox* alert, std::function<void(int)> completion = {});

    // The window an alert would attach to now; null when there is none.
    static QWidget* hostWindow();
};

} // namespace veltrane
