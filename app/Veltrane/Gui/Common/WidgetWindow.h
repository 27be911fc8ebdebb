#pragma once

#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace veltrane {

// A top-level widget as a window the window registry keeps: shown, brought
// forward and closed as the registry asks, and reported closed once it is
// closed or gone, so that it leaves the registry. The widget is not owned:
// it deletes itself on close or belongs to whoever made it (an embedded
// view, such as the app launcher's, belongs to the panel it is put in).
// Main thread only.
class WidgetWindow : public QObject, public WindowHandle {
    Q_OBJECT
public:
    explicit WidgetWindow(QWidget* widget);
    ~WidgetWindow() override;

    QWidget* window() const override;
    void showWindow() override;
    void makeKeyAndOrderFront() override;
    void orderOut() override;
    void close() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> widget_;
};

} // namespace veltrane
