#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace veltrane {

class CallModel;

// The floating call pill: the caller's photo, name and status line, the
// buttons of the call's phase and, during a call, the keypad.
class CallPillView : public QWidget {
    Q_OBJECT
public:
    explicit CallPillView(CallModel& model, QWidget* parent = nullptr);

    // The panel window around a pill: frameless, on top of every window,
    // never taking the keyboard focus, on every desktop where X11 allows.
    static QWidget* makePanel(CallModel& model);

    // The name and status lines, whole (the labels may show them cut short).
    QString nameText() const;
    QString statusText() const;
    QList<QToolButton*> phaseButtons() const;
    // The width of the panel around the pill that shows the status line
    // whole; 0 before the pill has been laid out in a panel.
    int panelWidthShowingStatus() const;
    QWidget* keypad() const { return keypad_; }
    QLabel* digitsLabel() const { return digits_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The panel moves when its background is dragged.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void refresh();
    void setElided(QLabel* label, const QString& full);
    // Widens the panel around the pill until the status line shows whole.
    void fitStatus();
    void rebuildButtons();
    QToolButton* roundButton(const QString& symbol, const QColor& fill, const QString& help);

    CallModel& model_;
    QLabel* avatar_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* buttons_ = nullptr;
    QHBoxLayout* buttonRow_ = nullptr;
    QWidget* keypad_ = nullptr;
    QLabel* digits_ = nullptr;
    QString buttonsKey_; // what the buttons were last built for
    QPoint dragOffset_;
};

} // namespace veltrane
