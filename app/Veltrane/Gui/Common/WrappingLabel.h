#pragma once

#include <QLabel>

class QTextLayout;

namespace veltrane {

// A plain-text label that wraps at word boundaries and, where a single word
// is wider than the label (a long file name), inside that word: its whole
// text always shows, growing downwards however narrow the label is.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in lines no wider than `width`; returns its height.
    int layOut(QTextLayout& layout, int width) const;
    int sideMargins() const;
    int endMargins() const;
};

} // namespace veltrane
