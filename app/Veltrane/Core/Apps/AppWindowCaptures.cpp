/*
 * Builds an app window's capture folders through the mirror's folder helper, using a
 * file-name-safe form of the label with "App" as the fallback.
 */
#include "Veltrane/Core/Apps/AppWindowCaptures.h"

#include "Veltrane/Core/Mirror/MirrorCaptures.h"

#include "SharedModels/SafeFileName.h"

namespace veltrane::AppWindowCaptures {

QString folderName(const QString& appLabel) { return safeLocalFileName(appLabel).value_or(QStringLiteral("App")); }

QString pictureRoot(const QString& appLabel) {
    return MirrorCaptures::folder(QStandardPaths::PicturesLocation, QStringLiteral("Pictures"), folderName(appLabel));
}

QString movieRoot(const QString& appLabel) {
    return MirrorCaptures::folder(QStandardPaths::MoviesLocation, QStringLiteral("Videos"), folderName(appLabel));
}

} // namespace veltrane::AppWindowCaptures
