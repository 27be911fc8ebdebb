/*
 * Tests how ResourceLocator picks the resources folder and the adb program, and how it decides
 * whether an adb is the bundled one. The table-driven tests build folders, marker files and small
 * shell scripts under a temporary root. They then run every case from that root, so relative
 * entries would resolve to real folders there and must still be skipped. The remaining tests reach
 * the overloads that read the environment by setting VELTRANE_RESOURCES and PATH around a single
 * call.
 */
#include "TestSupport/QtPrinters.h"
#include "TestSupport/TestEnvironment.h"
#include "Veltrane/Core/Common/ResourceLocator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstddef>

using namespace veltrane;

namespace {

// Creates any missing parent folders and writes a one-line shell script. It gives the owner read
// and write access, and adds execute only when `executable` is true. It returns the path it was
// given so callers can keep it inline.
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

// Checks each case from within `folder`: relative entries would be found from
// the working folder.
template <typename Case, std::size_t count, typename Check>
void eachFromFolder(const QString& folder, const Case (&cases)[count], Check check) {
    // Saved so that later tests run from the folder they started in.
    const QString workingFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder));
    for (const Case& c : cases) {
        // Tags any failure inside `check` with the case's name, so a failing row of the table can
        // be told apart.
        SCOPED_TRACE(c.name);
        check(c);
    }
    QDir::setCurrent(workingFolder);
}

// Writes `named` verbatim, trailing newline included, into the build-tree marker file inside
// `programFolder`, creating the folder first. The file is closed when `marker` goes out of scope.
void writeMarker(const QString& programFolder, const QByteArray& named) {
    QDir().mkpath(programFolder);
    QFile marker(QDir(programFolder).filePath(ResourceLocator::buildTreeMarker));
    marker.open(QIODevice::WriteOnly);
    marker.write(named);
}

} // namespace

TEST(ResourceLocator, TheResourcesFolderIsTheFirstPlaceThatIsThere) {
    QTemporaryDir root;
    // Cleaned so that expected values carry no doubled separators or dot segments.
    const auto at = [&](const char* path) { return QDir::cleanPath(root.filePath(QString::fromLatin1(path))); };
    // Only these folders are made here, and writeMarker creates prefix/bin, stale/bin and
    // blank/bin. Neither "anywhere" nor other-prefix/share/veltrane ever exists, so the cases
    // returning them show that those results are not checked for existence.
    for (const char* folder : {"prefix/share/veltrane", "source/app/Veltrane/Resources", "data-home/veltrane",
                               "data-dir-1/veltrane", "data-dir-2/veltrane", "other-prefix/bin",
                               "build/app/Veltrane/App", "bare/bin"})
        QDir().mkpath(at(folder));
    // The build tree's marker names the source folder relative to its own folder.
    writeMarker(at("build/app/Veltrane/App"), "../../../../source/app/Veltrane/Resources\n");
    // A marker beside an installed program would come second.
    writeMarker(at("prefix/bin"), "../../source/app/Veltrane/Resources\n");
    // ../gone resolves to stale/gone, which does not exist, so this program folder falls through
    // to the data folders.
    writeMarker(at("stale/bin"), "../gone\n");
    // A marker holding only a newline names no folder at all.
    writeMarker(at("blank/bin"), "\n");
    // Each entry is a base folder; the expected result is the veltrane folder inside the first
    // base that has one.
    const QStringList data{at("data-home"), at("data-dir-1"), at("data-dir-2")};
    // no-data-home is never created, so the search moves on to data-dir-1.
    const QStringList dataWithoutHome{at("no-data-home"), at("data-dir-1"), at("data-dir-2")};

    // One row per case: the environment's value (empty for unset), the program's folder, the data
    // folders in search order, and the folder expected back. The rows fix the order: environment,
    // share/veltrane beside bin (prefix/bin also has a marker and still yields share), the
    // marker's folder, the data folders, and finally the installed place.
    const struct {
        const char* name;
        QString fromEnvironment;
        QString programFolder;
        QStringList dataFolders;
        QString found;
    } cases[] = {
        {"the environment's folder first, as given", at("anywhere"), at("prefix/bin"), data, at("anywhere")},
        {"installed: share/veltrane beside bin", QString(), at("prefix/bin"), data, at("prefix/share/veltrane")},
        {"in the build tree: the folder its marker names", QString(), at("build/app/Veltrane/App"), data,
         at("source/app/Veltrane/Resources")},
        {"neither: the data home's", QString(), at("bare/bin"), data, at("data-home/veltrane")},
        {"a marker naming nothing there is passed over", QString(), at("stale/bin"), data, at("data-home/veltrane")},
        {"an empty marker is passed over", QString(), at("blank/bin"), data, at("data-home/veltrane")},
        {"a missing data home is passed over", QString(), at("bare/bin"), dataWithoutHome,
         at("data-dir-1/veltrane")},
        {"the data folders in their order", QString(), at("bare/bin"),
         {at("data-dir-2"), at("data-home"), at("data-dir-1")}, at("data-dir-2/veltrane")},
        {"relative data folders are passed over", QString(), at("bare/bin"), {QStringLiteral("data-home"),
         at("data-dir-1")}, at("data-dir-1/veltrane")},
        {"nothing anywhere: the installed place all the same", QString(), at("other-prefix/bin"), {},
         at("other-prefix/share/veltrane")},
    };
    // From the root, the relative "data-home" entry would name an existing folder, yet the
    // expected data-dir-1 result shows it is skipped.
    eachFromFolder(root.path(), cases, [](const auto& c) {
        EXPECT_EQ(ResourceLocator::resourcesFolder(c.fromEnvironment, c.programFolder, c.dataFolders), c.found);
    });
}

// The overload without arguments takes VELTRANE_RESOURCES from the process environment and returns
// it as given.
TEST(ResourceLocator, TheEnvironmentsFolderComesFirst) {
    QTemporaryDir chosen;
    test::ScopedEnvironmentVariable resources("VELTRANE_RESOURCES", QFile::encodeName(chosen.path()));
    EXPECT_EQ(ResourceLocator::resourcesFolder(), chosen.path());
}

// With the variable set to a null value, the lookup must go through the test program's own folder
// to the source tree's resources, confirmed by a known file inside it.
TEST(ResourceLocator, AProgramOfTheBuildTreeUsesTheSourceTreesResources) {
    test::ScopedEnvironmentVariable unset("VELTRANE_RESOURCES", QByteArray());
    const QString folder = ResourceLocator::resourcesFolder();
    EXPECT_EQ(folder, QDir::cleanPath(QStringLiteral(VELTRANE_RESOURCES_DIR)));
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(QStringLiteral("Languages/de.json"))).isFile());
}

// The rows fix the adb search order: an executable adb in the resources folder, then each absolute
// PATH entry in order holding an executable file named adb, then the system adb path, returned
// even when nothing is there.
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
    // PATH entries are joined with colons, the separator the lookup splits on.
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
    // From the root, the relative entry "tools" names a folder with a runnable adb, yet the
    // expected more-tools/adb shows that relative and empty entries are skipped.
    eachFromFolder(root.path(), cases, [](const auto& c) {
        EXPECT_EQ(ResourceLocator::adbBinaryURL(c.resources, c.path, c.systemAdb), c.found);
    });
}

// Sets PATH to empty and VELTRANE_RESOURCES to an empty folder around the single call. This way
// nothing installed on the machine can be found before the fixed system path.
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
    // A null saved value means the variable was unset before, so it is unset again rather than set
    // to empty.
    if (savedResources.isNull()) qunsetenv("VELTRANE_RESOURCES");
    else qputenv("VELTRANE_RESOURCES", savedResources);
    // Expected whether or not /usr/bin/adb exists, because the search falls back to the fixed
    // path.
    EXPECT_EQ(found, QStringLiteral("/usr/bin/adb"));
}

// An adb counts as bundled only when it is the adb file inside the resources folder after dot
// segments are resolved. For example, bin/../adb counts, while bin/adb and the system path do not.
TEST(ResourceLocator, OnlyTheResourcesFoldersAdbIsTheProgramsOwn) {
    QTemporaryDir root;
    const QString bundled = makeFile(root.filePath(QStringLiteral("adb")), true);
    const QString other = makeFile(root.filePath(QStringLiteral("bin/adb")), true);
    EXPECT_TRUE(ResourceLocator::isBundledAdb(bundled, root.path()));
    EXPECT_TRUE(ResourceLocator::isBundledAdb(root.path() + QStringLiteral("/bin/../adb"), root.path()));
    EXPECT_FALSE(ResourceLocator::isBundledAdb(other, root.path()));
    EXPECT_FALSE(ResourceLocator::isBundledAdb(QStringLiteral("/usr/bin/adb"), root.path()));
    QTemporaryDir empty;
    // A path to adb inside a folder that holds no adb file is not bundled, so the file has to
    // exist.
    EXPECT_FALSE(ResourceLocator::isBundledAdb(empty.filePath(QStringLiteral("adb")), empty.path()));
}
