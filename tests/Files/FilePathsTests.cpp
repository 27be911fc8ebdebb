#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Core/Files/FileTexts.h"
#include "Veltrane/Core/Files/FilesViewModel.h"
#include "Veltrane/Core/Files/InstallState.h"
#include "Veltrane/Core/Files/TransferState.h"

#include "ADBKit/ADBInstaller.h"
#include "SharedModels/Device.h"
#include "SharedModels/SarnoltError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace veltrane {
namespace {

SyncEntry folder(const QString& name) { return SyncEntry{0040755, 0, 0, name}; }
SyncEntry file(const QString& name, quint32 size = 1, quint32 mtime = 0) { return SyncEntry{0100644, size, mtime, name}; }
SyncEntry link(const QString& name) { return SyncEntry{0120777, 10, 0, name}; }

QStringList names(const QList<SyncEntry>& entries) {
    QStringList out;
    for (const SyncEntry& e : entries) out << e.name;
    return out;
}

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

TEST(FilePaths, DisplayOrderPutsFoldersFirstIgnoresCaseAndKeepsTies) {
    const QList<SyncEntry> listed = {file("c"), file("b"), folder("zeta"), file("A"), link("Alink"), folder("Beta"),
                                     file("a"), file("file10"), file("file9")};
    EXPECT_EQ(names(FilePaths::displayOrder(listed)),
              (QStringList{"Beta", "zeta", "A", "a", "Alink", "b", "c", "file10", "file9"}));
    // Names equal but for case keep the phone's order.
    EXPECT_EQ(names(FilePaths::displayOrder({file("a"), file("A")})), (QStringList{"a", "A"}));
}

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
        {{"Untitled Folder"}, "untitled folder"},
        {full, "untitled folder"},
    };
    for (const Case& c : cases) EXPECT_EQ(FilePaths::uniqueFolderName(c.taken), c.expected);
}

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

TEST(FileTexts, SizesInDecimalUnitsAndItemCounts) {
    EXPECT_EQ(FileTexts::size(0), "0 bytes");
    EXPECT_EQ(FileTexts::size(999), "999 bytes");
    EXPECT_EQ(FileTexts::size(1500), "1.5 kB");
    EXPECT_EQ(FileTexts::size(2'000'000), "2.0 MB");
    EXPECT_EQ(FileTexts::itemCount(0), "0 items");
    EXPECT_EQ(FileTexts::itemCount(1), "1 item");
    EXPECT_EQ(FileTexts::itemCount(7), "7 items");
}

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
    EXPECT_TRUE(FilesViewModel::walkLocal(dir.filePath("missing"), "x").isEmpty());
}

} // namespace
} // namespace veltrane
