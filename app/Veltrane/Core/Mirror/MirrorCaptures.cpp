/*
 * Builds capture paths under a per-phone folder inside the user's Pictures or Videos location and
 * names files by a UTC timestamp. When a name is taken, a numeric suffix is added so an existing
 * file is not overwritten.
 */
#include "Veltrane/Core/Mirror/MirrorCaptures.h"

#include "SharedModels/SafeFileName.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimeZone>

namespace veltrane::MirrorCaptures {

QString folder(QStandardPaths::StandardLocation location, const QString& fallback, const QString& name) {
    QString base = QStandardPaths::writableLocation(location);
    // When the platform reports no writable location, a folder under the home directory stands in.
    if (base.isEmpty()) base = QDir::home().filePath(fallback);
    const QString path = QDir(base).filePath(QStringLiteral("Sarnolt/") + name);
    // The result of mkpath is not checked, and the path is returned either way.
    QDir().mkpath(path);
    return path;
}

QString deviceFolderName(const QString& deviceDisplayName) {
    // A phone's name must not lead out of the capture folder.
    return safeLocalFileName(deviceDisplayName).value_or(QStringLiteral("Mirror"));
}

QString pictureRoot(const QString& deviceDisplayName) {
    return folder(QStandardPaths::PicturesLocation, QStringLiteral("Pictures"), deviceFolderName(deviceDisplayName));
}

QString movieRoot(const QString& deviceDisplayName) {
    return folder(QStandardPaths::MoviesLocation, QStringLiteral("Videos"), deviceFolderName(deviceDisplayName));
}

QString timeStamp(const QDateTime& moment) {
    // Converted to UTC first so the stamp does not depend on the local zone; the format uses
    // hyphens between the time fields.
    return moment.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss")) + QLatin1Char('Z');
}

QString uniqueFile(const QString& folder, const QString& prefix, const QString& stamp, const QString& extension) {
    const QDir dir(folder);
    QString path = dir.filePath(prefix + stamp + extension);
    // Example: when "shot-S.png" exists, the loop tries "shot-S-2.png", then "shot-S-3.png", and
    // so on, checking existence only and creating nothing.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(prefix + stamp + QLatin1Char('-') + QString::number(n) + extension);
    return path;
}

} // namespace veltrane::MirrorCaptures
