#pragma once

#include "ScrcpyClient/ScrcpyServerLauncher.h"

#include <QString>
#include <QStringList>

namespace veltrane {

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

    // The mirror server's archive with the adb executable that pushes it:
    // "scrcpy-server.jar", else "scrcpy-server-v<version>.jar" in the
    // resources folder, else the first existing of the system-wide paths.
    // Throws scrcpyProtocol(missingServerMessage) when none exists.
    static ScrcpyServerLauncher::Resources scrcpyResources();
    // The same lookup with the folder and the system-wide paths given.
    static ScrcpyServerLauncher::Resources scrcpyResources(const QString& resourcesFolder,
                                                           const QStringList& systemServers);
    static inline const QStringList systemServers{QStringLiteral("/opt/homebrew/share/scrcpy/scrcpy-server"),
                                                  QStringLiteral("/usr/local/share/scrcpy/scrcpy-server")};
    static inline const QString missingServerMessage =
        QStringLiteral("mirror helper is missing from the app bundle \u2014 please reinstall Lumrick Mirror");
};

} // namespace veltrane
