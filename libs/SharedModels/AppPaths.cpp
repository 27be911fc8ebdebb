#include "SharedModels/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace veltrane {

QString AppPaths::applicationSupport() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString AppPaths::caches() { return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation); }

QString AppPaths::config() { return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation); }

QString AppPaths::resources() {
    const QString fromEnvironment = qEnvironmentVariable("VELTRANE_RESOURCES");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    if (QCoreApplication::instance()) {
        const QString installed =
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/veltrane"));
        if (QFileInfo(installed).isDir()) return QDir::cleanPath(installed);
    }
    return QStringLiteral(VELTRANE_SOURCE_DIR "/app/Veltrane/Resources");
}

} // namespace veltrane
