#pragma once

class QSize;
class QWidget;

namespace veltrane {

class CallModel;

// What the call manager asks of the windows that show a call: the call panel
// (made for the model when first shown, kept until discarded) and the quick
// dialer. The call manager decides when and how tall; the windows' side
// makes, places and raises them. Main thread only.
class CallPresenter {
public:
    virtual ~CallPresenter() = default;

    // Whether a panel is made and not yet discarded.
    virtual bool hasPanel() const = 0;
    // Makes the panel for the model when there is none (at that size, centred
    // at the top of its screen), then shows and raises it.
    virtual void showPanel(CallModel& model, QSize size) = 0;
    // A new size for the panel; its top edge stays where it is.
    virtual void resizePanel(QSize size) = 0;
    // Hides the panel and lets it go.
    virtual void discardPanel() = 0;
    // The quick dialer: a popup at the anchor (a second call closes it), or
    // without an anchor a small window that is only raised while it shows.
    virtual void showDialer(QWidget* anchor) = 0;
};

} // namespace veltrane
