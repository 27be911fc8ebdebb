/*
 * Writes one camera frame as a new JPEG file. folder() and baseName() give the usual place and
 * name. save() checks the frame and folder and converts the frame with RgbConverter. It then tries
 * the base name and numbered names until a file can be created exclusively. A file left
 * half-written by a write or close error is removed. Failures come back as translated text or Qt's
 * error string.
 */
#include "Veltrane/Core/Tools/CameraSnapshot.h"

#include "MirrorEngine/RgbConverter.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QStandardPaths>

namespace veltrane {

QString CameraSnapshot::folder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The empty path makes save() report that there is no Pictures folder.
    if (pictures.isEmpty()) return {};
    return QDir(pictures).filePath(QStringLiteral("Sarnolt"));
}

QString CameraSnapshot::baseName(const QDateTime& localTime) {
    return QStringLiteral("Phone_Camera_") + localTime.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

CameraSnapshot::Result CameraSnapshot::save(const PixelBuffer& frame, const QString& folder,
                                            const QDateTime& localTime) {
    if (frame.isNull()) return {{}, L10n(QStringLiteral("No picture from the camera yet."))};
    if (folder.isEmpty()) return {{}, L10n(QStringLiteral("There is no Pictures folder to save into."))};
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(folder))
        return {{}, L10n(QStringLiteral("Couldn't create the folder %1.")).arg(QDir::toNativeSeparators(folder))};
    RgbConverter converter;
    const QImage& image = converter.convert(frame);
    if (image.isNull()) return {{}, L10n(QStringLiteral("FFmpeg couldn't convert the picture."))};
    const QDir dir(folder);
    const QString base = baseName(localTime);
    // n = 1 gives "base.jpg", n = 2 gives "base (2).jpg", and so on up to 999.
    for (int n = 1; n < 1000; ++n) {
        const QString path =
            dir.filePath(n == 1 ? base + QStringLiteral(".jpg") : QStringLiteral("%1 (%2).jpg").arg(base).arg(n));
        QFile file(path);
        // A new file only: a snapshot of the same second is kept.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // NewOnly fails on an existing name, so the next number is tried; any other open
            // failure ends the save.
            if (file.exists()) continue;
            return {{}, file.errorString()};
        }
        QImageWriter writer(&file, "jpeg");
        if (!writer.write(image)) {
            const QString reason = writer.errorString();
            file.remove();
            return {{}, reason};
        }
        file.close();
        // Closing flushes buffered data, so a full disk may only show up here.
        if (file.error() != QFileDevice::NoError) {
            const QString reason = file.errorString();
            file.remove();
            return {{}, reason};
        }
        return {path, {}};
    }
    // Reached only when all 999 names already exist.
    return {{}, L10n(QStringLiteral("Too many snapshots in one second."))};
}

} // namespace veltrane
