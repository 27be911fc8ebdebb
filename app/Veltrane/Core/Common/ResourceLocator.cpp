/*
 * Finds the program's resource folder, the adb binary and the scrcpy server archive, and writes
 * the messages shown when the server is missing. Each lookup has a public form that reads the
 * environment, PATH, settings or standard data folders, and an overload that takes those as
 * arguments and does the actual search. Resources are looked for in this order: the
 * VELTRANE_RESOURCES variable, the installed share folder, the folder a build tree's marker names,
 * then the absolute data folders. adb comes from the user's setting, then the bundled binary, then
 * PATH, then systemAdb.
 */
#include "Veltrane/Core/Common/ResourceLocator.h"

#include "Veltrane/Core/Common/Alert.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/AppPreferences.h"
#include "ScrcpyClient/ScrcpyServerVersion.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace veltrane {

namespace {

// A symlink to an executable file counts; a folder with its execute bit set does not.
bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString bundledAdb(const QString& resourcesFolder) { return QDir(resourcesFolder).filePath(QStringLiteral("adb")); }

// applicationDirPath needs a QCoreApplication, so before one exists the folder comes from the
// running executable's /proc link, resolved to where it really is.
QString runningProgramFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

// The folder a build tree's marker names, or nothing where there is none.
QString folderNamedBeside(const QString& programFolder) {
    // Only the marker's first line counts, trimmed, and it is read relative to the program folder:
    // "../res" in /b/bin gives /b/res.
    QFile marker(QDir(programFolder).filePath(ResourceLocator::buildTreeMarker));
    if (!marker.open(QIODevice::ReadOnly)) return {};
    const QString named = QString::fromUtf8(marker.readLine()).trimmed();
    if (named.isEmpty()) return {};
    return QDir::cleanPath(QDir(programFolder).absoluteFilePath(named));
}

} // namespace

QString ResourceLocator::resourcesFolder() {
    return resourcesFolder(qEnvironmentVariable("VELTRANE_RESOURCES"), runningProgramFolder(),
                           QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation));
}

QString ResourceLocator::resourcesFolder(const QString& fromEnvironment, const QString& programFolder,
                                         const QStringList& dataFolders) {
    // A set variable wins and is returned without checking that the folder exists.
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    const QString installed = QDir::cleanPath(programFolder + QStringLiteral("/../share/veltrane"));
    QStringList places{installed, folderNamedBeside(programFolder)};
    // Relative entries would be found from the working folder, which may be anyone's.
    for (const QString& folder : dataFolders)
        if (QDir::isAbsolutePath(folder)) places.append(QDir(folder).filePath(QStringLiteral("veltrane")));
    // The first existing folder wins, and an empty entry (no marker) is skipped. If none exists,
    // the installed path is returned anyway, so callers always get a path.
    for (const QString& place : places)
        if (!place.isEmpty() && QFileInfo(place).isDir()) return place;
    return installed;
}

QString ResourceLocator::adbBinaryURL() {
    // The user's own adb from the Advanced settings, when it names one.
    const QString custom = UserDefaults::standard().value(AppPreferences::adbPath).trimmed();
    // An empty, relative or non-executable setting falls through to the search instead of causing
    // an error.
    if (isUsableAdbPath(custom)) return custom;
    return adbBinaryURL(resourcesFolder(), QString::fromLocal8Bit(qgetenv("PATH")), systemAdb);
}

bool ResourceLocator::isUsableAdbPath(const QString& path) {
    return !path.isEmpty() && QDir::isAbsolutePath(path) && isExecutableFile(path);
}

QString ResourceLocator::adbBinaryURL(const QString& resourcesFolder, const QString& searchPath,
                                      const QString& systemAdb) {
    const QString bundled = bundledAdb(resourcesFolder);
    if (isExecutableFile(bundled)) return bundled;
    // PATH entries are tried in order, and relative ones are skipped: for "bin:/usr/bin" only
    // /usr/bin/adb is checked. If none matches, systemAdb is returned without a check.
    for (const QString& folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isRelativePath(folder)) continue;
        const QString candidate = QDir(folder).filePath(QStringLiteral("adb"));
        if (isExecutableFile(candidate)) return candidate;
    }
    return systemAdb;
}

bool ResourceLocator::isBundledAdb(const QString& path) { return isBundledAdb(path, resourcesFolder()); }

bool ResourceLocator::isBundledAdb(const QString& path, const QString& resourcesFolder) {
    // Resolved paths are compared, so a symlink to the bundled adb still matches it. A missing
    // bundled adb has an empty canonical path and matches nothing.
    const QString bundled = QFileInfo(bundledAdb(resourcesFolder)).canonicalFilePath();
    return !bundled.isEmpty() && QFileInfo(path).canonicalFilePath() == bundled;
}

ScrcpyServerLauncher::Resources ResourceLocator::scrcpyResources() { return scrcpyResources(serverFolders()); }

QStringList ResourceLocator::serverFolders() {
    return serverFolders(resourcesFolder(), QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation));
}

QStringList ResourceLocator::serverFolders(const QString& resourcesFolder, const QStringList& dataFolders) {
    QStringList folders;
    const auto add = [&folders](const QString& folder) {
        // Folders are compared after cleaning, so "/a/b/" and "/a//b" count once; empty and
        // relative folders are dropped.
        const QString clean = QDir::cleanPath(folder);
        if (!folder.isEmpty() && QDir::isAbsolutePath(folder) && !folders.contains(clean)) folders.append(clean);
    };
    add(resourcesFolder);
    // Relative entries would be found from the working folder, which may be anyone's.
    for (const QString& folder : dataFolders)
        if (QDir::isAbsolutePath(folder)) add(QDir(folder).filePath(QStringLiteral("veltrane")));
    return folders;
}

QString ResourceLocator::serverArchiveName() {
    return QStringLiteral("scrcpy-server-v%1.jar").arg(ScrcpyServerVersion::current);
}

QString ResourceLocator::missingServerMessage(const QStringList& folders) {
    return L10n(QStringLiteral("The mirror server %1 (version %2) is not installed. Put it in one of these folders: %3"))
        .arg(serverArchiveName(), ScrcpyServerVersion::current, folders.join(QStringLiteral(", ")));
}

// Recognizes the missing-server error by the archive name that missingServerMessage puts in its
// text.
bool ResourceLocator::isMissingServer(const QString& errorText) { return errorText.contains(serverArchiveName()); }

QString ResourceLocator::serverReleasePage() {
    return QStringLiteral("https://github.com/Genymobile/scrcpy/releases/tag/v") + ScrcpyServerVersion::current;
}

Alert ResourceLocator::missingServerAlert() {
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.text = L10n(QStringLiteral("The mirror server is missing"));
    // Each folder on a line of its own, then where the file comes from: the
    // address and the name to save under too, so that no language's line
    // breaks them (after "https://", at a hyphen).
    const QString version = ScrcpyServerVersion::current;
    alert.informativeText =
        L10n(QStringLiteral("The mirror server %1 (version %2) is not installed. Put it in one of these folders:"))
            .arg(serverArchiveName(), version)
        + QLatin1Char('\n') + serverFolders().join(QLatin1Char('\n')) + QStringLiteral("\n\n")
        + L10n(QStringLiteral("It comes with scrcpy %1, as the file %2 on its release page:"))
              .arg(version, QStringLiteral("scrcpy-server-v") + version)
        + QLatin1Char('\n') + serverReleasePage() + QLatin1Char('\n')
        + L10n(QStringLiteral("Save it under this name:")) + QLatin1Char('\n') + serverArchiveName();
    alert.buttons = {{L10n(QStringLiteral("OK")), Alert::Role::accept}};
    return alert;
}

ScrcpyServerLauncher::Resources ResourceLocator::scrcpyResources(const QStringList& folders) {
    for (const QString& folder : folders) {
        // Folders are searched in order, and within each one the plain "scrcpy-server.jar" is
        // tried before the versioned name, so the earliest folder holding either file wins.
        for (const QString& name : {QStringLiteral("scrcpy-server.jar"), serverArchiveName()}) {
            const QString path = QDir(folder).filePath(name);
            // adbBinaryURL() reads the adb setting again on each call here.
            if (QFileInfo(path).isFile()) return {path, adbBinaryURL()};
        }
    }
    // When no folder has either file this throws, and the message lists every folder that was
    // searched.
    throw SarnoltError::scrcpyProtocol(missingServerMessage(folders));
}

} // namespace veltrane
