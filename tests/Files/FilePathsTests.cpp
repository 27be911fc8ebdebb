/*
 * Table-driven tests for the file browser's helpers. They cover phone path handling, listing
 * order, error text, folder naming, splitting dropped paths, keeping local paths inside a folder,
 * walking a local tree, staging drag copies, and the texts shown in several languages. Most tests
 * fill an array of Case rows with input and expected output, loop over it, and stream the row's
 * input into the failure message. Tests of translated text open a ChosenLanguage per row, so it
 * covers only that row's checks. Local files are made in QTemporaryDir folders, with raw POSIX
 * calls wherever a name or depth lies beyond what QString paths can express.
 */
#include "Veltrane/Core/Files/DragStager.h"
#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Core/Files/FileTexts.h"
#include "Veltrane/Core/Files/FilesViewModel.h"
#include "Veltrane/Core/Files/InstallState.h"
#include "Veltrane/Core/Files/TransferState.h"

#include "ADBKit/ADBInstaller.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/Device.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"

#include "TestSupport/ChosenLanguage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane {
namespace {

// The mode values are POSIX st_mode bits: a directory with 0755, a regular file with 0644 and a
// symlink with 0777. The fields are mode, size, mtime and name.
SyncEntry folder(const QString& name) { return SyncEntry{0040755, 0, 0, name}; }
SyncEntry file(const QString& name, quint32 size = 1, quint32 mtime = 0) { return SyncEntry{0100644, size, mtime, name}; }
SyncEntry link(const QString& name) { return SyncEntry{0120777, 10, 0, name}; }

// Reduces entries to their names so orders can be compared as lists.
QStringList names(const QList<SyncEntry>& entries) {
    QStringList out;
    for (const SyncEntry& e : entries) out << e.name;
    return out;
}

// A trailing slash is ignored, and the parent of "/" is "/" itself. "/" has no components, and its
// child gets a single slash.
TEST(FilePaths, PathHelpersAtTheRootAndBelow) {
    struct Case {
        QString path;
        QString parent;
        QStringList parts;
        QString child; // of "x"
    };
    const Case cases[] = {
        {"/", "/", {}, "/x"},
        {"/sdcard", "/", {"sdcard"}, "/sdcard/x"},
        {"/sdcard/DCIM", "/sdcard", {"sdcard", "DCIM"}, "/sdcard/DCIM/x"},
        {"/sdcard/DCIM/", "/sdcard", {"sdcard", "DCIM"}, "/sdcard/DCIM/x"},
        {"/sdcard/DCIM/Camera", "/sdcard/DCIM", {"sdcard", "DCIM", "Camera"}, "/sdcard/DCIM/Camera/x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilePaths::parentPath(c.path), c.parent) << c.path.toStdString();
        EXPECT_EQ(FilePaths::pathComponents(c.path), c.parts) << c.path.toStdString();
        EXPECT_EQ(FilePaths::childPath(c.path, "x"), c.child) << c.path.toStdString();
    }
}

// Folders come first, compared without case (Beta before zeta). Files and links follow, mixed
// together and compared the same way. Digits compare as characters, so file10 sorts before file9.
// A sorts before a only because it came first in the input, and the second check shows the
// reversed input stays reversed.
TEST(FilePaths, DisplayOrderPutsFoldersFirstIgnoresCaseAndKeepsTies) {
    const QList<SyncEntry> listed = {file("c"), file("b"), folder("zeta"), file("A"), link("Alink"), folder("Beta"),
                                     file("a"), file("file10"), file("file9")};
    EXPECT_EQ(names(FilePaths::displayOrder(listed)),
              (QStringList{"Beta", "zeta", "A", "a", "Alink", "b", "c", "file10", "file9"}));
    // Names equal but for case keep the phone's order.
    EXPECT_EQ(names(FilePaths::displayOrder({file("a"), file("A")})), (QStringList{"a", "A"}));
}

// Folder b leads every order, ascending or descending. For size ascending, c is 1, A and e are 3,
// and link d is 10, giving c, A, e, d. Descending gives d, A, e, c: the tie A/e keeps its input
// order instead of flipping. For modified ascending, d is 0, c 10, e 20 and A 30.
TEST(FilePaths, TableOrderKeepsFoldersFirstBothWays) {
    const QList<SyncEntry> rows = {folder("b"), file("A", 3, 30), file("c", 1, 10), link("d"), file("e", 3, 20)};
    struct Case {
        FilePaths::Column column;
        bool ascending;
        QStringList expected;
    };
    const Case cases[] = {
        {FilePaths::Column::name, true, {"b", "A", "c", "d", "e"}},
        {FilePaths::Column::name, false, {"b", "e", "d", "c", "A"}},
        {FilePaths::Column::size, true, {"b", "c", "A", "e", "d"}},
        // Equal sizes keep their order in a descending sort too.
        {FilePaths::Column::size, false, {"b", "d", "A", "e", "c"}},
        {FilePaths::Column::modified, true, {"b", "d", "c", "e", "A"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(FilePaths::tableOrder(rows, c.column, c.ascending)), c.expected)
            << int(c.column) << " " << c.ascending;
}

TEST(FilePaths, PlainRenderingEscapesTheMessage) {
    struct Case {
        QString message;
        QString expected;
    };
    const Case cases[] = {
        {"FAIL: no such file", "adbProtocol(\"FAIL: no such file\")"},
        {"it's \"quoted\"", "adbProtocol(\"it\\'s \\\"quoted\\\"\")"},
        {"back\\slash", "adbProtocol(\"back\\\\slash\")"},
        {"line\nfeed\rreturn", "adbProtocol(\"line\\nfeed\\rreturn\")"},
        {"tab\tnul" + QString(QChar(0)), "adbProtocol(\"tab\\tnul\\0\")"},
        {"esc" + QString(QChar(0x1B)) + "[0m", "adbProtocol(\"esc\\u{1B}[0m\")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilePaths::plainRendering(std::make_exception_ptr(SarnoltError::adbProtocol(c.message))), c.expected);
    EXPECT_EQ(FilePaths::plainRendering(std::make_exception_ptr(SarnoltError::fileTransfer("x"))), "fileTransfer(\"x\")");
    EXPECT_EQ(FilePaths::plainRendering(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
}

// Names are tried in the order base, base 2, base 3 and so on, and the first free one wins. Taken
// names are compared without case, and a free base wins even when "untitled folder 2" is taken.
// With the base and every number from 2 to 9999 taken, the expected result is the base name
// itself.
TEST(FilePaths, UniqueFolderName) {
    struct Case {
        QSet<QString> taken;
        QString expected;
    };
    QSet<QString> full{"untitled folder"};
    for (int n = 2; n <= 9999; ++n) full.insert("untitled folder " + QString::number(n));
    const Case cases[] = {
        {{}, "untitled folder"},
        {{"untitled folder"}, "untitled folder 2"},
        {{"untitled folder", "untitled folder 2"}, "untitled folder 3"},
        {{"untitled folder 2"}, "untitled folder"},
        {{"Untitled Folder"}, "untitled folder 2"}, // one name on the phone's storage
        {{"untitled folder", "UNTITLED FOLDER 2"}, "untitled folder 3"},
        {full, "untitled folder"},
    };
    for (const Case& c : cases) EXPECT_EQ(FilePaths::uniqueFolderName(c.taken), c.expected);
}

// Paths ending in .apk or .xapk, in any case, are packages; everything else is an upload, and both
// lists keep the dropped order. ".xapk" alone, a folder named bundle.apk and a.apk.zip are all
// uploads. Only the folder exists on disk, so for the other paths the split is decided by name.
TEST(FilePaths, DropSplitsPackagesFromUploads) {
    QTemporaryDir dir;
    const QString folderNamedApk = dir.filePath("bundle.apk");
    QDir().mkpath(folderNamedApk);
    const QStringList dropped = {dir.filePath("App.APK"), dir.filePath("notes.txt"), dir.filePath("split.xapk"),
                                 dir.filePath(".xapk"), folderNamedApk, dir.filePath("photos"), dir.filePath("a.apk.zip")};
    const FilePaths::DropSplit split = FilePaths::splitDrop(dropped);
    EXPECT_EQ(split.packages, (QStringList{dir.filePath("App.APK"), dir.filePath("split.xapk")}));
    EXPECT_EQ(split.uploads, (QStringList{dir.filePath("notes.txt"), dir.filePath(".xapk"), folderNamedApk,
                                          dir.filePath("photos"), dir.filePath("a.apk.zip")}));
}

// Only a strict descendant counts, judged after ".." is resolved: a/b/../c becomes a/c and is
// inside, while a/../../x climbs out. The folder itself, with or without a slash, is not inside.
// "Downloadsx" is not inside either, so the comparison is by whole components and not by string
// prefix.
TEST(FilePaths, LocalPathsStayInsideTheirFolder) {
    struct Case {
        QString path;
        bool inside;
    };
    const Case cases[] = {
        {"/home/u/Downloads/a", true},      {"/home/u/Downloads/a/b/../c", true},
        {"/home/u/Downloads/../x", false},  {"/home/u/Downloads", false},
        {"/home/u/Downloads/", false},      {"/home/u/Downloadsx/a", false},
        {"/home/u/Downloads/a/../../x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(FilePaths::staysInside("/home/u/Downloads", c.path), c.inside) << c.path.toStdString();
}

// Relative names beginning with a colon, which Qt reads as resource paths when they stand alone,
// are kept as plain names below the folder. A trailing slash on the folder, or the root folder
// itself, still gives a single separator. Every result must also pass staysInside.
TEST(FilePaths, LocalChildrenStayBelowTheirFolderWhateverTheName) {
    struct Case {
        QString folder;
        QString relative;
        QString path;
    };
    const Case cases[] = {
        {"/home/u/Downloads", ":notes.txt", "/home/u/Downloads/:notes.txt"},
        {"/home/u/Downloads", ":/icons/a.png", "/home/u/Downloads/:/icons/a.png"},
        {"/home/u/Downloads/", "a.txt", "/home/u/Downloads/a.txt"},
        {"/home/u/Downloads", "Album/:cover.jpg", "/home/u/Downloads/Album/:cover.jpg"},
        {"/", ":x", "/:x"},
    };
    for (const Case& c : cases) {
        const QString made = FilePaths::localChild(c.folder, c.relative);
        EXPECT_EQ(made, c.path) << c.relative.toStdString();
        EXPECT_TRUE(FilePaths::staysInside(c.folder, made)) << c.relative.toStdString();
    }
}

// The phone's model names the subfolder, or its id when the model is empty; the colon in the id is
// kept. Slashes become underscores, so "../../etc" gives ".._.._etc". A model of ".." must still
// stay inside the app's folder.
TEST(FilePaths, DownloadRootUsesTheModelElseTheSerialMadeSafe) {
    Device phone;
    phone.id = "127.0.0.2:5555";
    phone.model = "SM F946B";
    EXPECT_EQ(FilePaths::downloadRoot("/home/u/Downloads", phone), "/home/u/Downloads/Lumrick Mirror/SM F946B");
    phone.model.clear();
    EXPECT_EQ(FilePaths::downloadRoot("/home/u/Downloads", phone), "/home/u/Downloads/Lumrick Mirror/127.0.0.2:5555");
    phone.model = "../../etc";
    EXPECT_EQ(FilePaths::downloadRoot("/home/u/Downloads", phone), "/home/u/Downloads/Lumrick Mirror/.._.._etc");
    phone.model = "..";
    phone.id = "R5CT";
    EXPECT_TRUE(FilePaths::staysInside("/home/u/Downloads/Lumrick Mirror", FilePaths::downloadRoot("/home/u/Downloads", phone)));
}

// ago is how many seconds before now, and a negative ago is a future time. Units are counted down
// to whole numbers: 150 s is 2 minutes, 15 days is 2 weeks, and 1000 days is 2 years. Under 60 s
// reads as "now".
TEST(FileTexts, RelativeDates) {
    const qint64 now = 1'700'000'000;
    struct Case {
        qint64 ago;
        QString expected;
    };
    const Case cases[] = {
        {0, "now"},
        {59, "now"},
        {60, "1 minute ago"},
        {150, "2 minutes ago"},
        {3600, "1 hour ago"},
        {5 * 3600, "5 hours ago"},
        {86400, "yesterday"},
        {3 * 86400, "3 days ago"},
        {8 * 86400, "last week"},
        {15 * 86400, "2 weeks ago"},
        {40 * 86400, "last month"},
        {100 * 86400, "3 months ago"},
        {400 * 86400, "last year"},
        {1000 * 86400, "2 years ago"},
        {-7200, "in 2 hours"},
        {-86400, "tomorrow"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileTexts::relativeDate(now - c.ago, now), c.expected) << c.ago;
}

// One byte is a byte in every language; other counts, and the decimal
// units from 1000 on, are written as the language's locale writes them.
TEST(FileTexts, SizesInDecimalUnitsAndItemCounts) {
    // Each language lists byte counts with the text expected from FileTexts::size.
    const struct {
        const char* language;
        std::vector<std::pair<quint64, QString>> sizes;
    } cases[] = {
        {"en", {{0, "0 bytes"}, {1, "1 byte"}, {2, "2 bytes"}, {999, "999 bytes"}, {1500, "1.5 kB"}, {2'000'000, "2.0 MB"}}},
        {"de", {{0, "0 Bytes"}, {1, "1 Byte"}, {2, "2 Bytes"}, {999, "999 Bytes"}, {1500, "1,5 kB"}, {2'000'000, "2,0 MB"}}},
        {"fr", {{0, "0 octets"}, {1, "1 octet"}, {2, "2 octets"}, {1500, "1,5 ko"}}},
        {"es", {{0, "0 bytes"}, {1, "1 byte"}, {2, "2 bytes"}, {1500, "1,5 kB"}}},
        {"ja", {{0, "0 バイト"}, {1, "1 バイト"}, {2, "2 バイト"}, {1500, "1.5 KB"}}},
        {"ko", {{0, "0 바이트"}, {1, "1 바이트"}, {2, "2 바이트"}, {1500, "1.5 kB"}}},
        {"zh-Hans", {{0, "0 字节"}, {1, "1 字节"}, {2, "2 字节"}, {1500, "1.5 kB"}}},
    };
    for (const auto& c : cases) {
        // The language stays chosen only for this iteration, since the object is destroyed at the
        // end of the loop body.
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QString::fromLatin1(c.language));
        for (const auto& [bytes, text] : c.sizes) EXPECT_EQ(FileTexts::size(bytes), text) << c.language << ", " << bytes;
    }
    // Checked after the loop, once every ChosenLanguage has gone out of scope.
    EXPECT_EQ(FileTexts::itemCount(0), "0 items");
    EXPECT_EQ(FileTexts::itemCount(1), "1 item");
    EXPECT_EQ(FileTexts::itemCount(7), "7 items");
}

// fraction is (transferred + current) / total. For example, (50 + 25) / 200 = 0.375, and percent
// cuts 37.5 down to 37. A total of 0 gives 0 whatever was moved, and 140 / 100 is capped at 1.0.
TEST(TransferState, PanelFigures) {
    struct Case {
        quint64 total, transferred, current;
        double fraction;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 0, 0.0, 0},           // an empty batch
        {0, 5, 5, 0.0, 0},           // total 0 whatever was moved
        {200, 50, 25, 0.375, 37},    // cut towards zero
        {100, 100, 40, 1.0, 100},    // the finished file counted twice: capped
        {3, 1, 0, 1.0 / 3.0, 33},
    };
    for (const Case& c : cases) {
        TransferState state;
        state.totalBytes = c.total;
        state.transferredTotal = c.transferred;
        state.currentBytes = c.current;
        EXPECT_DOUBLE_EQ(state.fraction(), c.fraction);
        EXPECT_EQ(state.percent(), c.percent);
    }
}

// An empty stderr falls back to "adb error". text() uses the file name while installing. Once
// succeeded, it prefers packageName if that is set. On failure, the message follows an "Install
// failed:" prefix.
TEST(InstallState, BannerTextsAndRefusals) {
    using E = ADBInstaller::InstallError;
    struct Case {
        E error;
        QString expected;
    };
    const Case cases[] = {
        {E::unsupportedFileType("zip"), "Unsupported file type: .zip"},
        {E::incompatible("INSTALL_FAILED_OLDER_SDK"), "Install rejected: INSTALL_FAILED_OLDER_SDK"},
        {E::adbStderr("adb: device offline"), "adb: device offline"},
        {E::adbStderr(""), "adb error"},
        {E::adbMissing(), "Bundled adb binary missing"},
        {E::alreadyInstalled(), "App already installed"},
        {E::versionDowngrade(), "Newer version already on device"},
    };
    for (const Case& c : cases) EXPECT_EQ(InstallState::humanInstallError(c.error), c.expected);
    InstallState state;
    state.filename = "app.apk";
    EXPECT_EQ(state.text(), "Installing app.apk…");
    state.phase = InstallState::Phase::succeeded;
    EXPECT_EQ(state.text(), "Installed app.apk");
    state.packageName = "com.example.app";
    EXPECT_EQ(state.text(), "Installed com.example.app");
    state.phase = InstallState::Phase::failed;
    state.message = "Install rejected: INSTALL_FAILED_OLDER_SDK";
    EXPECT_EQ(state.text(), "Install failed: Install rejected: INSTALL_FAILED_OLDER_SDK");
}

// Relative names start with the label "tree" in place of the root folder. Hidden files are kept.
// Both symlinks are skipped, including the one to "/". path holds the on-disk location, and
// folders report isDir.
TEST(WalkLocal, ListsFoldersBeforeContentsKeepsHiddenFilesAndSkipsLinks) {
    QTemporaryDir dir;
    const QString root = dir.filePath("tree");
    QDir().mkpath(root + "/sub/deeper");
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(root + "/.hidden", "h");
    write(root + "/sub/a.txt", "abc");
    write(root + "/sub/deeper/b", "");
    // The root's own name inside the tree is kept: only the leading root goes.
    QDir().mkpath(root + "/tree");
    write(root + "/tree/c", "cc");
    std::filesystem::create_directory_symlink("/", (root + "/rootlink").toStdString());
    std::filesystem::create_symlink(root.toStdString() + "/sub/a.txt", (root + "/filelink").toStdString());

    const QList<FilesViewModel::LocalItem> items = FilesViewModel::walkLocal(root, "tree");
    QMap<QString, FilesViewModel::LocalItem> byName;
    for (const auto& item : items) byName.insert(item.relative, item);
    EXPECT_EQ(QStringList(byName.keys()), (QStringList{"tree/.hidden", "tree/sub", "tree/sub/a.txt", "tree/sub/deeper",
                                                       "tree/sub/deeper/b", "tree/tree", "tree/tree/c"}));
    EXPECT_EQ(byName["tree/sub/a.txt"].size, 3u);
    EXPECT_TRUE(byName["tree/sub"].isDir);
    EXPECT_FALSE(byName["tree/tree/c"].isDir);
    EXPECT_EQ(byName["tree/tree/c"].path, root + "/tree/c");
    // Each folder comes before what it holds.
    for (int i = 0; i < items.size(); ++i)
        for (int j = 0; j < i; ++j) EXPECT_FALSE(items[j].relative.startsWith(items[i].relative + "/"));
    // A root that does not exist yields an empty list.
    EXPECT_TRUE(FilesViewModel::walkLocal(dir.filePath("missing"), "x").isEmpty());
}

// Removes the folder `name` in the folder `at` and everything in it,
// without ever using a long path.
void removeBelow(int at, const char* name) {
    // Opens only one name relative to an open folder, so no long path is ever formed. If the
    // folder cannot be opened, the function quietly returns.
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    DIR* handle = ::fdopendir(fd);
    QList<QByteArray> folders;
    while (const dirent* entry = ::readdir(handle)) {
        const QByteArray child(entry->d_name);
        if (child == "." || child == "..") continue;
        // unlinkat with flag 0 fails on a folder, so a failed name is collected and removed below
        // once the listing ends.
        if (::unlinkat(fd, child.constData(), 0) != 0) folders << child;
    }
    // Each subfolder is emptied through its own descriptor. After that, closedir releases the
    // descriptor that fdopendir took over, and the folder itself is removed from at.
    for (const QByteArray& folder : folders) removeBelow(fd, folder.constData());
    ::closedir(handle);
    ::unlinkat(at, name, AT_REMOVEDIR);
}

TEST(WalkLocal, KeepsNamesThatAreNotUtf8AndReportsWhatItCannotRead) {
    QTemporaryDir dir;
    // Works with raw bytes from here on so that names that are not UTF-8 can be created.
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_EQ(::mkdir((root + "/caf\xe9").constData(), 0755), 0);
    const int file = ::open((root + "/caf\xe9/menu\xff.txt").constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "abcd", 4), 4);
    ::close(file);
    // A folder too deep to be opened by its path: no one can read it, not
    // even a user whom permissions do not stop.
    int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Twenty-five levels of 200 bytes after "deep" make a path of 4 + 25 × 201 = 5029 bytes. That
    // is over Linux's PATH_MAX of 4096, yet each mkdirat and openat names only one component.
    const QByteArray level(200, 'd');
    QByteArray deep = "deep";
    ASSERT_EQ(::mkdirat(fd, "deep", 0755), 0);
    int at = ::openat(fd, "deep", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(::mkdirat(at, level.constData(), 0755), 0);
        // The next level is opened before the current descriptor is closed, so the chain of
        // descriptors is never broken.
        const int next = ::openat(at, level.constData(), O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
        ASSERT_GE(at, 0);
        deep += '/' + level;
    }
    ::close(at);

    QStringList unreadable;
    // The walk reports what it could not read through this list.
    const QList<FilesViewModel::LocalItem> items = FilesViewModel::walkLocal(dir.path(), "top", &unreadable);
    QStringList relatives;
    for (const auto& item : items) relatives << item.relative;
    // nameFromBytes maps raw name bytes to a QString, and bytesOfName maps back. The path must
    // give back exactly the bytes the file was created with.
    const QString folder = QStringLiteral("top/") + nameFromBytes("caf\xe9");
    const QString menu = folder + QLatin1Char('/') + nameFromBytes("menu\xff.txt");
    EXPECT_TRUE(relatives.contains(folder));
    ASSERT_TRUE(relatives.contains(menu));
    const auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.relative == menu; });
    EXPECT_EQ(bytesOfName(it->path), root + "/caf\xe9/menu\xff.txt");
    EXPECT_EQ(it->size, 4u);
    // The walk goes on past what it cannot read, and names it.
    ASSERT_EQ(unreadable.size(), 1) << unreadable.join(", ").toStdString();
    EXPECT_TRUE(unreadable.first().startsWith("top/deep/ddd")) << unreadable.first().toStdString();
    EXPECT_TRUE(relatives.contains("top/deep"));

    // The deep tree goes the way it was made, one level at a time.
    const int top = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    removeBelow(top, "deep");
    ::close(top);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("deep")));
}

TEST(DragStagerFolders, StageInTheCacheFolderAndGoAtStartUp) {
    QTemporaryDir home;
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
    // The staging folder sits in XDG_CACHE_HOME under veltrane-stage. In the serial, "/" becomes
    // "_" while ":" is kept.
    const QString folder = DragStager::defaultFolder("R5CT:1/x");
    EXPECT_EQ(folder, home.path() + "/veltrane-stage/R5CT:1_x");
    ASSERT_TRUE(QDir().mkpath(folder + "/0123/"));
    QFile copy(folder + "/0123/photo.jpg");
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();
    // Removes the whole staging folder, including the batch folders inside it.
    DragStager::removeStaleCopies();
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/veltrane-stage"));
    EXPECT_TRUE(QFileInfo(home.path()).isDir()) << "only the staging folder goes";
    // qgetenv returns a null array when the variable was unset, so that case is unset again. A
    // value that was set, even an empty one, is put back.
    if (saved.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", saved);
}

// Percent escapes decode to the exact bytes, even when they are not UTF-8 (%E9, %FF). Encoded "#",
// "?", "%" and ":" become plain characters in the name. urlOf must give a URL that localPathOf
// turns back into the same path.
TEST(FilePaths, DroppedUrlsKeepTheBytesOfTheirNames) {
    struct Case {
        QByteArray encoded; // as a file manager hands it over
        QByteArray bytes;   // the file's path
    };
    const Case cases[] = {
        {"file:///home/u/plain.txt", "/home/u/plain.txt"},
        {"file:///home/u/caf%C3%A9.txt", "/home/u/caf\xc3\xa9.txt"},
        {"file:///home/u/caf%E9.txt", "/home/u/caf\xe9.txt"},
        {"file:///home/u/a%20b%23c%3Fd%25e", "/home/u/a b#c?d%e"},
        {"file:///home/u/%FF/%3Anotes", "/home/u/\xff/:notes"},
    };
    for (const Case& c : cases) {
        const QString path = FilePaths::localPathOf(QUrl::fromEncoded(c.encoded));
        EXPECT_EQ(bytesOfName(path), c.bytes) << c.encoded.constData();
        EXPECT_EQ(FilePaths::localPathOf(FilePaths::urlOf(path)), path) << c.encoded.constData();
    }
    // A URL that is not a local file gives an empty path.
    EXPECT_TRUE(FilePaths::localPathOf(QUrl("https://example.invalid/x.apk")).isEmpty());
}

// Connection-level failures mean the phone is gone: end of stream, closed connection, device not
// found or offline, and a remote host that closed. Sync FAIL replies and local errors do not, even
// one whose text contains "not found".
TEST(FilePaths, TellsAPhoneThatWentAwayFromAFileThatFailed) {
    struct Case {
        std::exception_ptr error;
        bool gone;
    };
    const Case cases[] = {
        {std::make_exception_ptr(SarnoltError::adbProtocol("eof while reading 4 bytes (got 0)")), true},
        {std::make_exception_ptr(SarnoltError::adbProtocol("connection closed")), true},
        {std::make_exception_ptr(SarnoltError::adbProtocol("FAIL: device 'R5CT' not found")), true},
        {std::make_exception_ptr(SarnoltError::adbProtocol("FAIL: device offline")), true},
        {std::make_exception_ptr(SarnoltError::adbProtocol("FAIL: closed")), true},
        {std::make_exception_ptr(SarnoltError::deviceNotFound("R5CT")), true},
        {std::make_exception_ptr(NetworkError(QAbstractSocket::RemoteHostClosedError, "closed")), true},
        {std::make_exception_ptr(SarnoltError::adbProtocol("sync FAIL: open failed: No such file or directory")), false},
        {std::make_exception_ptr(SarnoltError::adbProtocol("sync FAIL: device or resource busy, not found")), false},
        {std::make_exception_ptr(SarnoltError::fileTransfer("cannot open /x for reading")), false},
        {std::make_exception_ptr(std::runtime_error("disk full")), false},
    };
    for (const Case& c : cases) EXPECT_EQ(FilePaths::meansPhoneGone(c.error), c.gone) << FilePaths::plainRendering(c.error).toStdString();
}

// The first `copied` names in the queue count as copied. Up to three of the rest are named, and
// more are counted, so six queued with none copied names 1, 2 and 3 and adds "and 3 more". A byte
// that is not UTF-8 shows as \xE9. An empty queue says the transfer never began.
TEST(FileTexts, APhoneThatLeftIsToldWithWhatWasAndWasNotCopied) {
    struct Case {
        bool download;
        QStringList queue;
        qsizetype copied;
        QString text;
    };
    const Case cases[] = {
        {true, {"a.jpg", "b.jpg"}, 2, "The phone was disconnected during the download: 2 of 2 files were copied."},
        {true, {"a.jpg", "b.jpg"}, 1,
         "The phone was disconnected during the download: 1 of 2 files were copied. Not copied: “b.jpg”."},
        {false, {"1", "2", "3", "4", "5", "6"}, 0,
         "The phone was disconnected during the upload: 0 of 6 files were copied. "
         "Not copied: “1”, “2”, “3” and 3 more."},
        {false, {"1", "2", "3"}, 0,
         "The phone was disconnected during the upload: 0 of 3 files were copied. Not copied: “1”, “2”, “3”."},
        {true, {nameFromBytes("caf\xe9")}, 0,
         "The phone was disconnected during the download: 0 of 1 files were copied. Not copied: “caf\\xE9”."},
        {true, {}, 0, "The phone was disconnected before the download began. Nothing was copied."},
        {false, {}, 0, "The phone was disconnected before the upload began. Nothing was copied."},
    };
    for (const Case& c : cases) EXPECT_EQ(FileTexts::phoneLeft(c.download, c.queue, c.copied), c.text);
}

// What may have been copied and what was not are sentences of their own,
// set as each language sets sentences; files left out for a reason said
// apart are neither counted as copied nor named.
TEST(FileTexts, WhatMayHaveBeenAndWhatWasNotCopiedAreSentencesOfTheirOwn) {
    const struct {
        const char* language;
        QString text;
    } cases[] = {
        {"en", "The phone was disconnected during the upload: 1 of 4 files were copied. May have been copied: “Notes.txt”. "
               "Not copied: “Willow.bin”."},
        {"de", "Die Verbindung zum Telefon wurde während des Hochladens getrennt: 1 von 4 Dateien wurden kopiert. "
               "Möglicherweise kopiert: „Notes.txt“. Nicht kopiert: „Willow.bin“."},
        {"ja", "アップロード中にスマートフォンとの接続が切れました：4 個中 1 個のファイルをコピーしました。"
               "コピーされた可能性がある項目：「Notes.txt」。コピーされなかった項目：「Willow.bin」。"},
    };
    for (const auto& c : cases) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QString::fromLatin1(c.language));
        // Here the total and copied counts are given as numbers. The fourth argument lists what
        // was not copied and the fifth what may have been, which gives the sentence order seen in
        // each expected text.
        EXPECT_EQ(FileTexts::phoneLeft(false, 4, 1, {"Willow.bin"}, {"Notes.txt"}), c.text) << c.language;
    }
}

// What a download left out is said in whole sentences, one after the other
// as each language sets them: one or two links by name, more by count, and
// a link alone as the reason nothing was downloaded.
TEST(FileTexts, ADownloadNamesWhatItLeftOutInEachLanguagesSentences) {
    // The narrow no-break space comes before the French colon in the expected texts.
    const QString nbsp = QString(QChar(0x202F));
    // Each row gives the saved count and its name when it is one, the destination, the links left
    // out and the other items left out. One or two links are named, and more are counted. Nothing
    // saved and nothing left out gives an empty string.
    const struct {
        const char* language;
        qsizetype saved;
        QString savedName;
        QStringList links;
        QStringList others;
        QString text;
    } cases[] = {
        {"en", 1, "Notiz.txt", {}, {}, "Saved “Notiz.txt” in ~/D"},
        {"en", 1, "Notiz.txt", {"Verweis.txt"}, {}, "Saved “Notiz.txt” in ~/D. The link “Verweis.txt” was not copied."},
        {"en", 2, {}, {"a/l1", "l2", "l3"}, {"p"},
         "Saved 2 items in ~/D. 3 links were not copied. “p” was not copied: it is neither a file nor a folder."},
        {"en", 1, "MitLink", {}, {"a", "b"}, "Saved “MitLink” in ~/D. 2 items that are neither files nor folders were not copied."},
        {"en", 0, {}, {}, {}, ""},
        {"en", 0, {}, {"l1", "l2"}, {}, "Nothing was downloaded: “l1” and “l2” are links."},
        {"de", 1, "Notiz.txt", {}, {}, "„Notiz.txt“ in ~/D gespeichert"},
        {"de", 1, "Notiz.txt", {"Verweis.txt"}, {}, "„Notiz.txt“ in ~/D gespeichert. Der Link „Verweis.txt“ wurde nicht kopiert."},
        {"de", 2, {}, {"MitLink/a", "MitLink/b"}, {}, "2 Elemente in ~/D gespeichert. Die Links „MitLink/a“ und „MitLink/b“ wurden nicht kopiert."},
        {"de", 3, {}, {"1", "2", "3", "4"}, {}, "3 Elemente in ~/D gespeichert. 4 Links wurden nicht kopiert."},
        {"de", 0, {}, {"l1"}, {}, "Es wurde nichts heruntergeladen: „l1“ ist ein Link."},
        {"de", 0, {}, {"l1", "l2"}, {}, "Es wurde nichts heruntergeladen: „l1“ und „l2“ sind Links."},
        {"de", 0, {}, {"l1", "l2", "l3"}, {}, "Es wurde nichts heruntergeladen: Die 3 gewählten Elemente sind Links."},
        {"fr", 1, "MitLink", {"MitLink/Verweis"}, {},
         "« MitLink » enregistré dans ~/D. Le lien « MitLink/Verweis » n’a pas été copié."},
        {"fr", 2, {}, {"a", "b"}, {}, "2 éléments enregistrés dans ~/D. Les liens « a » et « b » n’ont pas été copiés."},
        {"fr", 2, {}, {"a", "b", "c"}, {}, "2 éléments enregistrés dans ~/D. 3 liens n’ont pas été copiés."},
        {"fr", 0, {}, {"l1"}, {}, "Rien n’a été téléchargé" + nbsp + ": « l1 » est un lien."},
        {"fr", 0, {}, {"l1", "l2"}, {}, "Rien n’a été téléchargé" + nbsp + ": « l1 » et « l2 » sont des liens."},
        {"fr", 0, {}, {}, {"p"}, "Rien n’a été téléchargé. « p » n’a pas été copié" + nbsp + ": ce n’est ni un fichier ni un dossier."},
        {"ja", 1, "a.txt", {"l"}, {}, "「a.txt」を ~/D に保存しました。リンク「l」はコピーされませんでした。"},
        {"zh-Hans", 1, "a.txt", {"l"}, {}, "已将“a.txt”保存到 ~/D。链接“l”未复制。"},
    };
    for (const auto& c : cases) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QString::fromLatin1(c.language));
        EXPECT_EQ(FileTexts::downloaded(c.saved, c.savedName, "~/D", c.links, c.others), c.text) << c.language;
    }
    // A name that holds a placeholder stays as it is.
    EXPECT_EQ(FileTexts::downloaded(1, "%2", "~/%1", {"%1"}, {}), "Saved “%2” in ~/%1. The link “%1” was not copied.");
}

// Names are quoted the way the chosen language quotes.
TEST(FileTexts, NamesStandBetweenTheLanguagesQuotationMarks) {
    const struct {
        const char* language;
        QString quoted;
        QString stop;
    } cases[] = {
        {"en", "“gross.bin”", "."}, {"de", "„gross.bin“", "."}, {"fr", "« gross.bin »", "."}, {"ja", "「gross.bin」", "。"},
    };
    for (const auto& c : cases) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QString::fromLatin1(c.language));
        // Of two names, one was copied, so the text ends with "gross.bin" in the language's
        // quotation marks and its full stop.
        const QString text = FileTexts::phoneLeft(false, {"a.txt", "gross.bin"}, 1);
        EXPECT_TRUE(text.endsWith(c.quoted + c.stop)) << c.language << ": " << text.toStdString();
        // quoted uses the same marks and writes a byte that is not UTF-8 as \xE9.
        EXPECT_EQ(FileTexts::quoted(nameFromBytes("caf\xe9")), QString(c.quoted).replace("gross.bin", "caf\\xE9"));
    }
}

} // namespace
} // namespace veltrane
