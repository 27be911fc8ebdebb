// The file browser's model against the real adb server and the emulated
// phone: listing and navigation, edits with hostile names, transfers both
// ways, drag staging and package installs.
#include "FilesPhoneFixture.h"

#include "EndToEnd/LostAnswer.h"

#include "phone/HeldShell.h"
#include "phone/PhonePackages.h"
#include "phone/PhoneStorage.h"

#include "ADBKit/SyncCache.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/PhoneCopies.h"
#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Core/Files/FilesViewModel.h"

#include "TestSupport/RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Every file and folder below `root` with its bytes ("/" for a folder),
// links left out.
QMap<QString, QByteArray> tree(const QString& root) {
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.isSymLink()) continue;
        out.insert(QDir(root).relativeFilePath(path), info.isDir() ? QByteArray("/") : readFile(path));
    }
    return out;
}

void pause(std::chrono::milliseconds length) {
    QElapsedTimer timer;
    timer.start();
    waitUntil([&] { return timer.elapsed() >= length.count(); }, length + 1s);
}

// Uploads the file, skipping whatever the phone holds already: the names
// each question asked about.
QList<QStringList> uploadSkipping(FilesViewModel& model, const QString& path) {
    QList<QStringList> asked;
    model.setExistingQuestion([&asked](QStringList existing) -> QCoro::Task<FilesViewModel::ExistingChoice> {
        asked.append(existing);
        co_return FilesViewModel::ExistingChoice::skip;
    });
    runTask(model.upload({path}));
    model.setExistingQuestion({});
    return asked;
}

class FilesModelEndToEnd : public FilesPhoneFixture {
protected:
    std::shared_ptr<FilesViewModel> makeModel(const QString& path = "/sdcard", Clock* clock = nullptr) {
        return std::make_shared<FilesViewModel>(device, path, options(clock));
    }

    int syncSessions() const { return int(phone->services().count("sync:")); }
};

TEST_F(FilesModelEndToEnd, ListsFoldersFirstAndNavigates) {
    writeFile(root + "/sdcard/b.txt", "b");
    writeFile(root + "/sdcard/A.txt", "a");
    auto model = makeModel();
    EXPECT_TRUE(model->entries().isEmpty()) << "nothing is listed before load()";
    runTask(model->load());
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_EQ(names(model->entries()), (QStringList{"DCIM", "Download", "A.txt", "b.txt"}));
    EXPECT_FALSE(model->isLoading());

    model->setSelection({"A.txt"});
    runTask(model->enter(model->entries().first()));
    EXPECT_EQ(model->currentPath(), "/sdcard/DCIM");
    EXPECT_TRUE(model->selection().isEmpty());
    EXPECT_EQ(names(model->entries()), QStringList{"Camera"});
    runTask(model->enter(SyncEntry{0100644, 1, 0, "A.txt"}));
    EXPECT_EQ(model->currentPath(), "/sdcard/DCIM") << "a file is not entered";
    runTask(model->goUp());
    runTask(model->goUp());
    EXPECT_EQ(model->currentPath(), "/");
    EXPECT_TRUE(names(model->entries()).contains("sdcard"));
    const int sessions = syncSessions();
    runTask(model->goUp());
    EXPECT_EQ(syncSessions(), sessions) << "Up at the root lists nothing";
    runTask(model->go(""));
    EXPECT_EQ(model->currentPath(), "/");
}

TEST_F(FilesModelEndToEnd, ShowsTheSnapshotBeforeADelayedListing) {
    runTask(makeModel()->load());
    auto model = makeModel();
    ASSERT_TRUE(model->hasCache());
    writeFile(root + "/sdcard/new.txt", "n");
    SyncSwitches slow;
    slow.listDelayMs = 1500;
    phone->setSyncSwitches(slow);

    const BackgroundWork listing(loading(model));
    // The cached listing stands at once, without the loading state.
    ASSERT_TRUE(waitUntil([&] { return !model->entries().isEmpty(); }, 1s));
    EXPECT_FALSE(model->isLoading());
    EXPECT_FALSE(names(model->entries()).contains("new.txt"));
    ASSERT_TRUE(waitUntil([&] { return names(model->entries()).contains("new.txt"); }));
    EXPECT_FALSE(model->isLoading());
}

TEST_F(FilesModelEndToEnd, NavigatingAwayDropsTheSlowListing) {
    writeFile(root + "/sdcard/DCIM/old.jpg", "j");
    writeFile(root + "/sdcard/Download/here.txt", "h");
    auto model = makeModel();
    SyncSwitches slow;
    slow.listDelayMs = 800;
    phone->setSyncSwitches(slow);
    const BackgroundWork visit(going(model, "/sdcard/DCIM"));
    ASSERT_TRUE(waitUntil([&] { return model->isLoading(); }));
    phone->setSyncSwitches({});
    runTask(model->go("/sdcard/Download"));
    ASSERT_TRUE(waitUntil([&] { return syncSessions() >= 2; }));
    pause(1200ms);
    EXPECT_EQ(model->currentPath(), "/sdcard/Download");
    EXPECT_EQ(names(model->entries()), QStringList{"here.txt"});
    // The dropped listing is not cached either.
    SyncCache cache(local.filePath("cache.db"));
    EXPECT_FALSE(runTask(cache.snapshot("/sdcard/DCIM")).has_value());
    EXPECT_TRUE(runTask(cache.snapshot("/sdcard/Download")).has_value());
}

TEST_F(FilesModelEndToEnd, AFailedListingWithoutSnapshotEmptiesTheTable) {
    SyncSwitches switches;
    switches.failMissingFolders = true;
    phone->setSyncSwitches(switches);
    auto model = makeModel();
    runTask(model->load());
    ASSERT_FALSE(model->entries().isEmpty());
    runTask(model->go("/sdcard/missing"));
    ASSERT_TRUE(model->lastError());
    EXPECT_TRUE(model->lastError()->contains("opendir failed")) << model->lastError()->toStdString();
    EXPECT_TRUE(model->entries().isEmpty()) << "the previous folder's entries must not stand under the new path";
    EXPECT_FALSE(model->isLoading());
    // A listing that starts clears the error.
    runTask(model->go("/sdcard"));
    EXPECT_FALSE(model->lastError());
}

TEST_F(FilesModelEndToEnd, HostileAndUndecodableNamesAreNeverListed) {
    SyncSwitches switches;
    switches.extraEntries = SyncSwitches::hostileListing("/sdcard");
    switches.extraEntries.append(SyncSwitches::link("/sdcard", "toDCIM"));
    phone->setSyncSwitches(switches);
    auto model = makeModel();
    runTask(model->load());
    const QStringList listed = names(model->entries());
    for (const QString& bad : {QString(""), QString("."), QString(".."), QString("a/b")})
        EXPECT_FALSE(listed.contains(bad)) << bad.toStdString();
    EXPECT_TRUE(listed.contains("toDCIM"));
    EXPECT_EQ(listed.last(), "toDCIM") << "a link sorts among the files";

    // A name smuggled in by hand is refused at every use: nothing reaches the phone.
    phone->clearLog();
    const SyncEntry up{0040755, 0, 0, ".."};
    runTask(model->deleteEntries({up, SyncEntry{0100644, 1, 0, ""}}));
    runTask(model->rename(up, "x"));
    runTask(model->download({up, SyncEntry{0100644, 1, 0, "../escape"}}));
    for (const QString& command : phone->shellCommands()) {
        EXPECT_FALSE(command.startsWith("rm")) << command.toStdString();
        EXPECT_FALSE(command.startsWith("mv")) << command.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(root + "/sdcard/DCIM"));
    EXPECT_FALSE(QFileInfo::exists(local.filePath("Downloads/Lumrick Mirror/escape")));
    EXPECT_FALSE(QFileInfo::exists(local.filePath("Downloads/escape")));
}

TEST_F(FilesModelEndToEnd, EditsKeepAwkwardNamesIntact) {
    auto model = makeModel();
    runTask(model->load());
    const QStringList awkward = {"it's", "two words", "$HOME", "`id`", "line\nbreak", "semi;colon && echo OK"};
    for (const QString& name : awkward) {
        SCOPED_TRACE(name.toStdString());
        const std::optional<QString> made = runTask(model->makeDirectory(name));
        ASSERT_EQ(made, name) << model->lastError().value_or("").toStdString();
        EXPECT_TRUE(QFileInfo(root + "/sdcard/" + name).isDir());
        const auto entry = model->entry(name);
        ASSERT_TRUE(entry);
        runTask(model->rename(*entry, "  " + name + " 2 "));
        EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
        EXPECT_TRUE(QFileInfo(root + "/sdcard/" + name + " 2").isDir());
        EXPECT_FALSE(QFileInfo::exists(root + "/sdcard/" + name));
        const auto renamed = model->entry(name + " 2");
        ASSERT_TRUE(renamed);
        runTask(model->deleteEntries({*renamed}));
        EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
        EXPECT_FALSE(QFileInfo::exists(root + "/sdcard/" + name + " 2"));
    }
    EXPECT_TRUE(QFileInfo(root + "/sdcard/DCIM").isDir());
}

TEST_F(FilesModelEndToEnd, NewFoldersTakeTheNextFreeNameAndRefusalsAreReported) {
    auto model = makeModel();
    runTask(model->load());
    EXPECT_EQ(runTask(model->makeDirectory()), "untitled folder");
    EXPECT_EQ(runTask(model->makeDirectory()), "untitled folder 2");
    EXPECT_TRUE(QFileInfo(root + "/sdcard/untitled folder 2").isDir());
    // mkdir of a name that exists: the phone's own error line.
    EXPECT_EQ(runTask(model->makeDirectory(QString("DCIM"))), std::nullopt);
    ASSERT_TRUE(model->lastError());
    EXPECT_TRUE(model->lastError()->startsWith("mkdir failed: ")) << model->lastError()->toStdString();
    EXPECT_TRUE(model->lastError()->contains("mkdir: '/sdcard/DCIM': File exists"));
    EXPECT_TRUE(model->lastError()->contains("FAIL"));

    // Renames onto a name the phone holds are refused by the phone; ".",
    // ".." or a name with a slash before it.
    writeFile(root + "/sdcard/keep.txt", "keep");
    runTask(model->load());
    phone->clearLog();
    const auto folder = listed(*model, "untitled folder");
    struct Case {
        QString name;
        QString error;
    };
    const Case cases[] = {
        {"keep.txt", "Rename failed: “keep.txt” already exists."},
        {"DCIM", "Rename failed: “DCIM” already exists."},
        {".", "Rename failed: “.” already exists."},
        {"..", "Rename failed: “..” already exists."},
        {"a/b", "Name can't contain '/'."},
    };
    for (const Case& c : cases) {
        runTask(model->rename(folder, c.name));
        EXPECT_EQ(model->lastError(), c.error) << c.name.toStdString();
    }
    const QStringList sent = phone->shellCommands();
    EXPECT_EQ(sent.size(), 2) << sent.join('\n').toStdString();
    for (const QString& command : sent) EXPECT_TRUE(command.startsWith("[ -e '")) << command.toStdString();
    EXPECT_EQ(readFile(root + "/sdcard/keep.txt"), "keep");
    EXPECT_TRUE(QFileInfo(root + "/sdcard/untitled folder").isDir());

    // "OK" printed by the phone before a failure is no success.
    phone->onShellMatching(QRegularExpression("rm -rf '/sdcard/keep\\.txt'"),
                           ShellResponse{"OK so far\n", "rm: /sdcard/keep.txt: Permission denied\n", 1, {}});
    runTask(model->deleteEntries({listed(*model, "keep.txt")}));
    ASSERT_TRUE(model->lastError());
    EXPECT_TRUE(model->lastError()->startsWith("Delete failed (keep.txt): ")) << model->lastError()->toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + "/sdcard/keep.txt"));
}

TEST_F(FilesModelEndToEnd, NamesThatAreNotUtf8AreActedOnByTheirOwnBytes) {
    const QByteArray sdcard = QFile::encodeName(root) + "/sdcard/";
    // A stray byte, and a neighbour really named with U+FFFD: read lossily
    // the two are one name.
    writeRaw(sdcard + "a\xff", "stray");
    writeRaw(sdcard + "a\xef\xbf\xbd", "real");
    writeRaw(sdcard + "b\xfe.txt", "other stray");
    auto model = makeModel();
    runTask(model->load());
    model->setRevealer([](const QStringList&) {});
    const QString stray = nameFromBytes("a\xff");
    ASSERT_TRUE(model->entry(stray));
    ASSERT_TRUE(model->entry(QStringLiteral("a\uFFFD")));
    EXPECT_NE(stray, QStringLiteral("a\uFFFD"));
    EXPECT_EQ(printableName(stray), "a\\xFF");

    // A download copies the very file, under its own bytes.
    runTask(model->download({listed(*model, stray)}, local.filePath("got")));
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_EQ(readRaw(QFile::encodeName(local.filePath("got")) + "/a\xff"), QByteArray("stray"));
    EXPECT_FALSE(readRaw(QFile::encodeName(local.filePath("got")) + "/a\xef\xbf\xbd"));

    // Rename moves it and nothing else.
    runTask(model->rename(listed(*model, stray), "renamed.txt"));
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_EQ(readRaw(sdcard + "renamed.txt"), QByteArray("stray"));
    EXPECT_FALSE(readRaw(sdcard + "a\xff"));
    EXPECT_EQ(readRaw(sdcard + "a\xef\xbf\xbd"), QByteArray("real"));

    // Delete removes it and nothing else.
    const QString other = nameFromBytes("b\xfe.txt");
    ASSERT_TRUE(model->entry(other));
    runTask(model->deleteEntries({listed(*model, other)}));
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_FALSE(readRaw(sdcard + "b\xfe.txt"));
    EXPECT_EQ(readRaw(sdcard + "a\xef\xbf\xbd"), QByteArray("real"));
    EXPECT_FALSE(model->entry(other));
    EXPECT_TRUE(model->entry(QStringLiteral("a\uFFFD")));

    // The listing cache keeps the bytes too.
    SyncCache cache(options().cacheURL);
    const auto snapshot = runTask(cache.snapshot("/sdcard"));
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(names(snapshot->entries).contains(QStringLiteral("a\uFFFD")));
    writeRaw(sdcard + "c\xfd", "third");
    runTask(model->load());
    const auto refreshed = runTask(cache.snapshot("/sdcard"));
    ASSERT_TRUE(refreshed);
    EXPECT_TRUE(names(refreshed->entries).contains(nameFromBytes("c\xfd")));
    removeRaw(sdcard + "c\xfd");
    removeRaw(QFile::encodeName(local.filePath("got")));
}

TEST_F(FilesModelEndToEnd, DeletesAndRenamesAreJudgedByWhatThePhoneHolds) {
    writeFile(root + "/sdcard/stays.txt", "s");
    writeFile(root + "/sdcard/goes.txt", "g");
    auto model = makeModel();
    runTask(model->load());

    // The phone claims success and does nothing.
    phone->onShellMatching(QRegularExpression("rm -rf '/sdcard/stays\\.txt'"), ShellResponse{"", "", 0, {}});
    phone->onShellMatching(QRegularExpression("mv '/sdcard/stays\\.txt' '[^']*'"), ShellResponse{"", "", 0, {}});
    runTask(model->deleteEntries({listed(*model, "stays.txt")}));
    ASSERT_TRUE(model->lastError());
    EXPECT_EQ(*model->lastError(), "Delete failed (stays.txt): it is still on the phone");
    EXPECT_TRUE(model->entry("stays.txt"));
    runTask(model->rename(listed(*model, "stays.txt"), "moved.txt"));
    ASSERT_TRUE(model->lastError());
    EXPECT_EQ(*model->lastError(), "Rename failed: the phone kept the old name");
    EXPECT_TRUE(model->entry("stays.txt"));
    EXPECT_FALSE(model->entry("moved.txt"));

    // The phone claims success and what it then lists under the new name is
    // not the renamed entry: a folder where a file went, or a file that came
    // after the listing while the old one stayed.
    writeFile(root + "/sdcard/file.txt", "f");
    writeFile(root + "/sdcard/kept.txt", "k");
    runTask(model->load());
    const QString sdcard = root + "/sdcard/";
    phone->onShellMatching(QRegularExpression("mv '/sdcard/file\\.txt' '[^']*'"),
                           ShellResponse{"", "", 0, [sdcard](const QString&) {
                                             QFile::remove(sdcard + "file.txt");
                                             QDir().mkpath(sdcard + "folder.txt");
                                         }});
    runTask(model->rename(listed(*model, "file.txt"), "folder.txt"));
    EXPECT_EQ(model->lastError(), "Rename failed: the phone lists it under neither name");
    ASSERT_TRUE(model->entry("folder.txt"));
    EXPECT_TRUE(listed(*model, "folder.txt").isDirectory());
    writeFile(sdcard + "later.txt", "came later");
    phone->onShellMatching(QRegularExpression("mv '/sdcard/kept\\.txt' '[^']*'"), ShellResponse{"", "", 0, {}});
    runTask(model->rename(listed(*model, "kept.txt"), "later.txt"));
    EXPECT_EQ(model->lastError(), "Rename failed: “later.txt” already exists.") << "the phone holds it, listed or not";
    EXPECT_TRUE(model->entry("kept.txt"));
    EXPECT_EQ(readFile(sdcard + "later.txt"), "came later");

    // The phone complains, yet the entry is gone: that is a deletion.
    const QString goes = root + "/sdcard/goes.txt";
    phone->onShellMatching(QRegularExpression("rm -rf '/sdcard/goes\\.txt'"),
                           ShellResponse{"", "rm: /sdcard/goes.txt: I/O error\n", 1,
                                         [goes](const QString&) { QFile::remove(goes); }});
    runTask(model->deleteEntries({listed(*model, "goes.txt")}));
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_FALSE(model->entry("goes.txt"));
}

TEST_F(FilesModelEndToEnd, UploadsSayWhatTheyCouldNotMakeOrRead) {
    // The phone holds a file where the upload wants a folder.
    writeFile(root + "/sdcard/album", "a file");
    QDir().mkpath(local.filePath("up/album/empty"));
    writeFile(local.filePath("up/single.txt"), "one");
    auto model = makeModel();
    runTask(model->load());
    runTask(model->upload({local.filePath("up/album"), local.filePath("up/single.txt"),
                           local.filePath("up/missing.txt")}));
    ASSERT_TRUE(model->lastError());
    EXPECT_EQ(*model->lastError(),
              "Upload incomplete: did not upload “album”, because a file of that name is on the phone");
    EXPECT_EQ(readFile(root + "/sdcard/album"), "a file");
    EXPECT_EQ(readFile(root + "/sdcard/single.txt"), "one");
    EXPECT_FALSE(model->transfer());
}

TEST_F(FilesModelEndToEnd, TreesGoUpAndComeBackByteEqual) {
    const QString source = local.filePath("up/Album");
    writeFile(source + "/.nomedia", "");
    writeFile(source + "/cover.jpg", randomBytes(200'000));
    writeFile(source + "/disc 1/01 it's.flac", randomBytes(70'000));
    writeFile(source + "/disc 1/.hidden/notes", "n\n");
    QDir().mkpath(source + "/empty");
    std::filesystem::create_directory_symlink("/etc", (source + "/etc-link").toStdString());
    const QString single = local.filePath("up/single.bin");
    writeFile(single, randomBytes(1234));

    auto model = makeModel();
    runTask(model->load());
    runTask(model->upload({source, single, local.filePath("up/missing")}));
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_FALSE(model->transfer());
    EXPECT_EQ(tree(root + "/sdcard/Album"), tree(source));
    EXPECT_FALSE(QFileInfo::exists(root + "/sdcard/Album/etc-link")) << "a folder link is skipped";
    EXPECT_EQ(readFile(root + "/sdcard/single.bin"), readFile(single));
    EXPECT_TRUE(names(model->entries()).contains("Album")) << "the folder is listed again";

    // And back down, into a folder of the user's choice.
    QStringList revealed;
    model->setRevealer([&revealed](const QStringList& paths) { revealed = paths; });
    QStringList notices;
    QObject::connect(model.get(), &FilesViewModel::notice, [&notices](const QString& text) { notices << text; });
    const QString back = local.filePath("back");
    runTask(model->download({listed(*model, "Album"), listed(*model, "single.bin")}, back));
    // The window says where they went (a desktop without a file manager shows nothing of the reveal).
    EXPECT_EQ(notices, QStringList{"Saved 2 items in " + FilePaths::shownLocal(back)});
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_EQ(tree(back + "/Album"), tree(source));
    EXPECT_EQ(readFile(back + "/single.bin"), readFile(single));
    EXPECT_EQ(revealed, (QStringList{back + "/Album", back + "/single.bin"}));

    // A link on the phone is not copied, and the notice says so.
    std::filesystem::create_symlink("cover.jpg", (root + "/sdcard/Album/cover-link").toStdString());
    runTask(model->download({listed(*model, "Album")}, local.filePath("again")));
    EXPECT_EQ(notices.last(), "Saved “Album” in " + FilePaths::shownLocal(local.filePath("again"))
                                  + ". The link “Album/cover-link” was not copied.");
    EXPECT_FALSE(QFileInfo::exists(local.filePath("again/Album/cover-link")));
    EXPECT_EQ(tree(local.filePath("again/Album")), tree(source));
}

TEST_F(FilesModelEndToEnd, DownloadsGoToTheDefaultFolderAndAskBeforeReplacing) {
    writeFile(root + "/sdcard/a.txt", "phone a");
    writeFile(root + "/sdcard/b.txt", "phone b");
    auto model = makeModel();
    runTask(model->load());
    model->setRevealer([](const QStringList&) {});
    const QString destination = local.filePath("Downloads/Lumrick Mirror/SM F946B");
    EXPECT_EQ(model->localDownloadRoot(), destination);
    writeFile(destination + "/a.txt", "mine");

    QList<QStringList> asked;
    FilesViewModel::ExistingChoice answer = FilesViewModel::ExistingChoice::skip;
    model->setExistingQuestion([&](QStringList existing) -> QCoro::Task<FilesViewModel::ExistingChoice> {
        asked.append(existing);
        co_return answer;
    });
    runTask(model->download({listed(*model, "a.txt"), listed(*model, "b.txt")}));
    EXPECT_EQ(asked, QList<QStringList>{QStringList{"a.txt"}}) << "asked once for the batch";
    EXPECT_EQ(readFile(destination + "/a.txt"), "mine");
    EXPECT_EQ(readFile(destination + "/b.txt"), "phone b");

    answer = FilesViewModel::ExistingChoice::replace;
    runTask(model->download({listed(*model, "a.txt"), listed(*model, "b.txt")}));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(asked.last(), (QStringList{"a.txt", "b.txt"}));
    EXPECT_EQ(readFile(destination + "/a.txt"), "phone a");

    // Uploads ask about names the folder already lists.
    writeFile(local.filePath("up/a.txt"), "computer a");
    writeFile(local.filePath("up/c.txt"), "computer c");
    answer = FilesViewModel::ExistingChoice::skip;
    runTask(model->upload({local.filePath("up/a.txt"), local.filePath("up/c.txt")}));
    EXPECT_EQ(asked.last(), QStringList{"a.txt"});
    EXPECT_EQ(readFile(root + "/sdcard/a.txt"), "phone a");
    EXPECT_EQ(readFile(root + "/sdcard/c.txt"), "computer c");
}

// Shared storage takes "B.txt" for "b.txt": no rename or upload may hit a
// listed entry in another spelling of its name unasked.
TEST_F(FilesModelEndToEnd, NamesAreComparedAsSharedStorageTellsThemApart) {
    writeFile(root + "/sdcard/a.txt", "a");
    writeFile(root + "/sdcard/b.txt", "b");
    writeFile(root + "/sdcard/c.txt", "phone c");
    QDir().mkpath(root + "/sdcard/docs");
    const QByteArray sdcard = QFile::encodeName(root) + "/sdcard/";
    writeRaw(sdcard + "\xc3\xa9", "e acute");
    writeRaw(sdcard + "\xc3x\xa9", "strays");
    auto model = makeModel();
    runTask(model->load());
    const auto a = listed(*model, "a.txt");

    // Onto another entry, file or folder: the phone refuses, nothing moves.
    phone->clearLog();
    struct Case {
        SyncEntry entry;
        QString name;
        QString error;
    };
    const Case refused[] = {
        {a, "B.txt", "Rename failed: “b.txt” already exists."},
        {a, "DOCS", "Rename failed: “docs” already exists."},
        {a, "C.Txt", "Rename failed: “c.txt” already exists."},
        // Two stray bytes brought together make the listed "é".
        {listed(*model, nameFromBytes("\xc3x\xa9")), nameFromBytes("\xc3\xa9"), "Rename failed: “\u00E9” already exists."},
    };
    for (const Case& c : refused) {
        runTask(model->rename(c.entry, c.name));
        EXPECT_EQ(model->lastError(), c.error) << c.name.toStdString();
    }
    // Each move went with its test of the new name, in one command.
    for (const QString& command : phone->shellCommands()) EXPECT_TRUE(command.startsWith("[ -e '")) << command.toStdString();
    EXPECT_EQ(readFile(root + "/sdcard/b.txt"), "b");
    EXPECT_EQ(readRaw(sdcard + "\xc3\xa9"), QByteArray("e acute"));
    EXPECT_TRUE(QDir(root + "/sdcard/docs").isEmpty());

    // Another spelling of the entry's own name renames it.
    runTask(model->rename(a, "A.TXT"));
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_EQ(readFile(root + "/sdcard/A.TXT"), "a");
    EXPECT_FALSE(model->entry("a.txt"));
    EXPECT_TRUE(model->entry("A.TXT"));

    // An upload the phone would write into a listed entry asks first, naming that entry.
    QList<QStringList> asked;
    FilesViewModel::ExistingChoice answer = FilesViewModel::ExistingChoice::skip;
    model->setExistingQuestion([&](QStringList existing) -> QCoro::Task<FilesViewModel::ExistingChoice> {
        asked.append(existing);
        co_return answer;
    });
    writeFile(local.filePath("up/C.TXT"), "computer c");
    writeFile(local.filePath("up/d.txt"), "computer d");
    runTask(model->upload({local.filePath("up/C.TXT"), local.filePath("up/d.txt")}));
    EXPECT_EQ(asked, QList<QStringList>{QStringList{"c.txt"}});
    EXPECT_EQ(readFile(root + "/sdcard/c.txt"), "phone c");
    EXPECT_EQ(readFile(root + "/sdcard/d.txt"), "computer d");
    answer = FilesViewModel::ExistingChoice::replace;
    runTask(model->upload({local.filePath("up/C.TXT")}));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(readFile(root + "/sdcard/c.txt"), "computer c");

    // A folder that came after the listing: the phone holds the new name in
    // another spelling, and nothing is moved into it.
    QDir().mkpath(root + "/sdcard/NEW");
    const auto d = listed(*model, "d.txt");
    runTask(model->rename(d, "new"));
    EXPECT_EQ(model->lastError(), "Rename failed: “NEW” already exists.");
    EXPECT_EQ(readFile(root + "/sdcard/d.txt"), "computer d");
    EXPECT_TRUE(QDir(root + "/sdcard/NEW").isEmpty());
    EXPECT_TRUE(model->entry("NEW")) << "the listing shows what the phone holds";
    removeRaw(sdcard + "\xc3\xa9");
    removeRaw(sdcard + "\xc3x\xa9");
}

// Linux's casefolding, which shared storage uses, goes further than letter
// case: full folding ("ß" is "ss"), compatibility ligatures that fold
// ("ﬁ" is "fi"), and invisible default-ignorable marks that do not count.
// The emulated phone models that folding on its own; the program must take
// the same names as one, erring only towards "one".
TEST(SharedStorageNames, ThePhoneAndTheProgramTakeTheSameNamesAsOne) {
    struct Case {
        QByteArray a;
        QByteArray b;
        bool one;
    };
    const Case cases[] = {
        {"Stra\xc3\x9f" "e.txt", "STRASSE.TXT", true},
        {"\xef\xac\x81le.pdf", "FILE.PDF", true},                 // U+FB01 "ﬁ"
        {"\xef\xac\x80", "FF", true},                             // U+FB00 "ﬀ"
        {"\xe2\x9d\xa4\xef\xb8\x8f.jpg", "\xe2\x9d\xa4.jpg", true}, // U+FE0F after "❤"
        {"soft\xc2\xadhyphen", "SOFTHYPHEN", true},                // U+00AD
        {"a\xe2\x80\x8d" "b", "ab", true},                         // U+200D
        {"\xc3\xa9", "E\xcc\x81", true},                          // "é" composed and decomposed
        {"\xe2\x84\xab", "\xc3\xa5", true},                      // U+212B ANGSTROM SIGN and "å"
        {"\xe2\x84\xaa", "k", true},                               // U+212A KELVIN SIGN
        {"\xcf\x82", "\xce\xa3", true},                           // final sigma and capital sigma
        {"\xc4\xb0", "i\xcc\x87", true},                          // U+0130 and its folding
        {"q\xcc\xa3\xcc\x87", "q\xcc\x87\xcc\xa3", true},     // marks in another order
        // The iota subscript folds to a letter, which the acute after it then
        // sits on: the folding comes before the marks are put in order.
        {"\xce\xb1\xcd\x85\xcc\x81.txt", "\xce\xb1\xce\xaf.txt", true},   // "α" U+0345 U+0301 and "αί"
        {"\xe1\xbe\xb3\xcc\x81.txt", "\xce\xb1\xce\xb9\xcc\x81.txt", true}, // "ᾳ" U+0301
        {"\xce\xb1\xcd\x85\xcc\x81", "\xce\xb1\xcc\x81\xcd\x85", false},  // "αί" is not "άι"
        // An ignorable between two marks is gone before they are ordered.
        {"a\xcc\x81\xe2\x80\x8d\xcc\x96", "a\xcc\x96\xcc\x81", true},
        {"a.txt", "b.txt", false},
        {"ss", "s", false},
        {"\xe2\x91\xa0.txt", "1.txt", false},                      // U+2460 "①" is not "1"
        {"\xc3\xa9", "e", false},
        {"A\xff", "a\xff", true},
        {"a\xff", "a\xfe", false},
        {"\xc3x\xa9", "\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        const std::string name = c.a.toHex(' ').toStdString() + " / " + c.b.toHex(' ').toStdString();
        EXPECT_EQ(sameStorageName(c.a, c.b), c.one) << "the phone, " << name;
        EXPECT_EQ(storageKey(nameFromBytes(c.a)) == storageKey(nameFromBytes(c.b)), c.one) << "the program, " << name;
    }
}

TEST_F(FilesModelEndToEnd, NamesThatCasefoldingTakesAsOneReplaceNothingUnasked) {
    writeFile(root + "/sdcard/Stra\u00DFe.txt", "street");
    writeFile(root + "/sdcard/x.txt", "x");
    writeFile(root + "/sdcard/\u2764\uFE0F.jpg", "heart");
    writeFile(root + "/sdcard/\u03B1\u03AF.txt", "alpha");
    auto model = makeModel();
    runTask(model->load());

    phone->clearLog();
    runTask(model->rename(listed(*model, "x.txt"), "STRASSE.TXT"));
    EXPECT_EQ(model->lastError(), "Rename failed: “Stra\u00DFe.txt” already exists.");
    runTask(model->rename(listed(*model, "x.txt"), "\u2764.jpg"));
    EXPECT_EQ(model->lastError(), "Rename failed: “\u2764\uFE0F.jpg” already exists.");
    runTask(model->rename(listed(*model, "x.txt"), "\u03B1\u0345\u0301.txt"));
    EXPECT_EQ(model->lastError(), "Rename failed: “\u03B1\u03AF.txt” already exists.");
    // Each move went with its test of the new name, in one command.
    for (const QString& command : phone->shellCommands()) EXPECT_TRUE(command.startsWith("[ -e '")) << command.toStdString();
    EXPECT_EQ(readFile(root + "/sdcard/Stra\u00DFe.txt"), "street");
    EXPECT_EQ(readFile(root + "/sdcard/\u03B1\u03AF.txt"), "alpha");

    writeFile(local.filePath("up/STRASSE.TXT"), "computer");
    EXPECT_EQ(uploadSkipping(*model, local.filePath("up/STRASSE.TXT")), QList<QStringList>{QStringList{"Stra\u00DFe.txt"}});
    EXPECT_EQ(readFile(root + "/sdcard/Stra\u00DFe.txt"), "street");
}

// A folder's new spelling of its own name names the folder itself on shared
// storage, so a plain mv would move it into itself: the rename goes through
// a free name, and back when the second step fails.
TEST_F(FilesModelEndToEnd, AFolderTakesAnotherSpellingOfItsNameThroughAFreeName) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "docs/letter.txt", "dear");
    writeFile(sdcard + "docs.renaming", "a file that happens to hold the first free name");

    // The phone itself refuses the plain move.
    const QString refused = runTask(client().shell("mv /sdcard/docs /sdcard/DOCS && echo OK || echo FAIL", serial));
    EXPECT_TRUE(refused.contains("FAIL") && refused.contains("Invalid argument")) << refused.toStdString();
    EXPECT_EQ(readFile(sdcard + "docs/letter.txt"), "dear");

    auto model = makeModel();
    runTask(model->load());
    runTask(model->rename(listed(*model, "docs"), "DOCS"));
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_EQ(readFile(sdcard + "DOCS/letter.txt"), "dear");
    EXPECT_FALSE(model->entry("docs"));
    ASSERT_TRUE(model->entry("DOCS"));
    EXPECT_TRUE(listed(*model, "DOCS").isDirectory());
    EXPECT_EQ(readFile(sdcard + "docs.renaming"), "a file that happens to hold the first free name");

    // The second step refused: the folder gets its old name back.
    phone->onShellMatching(QRegularExpression("mv '/sdcard/DOCS\\.renaming-2' '/sdcard/Docs'"),
                           ShellResponse{"", "mv: '/sdcard/Docs': Read-only file system\n", 1, {}});
    runTask(model->rename(listed(*model, "DOCS"), "Docs"));
    const QString error = model->lastError().value_or("");
    EXPECT_TRUE(error.startsWith("Rename failed: ") && error.contains("mv: '/sdcard/Docs': Read-only file system")
                && !error.contains("now named"))
        << error.toStdString();
    EXPECT_EQ(readFile(sdcard + "DOCS/letter.txt"), "dear");
    EXPECT_TRUE(model->entry("DOCS"));
    EXPECT_FALSE(model->entry("Docs"));
    EXPECT_FALSE(model->entry("DOCS.renaming-2"));

    // And when even that is refused, the error says where the folder is.
    phone->onShellMatching(QRegularExpression("mv '/sdcard/DOCS\\.renaming-2' '/sdcard/DOCS'"),
                           ShellResponse{"", "mv: '/sdcard/DOCS': Read-only file system\n", 1, {}});
    runTask(model->rename(listed(*model, "DOCS"), "Docs"));
    EXPECT_TRUE(model->lastError().value_or("").endsWith("Read-only file system. The folder is now named “DOCS.renaming-2”."))
        << model->lastError().value_or("").toStdString();
    EXPECT_EQ(readFile(sdcard + "DOCS.renaming-2/letter.txt"), "dear");
}

TEST_F(FilesModelEndToEnd, NamesStartingWithAColonLandInTheChosenFolder) {
    writeFile(root + "/sdcard/:notes.txt", "phone notes");
    writeFile(root + "/sdcard/plain.txt", "phone plain");
    auto model = makeModel();
    runTask(model->load());
    model->setRevealer([](const QStringList&) {});
    ASSERT_TRUE(model->entry(":notes.txt"));
    const QList<SyncEntry> both{listed(*model, ":notes.txt"), listed(*model, "plain.txt")};

    // The program's working folder holds a file of the same name, which
    // nothing may touch.
    QTemporaryDir working;
    // (QTemporaryDir::filePath takes ":notes.txt" for an absolute path too.)
    const QString mine = working.path() + "/:notes.txt";
    writeFile(mine, "mine");
    const QString before = QDir::currentPath();
    QDir::setCurrent(working.path());
    runTask(model->download(both, local.filePath("chosen")));
    const std::optional<QString> staged = runTask(model->stageForDrag(both));
    QDir::setCurrent(before);

    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_EQ(readFile(local.filePath("chosen") + "/:notes.txt"), "phone notes");
    EXPECT_EQ(readFile(local.filePath("chosen") + "/plain.txt"), "phone plain");
    ASSERT_TRUE(staged);
    EXPECT_EQ(readFile(*staged + "/:notes.txt"), "phone notes");
    EXPECT_EQ(readFile(mine), "mine");
    EXPECT_EQ(QDir(working.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{":notes.txt"});
}

TEST_F(FilesModelEndToEnd, CancelFinishesTheSlowFileAndStartsNoNext) {
    const QByteArray first = randomBytes(6 * 65536);
    writeFile(root + "/sdcard/first.bin", first);
    writeFile(root + "/sdcard/second.bin", randomBytes(1000));
    auto model = makeModel();
    runTask(model->load());
    QList<QStringList> revealed;
    model->setRevealer([&revealed](const QStringList& paths) { revealed << paths; });
    QStringList refusals;
    QObject::connect(model.get(), &FilesViewModel::refusedWhileTransferring,
                     [&refusals](const QString& text) { refusals << text; });
    SyncSwitches slow;
    slow.dataDelayMs = 120;
    phone->setSyncSwitches(slow);

    const BackgroundWork download(downloading(model, {listed(*model, "first.bin"), listed(*model, "second.bin")}));
    ASSERT_TRUE(waitUntil([&] { return model->transfer() && model->transfer()->currentBytes > 0; }));
    EXPECT_EQ(model->transfer()->currentName, "first.bin");
    EXPECT_EQ(model->transfer()->queue, (QStringList{"first.bin", "second.bin"}));
    EXPECT_EQ(model->transfer()->totalBytes, quint64(first.size() + 1000));

    // A second batch is refused while this one runs, said as a passing
    // word, not left in the status row to outlive the batch.
    runTask(model->upload({}));
    runTask(model->download({listed(*model, "second.bin")}));
    EXPECT_EQ(refusals, QStringList(2, "A transfer is already running. Try again when it has finished."));
    EXPECT_FALSE(model->lastError()) << model->lastError()->toStdString();
    EXPECT_EQ(model->transfer()->currentName, "first.bin");

    model->cancelTransfer();
    ASSERT_TRUE(waitUntil([&] { return download.done(); }, 20s));
    EXPECT_FALSE(model->transfer());
    const QString destination = model->localDownloadRoot();
    EXPECT_EQ(readFile(destination + "/first.bin"), first);
    EXPECT_FALSE(QFileInfo::exists(destination + "/second.bin"));
    EXPECT_TRUE(QDir(destination).entryList(QDir::Files | QDir::Hidden).filter("partial").isEmpty());
    // The file manager is shown what was saved, not what the cancel left out.
    EXPECT_EQ(revealed, QList<QStringList>{QStringList{destination + "/first.bin"}});
}

// A link is never followed: nothing is copied for it, at any depth, and
// every one left out is named (two by name, more by count) in whole
// sentences. The file manager is shown only what was saved, and nothing
// when nothing was.
TEST_F(FilesModelEndToEnd, ADownloadNamesEveryLinkItLeavesOutAndShowsOnlyWhatItSaved) {
    writeFile(root + "/sdcard/MitLink/Notiz.txt", "notiz");
    std::filesystem::create_symlink("Notiz.txt", (root + "/sdcard/MitLink/Verweis.txt").toStdString());
    QDir().mkpath(root + "/sdcard/MitLink/tief");
    std::filesystem::create_directory_symlink("/etc", (root + "/sdcard/MitLink/tief/etc").toStdString());
    writeFile(root + "/sdcard/plain.txt", "plain");
    for (const char* name : {"l1", "l2", "l3"})
        std::filesystem::create_symlink("plain.txt", (root + "/sdcard/" + name).toStdString());
    writeFile(root + "/sdcard/Viele/echt.txt", "echt");
    for (const char* name : {"k1", "k2", "k3"})
        std::filesystem::create_symlink("echt.txt", (root + "/sdcard/Viele/" + name).toStdString());
    ASSERT_EQ(::mkfifo((root + "/sdcard/Viele/rohr").toLocal8Bit().constData(), 0644), 0);
    ASSERT_EQ(::mkfifo((root + "/sdcard/rohr").toLocal8Bit().constData(), 0644), 0);

    auto model = makeModel();
    runTask(model->load());
    QList<QStringList> revealed;
    model->setRevealer([&revealed](const QStringList& paths) { revealed << paths; });
    QStringList notices;
    QObject::connect(model.get(), &FilesViewModel::notice, [&notices](const QString& text) { notices << text; });
    const QString to = local.filePath("links");
    const QString where = FilePaths::shownLocal(to);

    struct Case {
        QStringList chosen;
        QString notice; // empty: none, `error` is said instead
        QString error;
        QStringList shown; // relative to the destination
    };
    const QMap<QString, QByteArray> copied = {{"MitLink/Notiz.txt", "notiz"}, {"plain.txt", "plain"}, {"Viele/echt.txt", "echt"}};
    const Case cases[] = {
        {{"MitLink"}, "Saved “MitLink” in " + where + ". The links “MitLink/Verweis.txt” and “MitLink/tief/etc” were not copied.", {}, {"MitLink"}},
        {{"l1", "plain.txt"}, "Saved “plain.txt” in " + where + ". The link “l1” was not copied.", {}, {"plain.txt"}},
        {{"Viele", "plain.txt"},
         "Saved 2 items in " + where + ". 3 links were not copied. “Viele/rohr” was not copied: it is neither a file nor a folder.",
         {}, {"Viele", "plain.txt"}},
        {{"l1"}, {}, "Nothing was downloaded: “l1” is a link.", {}},
        {{"l1", "l2"}, {}, "Nothing was downloaded: “l1” and “l2” are links.", {}},
        {{"l1", "l2", "l3"}, {}, "Nothing was downloaded: the 3 items chosen are links.", {}},
        {{"rohr", "l1"}, {}, "Nothing was downloaded. The link “l1” was not copied. “rohr” was not copied: it is neither a file nor a folder.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.join(", ").toStdString());
        QDir(to).removeRecursively();
        notices.clear();
        revealed.clear();
        model->setLastError(std::nullopt);
        QList<SyncEntry> entries;
        for (const QString& name : c.chosen) entries << listed(*model, name);
        runTask(model->download(entries, to));
        EXPECT_EQ(notices, c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
        EXPECT_EQ(model->lastError().value_or(""), c.error);
        QStringList shown;
        for (const QString& relative : c.shown) shown << to + "/" + relative;
        EXPECT_EQ(revealed, c.shown.isEmpty() ? QList<QStringList>() : QList<QStringList>{shown});
        // Nothing of a link or a pipe is made on this side.
        QDirIterator it(to, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo made(it.next());
            EXPECT_TRUE(made.isFile() || (made.isDir() && !made.isSymLink())) << made.filePath().toStdString();
        }
        // The rest of the batch is copied.
        for (const auto& [file, bytes] : copied.asKeyValueRange())
            if (c.chosen.contains(file.section('/', 0, 0))) EXPECT_EQ(readFile(to + "/" + file), bytes) << file.toStdString();
    }
}

TEST_F(FilesModelEndToEnd, APhoneGoneMidBatchLeavesNoPartialFile) {
    writeFile(root + "/sdcard/big.bin", randomBytes(8 * 65536));
    auto model = makeModel();
    runTask(model->load());
    SyncSwitches slow;
    slow.dataDelayMs = 100;
    phone->setSyncSwitches(slow);
    const BackgroundWork download(downloading(model, {listed(*model, "big.bin")}));
    ASSERT_TRUE(waitUntil([&] { return model->transfer() && model->transfer()->currentBytes > 0; }));
    phone->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return download.done(); }, 20s));
    ASSERT_TRUE(model->lastError());
    // Said in words, not as the connection's error.
    EXPECT_EQ(*model->lastError(),
              "The phone was disconnected during the download: 0 of 1 files were copied. Not copied: “big.bin”.");
    EXPECT_FALSE(model->transfer());
    const QString destination = model->localDownloadRoot();
    EXPECT_TRUE(QDir(destination).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

TEST_F(FilesModelEndToEnd, APhoneGoneMidBatchIsToldWithWhatWasCopied) {
    writeFile(root + "/sdcard/1.txt", "first");
    for (const char* name : {"2.bin", "3.bin", "4.bin", "5.bin"}) writeFile(root + "/sdcard/" + name, randomBytes(8 * 65536));
    auto model = makeModel();
    runTask(model->load());
    model->setRevealer([](const QStringList&) {});
    SyncSwitches slow;
    slow.dataDelayMs = 100;
    phone->setSyncSwitches(slow);
    QList<SyncEntry> all;
    for (const char* name : {"1.txt", "2.bin", "3.bin", "4.bin", "5.bin"}) all << listed(*model, name);
    const BackgroundWork download(downloading(model, all));
    ASSERT_TRUE(waitUntil([&] { return model->transfer() && model->transfer()->currentIndex == 1 && model->transfer()->currentBytes > 0; }));
    phone->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return download.done(); }, 20s));
    ASSERT_TRUE(model->lastError());
    EXPECT_EQ(*model->lastError(), "The phone was disconnected during the download: 1 of 5 files were copied. "
                                   "Not copied: “2.bin”, “3.bin”, “4.bin” and 1 more.");
    EXPECT_EQ(readFile(model->localDownloadRoot() + "/1.txt"), "first");
}

TEST_F(FilesModelEndToEnd, PrestagedFilesDragWithoutAPullAndChangedOnesPullAgain) {
    const QByteArray bytes = randomBytes(100'000);
    writeFile(root + "/sdcard/photo.jpg", bytes);
    writeFile(root + "/sdcard/other.txt", "other");
    auto model = makeModel();
    runTask(model->load());
    model->setSelection({"photo.jpg"});
    runTask(model->prestaging());
    const int before = syncSessions();
    const std::optional<QString> staged = runTask(model->stageForDrag({listed(*model, "photo.jpg")}));
    ASSERT_TRUE(staged) << model->lastError().value_or("").toStdString();
    EXPECT_EQ(QFileInfo(*staged).fileName(), "photo.jpg");
    EXPECT_TRUE(staged->startsWith(local.filePath("stage") + "/"));
    EXPECT_EQ(readFile(*staged), bytes);
    EXPECT_EQ(syncSessions(), before) << "a current staged copy needs no pull";

    // Same size, another time: the copy is stale and pulled again.
    const QByteArray changed = randomBytes(100'000);
    writeFile(root + "/sdcard/photo.jpg", changed);
    const struct timeval times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ::utimes(QFile::encodeName(root + "/sdcard/photo.jpg").constData(), times);
    runTask(model->load());
    const std::optional<QString> again = runTask(model->stageForDrag({listed(*model, "photo.jpg")}));
    ASSERT_TRUE(again) << model->lastError().value_or("").toStdString();
    EXPECT_EQ(readFile(*again), changed);
    EXPECT_GT(syncSessions(), before);

    // Several entries: one export folder named by the count.
    const std::optional<QString> both =
        runTask(model->stageForDrag({listed(*model, "photo.jpg"), listed(*model, "other.txt")}));
    ASSERT_TRUE(both);
    EXPECT_EQ(QFileInfo(*both).fileName(), "Phone Export (2 items)");
    EXPECT_EQ(readFile(*both + "/photo.jpg"), changed);
    EXPECT_EQ(readFile(*both + "/other.txt"), "other");
    // The staging folder is private.
    EXPECT_EQ(QFileInfo(local.filePath("stage")).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

// The bytes of every file below the folder.
quint64 bytesBelow(const QString& folder) {
    quint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) total += quint64(QFileInfo(it.next()).size());
    return total;
}

TEST_F(FilesModelEndToEnd, PrestagingKeepsWithinItsCapAndGoesWithTheWindow) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        writeFile(root + "/sdcard/" + name, randomBytes(40'000));
    FilesViewModel::Options made = options();
    made.prestageCap = 100'000;
    auto model = std::make_shared<FilesViewModel>(device, "/sdcard", made);
    runTask(model->load());
    const QString stage = local.filePath("stage");

    model->setSelection({"a.jpg", "b.jpg"});
    runTask(model->prestaging());
    EXPECT_EQ(bytesBelow(stage), 80'000u);
    // A new selection makes room by letting older copies go.
    model->setSelection({"c.jpg"});
    runTask(model->prestaging());
    EXPECT_LE(bytesBelow(stage), 100'000u);
    const int before = syncSessions();
    const std::optional<QString> staged = runTask(model->stageForDrag({listed(*model, "c.jpg")}));
    ASSERT_TRUE(staged);
    EXPECT_EQ(syncSessions(), before) << "the newest selection is staged";
    // "Select All" stages no more than the cap.
    model->setSelection({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    runTask(model->prestaging());
    EXPECT_LE(bytesBelow(stage), 100'000u);
    EXPECT_GT(bytesBelow(stage), 0u);

    // The window goes: so do its copies, and nothing is staged after.
    model->discardStagedCopies();
    EXPECT_FALSE(QFileInfo::exists(stage));
    model->setSelection({"d.jpg"});
    runTask(model->prestaging());
    pause(300ms);
    EXPECT_FALSE(QFileInfo::exists(stage));
}

// The cap counts the bytes that arrive: files that grew or shrank since they
// were listed leave no copy past it, and no copy that is not the listed file.
TEST_F(FilesModelEndToEnd, PrestagingCountsTheBytesThatArriveNotTheListedSize) {
    writeFile(root + "/sdcard/grows.bin", randomBytes(40'000));
    writeFile(root + "/sdcard/shrinks.bin", randomBytes(40'000));
    FilesViewModel::Options made = options();
    made.prestageCap = 100'000;
    auto model = std::make_shared<FilesViewModel>(device, "/sdcard", made);
    runTask(model->load());
    const QString stage = local.filePath("stage");
    // Both change on the phone after the listing.
    writeFile(root + "/sdcard/grows.bin", randomBytes(400'000));
    writeFile(root + "/sdcard/shrinks.bin", randomBytes(1'000));
    for (const char* name : {"grows.bin", "shrinks.bin"}) {
        model->setSelection({name});
        runTask(model->prestaging());
        EXPECT_LE(bytesBelow(stage), 100'000u) << name;
        EXPECT_EQ(bytesBelow(stage), 0u) << name << ": a copy that is not the listed file is not kept";
    }
    // Listed again, the file that shrank is staged at its size.
    runTask(model->load());
    model->setSelection({"shrinks.bin"});
    runTask(model->prestaging());
    EXPECT_EQ(bytesBelow(stage), 1'000u);
}

TEST_F(FilesModelEndToEnd, AFailedDragPullHandsOverNothingAndSaysWhy) {
    auto model = makeModel();
    runTask(model->load());
    const std::optional<QString> staged = runTask(model->stageForDrag({SyncEntry{0100644, 5, 7, "gone.txt"}}));
    EXPECT_FALSE(staged);
    ASSERT_TRUE(model->lastError());
    EXPECT_TRUE(model->lastError()->startsWith("Drag failed: ")) << model->lastError()->toStdString();
    QDirIterator it(local.filePath("stage"), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext()) << "no partial copy is left";

    // A staging folder that is a link is refused.
    QDir().mkpath(local.filePath("elsewhere"));
    std::filesystem::create_directory_symlink(local.filePath("elsewhere").toStdString(),
                                              local.filePath("linked").toStdString());
    FilesViewModel::Options options;
    options.cacheURL = local.filePath("cache2.db");
    options.stagingFolder = local.filePath("linked");
    FilesViewModel linked(device, "/sdcard", options);
    writeFile(root + "/sdcard/x.txt", "x");
    runTask(linked.load());
    EXPECT_FALSE(runTask(linked.stageForDrag({*linked.entry("x.txt")})));
    EXPECT_TRUE(QDir(local.filePath("elsewhere")).isEmpty());
}

TEST_F(FilesModelEndToEnd, InstallsShowTheirOutcomeForThreeSeconds) {
    PhonePackages packages(*phone);
    packages.refuse("com.example.old", "INSTALL_FAILED_OLDER_SDK");
    writeFile(local.filePath("good.apk"), PhonePackages::apk("com.example.good"));
    writeFile(local.filePath("old.APK"), PhonePackages::apk("com.example.old"));
    writeFile(local.filePath("archive.zip"), "zip");
    ManualClock clock;
    auto model = makeModel("/sdcard", &clock);

    runTask(model->installAPK(local.filePath("good.apk")), 60s);
    ASSERT_TRUE(model->installState());
    EXPECT_EQ(model->installState()->phase, InstallState::Phase::succeeded);
    EXPECT_EQ(model->installState()->text(), "Installed good.apk");
    EXPECT_EQ(packages.installed(), QStringList{"com.example.good"});
    clock.advance(2900ms);
    EXPECT_TRUE(model->installState());
    clock.advance(200ms);
    EXPECT_FALSE(model->installState()) << "cleared 3 s after the outcome";

    runTask(model->installAPK(local.filePath("old.APK")), 60s);
    ASSERT_TRUE(model->installState());
    EXPECT_EQ(model->installState()->phase, InstallState::Phase::failed);
    EXPECT_EQ(model->installState()->message, "Install rejected: INSTALL_FAILED_OLDER_SDK");

    // A newer install takes the banner; the older timer leaves it alone.
    clock.advance(2000ms);
    runTask(model->installAPK(local.filePath("archive.zip")), 60s);
    EXPECT_EQ(model->installState()->message, "Unsupported file type: .zip");
    clock.advance(1500ms);
    ASSERT_TRUE(model->installState());
    EXPECT_EQ(model->installState()->filename, "archive.zip");
    clock.advance(1600ms);
    EXPECT_FALSE(model->installState());
}

TEST_F(FilesModelEndToEnd, ADamagedCacheIsNotUsed) {
    writeFile(local.filePath("cache.db"), QByteArray(4096, 'g'));
    auto model = makeModel();
    EXPECT_FALSE(model->hasCache());
    runTask(model->load());
    EXPECT_FALSE(model->lastError());
    EXPECT_TRUE(names(model->entries()).contains("DCIM"));
}

// The link goes between the two steps of a folder's change of case: the
// person is told where the folder is, and the folder is not shown under the
// name it no longer has. The link goes as the second step is asked for (adb
// answers that with an error), or while it runs (no answer at all).
TEST_F(FilesModelEndToEnd, AFolderWhoseRespellingLosesTheLinkIsShownWhereItWasLeft) {
    const QString sdcard = root + "/sdcard/";
    const QString secondStep = "mv '/sdcard/docs.renaming' '/sdcard/DOCS'";
    // Should the link come back at once, the way back is refused.
    phone->onShellMatching(QRegularExpression("^mv '/sdcard/docs\\.renaming' '/sdcard/docs'"),
                           ShellResponse{"", "mv: '/sdcard/docs': Read-only file system\n", 1, {}});
    TestPhone* dropping = phone;
    for (const bool asAsked : {true, false}) {
        SCOPED_TRACE(asAsked ? "the link goes as the step is asked for" : "the link goes while the step runs");
        QDir(sdcard + "docs.renaming").removeRecursively();
        writeFile(sdcard + "docs/letter.txt", "dear");
        auto model = makeModel();
        runTask(model->load());
        ASSERT_TRUE(model->entry("docs"));
        if (asAsked) {
            // The command that holds the step starts with its test of the new name.
            phone->setFault(TestPhone::Fault::dropConnection, "shell:[ -e '/sdcard/DOCS' ]");
        } else {
            ShellResponse drop;
            drop.sideEffect = [dropping](const QString&) { dropping->dropConnections(); };
            phone->onShellMatching(QRegularExpression("^" + QRegularExpression::escape(secondStep)), drop);
        }
        runTask(model->rename(*model->entry("docs"), "DOCS"));
        phone->clearFault();
        EXPECT_EQ(model->lastError().value_or(""),
                  "Rename failed: the connection to the phone was lost. The folder is now named “docs.renaming”.");
        EXPECT_EQ(readFile(sdcard + "docs.renaming/letter.txt"), "dear");
        EXPECT_FALSE(QFileInfo::exists(sdcard + "docs"));
        EXPECT_FALSE(model->entry("docs")) << "the folder is no longer there under that name";
        const std::optional<SyncEntry> stranded = model->entry("docs.renaming");
        ASSERT_TRUE(stranded);
        EXPECT_TRUE(stranded->isDirectory());
        // The link back, the folder is listed where it is.
        ASSERT_TRUE(waitUntil([&] {
            runTask(model->load());
            return !model->lastError();
        }, 20s));
        EXPECT_TRUE(model->entry("docs.renaming"));
    }
}

// The first step of a folder's change of case runs on the phone, and the
// link goes before its answer: the step is not sent again (a second mv would
// find nothing to move), and once the adb server has the phone back the
// folder is found where that step left it, and said to be there.
TEST_F(FilesModelEndToEnd, AFirstStepThatRanWithoutAnAnswerIsNotSentAgainAndTheFolderIsFound) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "docs/letter.txt", "dear");
    const QString firstStep = "mv '/sdcard/docs' '/sdcard/docs.renaming'";
    TestPhone* dropping = phone;
    ShellResponse ranThenDropped;
    ranThenDropped.sideEffect = [dropping, sdcard](const QString&) {
        QDir().rename(sdcard + "docs", sdcard + "docs.renaming");
        dropping->dropConnections();
    };
    phone->onShellMatching(QRegularExpression("^" + QRegularExpression::escape(firstStep)), ranThenDropped);
    auto model = makeModel();
    runTask(model->load());
    ASSERT_TRUE(model->entry("docs"));
    runTask(model->rename(*model->entry("docs"), "DOCS"), 60s);
    const QStringList sent = phone->shellCommands().filter(QRegularExpression("(^|; )mv "));
    EXPECT_EQ(sent.size(), 1) << sent.join('\n').toStdString();
    EXPECT_EQ(model->lastError().value_or(""),
              "Rename failed: the connection to the phone was lost. The folder is now named “docs.renaming”.");
    EXPECT_EQ(readFile(sdcard + "docs.renaming/letter.txt"), "dear");
    EXPECT_FALSE(model->entry("docs"));
    const std::optional<SyncEntry> found = model->entry("docs.renaming");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->isDirectory());
}


// An edit's command goes to the phone and the link goes before its answer
// comes back. The command is not sent again: once the adb server has the
// phone back, the folder is listed and the status row says in words what the
// phone holds, whether the command ran or not. When the phone cannot be
// listed again, it says what may have happened and the table stays as it was.
TEST_F(FilesModelEndToEnd, AnEditWhoseAnswerWasLostIsJudgedByWhatThePhoneHolds) {
    const QString sdcard = root + "/sdcard/";
    enum class Edit { rename, makeFolder, remove };
    struct Case {
        Edit edit;
        bool runs;     // the phone runs the command before the link goes
        bool listable; // the phone can be listed once it is back
        QString said;
    };
    const Case cases[] = {
        {Edit::rename, true, true, "The connection to the phone was lost. “c.txt” is now on the phone."},
        {Edit::rename, false, true, "Rename failed: the connection to the phone was lost"},
        {Edit::rename, true, false, "The connection to the phone was lost. “a.txt” may now be named “c.txt”."},
        {Edit::makeFolder, true, true, "The connection to the phone was lost. “untitled folder” is now on the phone."},
        {Edit::makeFolder, false, true, "mkdir failed: the connection to the phone was lost"},
        {Edit::makeFolder, true, false,
         "The connection to the phone was lost. The folder “untitled folder” may have been made."},
        {Edit::remove, true, true, "The connection to the phone was lost. “a.txt” is no longer on the phone."},
        {Edit::remove, false, true, "Delete failed (a.txt): the connection to the phone was lost"},
        {Edit::remove, true, false, "The connection to the phone was lost. “a.txt” may have been deleted."},
    };
    // The command as sent, and what running it does to the phone's files.
    struct Command {
        QString start;
        std::function<void()> run;
    };
    const auto command = [&sdcard](Edit edit) -> Command {
        switch (edit) {
        case Edit::rename:
            return {"mv '/sdcard/a.txt' '/sdcard/c.txt'", [sdcard] { QFile::rename(sdcard + "a.txt", sdcard + "c.txt"); }};
        case Edit::makeFolder:
            return {"mkdir '/sdcard/untitled folder'", [sdcard] { QDir().mkdir(sdcard + "untitled folder"); }};
        case Edit::remove:
            return {"rm -rf '/sdcard/a.txt'", [sdcard] { QFile::remove(sdcard + "a.txt"); }};
        }
        return {};
    };
    // The names the edit's change leaves in the folder, and those it takes away.
    const auto namesAfter = [](Edit edit, bool changed) -> std::pair<QStringList, QStringList> {
        switch (edit) {
        case Edit::rename:
            return changed ? std::pair{QStringList{"c.txt"}, QStringList{"a.txt"}}
                           : std::pair{QStringList{"a.txt"}, QStringList{"c.txt"}};
        case Edit::makeFolder:
            return changed ? std::pair{QStringList{"a.txt", "untitled folder"}, QStringList{}}
                           : std::pair{QStringList{"a.txt"}, QStringList{"untitled folder"}};
        case Edit::remove:
            return changed ? std::pair{QStringList{}, QStringList{"a.txt"}} : std::pair{QStringList{"a.txt"}, QStringList{}};
        }
        return {};
    };
    TestPhone* dropping = phone;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        QFile::remove(sdcard + "c.txt");
        QDir(sdcard + "untitled folder").removeRecursively();
        writeFile(sdcard + "a.txt", "a");
        auto model = makeModel();
        // Changed behind the program's back, and the phone perhaps still
        // coming back from the case before.
        ASSERT_TRUE(waitUntil([&] {
            runTask(model->load());
            return !model->lastError() && model->entry("a.txt") && !model->entry("c.txt") && !model->entry("untitled folder");
        }, 30s)) << model->lastError().value_or("").toStdString();
        const Command sent = command(c.edit);
        ShellResponse lost;
        lost.sideEffect = [dropping, run = c.runs ? sent.run : std::function<void()>()](const QString&) {
            if (run) run();
            dropping->dropConnections();
        };
        phone->onShellMatching(QRegularExpression("^" + QRegularExpression::escape(sent.start)), lost);
        if (!c.listable) phone->setFault(TestPhone::Fault::dropConnection, "sync:");
        phone->clearLog();
        switch (c.edit) {
        case Edit::rename:
            runTask(model->rename(listed(*model, "a.txt"), "c.txt"), 60s);
            break;
        case Edit::makeFolder:
            EXPECT_EQ(runTask(model->makeDirectory(), 60s),
                      c.runs && c.listable ? std::optional<QString>("untitled folder") : std::nullopt);
            break;
        case Edit::remove:
            runTask(model->deleteEntries({listed(*model, "a.txt")}), 60s);
            break;
        }
        phone->clearFault();
        const QStringList commands = phone->shellCommands();
        EXPECT_EQ(commands.filter(QRegularExpression(QRegularExpression::escape(sent.start))).size(), 1)
            << commands.join('\n').toStdString();
        EXPECT_EQ(model->lastError().value_or(""), c.said);
        const auto [onPhone, offPhone] = namesAfter(c.edit, c.runs);
        for (const QString& name : onPhone) EXPECT_TRUE(QFileInfo::exists(sdcard + name)) << name.toStdString();
        for (const QString& name : offPhone) EXPECT_FALSE(QFileInfo::exists(sdcard + name)) << name.toStdString();
        // The table shows the phone's listing; without one, what it showed before.
        const auto [shown, gone] = namesAfter(c.edit, c.runs && c.listable);
        for (const QString& name : shown) EXPECT_TRUE(model->entry(name)) << name.toStdString();
        for (const QString& name : gone) EXPECT_FALSE(model->entry(name)) << name.toStdString();
    }
}

// The entries of the folder as the cache holds them; nothing when it holds
// no snapshot.
std::optional<QStringList> cachedNames(const QString& cacheFile, const QString& folder) {
    SyncCache cache(cacheFile);
    const std::optional<SyncCache::Snapshot> snapshot = runTask(cache.snapshot(folder));
    if (!snapshot) return std::nullopt;
    QStringList out = names(snapshot->entries);
    out.sort();
    return out;
}

QStringList sortedNames(const FilesViewModel& model) {
    QStringList out = names(model.entries());
    out.sort();
    return out;
}

// A Reload is asked for, and the phone answers it only after an edit's own
// listing has come back: its answer, older than the edit, neither shows nor
// caches the folder as it was before the edit, whether it lists or fails.
TEST_F(FilesModelEndToEnd, AListingAskedEarlierNeverReplacesOneAskedLater) {
    const QString sdcard = root + "/sdcard/";
    enum class Edit { rename, makeFolder, remove };
    struct Case {
        const char* name;
        Edit edit;
        bool olderFails; // the phone's link goes under the older listing
        QStringList after;
    };
    const Case cases[] = {
        {"rename", Edit::rename, false, {"DCIM", "Download", "b.txt", "c.txt"}},
        {"delete", Edit::remove, false, {"DCIM", "Download", "b.txt"}},
        {"new folder", Edit::makeFolder, false, {"DCIM", "Download", "a.txt", "b.txt", "untitled folder"}},
        {"rename, the older listing failing", Edit::rename, true, {"DCIM", "Download", "b.txt", "c.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(sdcard + "c.txt");
        QDir(sdcard + "untitled folder").removeRecursively();
        writeFile(sdcard + "a.txt", "a");
        writeFile(sdcard + "b.txt", "b");
        auto model = makeModel();
        // The phone perhaps still coming back from the case before.
        ASSERT_TRUE(waitUntil([&] {
            runTask(model->load());
            return !model->lastError() && sortedNames(*model) == QStringList({"DCIM", "Download", "a.txt", "b.txt"});
        }, 30s)) << model->lastError().value_or("").toStdString();

        const std::shared_ptr<HeldListing> older = phone->holdNextListing("/sdcard");
        std::optional<BackgroundWork> reload;
        reload.emplace(loading(model));
        ASSERT_TRUE(waitUntil([&] { return older->arrived(); }));
        switch (c.edit) {
        case Edit::rename:
            runTask(model->rename(listed(*model, "a.txt"), "c.txt"));
            break;
        case Edit::makeFolder:
            EXPECT_EQ(runTask(model->makeDirectory()), std::optional<QString>("untitled folder"));
            break;
        case Edit::remove:
            runTask(model->deleteEntries({listed(*model, "a.txt")}));
            break;
        }
        EXPECT_EQ(sortedNames(*model), c.after) << "the edit's own listing";
        if (c.olderFails) {
            // The link goes with the older listing still held back.
            phone->dropConnections();
        } else {
            older->release();
        }
        reload.reset();
        EXPECT_EQ(sortedNames(*model), c.after) << "the older answer went back in time";
        EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
        EXPECT_EQ(cachedNames(local.filePath("cache.db"), "/sdcard"), c.after);
    }
}

// Whether a name is taken, the phone tells as it takes the command, not the
// table: on a stale table, and with two edits under way at once, a rename
// never replaces what the phone holds, nor moves an entry into a folder.
TEST_F(FilesModelEndToEnd, ANameThePhoneHoldsIsNeverReplaced) {
    const QString sdcard = root + "/sdcard/";
    const auto reset = [&] {
        for (const QString name : {"a.txt", "b.txt", "c.txt", "x.txt", "X.TXT"}) QFile::remove(sdcard + name);
        QDir(sdcard + "a.txt").removeRecursively();
        writeFile(sdcard + "a.txt", "bytes of a");
        writeFile(sdcard + "b.txt", "bytes of b");
        writeFile(sdcard + "c.txt", "bytes of c");
    };

    {
        SCOPED_TRACE("a table older than the phone");
        reset();
        QFile::remove(sdcard + "c.txt");
        auto model = makeModel();
        runTask(model->load());
        // Renamed behind the table's back.
        ASSERT_TRUE(QFile::rename(sdcard + "a.txt", sdcard + "C.TXT"));
        ASSERT_TRUE(model->entry("a.txt"));
        runTask(model->rename(listed(*model, "b.txt"), "c.txt"));
        EXPECT_EQ(model->lastError().value_or(""), "Rename failed: “C.TXT” already exists.");
        EXPECT_EQ(readFile(sdcard + "C.TXT"), "bytes of a");
        EXPECT_EQ(readFile(sdcard + "b.txt"), "bytes of b");
        EXPECT_EQ(sortedNames(*model), QStringList({"C.TXT", "DCIM", "Download", "b.txt"})) << "the phone's listing";
        QFile::remove(sdcard + "C.TXT");
    }
    {
        SCOPED_TRACE("two renames onto one name, the second before the first one's listing came");
        reset();
        auto model = makeModel();
        runTask(model->load());
        const std::shared_ptr<HeldListing> firstListing = phone->holdNextListing("/sdcard");
        std::optional<BackgroundWork> first;
        first.emplace([](std::shared_ptr<FilesViewModel> held, SyncEntry entry) -> QCoro::Task<void> {
            co_await held->rename(entry, "x.txt");
        }(model, listed(*model, "b.txt")));
        ASSERT_TRUE(waitUntil([&] { return firstListing->arrived(); }));
        ASSERT_TRUE(model->entry("b.txt")) << "the table still lists the first rename's entry";
        runTask(model->rename(listed(*model, "c.txt"), "X.txt"));
        EXPECT_EQ(model->lastError().value_or(""), "Rename failed: “x.txt” already exists.");
        firstListing->release();
        first.reset();
        EXPECT_EQ(model->lastError().value_or(""), "Rename failed: “x.txt” already exists.")
            << "the first rename's end keeps the second one's word";
        EXPECT_EQ(readFile(sdcard + "x.txt"), "bytes of b");
        EXPECT_EQ(readFile(sdcard + "c.txt"), "bytes of c");
        EXPECT_EQ(sortedNames(*model), QStringList({"DCIM", "Download", "a.txt", "c.txt", "x.txt"}));
    }
    {
        SCOPED_TRACE("a new folder made under the name a rename goes to");
        reset();
        QFile::remove(sdcard + "a.txt");
        auto model = makeModel();
        runTask(model->load());
        const std::shared_ptr<HeldListing> folderListing = phone->holdNextListing("/sdcard");
        std::optional<BackgroundWork> made;
        made.emplace([](std::shared_ptr<FilesViewModel> held) -> QCoro::Task<void> {
            co_await held->makeDirectory(QStringLiteral("a.txt"));
        }(model));
        ASSERT_TRUE(waitUntil([&] { return folderListing->arrived(); }));
        runTask(model->rename(listed(*model, "c.txt"), "a.txt"));
        EXPECT_EQ(model->lastError().value_or(""), "Rename failed: “a.txt” already exists.");
        folderListing->release();
        made.reset();
        EXPECT_TRUE(QFileInfo(sdcard + "a.txt").isDir());
        EXPECT_TRUE(QDir(sdcard + "a.txt").isEmpty()) << "nothing was moved into the new folder";
        EXPECT_EQ(readFile(sdcard + "c.txt"), "bytes of c");
        EXPECT_EQ(sortedNames(*model), QStringList({"DCIM", "Download", "a.txt", "b.txt", "c.txt"}));
    }
    {
        SCOPED_TRACE("an upload onto a file the table does not list yet");
        reset();
        QFile::remove(sdcard + "c.txt");
        auto model = makeModel();
        runTask(model->load());
        writeFile(sdcard + "c.txt", "the phone's own c");
        writeFile(local.filePath("up/c.txt"), "the computer's c");
        EXPECT_EQ(uploadSkipping(*model, local.filePath("up/c.txt")), QList<QStringList>{QStringList{"c.txt"}});
        EXPECT_EQ(readFile(sdcard + "c.txt"), "the phone's own c");
    }
}

// The phone answers that the edit was done, and its link goes before the
// folder is listed after it: the status row shows the listing's failure,
// never the edit's, and the table keeps what it showed, with the edit that
// is known done.
TEST_F(FilesModelEndToEnd, ADoneEditWhoseListingFailsIsNotCalledFailed) {
    const QString sdcard = root + "/sdcard/";
    enum class Edit { rename, makeFolder, remove };
    struct Case {
        const char* name;
        Edit edit;
        QStringList shown;
        QStringList onPhone;
    };
    const Case cases[] = {
        {"rename", Edit::rename, {"DCIM", "Download", "b.txt", "c.txt"}, {"DCIM", "Download", "b.txt", "c.txt"}},
        {"new folder", Edit::makeFolder, {"DCIM", "Download", "a.txt", "b.txt"},
         {"DCIM", "Download", "a.txt", "b.txt", "new"}},
        {"delete", Edit::remove, {"DCIM", "Download", "b.txt"}, {"DCIM", "Download", "b.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(sdcard + "c.txt");
        QDir(sdcard + "new").removeRecursively();
        writeFile(sdcard + "a.txt", "a");
        writeFile(sdcard + "b.txt", "b");
        auto model = makeModel();
        ASSERT_TRUE(waitUntil([&] {
            runTask(model->load());
            return !model->lastError() && sortedNames(*model) == QStringList({"DCIM", "Download", "a.txt", "b.txt"});
        }, 30s)) << model->lastError().value_or("").toStdString();
        const std::shared_ptr<HeldListing> listingAfter = phone->holdNextListing("/sdcard");
        std::optional<BackgroundWork> edit;
        switch (c.edit) {
        case Edit::rename:
            edit.emplace([](std::shared_ptr<FilesViewModel> held, SyncEntry entry) -> QCoro::Task<void> {
                co_await held->rename(entry, "c.txt");
            }(model, listed(*model, "a.txt")));
            break;
        case Edit::makeFolder:
            edit.emplace([](std::shared_ptr<FilesViewModel> held) -> QCoro::Task<void> {
                co_await held->makeDirectory(QStringLiteral("new"));
            }(model));
            break;
        case Edit::remove:
            edit.emplace([](std::shared_ptr<FilesViewModel> held, SyncEntry entry) -> QCoro::Task<void> {
                co_await held->deleteEntries({entry});
            }(model, listed(*model, "a.txt")));
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return listingAfter->arrived(); }));
        phone->dropConnections();
        edit.reset();
        const QString said = model->lastError().value_or("");
        EXPECT_FALSE(said.isEmpty()) << "the listing's failure is said";
        for (const char* edited : {"Rename failed", "mkdir failed", "Delete failed"})
            EXPECT_FALSE(said.startsWith(edited)) << said.toStdString();
        EXPECT_EQ(sortedNames(*model), c.shown);
        QStringList onPhone = QDir(sdcard).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        onPhone.sort();
        EXPECT_EQ(onPhone, c.onPhone);
    }
}

// Edits a test starts to run on by themselves, each holding its model.
QCoro::Task<void> renaming(std::shared_ptr<FilesViewModel> model, SyncEntry entry, QString name) {
    co_await model->rename(std::move(entry), std::move(name));
}
QCoro::Task<void> makingFolder(std::shared_ptr<FilesViewModel> model, QString name) {
    co_await model->makeDirectory(std::move(name));
}

// The folders every emulated phone starts with, as tree() shows them.
QMap<QString, QByteArray> startingFolders() {
    return {{"DCIM", "/"}, {"DCIM/Camera", "/"}, {"Download", "/"}};
}

// A file of an upload is sent over a name the phone holds only when the
// person answered Replace for it: a name taken after the upload asked, while
// an earlier file of the batch was still on its way, is left as it is, and
// the status row says so.
TEST_F(FilesModelEndToEnd, AnUploadNeverReplacesANameTakenAfterItAsked) {
    const QString sdcard = root + "/sdcard/";
    const QByteArray big = randomBytes(300'000);
    writeFile(local.filePath("up/big.bin"), big);
    writeFile(local.filePath("up/c.txt"), "the computer's c");
    writeFile(local.filePath("up/album/inside.txt"), "the computer's inside");
    enum class Taker { rename, newFolder };
    struct Case {
        const char* name;
        QString uploaded; // uploaded after big.bin
        Taker taker;
        QString taken;    // the name the phone takes meanwhile
        QMap<QString, QByteArray> after;
    };
    const Case cases[] = {
        {"a rename takes the name of a file", "c.txt", Taker::rename, "c.txt",
         {{"big.bin", big}, {"c.txt", "bytes of a"}}},
        {"a new folder takes the name of a file", "c.txt", Taker::newFolder, "c.txt",
         {{"a.txt", "bytes of a"}, {"big.bin", big}, {"c.txt", "/"}}},
        {"a new folder takes the name of a folder", "album", Taker::newFolder, "album",
         {{"a.txt", "bytes of a"}, {"album", "/"}, {"big.bin", big}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : {"a.txt", "big.bin", "c.txt", "album"}) QDir(sdcard + name).removeRecursively();
        QFile::remove(sdcard + "big.bin");
        QFile::remove(sdcard + "c.txt");
        writeFile(sdcard + "a.txt", "bytes of a");
        auto model = makeModel();
        runTask(model->load());
        ASSERT_TRUE(model->entry("a.txt"));

        // The batch's first upload is held on the phone once its bytes are in.
        const std::shared_ptr<HeldSend> first = phone->holdNextSend(QRegularExpression("^/sdcard/[^/]+$"));
        std::optional<BackgroundWork> upload;
        upload.emplace(uploading(model, {local.filePath("up/big.bin"), local.filePath("up/" + c.uploaded)}));
        ASSERT_TRUE(waitUntil([&] { return first->arrived(); }));
        switch (c.taker) {
        case Taker::rename:
            runTask(model->rename(listed(*model, "a.txt"), c.taken));
            break;
        case Taker::newFolder:
            EXPECT_EQ(runTask(model->makeDirectory(c.taken)), std::optional<QString>(c.taken));
            break;
        }
        EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
        first->release();
        ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 30s));
        upload.reset();

        QMap<QString, QByteArray> expected = startingFolders();
        expected.insert(c.after);
        EXPECT_EQ(tree(sdcard), expected) << "nothing replaced, merged or left behind";
        EXPECT_EQ(model->lastError().value_or(""),
                  "Upload incomplete: did not upload “" + c.uploaded
                      + "”, because the name was taken on the phone during the upload");
        EXPECT_FALSE(model->transfer());
        QStringList shown = names(model->entries());
        shown.sort();
        QStringList onPhone = expected.keys().filter(QRegularExpression("^[^/]+$"));
        EXPECT_EQ(shown, onPhone) << "the table shows what the phone holds";
    }
}

// The program's own edits of one phone go out one at a time: the next one's
// command reaches the phone only once the one before has its answer, so
// nothing of the program's comes between a guard and its move. To make the
// window between them long, a rename held as the first edit has its new name
// tested as the command comes (free), and moves only when the test lets it go.
TEST_F(FilesModelEndToEnd, EditsOfOnePhoneReachItOneAtATime) {
    const QString sdcard = root + "/sdcard/";
    TestPhone* onPhone = phone;
    const QRegularExpression renameOfA("mv '/sdcard/a\\.txt' '/sdcard/c\\.txt'");
    // The held rename found the name free as it came.
    auto testedEarly = std::make_shared<std::atomic<bool>>(false);
    phone->onShellMatching(QRegularExpression("^\\[ -e '/sdcard/c\\.txt' \\].*mv '/sdcard/a\\.txt' '/sdcard/c\\.txt'.*"),
                           [onPhone, testedEarly](const QString&, const QRegularExpressionMatch&) {
                               const auto holds = [onPhone](const char* test) {
                                   return onPhone->shell().run(test).exitCode == 0;
                               };
                               if (!testedEarly->load()
                                   && (holds("[ -e '/sdcard/c.txt' ]") || holds("[ -L '/sdcard/c.txt' ]")))
                                   return ShellResponse{"TAKEN\n", {}, 1, {}};
                               const PhoneShell::Result moved = onPhone->shell().run(
                                   "mv '/sdcard/a.txt' '/sdcard/c.txt' && echo OK || echo FAIL");
                               return ShellResponse{moved.out, moved.err, moved.exitCode, {}};
                           });
    enum class Edit { renameA, renameB, newFolder };
    struct Case {
        const char* name;
        Edit first;
        Edit second;
        QMap<QString, QByteArray> after;
        // The second edit's word: starts so and holds that.
        QString said;
        QString saidAlso;
    };
    const Case cases[] = {
        {"two renames onto one name", Edit::renameA, Edit::renameB,
         {{"b.txt", "bytes of b"}, {"c.txt", "bytes of a"}}, "Rename failed: “c.txt” already exists.", ""},
        {"a new folder meeting a rename", Edit::renameA, Edit::newFolder,
         {{"b.txt", "bytes of b"}, {"c.txt", "bytes of a"}}, "mkdir failed: ", "mkdir: '/sdcard/c.txt': File exists"},
        {"a rename meeting a new folder", Edit::newFolder, Edit::renameA,
         {{"a.txt", "bytes of a"}, {"b.txt", "bytes of b"}, {"c.txt", "/"}}, "Rename failed: “c.txt” already exists.", ""},
    };
    const auto start = [](Edit edit, const std::shared_ptr<FilesViewModel>& model) -> QCoro::Task<void> {
        switch (edit) {
        case Edit::renameA:
            return renaming(model, listed(*model, "a.txt"), "c.txt");
        case Edit::renameB:
            return renaming(model, listed(*model, "b.txt"), "c.txt");
        case Edit::newFolder:
            break;
        }
        return makingFolder(model, "c.txt");
    };
    // The command each edit sends.
    const auto command = [&renameOfA](Edit edit) {
        switch (edit) {
        case Edit::renameA:
            return renameOfA;
        case Edit::renameB:
            return QRegularExpression("mv '/sdcard/b\\.txt' '/sdcard/c\\.txt'");
        case Edit::newFolder:
            break;
        }
        return QRegularExpression("^mkdir '/sdcard/c\\.txt'");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(sdcard + "c.txt").removeRecursively();
        QFile::remove(sdcard + "c.txt");
        writeFile(sdcard + "a.txt", "bytes of a");
        writeFile(sdcard + "b.txt", "bytes of b");
        auto model = makeModel();
        runTask(model->load());
        phone->clearLog();
        testedEarly->store(c.first == Edit::renameA);

        const std::shared_ptr<HeldShell> held = phone->holdNextShell(command(c.first));
        std::optional<BackgroundWork> first;
        first.emplace(start(c.first, model));
        ASSERT_TRUE(waitUntil([&] { return held->arrived(); }));
        ASSERT_FALSE(QFileInfo::exists(sdcard + "c.txt")) << "the first edit's name was free as its command came";
        std::optional<BackgroundWork> second;
        second.emplace(start(c.second, model));
        const auto secondSent = [&] { return !phone->shellCommands().filter(command(c.second)).isEmpty(); };
        EXPECT_FALSE(waitUntil(secondSent, 1s)) << "the second edit went out before the first had its answer";
        EXPECT_TRUE(first && !first->done());
        held->release();
        ASSERT_TRUE(waitUntil([&] { return first->done() && second->done(); }, 30s));
        first.reset();
        second.reset();

        const QStringList sent = phone->shellCommands();
        EXPECT_EQ(sent.filter(command(c.first)).size(), 1) << sent.join('\n').toStdString();
        EXPECT_EQ(sent.filter(command(c.second)).size(), 1) << sent.join('\n').toStdString();
        QMap<QString, QByteArray> expected = startingFolders();
        expected.insert(c.after);
        EXPECT_EQ(tree(sdcard), expected) << "one entry holds the name, and every file its bytes";
        const QString said = model->lastError().value_or("");
        EXPECT_TRUE(c.saidAlso.isEmpty() ? said == c.said : said.startsWith(c.said) && said.contains(c.saidAlso))
            << said.toStdString();
        QStringList shown = names(model->entries());
        shown.sort();
        EXPECT_EQ(shown, expected.keys().filter(QRegularExpression("^[^/]+$")));
    }
}

// rm -rf answered done, and the look at what it left cannot reach the phone:
// the deletion is done, the entry leaves the table, and what went wrong is
// said as the listing after says it, never as a failed deletion. Only the
// listing after can tell that the entry stayed.
TEST_F(FilesModelEndToEnd, ADeletionThePhoneAnsweredIsNeverCalledFailed) {
    const QString sdcard = root + "/sdcard/";
    enum class Check { linkGoes, fails };
    struct Case {
        const char* name;
        Check check;
        bool removes; // rm -rf removes the file
        bool listed;  // the table lists a.txt afterwards
        QString said; // empty: no word; "*": the listing's failure
    };
    const Case cases[] = {
        {"the link goes for the check and the listing after", Check::linkGoes, true, false, "*"},
        {"the check fails, the listing after works", Check::fails, true, false, ""},
        {"the check fails, and the listing after still lists it", Check::fails, false, true,
         "Delete failed (a.txt): it is still on the phone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(sdcard + "a.txt", "a");
        writeFile(sdcard + "b.txt", "b");
        auto model = makeModel();
        // The phone perhaps still coming back from the case before.
        ASSERT_TRUE(waitUntil([&] {
            runTask(model->load());
            return !model->lastError() && model->entry("a.txt") && model->entry("b.txt");
        }, 30s)) << model->lastError().value_or("").toStdString();
        if (!c.removes) phone->onShellMatching(QRegularExpression("rm -rf '/sdcard/a\\.txt'"), ShellResponse{"", "", 0, {}});
        SyncSwitches switches;
        if (c.check == Check::fails) switches.failStatSessions = 1;
        phone->setSyncSwitches(switches);
        if (c.check == Check::linkGoes) phone->setFault(TestPhone::Fault::dropConnection, "sync:");
        phone->clearLog();
        runTask(model->deleteEntries({listed(*model, "a.txt")}), 60s);
        phone->clearFault();
        phone->setSyncSwitches({});

        EXPECT_EQ(phone->shellCommands().filter(QRegularExpression("^rm -rf '/sdcard/a\\.txt'")).size(), 1);
        EXPECT_EQ(QFileInfo::exists(sdcard + "a.txt"), !c.removes);
        EXPECT_EQ(readFile(sdcard + "b.txt"), "b");
        EXPECT_EQ(model->entry("a.txt").has_value(), c.listed);
        EXPECT_TRUE(model->entry("b.txt"));
        const QString said = model->lastError().value_or("");
        if (c.said == "*") {
            EXPECT_FALSE(said.isEmpty()) << "the listing's failure is said";
            EXPECT_FALSE(said.startsWith("Delete failed")) << said.toStdString();
            EXPECT_FALSE(said.contains("a.txt")) << said.toStdString();
        } else {
            EXPECT_EQ(said, c.said);
        }
        QFile::remove(sdcard + "a.txt");
    }
}


// ---- An upload's own copies ----

// The program's copies in a folder of the phone (on its disk), by name.
QStringList copiesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)
        .filter(QRegularExpression("^\\.veltrane-upload-[0-9a-f]{32}$"));
}

// What an upload's copy of a file is sent to, and the placing command that
// moves a copy to `name` in /sdcard.
const QRegularExpression copyPath("^/sdcard/\\.veltrane-upload-[0-9a-f]{32}$");
QRegularExpression placingOf(const QString& name) {
    return QRegularExpression("^.*mv '/sdcard/\\.veltrane-upload-[0-9a-f]{32}' '/sdcard/" + QRegularExpression::escape(name)
                              + "'.*$");
}

// Starts an upload of two files in `upload`: the first copy's send has its
// answer, the second copy stands whole on the phone with its answer held
// until the test releases it. Nothing when the sends did not come.
std::shared_ptr<HeldSend> uploadHoldingTheSecond(TestPhone& phone, std::shared_ptr<FilesViewModel> model,
                                                 QStringList paths, std::optional<BackgroundWork>& upload) {
    const std::shared_ptr<HeldSend> first = phone.holdNextSend(copyPath);
    std::shared_ptr<HeldSend> second = phone.holdNextSend(copyPath);
    upload.emplace(uploading(std::move(model), std::move(paths)));
    if (!waitUntil([&] { return first->arrived(); })) return nullptr;
    first->release();
    if (!waitUntil([&] { return second->arrived(); })) return nullptr;
    return second;
}

// The folder's names as the table should show them: the phone's, top level.
QStringList topLevel(const QMap<QString, QByteArray>& files) {
    QStringList out = files.keys().filter(QRegularExpression("^[^/]+$"));
    out.sort();
    return out;
}

// A copy on its way is no row: not in a Reload, not in the listing after a
// rename. A person's file of any name is a row and goes up as itself, also
// one named as the copies of an older version were.
TEST_F(FilesModelEndToEnd, AnUploadsCopiesAreNeverRowsAndAnyNameGoesUp) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "a.txt", "bytes of a");
    writeFile(sdcard + ".veltrane-upload-1", "the person's dot-file");
    const QByteArray big = randomBytes(300'000);
    writeFile(local.filePath("up/big.bin"), big);
    writeFile(local.filePath("up/.veltrane-upload-2"), "chosen two");
    writeFile(local.filePath("up/.veltrane-upload-3"), "chosen three");
    auto model = makeModel();
    runTask(model->load());
    ASSERT_TRUE(model->entry(".veltrane-upload-1"));

    const std::shared_ptr<HeldSend> held = phone->holdNextSend(copyPath);
    std::optional<BackgroundWork> upload;
    upload.emplace(uploading(model, {local.filePath("up/big.bin"), local.filePath("up/.veltrane-upload-2"),
                                     local.filePath("up/.veltrane-upload-3")}));
    ASSERT_TRUE(waitUntil([&] { return held->arrived(); }));
    ASSERT_EQ(copiesIn(sdcard).size(), 1) << "the copy stands on the phone while it is held";
    runTask(model->load());
    EXPECT_EQ(sortedNames(*model), QStringList({".veltrane-upload-1", "DCIM", "Download", "a.txt"}));
    runTask(model->rename(listed(*model, "a.txt"), "b.txt"));
    EXPECT_EQ(sortedNames(*model), QStringList({".veltrane-upload-1", "DCIM", "Download", "b.txt"}));
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    held->release();
    ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 30s));
    upload.reset();

    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert({{".veltrane-upload-1", "the person's dot-file"},
                     {".veltrane-upload-2", "chosen two"},
                     {".veltrane-upload-3", "chosen three"},
                     {"b.txt", "bytes of a"},
                     {"big.bin", big}});
    EXPECT_EQ(tree(sdcard), expected) << "every chosen file whole under its own name, no copy left";
    EXPECT_EQ(sortedNames(*model), topLevel(expected));
}

// A copy moved or removed on the phone on its way (by another program, a
// cleaner) costs its own file only: the batch goes on, and the status row
// names the file in words.
TEST_F(FilesModelEndToEnd, ACopyThatVanishesStopsOnlyItsOwnFile) {
    const QString sdcard = root + "/sdcard/";
    const QByteArray big = randomBytes(300'000);
    writeFile(local.filePath("up/a.bin"), big);
    writeFile(local.filePath("up/b.txt"), "the computer's b");
    writeFile(local.filePath("up/c.txt"), "the computer's c");
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "the copy is renamed" : "the copy is removed");
        for (const QString& name : {"a.bin", "b.txt", "c.txt", "moved.bin"}) QFile::remove(sdcard + name);
        auto model = makeModel();
        runTask(model->load());
        const std::shared_ptr<HeldSend> held = phone->holdNextSend(copyPath);
        std::optional<BackgroundWork> upload;
        upload.emplace(uploading(model, {local.filePath("up/a.bin"), local.filePath("up/b.txt"), local.filePath("up/c.txt")}));
        ASSERT_TRUE(waitUntil([&] { return held->arrived(); }));
        const QStringList copies = copiesIn(sdcard);
        ASSERT_EQ(copies.size(), 1);
        if (renamed)
            ASSERT_TRUE(QFile::rename(sdcard + copies.first(), sdcard + "moved.bin"));
        else
            ASSERT_TRUE(QFile::remove(sdcard + copies.first()));
        held->release();
        ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 30s));
        upload.reset();

        QMap<QString, QByteArray> expected = startingFolders();
        expected.insert({{"b.txt", "the computer's b"}, {"c.txt", "the computer's c"}});
        if (renamed) expected.insert("moved.bin", big);
        EXPECT_EQ(tree(sdcard), expected);
        EXPECT_EQ(model->lastError().value_or(""),
                  "Upload incomplete: did not upload “a.bin”, because its copy on the phone was moved or removed during "
                  "the upload");
        EXPECT_EQ(sortedNames(*model), topLevel(expected));
        EXPECT_FALSE(model->transfer());
    }
}

// The link goes as the phone takes a placing: once the phone is back it is
// looked at. A file it placed counts as copied and is listed; a copy it did
// not place is whole, and is placed then.
TEST_F(FilesModelEndToEnd, APlacingThatLostItsAnswerIsJudgedByWhatThePhoneHolds) {
    const QString sdcard = root + "/sdcard/";
    writeFile(local.filePath("up/c.txt"), "the computer's c");
    for (const bool runs : {true, false}) {
        SCOPED_TRACE(runs ? "the move ran" : "the move did not run");
        QFile::remove(sdcard + "c.txt");
        auto model = makeModel();
        // The phone perhaps still coming back from the case before.
        ASSERT_TRUE(waitUntil([&] {
            runTask(model->load());
            return !model->lastError() && model->entry("Download");
        }, 30s)) << model->lastError().value_or("").toStdString();
        const auto lost = loseNextAnswer(*phone, placingOf("c.txt"), runs);
        runTask(model->upload({local.filePath("up/c.txt")}), 60s);
        EXPECT_TRUE(*lost);

        QMap<QString, QByteArray> expected = startingFolders();
        expected.insert("c.txt", "the computer's c");
        EXPECT_EQ(tree(sdcard), expected) << "no copy is left once the phone is back";
        EXPECT_EQ(model->lastError().value_or(""), "The phone was disconnected during the upload: 1 of 1 files were copied.");
        EXPECT_EQ(sortedNames(*model), topLevel(expected));
        EXPECT_FALSE(model->transfer());
        EXPECT_TRUE(copies->copies(serial).isEmpty());
    }
}

// Whole copies the link left on the phone (one waiting for its placing, one
// whose answer never came) take their names once the phone is back, and
// nothing else of the folder changes.
TEST_F(FilesModelEndToEnd, CopiesALostLinkLeftTakeTheirNamesOnceThePhoneIsBack) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "kept.txt", "the person's");
    const QByteArray big = randomBytes(200'000);
    writeFile(local.filePath("up/a.txt"), "the computer's a");
    writeFile(local.filePath("up/b.bin"), big);
    auto model = makeModel();
    runTask(model->load());
    std::optional<BackgroundWork> upload;
    const std::shared_ptr<HeldSend> second =
        uploadHoldingTheSecond(*phone, model, {local.filePath("up/a.txt"), local.filePath("up/b.bin")}, upload);
    ASSERT_TRUE(second);
    ASSERT_GE(copiesIn(sdcard).size(), 1) << "the copy whose answer is held is whole on the phone";
    phone->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 60s));
    upload.reset();

    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert({{"kept.txt", "the person's"}, {"a.txt", "the computer's a"}, {"b.bin", big}});
    EXPECT_EQ(tree(sdcard), expected);
    EXPECT_EQ(model->lastError().value_or(""), "The phone was disconnected during the upload: 2 of 2 files were copied.");
    EXPECT_EQ(sortedNames(*model), topLevel(expected));
    EXPECT_TRUE(copies->copies(serial).isEmpty());
}

// A copy's removal is an edit like any other: it waits for the edit before
// it to have its answer.
TEST_F(FilesModelEndToEnd, ACopysRemovalTakesTheEditTurn) {
    const QString sdcard = root + "/sdcard/";
    writeFile(local.filePath("up/c.txt"), "the computer's c");
    auto model = makeModel();
    runTask(model->load());
    const std::shared_ptr<HeldShell> placing = phone->holdNextShell(placingOf("c.txt"));
    std::optional<BackgroundWork> upload;
    upload.emplace(uploading(model, {local.filePath("up/c.txt")}));
    ASSERT_TRUE(waitUntil([&] { return placing->arrived(); }));
    // Another program takes the name before the move: the copy is to go.
    writeFile(sdcard + "c.txt", "another program's c");
    const std::shared_ptr<HeldShell> making = phone->holdNextShell(QRegularExpression("^mkdir '/sdcard/zzz'.*$"));
    std::optional<BackgroundWork> folder;
    folder.emplace(makingFolder(model, "zzz"));
    placing->release();
    ASSERT_TRUE(waitUntil([&] { return making->arrived(); }));
    pause(1s);
    const auto removals = [this] {
        return phone->shellCommands().filter(QRegularExpression("^rm -r?f '/sdcard/\\.veltrane-upload-")).size();
    };
    EXPECT_EQ(removals(), 0) << "the removal came while another edit's command was on the phone";
    making->release();
    ASSERT_TRUE(waitUntil([&] { return upload->done() && folder->done(); }, 30s));
    upload.reset();
    folder.reset();
    EXPECT_EQ(removals(), 1);

    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert({{"c.txt", "another program's c"}, {"zzz", "/"}});
    EXPECT_EQ(tree(sdcard), expected);
    EXPECT_EQ(model->lastError().value_or(""),
              "Upload incomplete: did not upload “c.txt”, because the name was taken on the phone during the upload");
}

// A batch that fails after placing a file ends with the table listing it.
TEST_F(FilesModelEndToEnd, AFailedBatchListsWhatItPlaced) {
    const QString sdcard = root + "/sdcard/";
    writeFile(local.filePath("up/a.txt"), "the computer's a");
    writeFile(local.filePath("up/b.txt"), "the computer's b");
    auto model = makeModel();
    runTask(model->load());
    const std::shared_ptr<HeldSend> held = phone->holdNextSend(copyPath);
    std::optional<BackgroundWork> upload;
    upload.emplace(uploading(model, {local.filePath("up/a.txt"), local.filePath("up/b.txt")}));
    ASSERT_TRUE(waitUntil([&] { return held->arrived(); }));
    // The computer's second file goes before its turn comes.
    ASSERT_TRUE(QFile::remove(local.filePath("up/b.txt")));
    held->release();
    ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 30s));
    upload.reset();

    EXPECT_TRUE(model->lastError().value_or("").startsWith("Upload failed: ")) << model->lastError().value_or("").toStdString();
    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert("a.txt", "the computer's a");
    EXPECT_EQ(tree(sdcard), expected);
    EXPECT_EQ(sortedNames(*model), topLevel(expected));
    EXPECT_FALSE(model->transfer());
}

// A file chosen onto a folder of its name is never sent, with words that say
// so: "during the upload" only when the folder came after the question.
TEST_F(FilesModelEndToEnd, AFileOntoAFolderOfItsNameIsToldAsSuch) {
    const QString sdcard = root + "/sdcard/";
    writeFile(local.filePath("up/docs"), "the computer's docs");
    writeFile(local.filePath("up/e.txt"), "the computer's e");
    struct Case {
        const char* name;
        bool folderAtFirst; // else a file, which becomes a folder during the upload
        QString said;
    };
    const Case cases[] = {
        {"a folder stood there before the question", true,
         "Upload incomplete: did not upload “docs”, because a folder of that name is on the phone"},
        {"a folder took the name after the question", false,
         "Upload incomplete: did not upload “docs”, because the name was taken on the phone during the upload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(sdcard + "docs").removeRecursively();
        QFile::remove(sdcard + "docs");
        QFile::remove(sdcard + "e.txt");
        if (c.folderAtFirst)
            writeFile(sdcard + "docs/inner.txt", "the phone's inner");
        else
            writeFile(sdcard + "docs", "the phone's docs");
        auto model = makeModel();
        runTask(model->load());
        QList<QStringList> asked;
        model->setExistingQuestion([&asked](QStringList existing) -> QCoro::Task<FilesViewModel::ExistingChoice> {
            asked.append(existing);
            co_return FilesViewModel::ExistingChoice::replace;
        });
        const std::shared_ptr<HeldSend> held = phone->holdNextSend(copyPath);
        std::optional<BackgroundWork> upload;
        upload.emplace(uploading(model, {local.filePath("up/docs"), local.filePath("up/e.txt")}));
        ASSERT_TRUE(waitUntil([&] { return held->arrived(); }));
        if (!c.folderAtFirst) {
            QFile::remove(sdcard + "docs");
            writeFile(sdcard + "docs/inner.txt", "the phone's inner");
        }
        held->release();
        ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 30s));
        upload.reset();
        model->setExistingQuestion({});

        EXPECT_EQ(asked, QList<QStringList>{QStringList{"docs"}});
        QMap<QString, QByteArray> expected = startingFolders();
        expected.insert({{"docs", "/"}, {"docs/inner.txt", "the phone's inner"}, {"e.txt", "the computer's e"}});
        EXPECT_EQ(tree(sdcard), expected);
        EXPECT_EQ(model->lastError().value_or(""), c.said);
        EXPECT_EQ(sortedNames(*model), topLevel(expected));
    }
}

// Only listed rows are selected: a ticked file that left the folder is no
// longer counted or acted on; one renamed by the window stays ticked.
TEST_F(FilesModelEndToEnd, TheSelectionFollowsTheTable) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "a.txt", "a");
    writeFile(sdcard + "b.txt", "b");
    writeFile(sdcard + "c.txt", "c");
    auto model = makeModel();
    runTask(model->load());
    model->setSelection({"a.txt", "b.txt", "c.txt"});
    int changes = 0;
    QObject::connect(model.get(), &FilesViewModel::selectionChanged, [&changes] { ++changes; });
    ASSERT_TRUE(QFile::remove(sdcard + "b.txt"));
    runTask(model->load());
    EXPECT_EQ(model->selection(), QSet<QString>({"a.txt", "c.txt"}));
    EXPECT_EQ(names(model->selectedEntries()), QStringList({"a.txt", "c.txt"}));
    EXPECT_EQ(changes, 1);
    runTask(model->rename(listed(*model, "c.txt"), "d.txt"));
    EXPECT_EQ(model->selection(), QSet<QString>({"a.txt", "d.txt"}));
    // Back on the phone, it is not ticked again by itself.
    writeFile(sdcard + "b.txt", "b");
    runTask(model->load());
    EXPECT_EQ(model->selection(), QSet<QString>({"a.txt", "d.txt"}));
}


// ---- An upload cut off ----

// A slow phone whose uploads grow under their own name and leave their part
// when cut off.
SyncSwitches slowAndPartial(int chunkDelayMs) {
    SyncSwitches switches;
    switches.sendChunkDelayMs = chunkDelayMs;
    switches.keepPartialUploads = true;
    return switches;
}

// A file whose copy is whole takes its name within the placing's wait,
// whatever the batch sends next.
TEST_F(FilesModelEndToEnd, AWholeCopyTakesItsNameWhileALaterFileGoesOver) {
    const QString sdcard = root + "/sdcard/";
    const QByteArray small = randomBytes(1'680);
    const QByteArray large = randomBytes(400'000);
    writeFile(local.filePath("up/Klein.txt"), small);
    writeFile(local.filePath("up/Riesig.bin"), large);
    auto model = makeModel();
    runTask(model->load());
    std::optional<BackgroundWork> upload;
    const std::shared_ptr<HeldSend> second =
        uploadHoldingTheSecond(*phone, model, {local.filePath("up/Klein.txt"), local.filePath("up/Riesig.bin")}, upload);
    ASSERT_TRUE(second);
    EXPECT_TRUE(waitUntil([&] { return readFile(sdcard + "Klein.txt") == small; }, 20s))
        << "the whole file waits for the next send to end";
    EXPECT_EQ(copiesIn(sdcard).size(), 1) << "only the large file's copy, still on its way";
    second->release();
    ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 30s));
    upload.reset();

    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert({{"Klein.txt", small}, {"Riesig.bin", large}});
    EXPECT_EQ(tree(sdcard), expected);
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_EQ(sortedNames(*model), topLevel(expected));
}

// The link goes while a large file is on its way and a small one's copy is
// whole but not yet placed: once the phone is back the small file takes its
// name and the large one's part goes.
TEST_F(FilesModelEndToEnd, AWholeCopyIsPlacedOnceThePhoneIsBackAndAPartGoes) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "kept.txt", "the person's");
    const QByteArray small = randomBytes(1'680);
    writeFile(local.filePath("up/Klein.txt"), small);
    writeFile(local.filePath("up/Riesig.bin"), randomBytes(400'000));
    auto model = makeModel();
    runTask(model->load());
    phone->setSyncSwitches(slowAndPartial(150));
    // The small file's placing goes unanswered and undone: the link drops as
    // the phone takes it, in the middle of the large file.
    const auto lost = loseNextAnswer(*phone, placingOf("Klein.txt"), false);
    bool waited = false;
    QObject::connect(model.get(), &FilesViewModel::transferChanged, [&waited, watched = model.get()] {
        waited = waited || (watched->transfer() && watched->transfer()->waitingForPhone);
    });
    runTask(model->upload({local.filePath("up/Klein.txt"), local.filePath("up/Riesig.bin")}), 90s);
    phone->setSyncSwitches({});
    ASSERT_TRUE(*lost);
    EXPECT_TRUE(waited) << "the transfer panel says what the batch waits for";

    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert({{"kept.txt", "the person's"}, {"Klein.txt", small}});
    EXPECT_EQ(tree(sdcard), expected) << "the whole file under its name, no part and no copy left";
    EXPECT_EQ(model->lastError().value_or(""),
              "The phone was disconnected during the upload: 1 of 2 files were copied. Not copied: “Riesig.bin”.");
    EXPECT_EQ(sortedNames(*model), topLevel(expected));
    EXPECT_TRUE(copies->copies(serial).isEmpty());
}

// The phone stays away longer than the batch waits: the words say what may
// be on the phone, and the copies are the journal's. Seen again, the phone's
// whole copies take their names and parts go, nothing else changes.
TEST_F(FilesModelEndToEnd, CopiesOfAPhoneAwayLongerThanTheWaitAreSettledWhenItIsSeenAgain) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "kept.txt", "the person's");
    const QByteArray a = randomBytes(3'000);
    const QByteArray b = randomBytes(200'000);
    writeFile(local.filePath("up/a.bin"), a);
    writeFile(local.filePath("up/b.bin"), b);
    // Larger than the adb server and the system take in before the phone
    // does: never handed over whole.
    writeFile(local.filePath("up/c.bin"), randomBytes(16'000'000));
    FilesViewModel::Options quick = options();
    quick.reconnectWait = 1s;
    auto model = std::make_shared<FilesViewModel>(device, "/sdcard", quick);
    runTask(model->load());
    // a: its placing goes unanswered; b: whole, waiting for its placing
    // behind a's; c: a part.
    phone->setSyncSwitches(slowAndPartial(300));
    const std::shared_ptr<HeldShell> placing = phone->holdNextShell(placingOf("a.bin"));
    std::optional<BackgroundWork> upload;
    upload.emplace(uploading(model, {local.filePath("up/a.bin"), local.filePath("up/b.bin"), local.filePath("up/c.bin")}));
    ASSERT_TRUE(waitUntil([&] { return placing->arrived() && copiesIn(sdcard).size() == 3; }, 30s))
        << "c's part growing on the phone";
    phone->stop();
    ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 60s));
    upload.reset();
    EXPECT_EQ(model->lastError().value_or(""),
              "The phone was disconnected during the upload: 0 of 3 files were copied. May have been copied: “a.bin”, "
              "“b.bin”. Not copied: “c.bin”.");
    EXPECT_EQ(copies->copies(serial).size(), 3) << "the journal keeps them while the phone is away";
    EXPECT_EQ(copiesIn(sdcard).size(), 3);

    phone->setSyncSwitches({});
    phone->start();
    ASSERT_TRUE(waitUntil([&] {
        return runTask(ADBClient(options().adb).waitForDevice(serial, 1s));
    }, 30s));
    copies->phonesSeen(options().adb, {serial});
    runTask(copies->settled(), 60s);
    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert({{"kept.txt", "the person's"}, {"a.bin", a}, {"b.bin", b}});
    EXPECT_EQ(tree(sdcard), expected) << "whole copies under their names, the part gone";
    EXPECT_TRUE(copies->copies(serial).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return sortedNames(*model) == topLevel(expected); }, 20s))
        << "the folder shown is listed anew";
}

// An upload remembers its copies before a byte goes, so that a program
// that ends in the middle finds them when it starts again.
TEST_F(FilesModelEndToEnd, AnUploadsCopiesAreRememberedBeforeTheyGo) {
    writeFile(local.filePath("up/a.txt"), "the computer's a");
    writeFile(local.filePath("up/b.txt"), "the computer's bb");
    auto model = makeModel();
    runTask(model->load());
    const std::shared_ptr<HeldSend> held = phone->holdNextSend(copyPath);
    std::optional<BackgroundWork> upload;
    upload.emplace(uploading(model, {local.filePath("up/a.txt"), local.filePath("up/b.txt")}));
    ASSERT_TRUE(waitUntil([&] { return held->arrived(); }));
    // The journal as a program that ended now leaves it.
    const PhoneCopyJournal again(local.filePath("phone-copies.json"));
    const QList<PhoneCopyJournal::Copy> left = again.copies(serial);
    held->release();
    ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 30s));
    upload.reset();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].target, "/sdcard/a.txt");
    EXPECT_EQ(left[0].size, 16u);
    EXPECT_EQ(left[1].target, "/sdcard/b.txt");
    EXPECT_EQ(left[1].size, 17u);
    for (const PhoneCopyJournal::Copy& copy : left) {
        EXPECT_EQ(copy.kind, PhoneCopyJournal::Copy::Kind::upload);
        EXPECT_TRUE(copyPath.match(copy.path).hasMatch()) << copy.path.toStdString();
    }
    EXPECT_TRUE(copies->copies(serial).isEmpty()) << "forgotten once placed";
}

// Only the copies the program knows as its own are hidden: a person's file
// of a copy's shape is a row, and a rename onto such a name is done.
TEST_F(FilesModelEndToEnd, APersonsFileNamedLikeACopyIsListedAndRenamedOnto) {
    const QString sdcard = root + "/sdcard/";
    const QString theirs = ".veltrane-upload-0123456789abcdef0123456789abcdef";
    const QString other = ".veltrane-upload-fedcba9876543210fedcba9876543210";
    writeFile(sdcard + theirs, "the person's");
    writeFile(sdcard + "a.txt", "bytes of a");
    auto model = makeModel();
    runTask(model->load());
    EXPECT_TRUE(model->entry(theirs));
    runTask(model->rename(listed(*model, "a.txt"), other));
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_TRUE(model->entry(other));
    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert({{theirs, "the person's"}, {other, "bytes of a"}});
    EXPECT_EQ(tree(sdcard), expected);
    EXPECT_EQ(sortedNames(*model), topLevel(expected));
}

// A name the phone refuses (a memory card takes no ':') costs only its own
// file, named in the person's words without the copy's; a folder chosen
// onto a file of its name is not sent. The batch goes on either way.
TEST_F(FilesModelEndToEnd, ANameThePhoneRefusesCostsOnlyItsOwnFile) {
    const QString card = root + "/storage/1234-ABCD/";
    writeFile(card + "docs", "the card's docs");
    writeFile(local.filePath("up/a.txt"), "the computer's a");
    writeFile(local.filePath("up/Bildschirmfoto 12:30:05.png"), "a screenshot");
    writeFile(local.filePath("up/docs/inner.txt"), "the computer's inner");
    writeFile(local.filePath("up/e.txt"), "the computer's e");
    auto model = makeModel("/storage/1234-ABCD");
    runTask(model->load());
    QList<QStringList> asked;
    model->setExistingQuestion([&asked](QStringList existing) -> QCoro::Task<FilesViewModel::ExistingChoice> {
        asked.append(existing);
        co_return FilesViewModel::ExistingChoice::replace;
    });
    runTask(model->upload({local.filePath("up/a.txt"), local.filePath("up/Bildschirmfoto 12:30:05.png"),
                           local.filePath("up/docs"), local.filePath("up/e.txt")}),
            60s);
    model->setExistingQuestion({});

    EXPECT_EQ(asked, QList<QStringList>{QStringList{"docs"}});
    const QMap<QString, QByteArray> expected{
        {"a.txt", "the computer's a"}, {"docs", "the card's docs"}, {"e.txt", "the computer's e"}};
    EXPECT_EQ(tree(card), expected) << "no copy left, the card's file untouched";
    EXPECT_EQ(model->lastError().value_or(""),
              "Upload incomplete: did not upload “docs”, because a file of that name is on the phone; did not upload "
              "“Bildschirmfoto 12:30:05.png”, because the phone refused it: mv: rename 'Bildschirmfoto 12:30:05.png' to "
              "'/storage/1234-ABCD/Bildschirmfoto 12:30:05.png': Invalid argument");
    EXPECT_EQ(sortedNames(*model), topLevel(expected));
    EXPECT_TRUE(copies->copies(serial).isEmpty());
}

// A chosen folder whose mkdir lost its answer: the batch waits for the phone
// and the table shows the folder it made.
TEST_F(FilesModelEndToEnd, AFolderWhoseMakingLostItsAnswerIsListedOnceThePhoneIsBack) {
    const QString sdcard = root + "/sdcard/";
    writeFile(local.filePath("up/a.txt"), "the computer's a");
    writeFile(local.filePath("up/docs/inner.txt"), "the computer's inner");
    auto model = makeModel();
    runTask(model->load());
    const auto lost = loseNextAnswer(*phone, QRegularExpression("mkdir '/sdcard/docs'"), true);
    runTask(model->upload({local.filePath("up/a.txt"), local.filePath("up/docs")}), 60s);
    ASSERT_TRUE(*lost);

    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert({{"a.txt", "the computer's a"}, {"docs", "/"}});
    EXPECT_EQ(tree(sdcard), expected);
    EXPECT_EQ(model->lastError().value_or(""),
              "The phone was disconnected during the upload: 1 of 2 files were copied. Not copied: “docs/inner.txt”.");
    EXPECT_EQ(sortedNames(*model), topLevel(expected)) << "the folder made is listed";
    EXPECT_TRUE(copies->copies(serial).isEmpty());
}


// ---- What a later settling makes of an upload's copies ----

// The file's modification time on the phone's disk, in seconds.
void setFileTime(const QString& path, qint64 seconds) {
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
}

// Waits for the emulated phone, started again, to be online at the server.
bool phoneBack(const ADBClient::Config& adb, const QString& serial) {
    return waitUntil([&] { return runTask(ADBClient(adb).waitForDevice(serial, 1s)); }, 30s);
}

// Options whose batches wait only a second for a phone that went.
FilesViewModel::Options quickly(FilesViewModel::Options options) {
    options.reconnectWait = 1s;
    return options;
}

// Starts the stopped phone again and lets the journal settle its copies, as
// the program does when it sees the phone.
void settleOnceBack(TestPhone& phone, PhoneCopyJournal& journal, const ADBClient::Config& adb, const QString& serial) {
    phone.start();
    ASSERT_TRUE(phoneBack(adb, serial));
    journal.phonesSeen(adb, {serial});
    runTask(journal.settled(), 60s);
}

// Answers every question about names on the phone with Replace.
void answerReplace(FilesViewModel& model) {
    model.setExistingQuestion([](QStringList) -> QCoro::Task<FilesViewModel::ExistingChoice> {
        co_return FilesViewModel::ExistingChoice::replace;
    });
}

// The person answered Replace for Notes.txt; the phone went while its whole
// copy waited for its placing and stayed away past the wait. What holds the
// name when the copy is settled decides: the file the person was asked
// about, or nothing, is replaced; a file changed since (by another app, by
// hand) stays as it is and the copy goes. The same when the program that
// uploaded has ended and a new one settles from the journal's file.
TEST_F(FilesModelEndToEnd, AReplaceAnswerHoldsOnlyForWhatThePersonWasAskedAbout) {
    const QString sdcard = root + "/sdcard/";
    const QByteArray asked = randomBytes(2'100);
    const QByteArray theirs = randomBytes(4'800);
    writeFile(local.filePath("up/Notes.txt"), theirs);
    const qint64 askedTime = QDateTime::currentSecsSinceEpoch() - 86'400;
    enum class Meanwhile { nothing, rewritten, sameSizeLater, removed };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        bool restart;
    };
    const Case cases[] = {
        {"unchanged", Meanwhile::nothing, false},
        {"unchanged, settled by the program started again", Meanwhile::nothing, true},
        {"rewritten by another app", Meanwhile::rewritten, false},
        {"rewritten, settled by the program started again", Meanwhile::rewritten, true},
        {"the same size, a later time", Meanwhile::sameSizeLater, false},
        {"removed", Meanwhile::removed, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(sdcard + "Notes.txt", asked);
        setFileTime(sdcard + "Notes.txt", askedTime);
        const QString journalFile = local.filePath(QStringLiteral("journal-%1.json").arg(++number));
        auto journal = std::make_shared<PhoneCopyJournal>(journalFile);
        FilesViewModel::Options quick = quickly(options());
        quick.copies = journal;
        auto model = std::make_shared<FilesViewModel>(device, "/sdcard", quick);
        ASSERT_TRUE(phoneBack(quick.adb, serial));
        runTask(model->load());
        ASSERT_TRUE(model->entry("Notes.txt"));
        answerReplace(*model);
        const std::shared_ptr<HeldShell> placing = phone->holdNextShell(
            QRegularExpression("^.*mv -f '/sdcard/\\.veltrane-upload-[0-9a-f]{32}' '/sdcard/Notes\\.txt'.*$"));
        std::optional<BackgroundWork> upload;
        upload.emplace(uploading(model, {local.filePath("up/Notes.txt")}));
        ASSERT_TRUE(waitUntil([&] { return placing->arrived(); }, 30s));
        phone->stop();
        ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 60s));
        upload.reset();
        EXPECT_EQ(model->lastError().value_or(""),
                  "The phone was disconnected during the upload: 0 of 1 files were copied. May have been copied: "
                  "“Notes.txt”.");
        ASSERT_EQ(copiesIn(sdcard).size(), 1);

        QByteArray after = theirs;
        switch (c.meanwhile) {
        case Meanwhile::nothing:
            break;
        case Meanwhile::rewritten:
            after = randomBytes(3'300);
            writeFile(sdcard + "Notes.txt", after);
            break;
        case Meanwhile::sameSizeLater:
            after = randomBytes(2'100);
            writeFile(sdcard + "Notes.txt", after);
            setFileTime(sdcard + "Notes.txt", askedTime + 3'600);
            break;
        case Meanwhile::removed:
            ASSERT_TRUE(QFile::remove(sdcard + "Notes.txt"));
            break;
        }
        if (c.restart) {
            // The program ends and starts again.
            model.reset();
            journal.reset();
            journal = std::make_shared<PhoneCopyJournal>(journalFile);
            quick.copies = journal;
            model = std::make_shared<FilesViewModel>(device, "/sdcard", quick);
        }
        phone->start();
        ASSERT_TRUE(phoneBack(quick.adb, serial));
        journal->phonesSeen(quick.adb, {serial});
        runTask(journal->settled(), 60s);

        QMap<QString, QByteArray> expected = startingFolders();
        expected.insert("Notes.txt", after);
        EXPECT_EQ(tree(sdcard), expected);
        EXPECT_TRUE(journal->copies(serial).isEmpty());
        runTask(model->load());
        ASSERT_TRUE(model->entry("Notes.txt"));
        EXPECT_EQ(model->entry("Notes.txt")->size, quint32(after.size()));
        EXPECT_EQ(sortedNames(*model), topLevel(expected));
    }
}

// A file the person chose to replace that another app changes while the
// upload runs is left as it is, with words that say so.
TEST_F(FilesModelEndToEnd, AReplaceAnswerIsNotCarriedOverAChangeDuringTheUpload) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "Notes.txt", "the phone's notes as asked about");
    writeFile(local.filePath("up/Notes.txt"), "the computer's notes");
    writeFile(local.filePath("up/e.txt"), "the computer's e");
    auto model = makeModel();
    runTask(model->load());
    answerReplace(*model);
    const std::shared_ptr<HeldSend> held = phone->holdNextSend(copyPath);
    std::optional<BackgroundWork> upload;
    upload.emplace(uploading(model, {local.filePath("up/Notes.txt"), local.filePath("up/e.txt")}));
    ASSERT_TRUE(waitUntil([&] { return held->arrived(); }));
    writeFile(sdcard + "Notes.txt", "another app's notes, written since");
    held->release();
    ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 30s));
    upload.reset();

    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert({{"Notes.txt", "another app's notes, written since"}, {"e.txt", "the computer's e"}});
    EXPECT_EQ(tree(sdcard), expected);
    EXPECT_EQ(model->lastError().value_or(""),
              "Upload incomplete: did not upload “Notes.txt”, because the name was taken on the phone during the upload");
    EXPECT_EQ(sortedNames(*model), topLevel(expected));
    EXPECT_TRUE(copies->copies(serial).isEmpty());
}

// Starts an upload of the file whose placing the phone takes and never
// answers: the phone stops with the whole copy on it. The model's words
// then, after it gave up waiting.
QString uploadCutBeforeItsPlacing(TestPhone& phone, std::shared_ptr<FilesViewModel> model, const QString& path) {
    const std::shared_ptr<HeldShell> placing = phone.holdNextShell(placingOf(QFileInfo(path).fileName()));
    std::optional<BackgroundWork> upload;
    upload.emplace(uploading(model, {path}));
    if (!waitUntil([&] { return placing->arrived(); }, 30s)) return "the placing never came";
    phone.stop();
    if (!waitUntil([&] { return upload->done(); }, 60s)) return "the upload did not end";
    upload.reset();
    return model->lastError().value_or("");
}

// A phone whose upload was cut over Wi-Fi and that comes back by cable
// (another adb serial, the same phone) has its copies settled there; a
// phone of another hardware serial never takes them.
TEST_F(FilesModelEndToEnd, CopiesOfAPhoneBackUnderAnotherSerialAreSettledThere) {
    const QString sdcard = root + "/sdcard/";
    const QByteArray a = randomBytes(3'000);
    writeFile(local.filePath("up/a.bin"), a);
    const FilesViewModel::Options quick = quickly(options());
    // The program sees the phone online, as it sees every phone.
    copies->phonesSeen(quick.adb, {serial});
    auto model = std::make_shared<FilesViewModel>(device, "/sdcard", quick);
    runTask(model->load());
    EXPECT_EQ(uploadCutBeforeItsPlacing(*phone, model, local.filePath("up/a.bin")),
              "The phone was disconnected during the upload: 0 of 1 files were copied. May have been copied: “a.bin”.");
    ASSERT_TRUE(waitUntil([&] {
        const QList<PhoneCopyJournal::Copy> left = copies->copies(serial);
        return left.size() == 1 && left[0].hardwareID == phone->profile().serialNumber;
    })) << "the journal learns the phone's own serial";

    // Another phone on the same files, of a hardware serial of its own.
    TestPhone::Options another;
    another.address = QHostAddress("127.0.0.4");
    another.filesRoot = root;
    another.profile.serialNumber = "R5CT0THER1";
    TestPhone& stranger = server->addPhone(another);
    copies->phonesSeen(quick.adb, {stranger.endpoint()});
    runTask(copies->settled(), 60s);
    EXPECT_EQ(copies->copies(serial).size(), 1);
    EXPECT_EQ(copiesIn(sdcard).size(), 1) << "another phone's copy is not touched";
    stranger.stop();

    // The same phone by cable.
    TestPhone::Options byCable;
    byCable.address = QHostAddress("127.0.0.3");
    byCable.filesRoot = root;
    TestPhone& cable = server->addPhone(byCable);
    copies->phonesSeen(quick.adb, {cable.endpoint()});
    runTask(copies->settled(), 60s);
    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert("a.bin", a);
    EXPECT_EQ(tree(sdcard), expected);
    EXPECT_TRUE(copies->copies(serial).isEmpty());
}

// A phone just started whose shared storage is not there yet (not mounted,
// not unlocked) shows none of its names: its copies are kept, and placed
// once the storage is there.
TEST_F(FilesModelEndToEnd, CopiesOnStorageThatIsNotThereYetWaitForIt) {
    const QString sdcard = root + "/sdcard/";
    const QByteArray a = randomBytes(3'000);
    writeFile(local.filePath("up/a.bin"), a);
    const FilesViewModel::Options quick = quickly(options());
    auto model = std::make_shared<FilesViewModel>(device, "/sdcard", quick);
    runTask(model->load());
    EXPECT_EQ(uploadCutBeforeItsPlacing(*phone, model, local.filePath("up/a.bin")),
              "The phone was disconnected during the upload: 0 of 1 files were copied. May have been copied: “a.bin”.");

    // Started again with its storage locked: an empty folder.
    ASSERT_TRUE(QDir().rename(root + "/sdcard", root + "/sdcard-locked"));
    ASSERT_TRUE(QDir().mkdir(root + "/sdcard"));
    settleOnceBack(*phone, *copies, quick.adb, serial);
    EXPECT_EQ(copies->copies(serial).size(), 1) << "kept while the storage is not there";

    ASSERT_TRUE(QDir().rmdir(root + "/sdcard"));
    ASSERT_TRUE(QDir().rename(root + "/sdcard-locked", root + "/sdcard"));
    copies->phonesSeen(quick.adb, {serial});
    runTask(copies->settled(), 60s);
    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert("a.bin", a);
    EXPECT_EQ(tree(sdcard), expected);
    EXPECT_TRUE(copies->copies(serial).isEmpty());
    runTask(model->load());
    EXPECT_EQ(sortedNames(*model), topLevel(expected));
}

// A copy the batch gave up on (its name taken on the phone) whose removal
// lost its link is removed by the settling, never placed: also when the
// name is free by then, the words said it was not uploaded.
TEST_F(FilesModelEndToEnd, ACopyTheWordsSayWasNotUploadedIsNeverPlacedLater) {
    const QString sdcard = root + "/sdcard/";
    writeFile(local.filePath("up/c.txt"), "the computer's c");
    const FilesViewModel::Options quick = quickly(options());
    auto model = std::make_shared<FilesViewModel>(device, "/sdcard", quick);
    runTask(model->load());
    const std::shared_ptr<HeldShell> placing = phone->holdNextShell(placingOf("c.txt"));
    std::optional<BackgroundWork> upload;
    upload.emplace(uploading(model, {local.filePath("up/c.txt")}));
    ASSERT_TRUE(waitUntil([&] { return placing->arrived(); }));
    writeFile(sdcard + "c.txt", "another program's c");
    const std::shared_ptr<HeldShell> removal =
        phone->holdNextShell(QRegularExpression("^rm -rf '/sdcard/\\.veltrane-upload-[0-9a-f]{32}'.*$"));
    placing->release();
    ASSERT_TRUE(waitUntil([&] { return removal->arrived(); }));
    phone->stop();
    ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 60s));
    upload.reset();
    EXPECT_EQ(model->lastError().value_or(""),
              "Upload incomplete: did not upload “c.txt”, because the name was taken on the phone during the upload");
    ASSERT_EQ(copies->copies(serial).size(), 1);
    EXPECT_TRUE(copies->copies(serial)[0].discard);

    // The other program's file goes while the phone is away.
    ASSERT_TRUE(QFile::remove(sdcard + "c.txt"));
    settleOnceBack(*phone, *copies, quick.adb, serial);
    EXPECT_EQ(tree(sdcard), startingFolders()) << "the copy removed, not placed";
    EXPECT_TRUE(copies->copies(serial).isEmpty());
}

// The phone gives a file's size modulo 4 GiB: a part of a file of 4 GiB
// and more that holds as many bytes as the rest over 4 GiB is no whole copy.
// The old file the person chose to replace stays.
TEST_F(FilesModelEndToEnd, APartOfAFileOf4GiBOrMoreIsNeverTakenForTheWhole) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "big.bin", "the phone's big");
    constexpr qint64 part = 2 * 64 * 1024;
    {
        // Sparse: nothing but its first bytes takes room.
        QFile big(local.filePath("up/big.bin"));
        QDir().mkpath(local.filePath("up"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(randomBytes(part));
        ASSERT_TRUE(big.resize((qint64(1) << 32) + part));
    }
    auto model = makeModel();
    runTask(model->load());
    answerReplace(*model);
    phone->setSyncSwitches(slowAndPartial(1'000));
    std::optional<BackgroundWork> upload;
    upload.emplace(uploading(model, {local.filePath("up/big.bin")}));
    ASSERT_TRUE(waitUntil([&] {
        const QStringList left = copiesIn(sdcard);
        return left.size() == 1 && QFileInfo(sdcard + left[0]).size() == part;
    }, 60s));
    phone->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 90s));
    upload.reset();
    phone->setSyncSwitches({});

    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert("big.bin", "the phone's big");
    EXPECT_EQ(tree(sdcard), expected) << "the part removed, the old file untouched";
    EXPECT_EQ(model->lastError().value_or(""),
              "The phone was disconnected during the upload: 0 of 1 files were copied. Not copied: “big.bin”.");
    EXPECT_TRUE(copies->copies(serial).isEmpty());
}

// The copy on its way whose every byte went when the phone left may be
// whole there: the words say it may have been copied, and the journal
// places it once the phone is seen again.
TEST_F(FilesModelEndToEnd, ACopyWhoseBytesAllWentAsThePhoneLeftMayHaveBeenCopied) {
    const QString sdcard = root + "/sdcard/";
    const QByteArray a = randomBytes(3'000);
    writeFile(local.filePath("up/a.bin"), a);
    const FilesViewModel::Options quick = quickly(options());
    auto model = std::make_shared<FilesViewModel>(device, "/sdcard", quick);
    runTask(model->load());
    QStringList told;
    QObject::connect(model.get(), &FilesViewModel::phoneLeftDuringTransfer, [&told](const QString& text) { told << text; });
    const std::shared_ptr<HeldSend> held = phone->holdNextSend(copyPath);
    std::optional<BackgroundWork> upload;
    upload.emplace(uploading(model, {local.filePath("up/a.bin")}));
    ASSERT_TRUE(waitUntil([&] { return held->arrived(); }));
    phone->stop();
    ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 60s));
    upload.reset();
    const QString said =
        "The phone was disconnected during the upload: 0 of 1 files were copied. May have been copied: “a.bin”.";
    EXPECT_EQ(model->lastError().value_or(""), said);
    EXPECT_EQ(told, QStringList{said}) << "the notification says the same";

    settleOnceBack(*phone, *copies, quick.adb, serial);
    QMap<QString, QByteArray> expected = startingFolders();
    expected.insert("a.bin", a);
    EXPECT_EQ(tree(sdcard), expected);
    EXPECT_TRUE(copies->copies(serial).isEmpty());
}

// While the phone is away, the words still give every reason: each chosen
// file is named once, as copied, as perhaps copied, as not copied, or as
// not uploaded and why; the parts are sentences of their own. The file that
// may have been copied takes its name once the phone is seen again.
TEST_F(FilesModelEndToEnd, AnUploadCutOffStillSaysWhatBecameOfEveryFile) {
    const QString card = root + "/storage/1234-ABCD/";
    writeFile(card + "docs", "the card's docs");
    const QByteArray z = randomBytes(200'000);
    writeFile(local.filePath("up/a.txt"), "the computer's a");
    writeFile(local.filePath("up/Bildschirmfoto 12:30:05.png"), "a screenshot");
    writeFile(local.filePath("up/docs/inner.txt"), "the computer's inner");
    writeFile(local.filePath("up/z.bin"), z);
    writeFile(local.filePath("up/y.txt"), "the computer's y");
    const FilesViewModel::Options quick = quickly(options());
    auto model = std::make_shared<FilesViewModel>(device, "/storage/1234-ABCD", quick);
    runTask(model->load());
    answerReplace(*model);
    QStringList told;
    QObject::connect(model.get(), &FilesViewModel::phoneLeftDuringTransfer, [&told](const QString& text) { told << text; });
    const QRegularExpression onCard("^/storage/1234-ABCD/\\.veltrane-upload-[0-9a-f]{32}$");
    const std::shared_ptr<HeldSend> first = phone->holdNextSend(onCard);
    const std::shared_ptr<HeldSend> second = phone->holdNextSend(onCard);
    const std::shared_ptr<HeldSend> third = phone->holdNextSend(onCard);
    std::optional<BackgroundWork> upload;
    upload.emplace(uploading(model, {local.filePath("up/a.txt"), local.filePath("up/Bildschirmfoto 12:30:05.png"),
                                     local.filePath("up/docs"), local.filePath("up/z.bin"), local.filePath("up/y.txt")}));
    ASSERT_TRUE(waitUntil([&] { return first->arrived(); }));
    first->release();
    ASSERT_TRUE(waitUntil([&] { return second->arrived(); }));
    second->release();
    // z.bin whole on the phone, its answer held; a.txt placed and the
    // screenshot refused meanwhile (its copy goes at the end of the batch).
    ASSERT_TRUE(waitUntil([&] { return third->arrived(); }));
    ASSERT_TRUE(waitUntil([&] {
        return QFile::exists(card + "a.txt")
            && !phone->shellCommands().filter(QRegularExpression("mv '[^']*' '/storage/1234-ABCD/Bildschirmfoto")).isEmpty();
    }, 30s));
    // The placing's answer on its way back.
    pause(2s);
    phone->stop();
    ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 60s));
    upload.reset();
    const QString said =
        "The phone was disconnected during the upload: 1 of 4 files were copied. May have been copied: “z.bin”. Not "
        "copied: “y.txt”. Upload incomplete: did not upload “docs”, because a file of that name is on the phone; did "
        "not upload “Bildschirmfoto 12:30:05.png”, because the phone refused it: mv: rename 'Bildschirmfoto "
        "12:30:05.png' to '/storage/1234-ABCD/Bildschirmfoto 12:30:05.png': Invalid argument";
    EXPECT_EQ(model->lastError().value_or(""), said);
    EXPECT_EQ(told, QStringList{said}) << "the notification says the same";

    settleOnceBack(*phone, *copies, quick.adb, serial);
    const QMap<QString, QByteArray> expected{{"a.txt", "the computer's a"}, {"docs", "the card's docs"}, {"z.bin", z}};
    EXPECT_EQ(tree(card), expected) << "z.bin placed, the screenshot's copy removed";
    EXPECT_TRUE(copies->copies(serial).isEmpty());
}

// More whole copies wait for their placing when the link goes than one
// command takes: once the phone is back they are placed in commands the
// phone takes, with and without the long requests of "shell_v2".
TEST_F(FilesModelEndToEnd, PlacingsRecoveredAfterALostLinkGoInCommandsThePhoneTakes) {
    constexpr int count = 100;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        // Long names: a few fill a command.
        const QString name = QStringLiteral("%1-").arg(i, 3, 10, QLatin1Char('0')) + QString(196, QLatin1Char('n'));
        writeFile(local.filePath("many/" + name), "file " + QByteArray::number(i));
        paths << local.filePath("many/" + name);
    }
    for (const bool longRequests : {true, false}) {
        SCOPED_TRACE(longRequests ? "shell_v2" : "without shell_v2");
        TestPhone::Options made;
        made.address = QHostAddress("127.0.0.3");
        if (!longRequests) {
            // A phone from before Android 7: no "shell_v2", and requests of 4 KiB.
            made.profile.features.removeAll("shell_v2");
            made.profile.maxPayload = 4096;
        }
        TestPhone& other = server->addPhone(made);
        Device on = device;
        on.id = other.endpoint();
        const QString sdcard = other.filesRoot() + "/sdcard/";
        auto model = std::make_shared<FilesViewModel>(on, "/sdcard", options());
        runTask(model->load());
        const std::shared_ptr<HeldShell> first =
            other.holdNextShell(QRegularExpression("^\\[ ! -e '/sdcard/\\.veltrane-upload-[0-9a-f]{32}' \\].*$"));
        std::optional<BackgroundWork> upload;
        upload.emplace(uploading(model, paths));
        ASSERT_TRUE(waitUntil([&] { return first->arrived(); }, 30s));
        // The batch stops sending once a command's worth more waits behind
        // the held placing.
        qsizetype sent = -1;
        ASSERT_TRUE(waitUntil([&] {
            const qsizetype now = copiesIn(sdcard).size();
            if (now != sent) {
                sent = now;
                pause(1s);
                return false;
            }
            return true;
        }, 60s));
        const qsizetype before = other.shellCommands().size();
        other.dropConnections();
        ASSERT_TRUE(waitUntil([&] { return upload->done(); }, 90s));
        upload.reset();

        const qsizetype limit = longRequests ? PhoneCopies::largePlacingCommandLimit : PhoneCopies::placingCommandLimit;
        qsizetype recovered = 0;
        for (const QString& command : other.shellCommands().mid(before)) {
            if (!command.startsWith("[ ! -e '/sdcard/.veltrane-upload-")) continue;
            EXPECT_LE(command.toUtf8().size(), limit);
            recovered += command.toUtf8().size();
        }
        EXPECT_GT(recovered, limit) << "more than one command's worth was recovered";
        QMap<QString, QByteArray> expected = startingFolders();
        int placed = 0;
        for (int i = 0; i < count; ++i) {
            const QString name = QFileInfo(paths[i]).fileName();
            if (!QFile::exists(sdcard + name)) continue;
            expected.insert(name, "file " + QByteArray::number(i));
            ++placed;
        }
        EXPECT_EQ(placed, sent) << "every file sent is placed";
        EXPECT_EQ(tree(sdcard), expected) << "no copy is left";
        EXPECT_TRUE(model->lastError().value_or("").startsWith(
            QStringLiteral("The phone was disconnected during the upload: %1 of %2 files were copied.").arg(placed).arg(count)))
            << model->lastError().value_or("").toStdString();
        EXPECT_EQ(sortedNames(*model), topLevel(expected));
        EXPECT_TRUE(copies->copies(on.id).isEmpty());
        other.stop();
    }
}

} // namespace
} // namespace veltrane::test
