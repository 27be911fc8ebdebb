#pragma once

#include <QLabel>
#include <QString>

namespace veltrane {

// A one-line label that shows as much of its text as its width allows,
// shortened with "…" (in the middle by default), the whole text in its
// tooltip. It asks for its whole text's width, but needs only a few
// characters: a long text never widens its window.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideMiddle, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

    // The size the text shown now needs (sizeHint is that of the whole text).
    QSize shownSize() const { return QLabel::sizeHint(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();
    // What the label puts around its text: padding, margins, frame.
    int chrome() const;

    QString full_;
    Qt::TextElideMode mode_;
};

} // namespace veltrane
