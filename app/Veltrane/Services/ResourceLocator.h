#pragma once

#include <QString>
#include <QStringList>

namespace veltrane {

// Finds what the program runs from its resources folder or the system.
struct ResourceLocator {
    // The adb executable to use: the resources folder's "adb", else the first
    // executable fallback, else the first fallback all the same (a run of it
    // then fails to start). Looks again on every call.
    static QString adbBinaryURL();
    static QString adbBinaryURL(const QString& resourcesFolder, const QStringList& fallbacks);
    static QStringList adbFallbacks();

    // Whether `path` is the adb of the resources folder: only that adb's
    // server is the program's own to kill at launch; a system adb's server
    // may serve other tools.
    static bool isBundledAdb(const QString& path);
    static bool isBundledAdb(const QString& path, const QString& resourcesFolder);
};

} // namespace veltrane
