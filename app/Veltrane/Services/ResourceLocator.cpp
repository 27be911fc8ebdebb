/*
 * Decides which adb executable to run. It uses the resources folder's "adb" when that is an
 * executable file. Otherwise it uses the first executable path in a fixed list of system
 * locations, and failing that the list's first entry unchecked. The one-argument overloads pass
 * the app's resources folder and that list into the two-argument forms, which take any folder and
 * candidates.
 */
#include "Veltrane/Services/ResourceLocator.h"

#include "SharedModels/AppPaths.h"

#include <QDir>
#include <QFileInfo>

namespace veltrane {

namespace {

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString bundledAdb(const QString& resourcesFolder) { return QDir(resourcesFolder).filePath(QStringLiteral("adb")); }

} // namespace

QStringList ResourceLocator::adbFallbacks() {
    return {QStringLiteral("/opt/homebrew/bin/adb"), QStringLiteral("/usr/local/bin/adb"), QStringLiteral("/usr/bin/adb")};
}

QString ResourceLocator::adbBinaryURL() { return adbBinaryURL(AppPaths::resources(), adbFallbacks()); }

QString ResourceLocator::adbBinaryURL(const QString& resourcesFolder, const QStringList& fallbacks) {
    const QString bundled = bundledAdb(resourcesFolder);
    if (isExecutableFile(bundled)) return bundled;
    for (const QString& candidate : fallbacks)
        if (isExecutableFile(candidate)) return candidate;
    // With an empty fallback list, value(0) gives an empty string.
    return fallbacks.value(0);
}

bool ResourceLocator::isBundledAdb(const QString& path) { return isBundledAdb(path, AppPaths::resources()); }

bool ResourceLocator::isBundledAdb(const QString& path, const QString& resourcesFolder) {
    // canonicalFilePath is empty for a file that does not exist. So a missing bundled adb never
    // matches, not even an empty path.
    const QString bundled = QFileInfo(bundledAdb(resourcesFolder)).canonicalFilePath();
    return !bundled.isEmpty() && QFileInfo(path).canonicalFilePath() == bundled;
}

} // namespace veltrane
