/*
 * Supplies the setup windows' fixed colours and their symbol pixmaps. pixmap draws the numbered
 * circles and the plain, check, cross and exclamation circles itself with QPainter, and hands
 * every other name to SymbolIcon::tinted. set and label put such a pixmap on a QLabel, fix the
 * label's size and record the symbol name as the "symbol" property.
 */
#include "Veltrane/Gui/Setup/SetupSymbols.h"

#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRegularExpression>
#include <QWidget>

namespace veltrane {

QColor SetupSymbols::green() { return QColor(0x34, 0xc7, 0x59); }
QColor SetupSymbols::orange() { return QColor(0xff, 0x95, 0x00); }
QColor SetupSymbols::red() { return QColor(0xff, 0x3b, 0x30); }

QColor SetupSymbols::accent(const QWidget* widget) {
    // With no widget there is no palette to read, so a fixed blue is returned instead of the
    // palette's highlight.
    return widget ? widget->palette().color(QPalette::Highlight) : QColor(0x0a, 0x84, 0xff);
}

QColor SetupSymbols::label(const QWidget* widget, qreal opacity) {
    QColor colour = widget ? widget->palette().color(QPalette::WindowText) : QColor(Qt::black);
    colour.setAlphaF(opacity);
    return colour;
}

QPixmap SetupSymbols::pixmap(const QString& symbol, int size, const QColor& colour, qreal scale) {
    // Matches names such as "3.circle" or "12.circle.fill"; capture 1 is the number drawn inside
    // the disc.
    static const QRegularExpression numbered(QStringLiteral("^(\\d+)\\.circle(\\.fill)?$"));
    const auto match = numbered.match(symbol);
    const bool drawn = match.hasMatch() || symbol == QLatin1String("circle") ||
                       symbol == QLatin1String("checkmark.circle.fill") || symbol == QLatin1String("xmark.circle.fill") ||
                       symbol == QLatin1String("exclamationmark.circle.fill");
    if (!drawn) return SymbolIcon::tinted(symbol, size, colour, scale);

    // The canvas is size × scale device pixels (16 at scale 2 gives 32 × 32). Painting stays in
    // logical units because of the device pixel ratio.
    QPixmap pixmap(QSize(size, size) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The disc is inset 8 % on each side, so a stroked outline is not clipped at the canvas edge.
    const QRectF disc(size * 0.08, size * 0.08, size * 0.84, size * 0.84);
    const bool filled = symbol.endsWith(QLatin1String(".fill"));
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
    } else {
        // The outline width grows with size but never drops below 1: size 24 gives 2, size 8 gives
        // 1.
        painter.setPen(QPen(colour, std::max(1.0, size / 12.0)));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawEllipse(disc);
    // Inside a filled disc, marks are white so they show against the fill. On an outline they take
    // the outline's colour.
    const QColor mark = filled ? QColor(Qt::white) : colour;
    QPen pen(mark, std::max(1.5, size / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal s = size;
    if (match.hasMatch()) {
        QFont font = painter.font();
        // Digits are bold at 55 % of the size and at least 6 px: size 16 gives 8 px.
        font.setPixelSize(std::max(6, static_cast<int>(s * 0.55)));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(disc, Qt::AlignCenter, match.captured(1));
    } else if (symbol == QLatin1String("checkmark.circle.fill")) {
        QPainterPath check;
        check.moveTo(s * 0.3, s * 0.52);
        check.lineTo(s * 0.44, s * 0.66);
        check.lineTo(s * 0.71, s * 0.37);
        painter.drawPath(check);
    } else if (symbol == QLatin1String("xmark.circle.fill")) {
        painter.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
        painter.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
    } else if (symbol == QLatin1String("exclamationmark.circle.fill")) {
        painter.drawLine(QPointF(s * 0.5, s * 0.28), QPointF(s * 0.5, s * 0.56));
        painter.drawPoint(QPointF(s * 0.5, s * 0.72));
    }
    return pixmap;
}

void SetupSymbols::set(QLabel* label, const QString& symbol, int size, const QColor& colour) {
    // Using the label's own device pixel ratio keeps the pixmap sharp on dense screens. The fixed
    // size matches the logical size.
    label->setPixmap(pixmap(symbol, size, colour, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    label->setProperty("symbol", symbol);
}

QLabel* SetupSymbols::label(const QString& symbol, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    set(label, symbol, size, colour);
    return label;
}

} // namespace veltrane
