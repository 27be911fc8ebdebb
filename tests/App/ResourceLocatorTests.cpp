/*
 * Checks how the resource locator picks an adb binary: the fixed order of the system fallbacks,
 * the choice between a resources folder and the fallbacks as files appear under a temporary root,
 * and whether a path is the program's own bundled adb. makeFile writes a small shell script with
 * or without the owner's execute bit, so each step changes exactly one candidate.
 */
#include "Support/QtPrinters.h"
#include "Veltrane/Services/ResourceLocator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

// Parent folders are made first so paths deep under the temporary root can be written; the path is
// returned for use in one expression.
QString makeFile(const QString& path, bool executable) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n");
    file.close();
    // Only owner bits are set, so whether the locator counts the file as executable rests on the
    // execute bit alone.
    file.setPermissions(executable ? (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                                   : (QFile::ReadOwner | QFile::WriteOwner));
    return path;
}

} // namespace

TEST(ResourceLocator, TheSystemFallbacksComeInTheirOrder) {
    EXPECT_EQ(ResourceLocator::adbFallbacks(),
              (QStringList{"/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb"}));
}

TEST(ResourceLocator, TheResourcesFolderComesFirstThenTheFirstExecutableFallback) {
    QTemporaryDir root;
    const QString resources = root.filePath(QStringLiteral("resources"));
    const QString homebrew = root.filePath(QStringLiteral("opt/homebrew/bin/adb"));
    const QString local = root.filePath(QStringLiteral("usr/local/bin/adb"));
    const QString system = root.filePath(QStringLiteral("usr/bin/adb"));
    const QStringList fallbacks{homebrew, local, system};

    // Nothing anywhere: the first fallback all the same.
    EXPECT_EQ(ResourceLocator::adbBinaryURL(resources, fallbacks), homebrew);
    // With only the last fallback executable, it wins over the two missing ones before it.
    makeFile(system, true);
    EXPECT_EQ(ResourceLocator::adbBinaryURL(resources, fallbacks), system);
    // A resource that is not executable and a missing first fallback are passed over.
    makeFile(resources + QStringLiteral("/adb"), false);
    makeFile(local, true);
    // The non-executable resource is skipped and the middle fallback now comes before the last.
    EXPECT_EQ(ResourceLocator::adbBinaryURL(resources, fallbacks), local);
    QDir().mkpath(homebrew); // a folder named adb is no executable file
    EXPECT_EQ(ResourceLocator::adbBinaryURL(resources, fallbacks), local);
    // Once the resource is executable it beats every fallback, so the resources folder is checked
    // before them.
    makeFile(resources + QStringLiteral("/adb"), true);
    EXPECT_EQ(ResourceLocator::adbBinaryURL(resources, fallbacks), resources + QStringLiteral("/adb"));
}

TEST(ResourceLocator, OnlyTheResourcesFoldersAdbIsTheProgramsOwn) {
    QTemporaryDir root;
    const QString bundled = makeFile(root.filePath(QStringLiteral("adb")), true);
    const QString other = makeFile(root.filePath(QStringLiteral("bin/adb")), true);
    EXPECT_TRUE(ResourceLocator::isBundledAdb(bundled, root.path()));
    // A path through bin/.. names the same file, so the check compares paths after resolving them.
    EXPECT_TRUE(ResourceLocator::isBundledAdb(root.path() + QStringLiteral("/bin/../adb"), root.path()));
    EXPECT_FALSE(ResourceLocator::isBundledAdb(other, root.path()));
    EXPECT_FALSE(ResourceLocator::isBundledAdb(QStringLiteral("/usr/bin/adb"), root.path()));
    QTemporaryDir empty;
    // With no adb file present the check is false even for the matching path, so the file has to
    // exist.
    EXPECT_FALSE(ResourceLocator::isBundledAdb(empty.filePath(QStringLiteral("adb")), empty.path()));
}
