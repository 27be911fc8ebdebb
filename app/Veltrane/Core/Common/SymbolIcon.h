#pragma once

#include <QIcon>
#include <QString>

class QColor;
class QPixmap;

namespace veltrane {

// The one table from the symbol names the program's views use ("iphone.gen3",
// "bolt.fill" …) to the desktop's icon theme, with a small SVG of our own in
// Resources/Icons/<symbol>.svg where the theme has nothing, so every icon shows
// on a bare desktop too.
struct SymbolIcon {
    // Theme icon, else the bundled SVG, else a null icon (logged once per name).
    static QIcon icon(const QString& symbolName);
    // The freedesktop icon name the symbol maps to; empty when none fits.
    static QString themeName(const QString& symbolName);
    // Where the bundled fallback for the symbol would be.
    static QString bundledPath(const QString& symbolName);
    // The symbol drawn in one colour, whatever colours its file or theme uses,
    // on a `size`-point square at `scale` device pixels a point; a clear
    // square when the symbol has no icon.
    static QPixmap tinted(const QString& symbolName, int size, const QColor& colour, qreal scale = 1);
};

} // namespace veltrane
