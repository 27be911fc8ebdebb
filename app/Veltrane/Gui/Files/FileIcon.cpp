#include "Veltrane/Gui/Files/FileIcon.h"

#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QHash>
#include <QMimeDatabase>

namespace veltrane {

QString FileIcon::typeName(const SyncEntry& entry) {
    // The link test comes first: a link to a folder is still a link.
    const quint32 type = entry.mode & 0xF000;
    if (type == 0xA000) return QStringLiteral("inode/symlink");
    if (type == 0x4000) return QStringLiteral("inode/directory");
    const qsizetype dot = entry.name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == entry.name.size() - 1) return QStringLiteral("application/octet-stream");
    static QMimeDatabase database;
    // The last extension alone decides ("backup.tar.gz" is a gzip file).
    const QMimeType mime = database.mimeTypeForFile(QStringLiteral("file.") + entry.name.mid(dot + 1),
                                                    QMimeDatabase::MatchExtension);
    return mime.isValid() ? mime.name() : QStringLiteral("application/octet-stream");
}

QIcon FileIcon::icon(const SyncEntry& entry) {
    static QHash<QString, QIcon> made;
    const QString type = typeName(entry);
    if (const auto it = made.constFind(type); it != made.constEnd()) return *it;
    static QMimeDatabase database;
    const QMimeType mime = database.mimeTypeForName(type);
    QIcon icon;
    if (mime.isValid()) {
        icon = QIcon::fromTheme(mime.iconName());
        if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
    }
    if (icon.isNull()) {
        // A bare desktop without an icon theme still tells the three apart.
        const QString symbol = type == QLatin1String("inode/directory") ? QStringLiteral("folder")
                             : type == QLatin1String("inode/symlink")   ? QStringLiteral("arrowshape.turn.up.right")
                                                                         : QStringLiteral("doc");
        icon = SymbolIcon::icon(symbol);
    }
    made.insert(type, icon);
    return icon;
}

} // namespace veltrane
