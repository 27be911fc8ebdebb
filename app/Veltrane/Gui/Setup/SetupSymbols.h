#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

namespace veltrane {

// The symbols and colours of the setup and pairing windows. The state and
// step symbols (circles with a number, a check, a cross, an exclamation
// mark) are drawn here so their inner marks stay white on the filled disc;
// the rest come from SymbolIcon in one colour.
struct SetupSymbols {
    static QColor green();
    static QColor orange();
    static QColor red();
    static QColor accent(const QWidget* widget);
    // The palette's text colour at the given opacity (secondary 0.6, tertiary 0.35).
    static QColor label(const QWidget* widget, qreal opacity);

    static QPixmap pixmap(const QString& symbol, int size, const QColor& colour, qreal scale = 1);
    // A label that shows the symbol and carries its name in the property "symbol".
    static QLabel* label(const QString& symbol, int size, const QColor& colour, QWidget* parent);
    static void set(QLabel* label, const QString& symbol, int size, const QColor& colour);
};

} // namespace veltrane
