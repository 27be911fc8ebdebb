#include "Veltrane/Gui/Common/WrappingLabel.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace veltrane {

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Marks the label as one that wraps (its size policy asks for a height
    // for each width); the lines themselves are laid out here.
    setWordWrap(true);
}

int WrappingLabel::sideMargins() const {
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right() + 2 * margin();
}

int WrappingLabel::endMargins() const {
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom() + 2 * margin();
}

int WrappingLabel::layOut(QTextLayout& layout, int width) const {
    QTextOption option(QStyle::visualAlignment(layoutDirection(), alignment() & Qt::AlignHorizontal_Mask));
    // QLabel breaks only between words: a name longer than the line would
    // run past the label's edge and be cut off.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setText(QString(text()).replace(QLatin1Char('\n'), QChar::LineSeparator));
    layout.setFont(font());
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return int(std::ceil(height));
}

int WrappingLabel::heightForWidth(int width) const {
    QTextLayout layout;
    return layOut(layout, width - sideMargins()) + endMargins();
}

QSize WrappingLabel::sizeHint() const {
    const int width = QLabel::sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
    // A few letters wide, since any word may be broken; as high as at the
    // width it asks for, as a wrapping label is: the layout asks
    // heightForWidth for the height at the width it gives.
    const QSize hint = sizeHint();
    return {std::min(hint.width(), 8 * fontMetrics().averageCharWidth() + sideMargins()), hint.height()};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect inside = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    QTextLayout layout;
    const int height = layOut(layout, inside.width());
    // Text taller than the label shows its first lines.
    const int spare = std::max(0, inside.height() - height);
    int top = inside.top();
    if (alignment() & Qt::AlignVCenter)
        top += spare / 2;
    else if (alignment() & Qt::AlignBottom)
        top += spare;
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(inside.left(), top));
}

} // namespace veltrane
