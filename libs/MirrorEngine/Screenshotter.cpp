/*
 * Saves one picture as a PNG file in three steps: create the file's folder, convert the picture
 * through Bt709 into a QImage, then write it. The first step that fails throws SarnoltError.
 */
#include "MirrorEngine/Screenshotter.h"

#include "MirrorEngine/Bt709.h"
#include "SharedModels/SarnoltError.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>

namespace veltrane {

void Screenshotter::savePNG(const PixelBuffer& pixelBuffer, const QString& path) {
    // mkpath also returns true when the folder already exists, so only a real failure to create it
    // throws.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw SarnoltError::fileTransfer(QStringLiteral("cannot create folder ") + folder);

    const QImage image = Bt709::toImage(pixelBuffer);
    if (image.isNull()) throw SarnoltError::decoder(QStringLiteral("CIContext could not produce CGImage"));

    QImageWriter writer(path, "png");
    // Checked before writing so that a path that cannot be opened is reported separately from a
    // failed write.
    if (!writer.canWrite())
        throw SarnoltError::decoder(QStringLiteral("CGImageDestination init failed for ") + path);
    if (!writer.write(image)) throw SarnoltError::decoder(QStringLiteral("CGImageDestination finalize failed"));
}

} // namespace veltrane
