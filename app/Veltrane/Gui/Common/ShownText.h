#pragma once

#include <QCheckBox>
#include <QString>

namespace veltrane {

// A text as a button, check box, group box, tab or menu entry shows it: each
// "&" stays a "&" instead of marking a keyboard mnemonic. Every looked-up text
// that reaches such a widget goes through here.
QString mnemonicFree(const QString& text);

// A check box whose text wraps to the width its layout gives it, so a long
// translation grows the row downwards instead of widening the window.
class WrappingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    // `text` is shown as it stands (a "&" stays a "&").
    explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    // The width taken before the text: the indicator and its gap.
    int indicatorSpan() const;
    QString displayed() const;
};

} // namespace veltrane
