/*
 * Maps the symbol names the views use to desktop icons and draws them. icon() tries the desktop
 * theme's icon named in the table below, then an SVG at bundledPath() in the resources folder, and
 * otherwise returns a null icon, logging each missing name once. themeName() and bundledPath() are
 * the two lookups icon() rests on; tinted() builds on icon() and recolours whatever it returns.
 * Only the table and the set of reported names are kept between calls; the resources folder is
 * looked up again on each bundledPath() call.
 */
#include "Veltrane/Core/Common/SymbolIcon.h"

#include "Veltrane/Core/Common/ResourceLocator.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>
#include <QSet>

namespace veltrane {

// Warnings about missing icons go to this category, so they can be switched on or off by its name
// through Qt's logging rules.
Q_LOGGING_CATEGORY(lcSymbolIcon, "com.sarnolt.app.symbols")

namespace {

// Symbol name → freedesktop icon name. Keep it sorted; add a symbol here and,
// where the theme may lack it, an SVG under Resources/Icons.
const QHash<QString, QString>& themeTable() {
    // Built once, on the first call, as a function-local static, and shared by every later lookup.
    static const QHash<QString, QString> table{
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("folder-download")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("go-down")},
        {QStringLiteral("arrow.down.to.line"), QStringLiteral("go-bottom")},
        {QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"), QStringLiteral("object-flip-horizontal")},
        {QStringLiteral("arrow.up.circle"), QStringLiteral("go-up")},
        {QStringLiteral("arrowshape.turn.up.right"), QStringLiteral("emblem-symbolic-link")},
        {QStringLiteral("bolt.fill"), QStringLiteral("battery-full-charging")},
        {QStringLiteral("camera"), QStringLiteral("camera-photo")},
        {QStringLiteral("camera.rotate"), QStringLiteral("camera-switch")},
        {QStringLiteral("camera.shutter.button.fill"), QStringLiteral("camera-photo")},
        {QStringLiteral("checkmark.square"), QStringLiteral("edit-select-all")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next")},
        {QStringLiteral("chevron.up"), QStringLiteral("go-up")},
        {QStringLiteral("circle.grid.3x3.fill"), QStringLiteral("input-dialpad")},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("film"), QStringLiteral("folder-videos")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("folder.badge.arrow.down"), QStringLiteral("document-save-as")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        {QStringLiteral("headphones"), QStringLiteral("audio-headphones")},
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("iphone.gen3"), QStringLiteral("phone")},
        {QStringLiteral("keyboard"), QStringLiteral("input-keyboard")},
        {QStringLiteral("laptopcomputer"), QStringLiteral("computer-laptop")},
        {QStringLiteral("lock.fill"), QStringLiteral("system-lock-screen")},
        {QStringLiteral("macwindow"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("mic.slash.fill"), QStringLiteral("microphone-sensitivity-muted")},
        {QStringLiteral("music.note"), QStringLiteral("folder-music")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("person.fill"), QStringLiteral("avatar-default")},
        {QStringLiteral("phone.down.fill"), QStringLiteral("call-stop")},
        {QStringLiteral("phone.fill"), QStringLiteral("call-start")},
        {QStringLiteral("photo.on.rectangle"), QStringLiteral("folder-pictures")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("power"), QStringLiteral("system-shutdown")},
        {QStringLiteral("record.circle"), QStringLiteral("media-record")},
        {QStringLiteral("speaker.wave.1.fill"), QStringLiteral("audio-volume-low")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("audio-volume-medium")},
        {QStringLiteral("speaker.wave.3.fill"), QStringLiteral("audio-volume-high")},
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("tray"), QStringLiteral("folder-open")},
        {QStringLiteral("wifi"), QStringLiteral("network-wireless")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
    };
    return table;
}

} // namespace

// A symbol missing from the table gives an empty name, which icon() takes as "no theme icon".
QString SymbolIcon::themeName(const QString& symbolName) { return themeTable().value(symbolName); }

// For example, "trash" gives <resources folder>/Icons/trash.svg; the file may not exist, and
// icon() checks for it.
QString SymbolIcon::bundledPath(const QString& symbolName) {
    return QDir(ResourceLocator::resourcesFolder()).filePath(QStringLiteral("Icons/%1.svg").arg(symbolName));
}

QIcon SymbolIcon::icon(const QString& symbolName) {
    const QString theme = themeName(symbolName);
    // A mapped name is used only when the current theme has it, so a bare desktop falls through to
    // the bundled SVG.
    if (!theme.isEmpty() && QIcon::hasThemeIcon(theme)) return QIcon::fromTheme(theme);
    const QString bundled = bundledPath(symbolName);
    if (QFileInfo::exists(bundled)) return QIcon(bundled);
    // Static, so a name is warned about once in the whole run however often its icon is asked for;
    // the null icon is still returned each time.
    static QSet<QString> reported;
    if (!reported.contains(symbolName)) {
        reported.insert(symbolName);
        qCWarning(lcSymbolIcon) << "no icon for symbol" << symbolName;
    }
    return {};
}

// Returns a transparent square when icon() finds nothing, so callers always get a pixmap of the
// asked size.
QPixmap SymbolIcon::tinted(const QString& symbolName, int size, const QColor& colour, qreal scale) {
    const QIcon symbol = icon(symbolName);
    // The pixmap has device pixels, e.g. size 16 at scale 2 gives 32×32; with the ratio set below,
    // painting is done in the 16-point space.
    QPixmap pixmap(QSize(size, size) * scale);
    pixmap.setDevicePixelRatio(scale);
    // Cleared first, because a new QPixmap's contents are undefined, and the early return for a
    // null icon must give a clear square.
    pixmap.fill(Qt::transparent);
    if (symbol.isNull()) return pixmap;
    QPainter painter(&pixmap);
    symbol.paint(&painter, QRect(0, 0, size, size));
    // SourceIn keeps the fill colour only where the icon left alpha and takes the icon's alpha, so
    // every painted pixel becomes `colour` while edges stay smooth.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(0, 0, size, size), colour);
    return pixmap;
}

} // namespace veltrane
