#include "TestSupport/QtPrinters.h"
#include "Veltrane/Core/Common/ResourceLocator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

QString makeFile(const QString& path, bool executable) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(executable ? (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                                   : (QFile::ReadOwner | QFile::WriteOwner));
    return path;
}

} // namespace

TEST(ResourceLocator, TheResourcesFolderComesFirstThenPathThenTheSystemAdb) {
    QTemporaryDir root;
    const auto at = [&](const char* path) { return root.filePath(QString::fromLatin1(path)); };
    const QString resources = at("resources");
    const QString system = at("usr/bin/adb");
    makeFile(at("resources-plain/adb"), false);
    makeFile(at("resources-ok/adb"), true);
    makeFile(at("tools/adb"), true);
    makeFile(at("more-tools/adb"), true);
    makeFile(at("plain/adb"), false);
    QDir().mkpath(at("folder/adb")); // a folder named adb is no executable file
    makeFile(at("system-ok/usr/bin/adb"), true);
    const QString pathOf = at("tools") + QLatin1Char(':') + at("more-tools");

    const struct {
        const char* name;
        QString resources;
        QString path;
        QString systemAdb;
        QString found;
    } cases[] = {
        {"nothing anywhere: the system adb all the same", resources, QString(), system, system},
        {"only the system adb", resources, at("plain"), at("system-ok/usr/bin/adb"), at("system-ok/usr/bin/adb")},
        {"the resources folder's adb first", at("resources-ok"), pathOf, at("system-ok/usr/bin/adb"),
         at("resources-ok/adb")},
        {"a resource that cannot run is passed over", at("resources-plain"), pathOf, system, at("tools/adb")},
        {"PATH in its order", resources, at("more-tools") + QLatin1Char(':') + at("tools"), system,
         at("more-tools/adb")},
        {"files that cannot run and folders are passed over", resources,
         at("plain") + QLatin1Char(':') + at("folder") + QLatin1Char(':') + at("tools"), system, at("tools/adb")},
        {"PATH before the system adb", resources, at("tools"), at("system-ok/usr/bin/adb"), at("tools/adb")},
        {"empty and relative entries are passed over", resources, QStringLiteral("::tools:.:") + at("more-tools"),
         system, at("more-tools/adb")},
    };
    // Relative entries would be found from the working folder.
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root.path()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResourceLocator::adbBinaryURL(c.resources, c.path, c.systemAdb), c.found);
    }
    QDir::setCurrent(workingFolder);
}

TEST(ResourceLocator, TheProgramsSearchEndsAtDebiansAdb) {
    EXPECT_EQ(ResourceLocator::systemAdb, QStringLiteral("/usr/bin/adb"));
    QTemporaryDir empty;
    // Nothing in the resources folder and an empty PATH.
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedResources = qgetenv("VELTRANE_RESOURCES");
    qputenv("PATH", "");
    qputenv("VELTRANE_RESOURCES", QFile::encodeName(empty.path()));
    const QString found = ResourceLocator::adbBinaryURL();
    qputenv("PATH", savedPath);
    if (savedResources.isNull()) qunsetenv("VELTRANE_RESOURCES");
    else qputenv("VELTRANE_RESOURCES", savedResources);
    EXPECT_EQ(found, QStringLiteral("/usr/bin/adb"));
}

TEST(ResourceLocator, OnlyTheResourcesFoldersAdbIsTheProgramsOwn) {
    QTemporaryDir root;
    const QString bundled = makeFile(root.filePath(QStringLiteral("adb")), true);
    const QString other = makeFile(root.filePath(QStringLiteral("bin/adb")), true);
    EXPECT_TRUE(ResourceLocator::isBundledAdb(bundled, root.path()));
    EXPECT_TRUE(ResourceLocator::isBundledAdb(root.path() + QStringLiteral("/bin/../adb"), root.path()));
    EXPECT_FALSE(ResourceLocator::isBundledAdb(other, root.path()));
    EXPECT_FALSE(ResourceLocator::isBundledAdb(QStringLiteral("/usr/bin/adb"), root.path()));
    QTemporaryDir empty;
    EXPECT_FALSE(ResourceLocator::isBundledAdb(empty.filePath(QStringLiteral("adb")), empty.path()));
}
