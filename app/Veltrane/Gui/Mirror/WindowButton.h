#pragma once

#include <QAbstractButton>

namespace veltrane {

// One of the mirror window's own title buttons (the window has no frame of
// the desktop's): a small round button with its sign.
class WindowButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { close, minimize, zoom };
    static constexpr int diameter = 14;

    explicit WindowButton(Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return kind_; }
    QSize sizeHint() const override { return QSize(diameter, diameter); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind kind_;
    bool hovered_ = false;
};

} // namespace veltrane
