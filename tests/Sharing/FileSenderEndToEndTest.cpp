// Files handed over reach the emulated phone's Download folder through the
// real adb server and executable, without replacing anything there.
#include "SharingDoubles.h"

#include "../EndToEnd/LostAnswer.h"
#include "../EndToEnd/PhoneFixture.h"
#include "ADBKit/PhoneQueue.h"
#include "Notifications/FakeNotificationServer.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/Clock.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PrivateDbus.h"
#include "Veltrane/Core/Files/FilesViewModel.h"
#include "Veltrane/Core/Mirror/MirrorFileDrops.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "Veltrane/Core/Notifications/linux/FreedesktopNotifications.h"
#include "TestSupport/RunTask.h"
#include "SharedModels/DetachedTask.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>

#include <sys/stat.h>

namespace veltrane::test {
namespace {

const QString scanPrefix = QStringLiteral("am broadcast -a android.intent.action.MEDIA_SCANNER_SCAN_FILE -d ");

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file by its name's own bytes, which QFile cannot address when they are not UTF-8.
std::optional<QByteArray> readBytesNamed(const QByteArray& path) {
    std::ifstream file(path.toStdString(), std::ios::binary);
    if (!file) return std::nullopt;
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(file), {}));
}

class FileSenderEndToEnd : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download/");
        ASSERT_TRUE(QDir().mkpath(downloads));
        phones = runTask(client().listDevices());
        ASSERT_EQ(phones.size(), 1);
    }

    QString local(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    std::unique_ptr<FileSender> sender(PhoneCopyJournal* copies = nullptr) {
        FileSender::Environment environment = recordingEnvironment(phones, notices);
        const QString adb = server->adbPath();
        environment.adbBinary = [adb] { return adb; };
        environment.copies = copies;
        return std::make_unique<FileSender>(prompt, environment);
    }

    // Hands the paths over as the router does and waits for the report.
    void handOver(FileSender& sender, const QStringList& paths) {
        QStringList items;
        for (const QString& path : paths) items << QStringLiteral("path=") + QString::fromLatin1(bytesOfName(path).toPercentEncoding("/"));
        QSignalSpy finished(&sender, &FileSender::finished);
        sender.handle(QUrl(QStringLiteral("veltrane://send?") + items.join(QLatin1Char('&'))));
        ASSERT_TRUE(finished.wait(120000));
    }

    QStringList broadcasts() const {
        QStringList found;
        for (const QString& command : phone->shellCommands())
            if (command.startsWith(scanPrefix)) found << command.mid(scanPrefix.size());
        return found;
    }

    QTemporaryDir folder;
    QString downloads;
    QList<Device> phones;
    QList<Notice> notices;
    RecordingPrompt prompt;
};

TEST_F(FileSenderEndToEnd, ThreeFilesArriveInOrderAndOneNotificationSaysSo) {
    auto files = sender();
    const QStringList paths{local(QStringLiteral("a.jpg"), "one"), local(QStringLiteral("b c.png"), "two"),
                            local(QStringLiteral("sub/d.pdf"), "three")};
    handOver(*files, paths);
    ASSERT_EQ(prompt.asked.size(), 1);
    EXPECT_EQ(prompt.asked[0].title, QStringLiteral("Send 3 items to your phone?"));
    EXPECT_TRUE(prompt.asked[0].phones.isEmpty());
    EXPECT_EQ(readFile(downloads + QStringLiteral("a.jpg")), QByteArray("one"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("b c.png")), QByteArray("two"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("d.pdf")), QByteArray("three"));
    EXPECT_EQ(broadcasts(), (QStringList{QStringLiteral("'file:///sdcard/Download/a.jpg'"),
                                         QStringLiteral("'file:///sdcard/Download/b c.png'"),
                                         QStringLiteral("'file:///sdcard/Download/d.pdf'")}));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].title, QStringLiteral("Sent to SM F946B"));
    EXPECT_EQ(notices[0].body, QStringLiteral("3 items saved in Download"));
    EXPECT_EQ(notices[0].serial, serial);
    EXPECT_TRUE(prompt.messages.isEmpty());
}

TEST_F(FileSenderEndToEnd, AQuotedNameKeepsWhatIsThereAndTheScanNamesTheNewFile) {
    {
        QFile old(downloads + QStringLiteral("it's.jpg"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("already there");
    }
    auto files = sender();
    handOver(*files, {local(QStringLiteral("it's.jpg"), "new")});
    ASSERT_EQ(prompt.asked.size(), 1);
    EXPECT_EQ(prompt.asked[0].title, QStringLiteral("Send “it's.jpg” to your phone?"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("it's.jpg")), QByteArray("already there"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("it's (2).jpg")), QByteArray("new"));
    // The exact broadcast: the quote closed, escaped and reopened.
    EXPECT_TRUE(phone->shellCommands().contains(
        QStringLiteral("am broadcast -a android.intent.action.MEDIA_SCANNER_SCAN_FILE -d "
                       "'file:///sdcard/Download/it'\\''s (2).jpg'")));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].body, QStringLiteral("“it's.jpg” is in the phone's Download folder"));
}

TEST_F(FileSenderEndToEnd, APhoneThatCannotSayWhetherANameIsFreeKeepsItsFile) {
    {
        QFile old(downloads + QStringLiteral("a.jpg"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("already there");
    }
    SyncSwitches broken;
    // Only the program's own look at the name: the push after it would go through.
    broken.failStatSessions = 1;
    phone->setSyncSwitches(broken);
    auto files = sender();
    handOver(*files, {local(QStringLiteral("a.jpg"), "new")});
    EXPECT_EQ(readFile(downloads + QStringLiteral("a.jpg")), QByteArray("already there"));
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files), QStringList{QStringLiteral("a.jpg")});
    EXPECT_TRUE(notices.isEmpty());
    ASSERT_EQ(prompt.messages.size(), 1);
    EXPECT_EQ(prompt.messages[0].title, QStringLiteral("Couldn't send 1 of 1 items"));
    EXPECT_TRUE(prompt.messages[0].text.startsWith(
        QStringLiteral("• a.jpg: Couldn't check which names are free in the phone's Download folder: ")))
        << prompt.messages[0].text.toStdString();
    EXPECT_TRUE(broadcasts().isEmpty());
}

TEST_F(FileSenderEndToEnd, WithEveryNumberedNameTakenNothingIsReplaced) {
    for (int n = 1; n <= MirrorFileDrops::maxNumberedName; ++n) {
        QFile taken(downloads + MirrorFileDrops::numberedName(QStringLiteral("b.jpg"), n));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write(QByteArray::number(n));
    }
    auto files = sender();
    handOver(*files, {local(QStringLiteral("b.jpg"), "new"), local(QStringLiteral("c.jpg"), "free")});
    EXPECT_EQ(readFile(downloads + QStringLiteral("b (999).jpg")), QByteArray("999"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("b.jpg")), QByteArray("1"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("c.jpg")), QByteArray("free"));
    EXPECT_FALSE(QFile::exists(downloads + QStringLiteral("b (1000).jpg")));
    ASSERT_EQ(prompt.messages.size(), 1);
    EXPECT_EQ(prompt.messages[0].title, QStringLiteral("Couldn't send 1 of 2 items"));
    EXPECT_EQ(prompt.messages[0].text,
              QStringLiteral("• b.jpg: “b.jpg” to “b (999).jpg” are all taken in the phone's Download folder"));
}

TEST_F(FileSenderEndToEnd, AFolderGoesWholeWithoutABroadcast) {
    local(QStringLiteral("Album/x.jpg"), "x");
    local(QStringLiteral("Album/y.jpg"), "y");
    auto files = sender();
    handOver(*files, {folder.filePath(QStringLiteral("Album"))});
    EXPECT_EQ(readFile(downloads + QStringLiteral("Album/x.jpg")), QByteArray("x"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("Album/y.jpg")), QByteArray("y"));
    EXPECT_TRUE(broadcasts().isEmpty());
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(FileSenderEndToEnd, TwoOfFiveFailingGiveTheAlertAndNoNotification) {
    LogCapture log("com.sarnolt.app.file-sender");
    auto files = sender();
    QStringList paths;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}) paths << local(QString::fromLatin1(name), name);
    // Two are gone by the time they are sent.
    QFile::remove(paths[1]);
    QFile::remove(paths[3]);
    QSignalSpy finished(files.get(), &FileSender::finished);
    detach(files->send(paths, phones.first()));
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_TRUE(notices.isEmpty());
    ASSERT_EQ(prompt.messages.size(), 1);
    EXPECT_EQ(prompt.messages[0].title, QStringLiteral("Couldn't send 2 of 5 items"));
    EXPECT_TRUE(prompt.messages[0].warning);
    const QStringList lines = prompt.messages[0].text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("• 2.jpg: "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("• 4.jpg: "))) << lines[1].toStdString();
    // adb's own words, not only its status.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("No such file or directory"))) << lines[0].toStdString();
    EXPECT_EQ(readFile(downloads + QStringLiteral("5.jpg")), QByteArray("5.jpg"));
    EXPECT_EQ(log.lines(QStringLiteral("critical")).size(), 2);
    EXPECT_TRUE(log.lines(QStringLiteral("critical")).value(0).startsWith(QStringLiteral("push ") + paths[1] + QStringLiteral(" failed: ")));
}

// A file manager hands over names as bytes; one that is not UTF-8 reaches
// the phone under its own bytes, and is shown with them escaped. A folder of
// such a name is refused with the reason.
TEST_F(FileSenderEndToEnd, ANameThatIsNotUtf8ArrivesByItsOwnBytes) {
    const QByteArray file = QFile::encodeName(folder.path()) + "/photo\xff.jpg";
    const QByteArray album = QFile::encodeName(folder.path()) + "/album\xfe";
    {
        std::ofstream out(file.toStdString(), std::ios::binary);
        out << "pixels";
    }
    ASSERT_EQ(::mkdir(album.constData(), 0755), 0);
    auto files = sender();
    handOver(*files, {nameFromBytes(file), nameFromBytes(album)});
    ASSERT_EQ(prompt.asked.size(), 1);
    EXPECT_EQ(prompt.asked[0].title, QStringLiteral("Send 2 items to your phone?"));
    EXPECT_TRUE(prompt.asked[0].text.contains(QStringLiteral("/photo\\xFF.jpg"))) << prompt.asked[0].text.toStdString();
    EXPECT_EQ(readBytesNamed(QFile::encodeName(downloads) + "photo\xff.jpg"), std::optional<QByteArray>("pixels"));
    EXPECT_FALSE(QFileInfo::exists(downloads + QStringLiteral("photo\uFFFD.jpg")));
    ASSERT_EQ(prompt.messages.size(), 1);
    EXPECT_EQ(prompt.messages[0].title, QStringLiteral("Couldn't send 1 of 2 items"));
    EXPECT_TRUE(prompt.messages[0].text.startsWith(QStringLiteral("\u2022 album\\xFE: a folder whose name is not UTF-8")))
        << prompt.messages[0].text.toStdString();
}

// What a files window's model keeps on the computer, all in `cache`.
FilesViewModel::Options filesOptions(const QTemporaryDir& cache) {
    FilesViewModel::Options options;
    options.cacheURL = cache.filePath(QStringLiteral("cache.db"));
    options.downloadsFolder = cache.filePath(QStringLiteral("Downloads"));
    options.stagingFolder = cache.filePath(QStringLiteral("stage"));
    return options;
}

TEST_F(FileSenderEndToEnd, ASendSaysWhereTheFileWentAndAnOpenFilesWindowListsIt) {
    // A files window open on the phone's Download folder (its path as the
    // phone's storage spells it), and one on another folder.
    QTemporaryDir cache;
    FilesViewModel::Options options = filesOptions(cache);
    auto shown = std::make_shared<FilesViewModel>(phones.first(), QStringLiteral("/sdcard/Download/"), options);
    options.cacheURL = cache.filePath(QStringLiteral("other.db"));
    auto elsewhere = std::make_shared<FilesViewModel>(phones.first(), QStringLiteral("/sdcard"), options);
    runTask(shown->load());
    runTask(elsewhere->load());
    const auto listed = [](const FilesViewModel& model, const QString& name) {
        const QList<SyncEntry>& entries = model.entries();
        return std::any_of(entries.cbegin(), entries.cend(), [&name](const SyncEntry& entry) { return entry.name == name; });
    };
    ASSERT_FALSE(listed(*shown, QStringLiteral("a.jpg")));
    QSignalSpy otherLoads(elsewhere.get(), &FilesViewModel::entriesChanged);

    // Said wherever the program runs from (a build folder too), naming the folder.
    auto files = sender();
    handOver(*files, {local(QStringLiteral("a.jpg"), "a")});
    EXPECT_EQ(readFile(downloads + QStringLiteral("a.jpg")), QByteArray("a"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].body, QStringLiteral("“a.jpg” is in the phone's Download folder"));
    EXPECT_TRUE(prompt.messages.isEmpty());

    EXPECT_TRUE(processEventsUntil([&] { return listed(*shown, QStringLiteral("a.jpg")); }, std::chrono::seconds(10)))
        << "the open window on that folder lists the new file";
    EXPECT_EQ(otherLoads.count(), 0) << "a window on another folder is left alone";
}

// A file the files window renames onto the sent file's name while that file
// goes over keeps its bytes: the sent one takes the next free name once whole,
// and nothing hidden stays behind.
TEST_F(FileSenderEndToEnd, ANameARenameTakesWhileTheFileGoesOverIsLeftAlone) {
    {
        QFile old(downloads + QStringLiteral("a.txt"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("bytes of a");
    }
    QTemporaryDir cache;
    FilesViewModel::Options options = filesOptions(cache);
    auto shown = std::make_shared<FilesViewModel>(phones.first(), QStringLiteral("/sdcard/Download"), options);
    runTask(shown->load());
    ASSERT_TRUE(shown->entry(QStringLiteral("a.txt")));

    const std::shared_ptr<HeldSend> held =
        phone->holdNextSend(QRegularExpression(QStringLiteral("^/sdcard/Download/\\.veltrane-upload-[0-9a-f]+$")));
    auto files = sender();
    QSignalSpy finished(files.get(), &FileSender::finished);
    files->handle(QUrl(QStringLiteral("veltrane://send?path=") + local(QStringLiteral("photo.jpg"), "sent")));
    const bool arrived = processEventsUntil([&] { return held->arrived(); });
    if (arrived) runTask(shown->rename(*shown->entry(QStringLiteral("a.txt")), QStringLiteral("photo.jpg")));
    held->release();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(120000));
    ASSERT_TRUE(arrived);
    EXPECT_FALSE(shown->lastError()) << shown->lastError().value_or(QString()).toStdString();

    EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("photo (2).jpg"), QStringLiteral("photo.jpg")}));
    EXPECT_EQ(readFile(downloads + QStringLiteral("photo.jpg")), QByteArray("bytes of a"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("photo (2).jpg")), QByteArray("sent"));
    EXPECT_EQ(broadcasts(), QStringList{QStringLiteral("'file:///sdcard/Download/photo (2).jpg'")});
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].body, QStringLiteral("“photo.jpg” is in the phone's Download folder"));
    EXPECT_TRUE(prompt.messages.isEmpty());
}

TEST_F(FileSenderEndToEnd, TwoPhonesInSerialOrderTheFirstPreselected) {
    TestPhone::Options options;
    options.address = QHostAddress(QStringLiteral("127.0.0.3"));
    TestPhone& second = server->addPhone(options);
    ASSERT_TRUE(QDir().mkpath(second.filesRoot() + QStringLiteral("/sdcard/Download")));
    phones = runTask(client().listDevices());
    ASSERT_EQ(phones.size(), 2);
    std::reverse(phones.begin(), phones.end()); // whatever order the list has
    auto files = sender();
    handOver(*files, {local(QStringLiteral("a.jpg"), "a")});
    ASSERT_EQ(prompt.asked.size(), 1);
    EXPECT_EQ(prompt.asked[0].phones, (QStringList{QStringLiteral("SM F946B (Wi-Fi)"), QStringLiteral("SM F946B (Wi-Fi)")}));
    // Answered without touching the list: the first by serial, 127.0.0.2.
    EXPECT_EQ(readFile(downloads + QStringLiteral("a.jpg")), QByteArray("a"));
    EXPECT_FALSE(QFile::exists(second.filesRoot() + QStringLiteral("/sdcard/Download/a.jpg")));
    prompt.answer = 1;
    handOver(*files, {local(QStringLiteral("b.jpg"), "b")});
    EXPECT_EQ(readFile(second.filesRoot() + QStringLiteral("/sdcard/Download/b.jpg")), QByteArray("b"));
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[1].serial, second.endpoint());
}

TEST_F(FileSenderEndToEnd, TheSuccessReachesTheDesktopsNotifications) {
    PrivateDbus dbus;
    ASSERT_TRUE(dbus.isRunning()) << dbus.error().toStdString();
    FakeNotificationServer desktopServer(dbus.connect(QStringLiteral("notifications")));
    ASSERT_TRUE(desktopServer.start());
    FreedesktopNotifications desktop(dbus.connect(QStringLiteral("program")));
    ManualClock clock;
    NotificationManager notifications(desktop, clock);
    FileSender::Environment environment = recordingEnvironment(phones, notices);
    environment.notify = FileSender::notifier(notifications);
    const QString adb = server->adbPath();
    environment.adbBinary = [adb] { return adb; };
    FileSender files(prompt, environment);
    handOver(files, {local(QStringLiteral("holiday.jpg"), "sun")});
    ASSERT_TRUE(processEventsUntil([&] { return !desktopServer.notifications.isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(desktopServer.notifications[0].summary, QStringLiteral("Sent to SM F946B"));
    EXPECT_EQ(desktopServer.notifications[0].body, QStringLiteral("“holiday.jpg” is in the phone's Download folder"));
}

// A move whose answer the link took away is judged by what the phone holds
// once it is back, looked at again when the link goes once more: a file that
// was placed is reported sent, one that was not is placed then, one whose
// phone does not come back is said to be on its way, and one is said lost
// only when its copy went. A look for a free name that lost its link is made
// again.
TEST_F(FileSenderEndToEnd, AMoveWhoseAnswerWasLostIsJudgedByWhatThePhoneHolds) {
    enum class Loss { moveRan, moveNeverRan, lookLostToo, copyGoneMeanwhile, nameLookLost, phoneStaysAway };
    struct Case {
        const char* name;
        Loss loss;
        // The person's files, before and after; the sent one is "sent".
        QStringList before;
        QStringList files;
        int copies;
        // The name the file took; none: the report's title and line.
        QString placed;
        QString title;
        QString line;
    };
    const QStringList twoPhotos{QStringLiteral("photo (2).jpg"), QStringLiteral("photo.jpg")};
    const QList<Case> cases{
        {"the move ran", Loss::moveRan, {}, {QStringLiteral("photo.jpg")}, 0, QStringLiteral("photo.jpg"), {}, {}},
        {"the move never ran", Loss::moveNeverRan, {}, {QStringLiteral("photo.jpg")}, 0, QStringLiteral("photo.jpg"), {},
         {}},
        {"the move ran, and the look after it lost its link too", Loss::lookLostToo, twoPhotos,
         twoPhotos + QStringList{QStringLiteral("photo (3).jpg")}, 0, QStringLiteral("photo (3).jpg"), {}, {}},
        {"the copy went meanwhile", Loss::copyGoneMeanwhile, {}, {}, 0, {}, QStringLiteral("Couldn't send 1 of 1 items"),
         QStringLiteral("• photo.jpg: the file's copy on the phone was moved or removed before it got its name")},
        {"the look for a free name once the file was whole lost its link", Loss::nameLookLost, {},
         {QStringLiteral("photo.jpg")}, 0, QStringLiteral("photo.jpg"), {}, {}},
        {"the phone stays away", Loss::phoneStaysAway, {}, {}, 1, {}, QStringLiteral("1 of 1 items may still arrive"),
         QStringLiteral("• photo.jpg: the connection to the phone was lost; it may still arrive in Download once the "
                        "phone is back")},
    };
    const QString path = local(QStringLiteral("photo.jpg"), "sent");
    const std::shared_ptr<std::atomic<int>> lookLinks = syncSessionsToLose(*phone);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(downloads).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(downloads));
        for (const QString& name : c.before) {
            QFile file(downloads + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(name.toUtf8());
        }
        notices.clear();
        prompt.messages.clear();
        // The phone perhaps still coming back from the case before.
        ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), std::chrono::seconds(30)));
        phone->clearLog();
        auto files = sender();
        const QString onto = c.loss == Loss::lookLostToo ? QStringLiteral("photo (3).jpg") : QStringLiteral("photo.jpg");
        if (c.loss == Loss::phoneStaysAway) {
            // The server lets the phone go while the move waits on it, and
            // does not look for it again.
            const std::shared_ptr<HeldShell> move = phone->holdNextShell(copyMoveOnto(onto));
            QSignalSpy finished(files.get(), &FileSender::finished);
            // Whatever happens below, the send ends before the test goes on;
            // the hold goes first.
            const auto ended = qScopeGuard([&] { EXPECT_TRUE(finished.count() == 1 || finished.wait(120000)); });
            const auto releasing = qScopeGuard([move] { move->release(); });
            files->handle(QUrl(QStringLiteral("veltrane://send?path=") + path));
            ASSERT_TRUE(processEventsUntil([&] { return move->arrived(); }, std::chrono::seconds(60)));
            server->detach(serial);
            // Kept until the phone knows the command's stream has gone: a
            // hold let go before that would run it.
            ASSERT_TRUE(processEventsUntil([&] { return move->abandoned(); }, std::chrono::seconds(60)));
            ASSERT_TRUE(finished.count() == 1 || finished.wait(120000));
        } else if (c.loss == Loss::nameLookLost) {
            // The push's answer waits until the next SYNC session, the
            // placing's look for a free name, is set to lose the link.
            const std::shared_ptr<HeldSend> held = phone->holdNextSend(
                QRegularExpression(QStringLiteral("^/sdcard/Download/\\.veltrane-upload-[0-9a-f]{32}$")));
            QSignalSpy finished(files.get(), &FileSender::finished);
            const auto ended = qScopeGuard([&] { EXPECT_TRUE(finished.count() == 1 || finished.wait(120000)); });
            const auto releasing = qScopeGuard([held] { held->release(); });
            files->handle(QUrl(QStringLiteral("veltrane://send?path=") + path));
            ASSERT_TRUE(processEventsUntil([&] { return held->arrived(); }, std::chrono::seconds(60)));
            lookLinks->store(1);
            held->release();
            ASSERT_TRUE(finished.count() == 1 || finished.wait(120000));
            EXPECT_EQ(lookLinks->exchange(0), 0) << "the look lost its link";
        } else {
            std::function<void()> meanwhile;
            if (c.loss == Loss::lookLostToo)
                // The first look after the phone is back loses the link again.
                meanwhile = [lookLinks] { lookLinks->store(1); };
            else if (c.loss == Loss::copyGoneMeanwhile)
                meanwhile = [this] {
                    for (const QString& copy : hiddenCopiesIn(downloads)) QFile::remove(downloads + copy);
                };
            const bool runs = c.loss == Loss::moveRan || c.loss == Loss::lookLostToo;
            const auto lost = loseNextAnswer(*phone, copyMoveOnto(onto), runs, meanwhile);
            handOver(*files, {path});
            EXPECT_TRUE(*lost);
            EXPECT_EQ(lookLinks->exchange(0), 0) << "the look lost its link";
        }
        QStringList expected = c.files;
        expected.sort();
        EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), expected);
        for (const QString& name : c.files)
            EXPECT_EQ(readFile(downloads + name), c.before.contains(name) ? name.toUtf8() : QByteArray("sent")) << name.toStdString();
        const QStringList copies = hiddenCopiesIn(downloads);
        ASSERT_EQ(copies.size(), c.copies);
        if (c.copies > 0) EXPECT_EQ(readFile(downloads + copies.first()), QByteArray("sent"));
        if (!c.placed.isEmpty()) {
            EXPECT_TRUE(prompt.messages.isEmpty()) << prompt.messages.value(0).text.toStdString();
            EXPECT_EQ(notices.size(), 1);
            EXPECT_EQ(notices.value(0).body, QStringLiteral("“photo.jpg” is in the phone's Download folder"));
            EXPECT_EQ(broadcasts(), QStringList{QStringLiteral("'file:///sdcard/Download/%1'").arg(c.placed)});
        } else {
            EXPECT_TRUE(notices.isEmpty());
            EXPECT_EQ(prompt.messages.size(), 1);
            EXPECT_EQ(prompt.messages.value(0).title, c.title);
            EXPECT_EQ(prompt.messages.value(0).text, c.line);
            EXPECT_TRUE(broadcasts().isEmpty());
        }
    }
    server->attach(*phone);
}

// A copy whose push the link cut, a file's or a whole folder's, is removed
// once the phone is back, in the phone's turn for the program's edits of its
// files, before the report.
TEST_F(FileSenderEndToEnd, ACopyTheLinkCutOffGoesOnceThePhoneIsBackInItsEditTurn) {
    struct Case {
        const char* name;
        QString path;
        // The upload the link goes under.
        QString held;
        QString shown;
    };
    local(QStringLiteral("Album/x.jpg"), "x");
    local(QStringLiteral("Album/y.jpg"), "y");
    const QString copy = QStringLiteral("^/sdcard/Download/\\.veltrane-upload-[0-9a-f]{32}");
    const QList<Case> cases{
        {"a file", local(QStringLiteral("photo.jpg"), "sent"), copy + QStringLiteral("$"), QStringLiteral("photo.jpg")},
        {"a folder", folder.filePath(QStringLiteral("Album")), copy + QStringLiteral("/"), QStringLiteral("Album")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(downloads).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(downloads));
        prompt.messages.clear();
        notices.clear();
        phone->clearLog();
        ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), std::chrono::seconds(30)));
        PhoneCopyJournal copies{QString()};
        const std::shared_ptr<PhoneQueue> edits = copies.edits();
        FileSender::Environment environment = recordingEnvironment(phones, notices);
        const QString adb = server->adbPath();
        environment.adbBinary = [adb] { return adb; };
        environment.copies = &copies;
        FileSender files(prompt, environment);
        QSignalSpy finished(&files, &FileSender::finished);
        // Whatever happens below, the send ends before the test goes on:
        // the hold and the turn go first.
        const auto ended = qScopeGuard([&] { ASSERT_TRUE(finished.count() == 1 || finished.wait(120000)); });
        const std::shared_ptr<HeldSend> held = phone->holdNextSend(QRegularExpression(c.held));
        const auto releasing = qScopeGuard([held] { held->release(); });
        std::optional<PhoneQueue::Turn> turn;

        files.handle(QUrl(QStringLiteral("veltrane://send?path=") + c.path));
        ASSERT_TRUE(processEventsUntil([&] { return held->arrived(); }, std::chrono::seconds(60)));
        // Another edit of the phone's files has the turn.
        turn.emplace(runTask(PhoneQueue::take(edits, serial)));
        phone->dropConnections();
        ASSERT_TRUE(processEventsUntil([&] { return edits->waiting(serial) == 1; }, std::chrono::seconds(60)));
        ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), std::chrono::seconds(30)));
        EXPECT_EQ(hiddenCopiesIn(downloads).size(), 1) << "the copy waits for the turn";
        EXPECT_TRUE(prompt.messages.isEmpty());

        turn.reset();
        ASSERT_TRUE(finished.count() == 1 || finished.wait(120000));
        EXPECT_TRUE(QDir(downloads).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
            << QDir(downloads).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();
        EXPECT_TRUE(notices.isEmpty());
        ASSERT_EQ(prompt.messages.size(), 1);
        EXPECT_EQ(prompt.messages[0].title, QStringLiteral("Couldn't send 1 of 1 items"));
        EXPECT_TRUE(prompt.messages[0].text.startsWith(QStringLiteral("• ") + c.shown + QStringLiteral(": ")))
            << prompt.messages[0].text.toStdString();
        EXPECT_FALSE(prompt.messages[0].text.contains(QStringLiteral(".veltrane-upload-")))
            << "adb's words name the file, never its hidden copy: " << prompt.messages[0].text.toStdString();
        EXPECT_TRUE(broadcasts().isEmpty());
        EXPECT_TRUE(copies.copies(serial).isEmpty()) << "the removed copy is forgotten";
    }
}

// A copy whose phone stays away longer than the send waits for it is left
// to the journal, held by nothing, and takes its name once the phone is seen
// again: the report says it may still arrive.
TEST_F(FileSenderEndToEnd, ACopyWhosePhoneStaysAwayTakesItsNameOnceThePhoneIsSeenAgain) {
    QFile other(downloads + QStringLiteral("other.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("the person's");
    other.close();
    const QString path = local(QStringLiteral("photo.jpg"), "sent");
    PhoneCopyJournal copies{QString()};
    auto files = sender(&copies);
    const std::shared_ptr<HeldShell> move = phone->holdNextShell(copyMoveOnto(QStringLiteral("photo.jpg")));
    QSignalSpy finished(files.get(), &FileSender::finished);
    // Whatever happens below, the send ends before the test goes on; the
    // hold goes first.
    const auto ended = qScopeGuard([&] { EXPECT_TRUE(finished.count() == 1 || finished.wait(120000)); });
    const auto releasing = qScopeGuard([move] { move->release(); });
    files->handle(QUrl(QStringLiteral("veltrane://send?path=") + path));
    ASSERT_TRUE(processEventsUntil([&] { return move->arrived(); }, std::chrono::seconds(60)));
    // Seen while the send holds its copy: left alone.
    copies.phonesSeen(ADBClient::Config::local(), {serial});
    runTask(copies.settled(), std::chrono::seconds(60));
    ASSERT_EQ(hiddenCopiesIn(downloads).size(), 1);
    server->detach(serial);
    copies.phonesSeen(ADBClient::Config::local(), {});
    ASSERT_TRUE(processEventsUntil([&] { return move->abandoned(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(finished.count() == 1 || finished.wait(120000));
    ASSERT_EQ(prompt.messages.size(), 1);
    EXPECT_EQ(prompt.messages[0].title, QStringLiteral("1 of 1 items may still arrive"));
    EXPECT_EQ(prompt.messages[0].text, QStringLiteral("• photo.jpg: the connection to the phone was lost; it may still "
                                                      "arrive in Download once the phone is back"));
    ASSERT_EQ(hiddenCopiesIn(downloads).size(), 1) << "left for the phone's return";
    ASSERT_EQ(copies.copies(serial).size(), 1);

    phone->clearLog();
    server->attach(*phone);
    copies.phonesSeen(ADBClient::Config::local(), {serial});
    runTask(copies.settled(), std::chrono::seconds(60));
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("other.txt"), QStringLiteral("photo.jpg")}));
    EXPECT_EQ(readFile(downloads + QStringLiteral("photo.jpg")), QByteArray("sent"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("other.txt")), QByteArray("the person's"));
    EXPECT_TRUE(copies.copies(serial).isEmpty());
    EXPECT_EQ(broadcasts(), QStringList{QStringLiteral("'file:///sdcard/Download/photo.jpg'")});
}

// A move whose answer was lost, and whose every look after it lost the link
// too, is left to the journal once the send has looked as often as an upload
// does: the report says the file may still arrive (a file that truly did not
// go is still said not sent), and it is there once the phone is seen again,
// whether the move had run or not.
TEST_F(FileSenderEndToEnd, AFileWhoseLooksKeepLosingTheLinkIsThereOnceThePhoneIsSeenAgain) {
    struct Case {
        const char* name;
        bool moveRuns;
        // A file that is gone by the time it is sent, first.
        bool goneFileFirst;
        QString title;
    };
    const QList<Case> cases{
        {"the move had run", true, false, QStringLiteral("1 of 1 items may still arrive")},
        {"the move had not run, after a file that was gone", false, true, QStringLiteral("Couldn't send 1 of 2 items")},
    };
    const QString path = local(QStringLiteral("photo.jpg"), "sent");
    const QString gone = folder.filePath(QStringLiteral("gone.jpg"));
    const std::shared_ptr<std::atomic<int>> lookLinks = syncSessionsToLose(*phone);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(downloads).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(downloads));
        for (const char* name : {"photo.jpg", "photo (2).jpg"}) {
            QFile file(downloads + QString::fromLatin1(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(name);
        }
        prompt.messages.clear();
        notices.clear();
        ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), std::chrono::seconds(30)));
        PhoneCopyJournal copies{QString()};
        auto files = sender(&copies);
        // From the lost move on, every look loses the link, until the send
        // has ended.
        const auto lost = loseNextAnswer(*phone, copyMoveOnto(QStringLiteral("photo (3).jpg")), c.moveRuns,
                                         [lookLinks] { lookLinks->store(std::numeric_limits<int>::max()); });
        QSignalSpy finished(files.get(), &FileSender::finished);
        detach(files->send(c.goneFileFirst ? QStringList{gone, path} : QStringList{path}, phones.first()));
        ASSERT_TRUE(finished.wait(180000));
        const int looksLost = std::numeric_limits<int>::max() - lookLinks->exchange(0);
        EXPECT_TRUE(*lost);
        EXPECT_EQ(looksLost, 3) << "the send looked three times, each once the phone was back";
        EXPECT_TRUE(notices.isEmpty());
        ASSERT_EQ(prompt.messages.size(), 1);
        EXPECT_EQ(prompt.messages[0].title, c.title);
        QStringList lines = prompt.messages[0].text.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), c.goneFileFirst ? 2 : 1) << prompt.messages[0].text.toStdString();
        if (c.goneFileFirst)
            EXPECT_TRUE(lines.takeFirst().startsWith(QStringLiteral("• gone.jpg: "))) << prompt.messages[0].text.toStdString();
        EXPECT_EQ(lines.first(), QStringLiteral("• photo.jpg: the connection to the phone was lost; it may still arrive in "
                                                "Download once the phone is back"));
        ASSERT_EQ(copies.copies(serial).size(), 1) << "left to the journal";
        EXPECT_TRUE(copies.copies(serial).first().whole);
        EXPECT_EQ(hiddenCopiesIn(downloads).size(), c.moveRuns ? 0 : 1);

        ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), std::chrono::seconds(30)));
        phone->clearLog();
        copies.phonesSeen(ADBClient::Config::local(), {serial});
        runTask(copies.settled(), std::chrono::seconds(60));
        EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("photo (2).jpg"), QStringLiteral("photo (3).jpg"), QStringLiteral("photo.jpg")}))
            << "the file under its name, no copy left";
        EXPECT_EQ(readFile(downloads + QStringLiteral("photo (3).jpg")), QByteArray("sent"));
        EXPECT_EQ(readFile(downloads + QStringLiteral("photo.jpg")), QByteArray("photo.jpg"));
        EXPECT_EQ(readFile(downloads + QStringLiteral("photo (2).jpg")), QByteArray("photo (2).jpg"));
        EXPECT_TRUE(copies.copies(serial).isEmpty());
    }
}

// The program ended (quit or crashed) while a file or a folder was sent: the
// next start settles its copy when it sees the phone, a whole one under its
// name, a part of one removed. The send the test started runs on to its end
// as the ended program's would not; it touches only its own copy.
TEST_F(FileSenderEndToEnd, ASendTheProgramsEndCutOffIsSettledWhenItStartsAgain) {
    struct Case {
        const char* name;
        QString path;
        // The upload held when the program ends.
        QString held;
        // Bytes the copy keeps of a file cut off; none: all of it.
        std::optional<qint64> part;
        QStringList after;
    };
    local(QStringLiteral("Album/x.jpg"), "x");
    const QString copy = QStringLiteral("^/sdcard/Download/\\.veltrane-upload-[0-9a-f]{32}");
    const QList<Case> cases{
        {"a whole file", local(QStringLiteral("photo.jpg"), "sent"), copy + QStringLiteral("$"), std::nullopt,
         {QStringLiteral("other.txt"), QStringLiteral("photo.jpg")}},
        {"a part of a file", local(QStringLiteral("photo.jpg"), "sent"), copy + QStringLiteral("$"), 2,
         {QStringLiteral("other.txt")}},
        // A folder is whole only when said so: one cut off goes.
        {"a folder on its way", folder.filePath(QStringLiteral("Album")), copy + QStringLiteral("/"), std::nullopt,
         {QStringLiteral("other.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(downloads).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(downloads));
        QFile other(downloads + QStringLiteral("other.txt"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("the person's");
        other.close();
        prompt.messages.clear();
        const QString journalFile = folder.filePath(QStringLiteral("data/phone-copies.json"));
        QFile::remove(journalFile);
        PhoneCopyJournal ended(journalFile);
        auto files = sender(&ended);
        QSignalSpy finished(files.get(), &FileSender::finished);
        const auto finishing = qScopeGuard([&] { EXPECT_TRUE(finished.count() == 1 || finished.wait(120000)); });
        const std::shared_ptr<HeldSend> held = phone->holdNextSend(QRegularExpression(c.held));
        const auto releasing = qScopeGuard([held] { held->release(); });
        files->handle(QUrl(QStringLiteral("veltrane://send?path=") + c.path));
        ASSERT_TRUE(processEventsUntil([&] { return held->arrived(); }, std::chrono::seconds(60)));
        const QStringList copies = hiddenCopiesIn(downloads);
        ASSERT_EQ(copies.size(), 1);
        if (c.part) ASSERT_TRUE(QFile::resize(downloads + copies.first(), *c.part));

        // The next start, with the phone there.
        PhoneCopyJournal started(journalFile);
        ASSERT_EQ(started.copies(serial).size(), 1) << "on disk before the first byte went";
        started.phonesSeen(ADBClient::Config::local(), {serial});
        runTask(started.settled(), std::chrono::seconds(60));
        EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), c.after);
        EXPECT_EQ(readFile(downloads + QStringLiteral("other.txt")), QByteArray("the person's"));
        if (c.after.contains(QStringLiteral("photo.jpg")))
            EXPECT_EQ(readFile(downloads + QStringLiteral("photo.jpg")), QByteArray("sent"));
        EXPECT_TRUE(started.copies(serial).isEmpty());

        held->release();
        ASSERT_TRUE(finished.count() == 1 || finished.wait(120000));
        EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), c.after)
            << "the ended program's send took nothing more";
    }
}

} // namespace
} // namespace veltrane::test
