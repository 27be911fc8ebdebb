#pragma once

#include "Veltrane/Core/Calls/CallPresenter.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

namespace veltrane {

class CallManager;

// The call manager's windows: the call panel (a frameless tool window showing
// the pill) and the quick dialer, as a popup at an anchor or as a small
// window of its own. Deletes what it made when it goes. Main thread only.
class CallWindows final : public CallPresenter {
public:
    struct Makers {
        // Builds the panel's window.
        std::function<QWidget*(CallModel& model)> makePanel;
        // Builds a quick dialer whose dismiss action is the given one.
        std::function<QWidget*(std::function<void()> onDismiss)> makeDialer;
        // The screen area a new panel is placed in (top centre).
        std::function<QRect()> placementArea;
    };

    // The call pill's panel, the quick dialer view dialling through `calls`,
    // and the screen of the first mirror window (else the primary one) for
    // the panel.
    static Makers standardMakers(CallManager& calls);

    explicit CallWindows(Makers makers);
    ~CallWindows() override;
    CallWindows(const CallWindows&) = delete;
    CallWindows& operator=(const CallWindows&) = delete;

    QWidget* panel() const { return panel_; }
    QWidget* dialerPopup() const { return dialerPopup_; }
    QWidget* dialerPanel() const { return dialerPanel_; }

    bool hasPanel() const override { return panel_ != nullptr; }
    void showPanel(CallModel& model, QSize size) override;
    void resizePanel(QSize size) override;
    void discardPanel() override;
    void showDialer(QWidget* anchor) override;

private:
    void positionPanel(int width);

    Makers makers_;
    QPointer<QWidget> panel_;
    QPointer<QWidget> dialerPopup_;
    QPointer<QWidget> dialerPanel_;
};

} // namespace veltrane
