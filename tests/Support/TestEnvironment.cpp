/*
 * Points HOME and the XDG data, cache and config variables into one temporary folder per process,
 * and offers a setter that puts an environment variable back when it goes out of scope.
 */
#include "Support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace veltrane::test {

void isolateUserFolders() {
    // The static is initialised on the first call only, so every call uses the same folder; the
    // atexit handler deletes the QTemporaryDir, which removes the folder.
    static QTemporaryDir* home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/veltrane-test-XXXXXX"));
    std::atexit([] { delete home; });
    const QString root = home->path();
    for (const char* sub : {"data", "cache", "config"}) QDir(root).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const QByteArray& value)
    : name_(name), saved_(qgetenv(name)) {
    qputenv(name, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    // A null saved value means the variable was unset before, so it is removed again rather than
    // set to an empty value.
    if (saved_.isNull())
        qunsetenv(name_);
    else
        qputenv(name_, saved_);
}

} // namespace veltrane::test
