#pragma once

#include "ScrcpyClient/ScrcpyServerLauncher.h"

#include <QString>
#include <QStringList>

namespace veltrane {

struct Alert;

// Finds what the program runs from its resources folder or the system.
struct ResourceLocator {
    // The program's resources folder (icons, language tables, sounds, and an
    // adb or mirror server put there), the first of: $VELTRANE_RESOURCES as
    // given; share/veltrane beside the program's bin folder (installed); the
    // source tree's folder named by a file beside the program (run from its
    // build tree); "veltrane" in the data folders ($XDG_DATA_HOME, then each
    // of $XDG_DATA_DIRS). With none there, the installed place all the same,
    // so that what is looked for in it is simply not found. Looks again on
    // every call.
    static QString resourcesFolder();
    // The same search with the environment's value, the program's folder and
    // the data folders given.
    static QString resourcesFolder(const QString& fromEnvironment, const QString& programFolder,
                                   const QStringList& dataFolders);
    // The file the build writes beside each of its programs: one line, the
    // resources folder, relative to the file's own folder.
    static inline const QString buildTreeMarker = QStringLiteral("veltrane-resources.path");

    // The adb executable to use, the first executable file of: the resources
    // folder's "adb", "adb" in each folder of PATH in order, /usr/bin/adb
    // (where Debian's adb package puts it); else /usr/bin/adb all the same
    // (a run of it then fails to start). Looks again on every call.
    static QString adbBinaryURL();
    // The same search with the resources folder, the PATH value and the
    // last resort given. Empty and relative PATH entries are passed over:
    // they name the working folder, which may be anyone's.
    static QString adbBinaryURL(const QString& resourcesFolder, const QString& searchPath, const QString& systemAdb);
    static inline const QString systemAdb = QStringLiteral("/usr/bin/adb");
    // AppPreferences::adbPath (the Advanced settings) is honoured when it
    // names an executable file (and, not being the program's own, its server
    // is never reset at launch).
    static bool isUsableAdbPath(const QString& path);

    // Whether `path` is the adb of the resources folder: only that adb's
    // server is the program's own to kill at launch; a system adb's server
    // may serve other tools.
    static bool isBundledAdb(const QString& path);
    static bool isBundledAdb(const QString& path, const QString& resourcesFolder);

    // The mirror server's archive with the adb executable that pushes it.
    // The program does not ship the archive: the user or the packager puts
    // it in one of serverFolders(), each looked at in order for
    // "scrcpy-server.jar", then "scrcpy-server-v<version>.jar". Throws
    // scrcpyProtocol(missingServerMessage(folders)) when none has it.
    static ScrcpyServerLauncher::Resources scrcpyResources();
    // The same lookup in the folders given.
    static ScrcpyServerLauncher::Resources scrcpyResources(const QStringList& folders);
    // Where the archive is looked for: the resources folder, then "veltrane"
    // in the user's data folder ($XDG_DATA_HOME) and in each of the system's
    // ($XDG_DATA_DIRS); each once, in that order.
    static QStringList serverFolders();
    static QStringList serverFolders(const QString& resourcesFolder, const QStringList& dataFolders);
    // The archive's name as the mirror protocol's version expects it.
    static QString serverArchiveName();
    // What the failure says: the file, its version and every folder searched.
    static QString missingServerMessage(const QStringList& folders);
    // Whether an error's text is that failure's (it names the archive).
    static bool isMissingServer(const QString& errorText);
    // Where the archive is published: the scrcpy release of the version the
    // program speaks.
    static QString serverReleasePage();
    // What every start that lacks the archive shows (the mirror, an app or
    // desktop window, the camera): a line saying so, the folders to put it
    // in (one a line), then where it comes from, in the chosen language.
    static Alert missingServerAlert();
};

} // namespace veltrane
