// Files dropped on a mirror window reach the emulated phone's Download folder
// through the real adb executable, without overwriting what is there.
#include "LostAnswer.h"
#include "PhoneFixture.h"
#include "ADBKit/PhoneQueue.h"
#include "SharedModels/Clock.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Core/Common/PhoneFolderNotice.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Core/Mirror/MirrorFileDrops.h"
#include "Veltrane/Core/Mirror/PhoneCommands.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace veltrane::test {
namespace {

class NoActivities final : public ActivityInhibitor {
public:
    std::unique_ptr<ActivityToken> beginActivity(const QString&) override { return nullptr; }
};

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using FileDropEndToEnd = PhoneFixture;

// A drop that runs on while the test does other things; the test waits for
// its end before it goes.
class RunningDrop {
public:
    RunningDrop(MirrorFileDrops& drops, QList<QUrl> urls)
        : done_(std::make_shared<bool>(false)), task_(run(drops, std::move(urls), done_)) {}
    ~RunningDrop() { finish(); }
    bool finish() { return processEventsUntil([this] { return *done_; }, std::chrono::seconds(60)); }

private:
    static QCoro::Task<void> run(MirrorFileDrops& drops, QList<QUrl> urls, std::shared_ptr<bool> done) {
        co_await drops.handleFileDropAsync(std::move(urls));
        *done = true;
    }
    std::shared_ptr<bool> done_;
    QCoro::Task<void> task_;
};

// Lets held answers go when the test leaves early, before it waits for
// the drops that wait for them.
struct Releasing {
    std::shared_ptr<HeldSend> send;
    std::shared_ptr<HeldShell> shell;
    ~Releasing() {
        if (send) send->release();
        if (shell) shell->release();
    }
};

// A mirror window on the phone that takes the test's drops, and the toasts
// it shows.
struct DropWindow {
    DropWindow(const QString& serial, const QString& adb)
        : window(QStringLiteral("Pixel"), Clock::system(), activities) {
        window.setDeviceSerial(serial);
        controls = new MirrorWindowControls(window, privacy, keymaps, Clock::system(), [adb] { return adb; });
        QObject::connect(&window, &MirrorWindowController::toastRequested, [this](const QString& t) { toasts << t; });
    }
    NoActivities activities;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    MirrorWindowController window;
    MirrorWindowControls* controls = nullptr;
    QStringList toasts;
};

// What the phone's Download folder holds, hidden names too.
QMap<QString, QByteArray> downloadsOf(const QString& downloads) {
    QMap<QString, QByteArray> held;
    for (const QString& name : QDir(downloads).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        held.insert(name, readFile(downloads + QLatin1Char('/') + name));
    return held;
}

TEST_F(FileDropEndToEnd, ThreePhotosLandInDownloadsWithoutOverwriting) {
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    ASSERT_TRUE(QDir().mkpath(downloads));
    ASSERT_TRUE(writeFile(downloads + QStringLiteral("/it's a.jpg"), "already there"));

    QTemporaryDir local;
    const QStringList names{QStringLiteral("it's a.jpg"), QStringLiteral("b $HOME.png"), QStringLiteral("c.heic")};
    QList<QUrl> urls;
    for (const QString& name : names) {
        ASSERT_TRUE(writeFile(local.filePath(name), "picture " + name.toUtf8()));
        urls << QUrl::fromLocalFile(local.filePath(name));
    }

    DropWindow dropWindow(serial, server->adbPath());
    MirrorWindowControls* controls = dropWindow.controls;
    QStringList& toasts = dropWindow.toasts;
    // Open files windows of the phone hear of each file that arrived.
    QObject listener;
    QStringList arrivals;
    PhoneFolderNotice::observe(&listener, [this] { return serial; },
                               [&arrivals](const QString& folder) { arrivals << folder; });

    runTask(controls->fileDrops().handleFileDropAsync(urls), std::chrono::seconds(120));
    EXPECT_EQ(arrivals, QStringList(3, QStringLiteral("/sdcard/Download")));

    EXPECT_EQ(readFile(downloads + QStringLiteral("/it's a.jpg")), QByteArray("already there"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("/it's a (2).jpg")), QByteArray("picture it's a.jpg"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("/b $HOME.png")), QByteArray("picture b $HOME.png"));
    EXPECT_EQ(readFile(downloads + QStringLiteral("/c.heic")), QByteArray("picture c.heic"));
    EXPECT_EQ(toasts, (QStringList{QStringLiteral("📁 Sending it's a.jpg..."),
                                   QStringLiteral("✅ Saved it's a (2).jpg to Downloads"),
                                   QStringLiteral("📁 Sending b $HOME.png..."),
                                   QStringLiteral("✅ Saved b $HOME.png to Downloads"),
                                   QStringLiteral("📁 Sending c.heic..."),
                                   QStringLiteral("✅ Saved c.heic to Downloads")}));
}

TEST_F(FileDropEndToEnd, APhoneThatCannotSayWhetherANameIsFreeKeepsItsFile) {
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    ASSERT_TRUE(QDir().mkpath(downloads));
    ASSERT_TRUE(writeFile(downloads + QStringLiteral("/a.jpg"), "already there"));
    SyncSwitches broken;
    // Only the program's own look at the name: the push after it would go through.
    broken.failStatSessions = 1;
    phone->setSyncSwitches(broken);
    QTemporaryDir local;
    ASSERT_TRUE(writeFile(local.filePath(QStringLiteral("a.jpg")), "new"));

    DropWindow dropWindow(serial, server->adbPath());
    MirrorWindowControls* controls = dropWindow.controls;
    QStringList& toasts = dropWindow.toasts;

    runTask(controls->fileDrops().handleFileDropAsync({QUrl::fromLocalFile(local.filePath(QStringLiteral("a.jpg")))}),
            std::chrono::seconds(120));

    EXPECT_EQ(readFile(downloads + QStringLiteral("/a.jpg")), QByteArray("already there"));
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files), QStringList{QStringLiteral("a.jpg")});
    ASSERT_EQ(toasts.size(), 2);
    EXPECT_TRUE(toasts[1].startsWith(
        QStringLiteral("❌ Error: Couldn't check which names are free in the phone's Download folder: ")))
        << toasts[1].toStdString();
}

// A name taken while a dropped file goes over, by another drop of a file of
// the same name or by another program, is left alone: the file takes the
// first name free when it is whole, and the phone has the last word.
TEST_F(FileDropEndToEnd, ANameTakenWhileTheFileGoesOverIsLeftAlone) {
    enum class Taker { sameNamedDrop, phoneWhileMoving, lastFreeName };
    struct Case {
        const char* name;
        Taker taker;
        QMap<QString, QByteArray> after;
        // Said after the file went over, in the order said.
        QString word;
    };
    const QString dropped = QStringLiteral("photo.jpg");
    const QMap<QString, QByteArray> allButLast = [] {
        QMap<QString, QByteArray> names;
        for (int n = 1; n < MirrorFileDrops::maxNumberedName; ++n)
            names.insert(MirrorFileDrops::numberedName(QStringLiteral("photo.jpg"), n), QByteArray::number(n));
        return names;
    }();
    QMap<QString, QByteArray> allTaken = allButLast;
    allTaken.insert(QStringLiteral("photo (999).jpg"), "another program's");
    const QList<Case> cases{
        // Both dropped at once; the first to go over is held once whole.
        {"two drops of one name", Taker::sameNamedDrop,
         {{QStringLiteral("photo.jpg"), "the one not held"}, {QStringLiteral("photo (2).jpg"), "the held one"}},
         QStringLiteral("photo (2).jpg")},
        // The name is free when looked at after the push, taken before the move.
        {"another program takes the name", Taker::phoneWhileMoving,
         {{QStringLiteral("photo.jpg"), "another program's"}, {QStringLiteral("photo (2).jpg"), "dropped"}},
         QStringLiteral("photo (2).jpg")},
        {"the last free name goes", Taker::lastFreeName, allTaken,
         QStringLiteral("❌ Error: “photo.jpg” to “photo (999).jpg” are all taken in the phone's Download folder")},
    };
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    QTemporaryDir local;
    DropWindow dropWindow(serial, server->adbPath());
    MirrorWindowControls* controls = dropWindow.controls;
    QStringList& toasts = dropWindow.toasts;
    const auto dropOf = [&](const QString& folder, const QByteArray& bytes) {
        QDir().mkpath(local.filePath(folder));
        const QString path = local.filePath(folder + QLatin1Char('/') + dropped);
        EXPECT_TRUE(writeFile(path, bytes));
        return QList<QUrl>{QUrl::fromLocalFile(path)};
    };
    const QRegularExpression hidden(QStringLiteral("^/sdcard/Download/\\.veltrane-upload-[0-9a-f]+$"));
    const QRegularExpression moveToPhoto(QStringLiteral("mv '/sdcard/Download/\\.veltrane-upload-[0-9a-f]+' "
                                                        "'/sdcard/Download/photo\\.jpg'"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(downloads).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(downloads));
        toasts.clear();
        if (c.taker == Taker::sameNamedDrop) {
            const std::shared_ptr<HeldSend> held = phone->holdNextSend(hidden);
            // The first file sent is held once whole; the other one then goes
            // all the way, and which of the two that is the phone shows.
            RunningDrop one(controls->fileDrops(), dropOf(QStringLiteral("one"), "one"));
            RunningDrop two(controls->fileDrops(), dropOf(QStringLiteral("two"), "two"));
            const Releasing releasing{held, nullptr};
            ASSERT_TRUE(processEventsUntil([&] { return held->arrived(); }, std::chrono::seconds(60)));
            ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(downloads + QStringLiteral("/photo.jpg")); },
                                           std::chrono::seconds(30)));
            const QByteArray otherBytes = readFile(downloads + QStringLiteral("/photo.jpg"));
            const QByteArray heldBytes = otherBytes == "one" ? "two" : "one";
            held->release();
            EXPECT_TRUE(one.finish());
            EXPECT_TRUE(two.finish());
            QMap<QString, QByteArray> expected = c.after;
            expected[QStringLiteral("photo.jpg")] = otherBytes;
            expected[QStringLiteral("photo (2).jpg")] = heldBytes;
            EXPECT_EQ(downloadsOf(downloads), expected) << "nothing replaced, nothing left behind";
        } else {
            if (c.taker == Taker::lastFreeName)
                for (auto entry = allButLast.cbegin(); entry != allButLast.cend(); ++entry)
                    ASSERT_TRUE(writeFile(downloads + QLatin1Char('/') + entry.key(), entry.value()));
            const std::shared_ptr<HeldShell> move = phone->holdNextShell(moveToPhoto);
            const std::shared_ptr<HeldSend> held = phone->holdNextSend(hidden);
            RunningDrop drop(controls->fileDrops(), dropOf(QStringLiteral("one"), "dropped"));
            const Releasing releasing{held, move};
            if (c.taker == Taker::phoneWhileMoving) {
                held->release();
                ASSERT_TRUE(processEventsUntil([&] { return move->arrived(); }, std::chrono::seconds(60)));
                ASSERT_TRUE(writeFile(downloads + QStringLiteral("/photo.jpg"), "another program's"));
            } else {
                move->release();
                ASSERT_TRUE(processEventsUntil([&] { return held->arrived(); }, std::chrono::seconds(60)));
                ASSERT_TRUE(writeFile(downloads + QStringLiteral("/photo (999).jpg"), "another program's"));
            }
            move->release();
            held->release();
            EXPECT_TRUE(drop.finish());
            EXPECT_EQ(downloadsOf(downloads), c.after) << "nothing replaced, nothing left behind";
        }
        EXPECT_EQ(toasts.filter(QStringLiteral("❌")).size(), c.word.startsWith(QStringLiteral("❌")) ? 1 : 0)
            << toasts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(!toasts.filter(c.word).isEmpty()) << toasts.join(QLatin1Char('|')).toStdString();
    }
}

// What the phone's Download folder shows a person: the program's hidden
// copies apart.
QMap<QString, QByteArray> shownDownloadsOf(const QString& downloads) {
    QMap<QString, QByteArray> shown = downloadsOf(downloads);
    for (const QString& copy : hiddenCopiesIn(downloads)) shown.remove(copy);
    return shown;
}

// A move whose answer the link took away is judged by what the phone holds
// once it is back, looked at again when the link goes once more: the file is
// not reported lost when it was placed, is placed when it was not (never
// over a name taken meanwhile), is said to be on its way when the phone does
// not come back, and is said lost only when its copy went. A look for a free
// name that lost its link is made again.
TEST_F(FileDropEndToEnd, AMoveWhoseAnswerWasLostIsJudgedByWhatThePhoneHolds) {
    enum class Loss { moveRan, moveNeverRan, nameTakenMeanwhile, lookLostToo, copyGoneMeanwhile, nameLookLost, phoneStaysAway };
    struct Case {
        const char* name;
        Loss loss;
        // The person's files before the drop.
        QMap<QString, QByteArray> before;
        QMap<QString, QByteArray> after;
        // Left on the phone.
        int copies;
        // The name the file got, announced to the media scanner; none when
        // it got none.
        QString placed;
        QString failure;
        // Moves the phone was sent.
        int moves;
    };
    const QMap<QString, QByteArray> twoPhotos{{QStringLiteral("photo.jpg"), "one"}, {QStringLiteral("photo (2).jpg"), "two"}};
    const QList<Case> cases{
        {"the move ran", Loss::moveRan, {}, {{QStringLiteral("photo.jpg"), "dropped"}}, 0, QStringLiteral("photo.jpg"), {}, 1},
        {"the move never ran", Loss::moveNeverRan, {}, {{QStringLiteral("photo.jpg"), "dropped"}}, 0,
         QStringLiteral("photo.jpg"), {}, 2},
        {"another program took the name meanwhile", Loss::nameTakenMeanwhile, {},
         {{QStringLiteral("photo.jpg"), "another program's"}, {QStringLiteral("photo (2).jpg"), "dropped"}}, 0,
         QStringLiteral("photo (2).jpg"), {}, 2},
        {"the move ran, and the look after it lost its link too", Loss::lookLostToo, twoPhotos,
         {{QStringLiteral("photo.jpg"), "one"}, {QStringLiteral("photo (2).jpg"), "two"},
          {QStringLiteral("photo (3).jpg"), "dropped"}},
         0, QStringLiteral("photo (3).jpg"), {}, 1},
        {"the copy went meanwhile", Loss::copyGoneMeanwhile, {}, {}, 0, {},
         QStringLiteral("❌ Error: the file's copy on the phone was moved or removed before it got its name"), 1},
        {"the look for a free name once the file was whole lost its link", Loss::nameLookLost, {},
         {{QStringLiteral("photo.jpg"), "dropped"}}, 0, QStringLiteral("photo.jpg"), {}, 1},
        {"the phone stays away", Loss::phoneStaysAway, {}, {}, 1, {},
         QStringLiteral("⚠️ The connection to the phone was lost: photo.jpg may still arrive in Downloads once the phone is "
                        "back"),
         1},
    };
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    QTemporaryDir local;
    const QString path = local.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(writeFile(path, "dropped"));
    DropWindow dropWindow(serial, server->adbPath());
    QStringList& toasts = dropWindow.toasts;
    const std::shared_ptr<std::atomic<int>> lookLinks = syncSessionsToLose(*phone);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(downloads).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(downloads));
        for (auto file = c.before.cbegin(); file != c.before.cend(); ++file)
            ASSERT_TRUE(writeFile(downloads + QLatin1Char('/') + file.key(), file.value()));
        toasts.clear();
        // The phone perhaps still coming back from the case before.
        ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), std::chrono::seconds(30)));
        phone->clearLog();
        const QString onto = c.loss == Loss::lookLostToo ? QStringLiteral("photo (3).jpg") : QStringLiteral("photo.jpg");
        if (c.loss == Loss::phoneStaysAway) {
            // The server lets the phone go while the move waits on it, and
            // does not look for it again.
            const std::shared_ptr<HeldShell> move = phone->holdNextShell(copyMoveOnto(onto));
            RunningDrop drop(dropWindow.controls->fileDrops(), {QUrl::fromLocalFile(path)});
            const Releasing releasing{nullptr, move};
            ASSERT_TRUE(processEventsUntil([&] { return move->arrived(); }, std::chrono::seconds(60)));
            server->detach(serial);
            EXPECT_TRUE(drop.finish());
            EXPECT_TRUE(move->abandoned());
        } else if (c.loss == Loss::nameLookLost) {
            // The push's answer waits until the next SYNC session, the
            // placing's look for a free name, is set to lose the link.
            const std::shared_ptr<HeldSend> held = phone->holdNextSend(
                QRegularExpression(QStringLiteral("^/sdcard/Download/\\.veltrane-upload-[0-9a-f]{32}$")));
            RunningDrop drop(dropWindow.controls->fileDrops(), {QUrl::fromLocalFile(path)});
            const Releasing releasing{held, nullptr};
            ASSERT_TRUE(processEventsUntil([&] { return held->arrived(); }, std::chrono::seconds(60)));
            lookLinks->store(1);
            held->release();
            EXPECT_TRUE(drop.finish());
            EXPECT_EQ(lookLinks->exchange(0), 0) << "the look lost its link";
        } else {
            std::function<void()> meanwhile;
            if (c.loss == Loss::nameTakenMeanwhile)
                meanwhile = [&] { writeFile(downloads + QStringLiteral("/photo.jpg"), "another program's"); };
            else if (c.loss == Loss::lookLostToo)
                // The first look after the phone is back loses the link again.
                meanwhile = [lookLinks] { lookLinks->store(1); };
            else if (c.loss == Loss::copyGoneMeanwhile)
                meanwhile = [&] {
                    for (const QString& copy : hiddenCopiesIn(downloads)) QFile::remove(downloads + QLatin1Char('/') + copy);
                };
            const bool runs = c.loss == Loss::moveRan || c.loss == Loss::lookLostToo;
            const auto lost = loseNextAnswer(*phone, copyMoveOnto(onto), runs, meanwhile);
            runTask(dropWindow.controls->fileDrops().handleFileDropAsync({QUrl::fromLocalFile(path)}),
                    std::chrono::seconds(120));
            EXPECT_TRUE(*lost);
            EXPECT_EQ(lookLinks->exchange(0), 0) << "the look lost its link";
        }
        EXPECT_EQ(shownDownloadsOf(downloads), c.after) << "nothing replaced";
        const QStringList copies = hiddenCopiesIn(downloads);
        ASSERT_EQ(copies.size(), c.copies) << copies.join(QLatin1Char(' ')).toStdString();
        if (c.copies > 0) EXPECT_EQ(readFile(downloads + QLatin1Char('/') + copies.first()), QByteArray("dropped"));
        const QStringList commands = phone->shellCommands();
        EXPECT_EQ(commands.filter(QRegularExpression(QStringLiteral("mv '/sdcard/Download/\\.veltrane-upload-"))).size(), c.moves)
            << commands.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(commands.filter(mediaScanCommand(c.placed)).size(), c.placed.isEmpty() ? 0 : 1)
            << commands.join(QLatin1Char('\n')).toStdString();
        ASSERT_EQ(toasts.size(), 2) << toasts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(toasts[0], QStringLiteral("📁 Sending photo.jpg..."));
        if (c.placed.isEmpty())
            EXPECT_EQ(toasts[1], c.failure);
        else
            EXPECT_EQ(toasts[1], QStringLiteral("📎 %1 — pick an app to attach to").arg(c.placed));
    }
    server->attach(*phone);
}

// Every refusal of the phone's other than a taken name ends the drop with
// the phone's words, which name the file as the person knows it, and the
// copy goes.
TEST_F(FileDropEndToEnd, ARefusedMoveNamesTheFileAndLeavesNoCopy) {
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    ASSERT_TRUE(QDir().mkpath(downloads));
    phone->onShellMatching(QRegularExpression(QStringLiteral(".*") + copyMoveOnto(QStringLiteral("photo.jpg")).pattern() +
                                              QStringLiteral(".*")),
                           [](const QString& command, const QRegularExpressionMatch&) {
                               static const QRegularExpression copy(QStringLiteral("'(/sdcard/Download/\\.veltrane-upload-[0-9a-f]{32})'"));
                               const QString path = copy.match(command).captured(1);
                               return ShellResponse::output("mv: bad '" + path.toUtf8() + "': Permission denied\nFAIL\n");
                           });
    QTemporaryDir local;
    const QString path = local.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(writeFile(path, "dropped"));
    DropWindow dropWindow(serial, server->adbPath());

    runTask(dropWindow.controls->fileDrops().handleFileDropAsync({QUrl::fromLocalFile(path)}), std::chrono::seconds(120));

    EXPECT_EQ(dropWindow.toasts, (QStringList{QStringLiteral("📁 Sending photo.jpg..."),
                                              QStringLiteral("❌ Error: mv: bad 'photo.jpg': Permission denied")}));
    EXPECT_TRUE(downloadsOf(downloads).isEmpty()) << downloadsOf(downloads).keys().join(QLatin1Char(' ')).toStdString();
}

// The phone's edits of a drop that does without a window: its serial, its
// words and the way to the phone.
class BareDropContext final : public MirrorFileDrops::Context {
public:
    BareDropContext(QString serial, QString adb) : serial_(std::move(serial)), adbBinary_(std::move(adb)) {}
    std::optional<QString> deviceSerial() const override { return serial_; }
    void showToast(const QString& text) override { toasts << text; }
    ADBClient& adb() override { return adb_; }
    QString adbBinary() const override { return adbBinary_; }
    QStringList toasts;

private:
    QString serial_;
    QString adbBinary_;
    ADBClient adb_{ADBClient::Config::local()};
};

// A copy whose push the link cut is removed once the phone is back, in the
// phone's turn for the program's edits of its files.
TEST_F(FileDropEndToEnd, ACopyTheLinkCutOffGoesOnceThePhoneIsBackInItsEditTurn) {
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    ASSERT_TRUE(QDir().mkpath(downloads));
    QTemporaryDir local;
    const QString path = local.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(writeFile(path, "dropped"));
    BareDropContext context(serial, server->adbPath());
    PhoneCopyJournal copies{QString()};
    const std::shared_ptr<PhoneQueue> edits = copies.edits();
    MirrorFileDrops drops(context, Clock::system(), nullptr, &copies);

    const std::shared_ptr<HeldSend> held =
        phone->holdNextSend(QRegularExpression(QStringLiteral("^/sdcard/Download/\\.veltrane-upload-[0-9a-f]{32}$")));
    RunningDrop drop(drops, {QUrl::fromLocalFile(path)});
    const Releasing releasing{held, nullptr};
    ASSERT_TRUE(processEventsUntil([&] { return held->arrived(); }, std::chrono::seconds(60)));
    // Another edit of the phone's files has the turn.
    std::optional<PhoneQueue::Turn> turn;
    turn.emplace(runTask(PhoneQueue::take(edits, serial)));
    phone->dropConnections();
    ASSERT_TRUE(processEventsUntil([&] { return context.toasts.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(context.toasts, (QStringList{QStringLiteral("📁 Sending photo.jpg..."), QStringLiteral("❌ Push failed")}));
    ASSERT_TRUE(processEventsUntil([&] { return edits->waiting(serial) == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), std::chrono::seconds(30)));
    EXPECT_EQ(hiddenCopiesIn(downloads).size(), 1) << "the copy waits for the turn";

    turn.reset();
    EXPECT_TRUE(drop.finish());
    EXPECT_TRUE(downloadsOf(downloads).isEmpty()) << downloadsOf(downloads).keys().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(phone->shellCommands().filter(QStringLiteral("rm -rf '/sdcard/Download/.veltrane-upload-")).size(), 1);
    EXPECT_TRUE(copies.copies(serial).isEmpty()) << "the removed copy is forgotten";
}

// A drop of one file into `copies`, held on the phone with its copy there:
// at the copy's move onto "photo.jpg", or once its bytes have all gone over
// and wait for the phone's answer.
struct HeldDrop {
    HeldDrop(TestPhone& phone, const QString& serial, const QString& adb, PhoneCopyJournal& copies, const QString& path,
             bool atMove)
        : context(serial, adb), drops(context, Clock::system(), nullptr, &copies),
          move(atMove ? phone.holdNextShell(copyMoveOnto(QStringLiteral("photo.jpg"))) : nullptr),
          send(atMove ? nullptr
                      : phone.holdNextSend(QRegularExpression(
                            QStringLiteral("^/sdcard/Download/\\.veltrane-upload-[0-9a-f]{32}$")))),
          drop(drops, {QUrl::fromLocalFile(path)}), releasing{send, move} {}
    bool arrived() {
        return processEventsUntil([&] { return move ? move->arrived() : send->arrived(); }, std::chrono::seconds(60));
    }

    BareDropContext context;
    MirrorFileDrops drops;
    std::shared_ptr<HeldShell> move;
    std::shared_ptr<HeldSend> send;
    RunningDrop drop;
    Releasing releasing;
};

// A copy whose phone stays away longer than the drop waits for it is left
// to the journal, held by nothing; once the phone is seen again a whole copy
// takes its name and a part of one goes. The words say that a whole one may
// still arrive; a push cut short stays "failed". While the drop holds it,
// the phone's being seen does not touch it.
TEST_F(FileDropEndToEnd, ACopyWhosePhoneStaysAwayIsSettledOnceThePhoneIsSeenAgain) {
    enum class Cut { move, push };
    struct Case {
        const char* name;
        Cut cut;
        QMap<QString, QByteArray> after;
        QString toast;
    };
    const QList<Case> cases{
        {"the move's answer lost: the whole file takes its name", Cut::move, {{QStringLiteral("photo.jpg"), "dropped"}},
         QStringLiteral("⚠️ The connection to the phone was lost: photo.jpg may still arrive in Downloads once the phone "
                        "is back")},
        {"the push cut: the part that arrived goes", Cut::push, {}, QStringLiteral("❌ Push failed")},
    };
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    QTemporaryDir local;
    const QString path = local.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(writeFile(path, "dropped"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(downloads).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(downloads));
        ASSERT_TRUE(writeFile(downloads + QStringLiteral("/other.txt"), "the person's"));
        ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), std::chrono::seconds(30)));
        PhoneCopyJournal copies{QString()};
        HeldDrop held(*phone, serial, server->adbPath(), copies, path, c.cut == Cut::move);
        ASSERT_TRUE(held.arrived());
        ASSERT_EQ(copies.copies(serial).size(), 1);
        const QString copy = copies.copies(serial).first().path;
        // Seen while the drop holds its copy: left alone.
        copies.phonesSeen(ADBClient::Config::local(), {serial});
        runTask(copies.settled(), std::chrono::seconds(60));
        EXPECT_EQ(hiddenCopiesIn(downloads), QStringList{copy.section(QLatin1Char('/'), -1)});
        if (c.cut == Cut::push)
            // Only a part had arrived when the link went.
            ASSERT_TRUE(QFile::resize(downloads + QLatin1Char('/') + copy.section(QLatin1Char('/'), -1), 3));
        server->detach(serial);
        copies.phonesSeen(ADBClient::Config::local(), {});
        if (held.move) ASSERT_TRUE(processEventsUntil([&] { return held.move->abandoned(); }, std::chrono::seconds(60)));
        ASSERT_TRUE(held.drop.finish());
        EXPECT_EQ(held.context.toasts.value(1), c.toast) << held.context.toasts.join(QLatin1Char('|')).toStdString();
        ASSERT_EQ(hiddenCopiesIn(downloads).size(), 1) << "left for the phone's return";
        ASSERT_EQ(copies.copies(serial).size(), 1);
        EXPECT_EQ(copies.copies(serial).first().whole, c.cut == Cut::move);

        phone->clearLog();
        server->attach(*phone);
        copies.phonesSeen(ADBClient::Config::local(), {serial});
        runTask(copies.settled(), std::chrono::seconds(60));
        QMap<QString, QByteArray> expected = c.after;
        expected.insert(QStringLiteral("other.txt"), "the person's");
        EXPECT_EQ(downloadsOf(downloads), expected) << "no copy left, nothing else changed";
        EXPECT_TRUE(copies.copies(serial).isEmpty());
        EXPECT_EQ(phone->shellCommands().filter(QStringLiteral("MEDIA_SCANNER_SCAN_FILE")).size(), c.after.isEmpty() ? 0 : 1);
    }
}

// A move whose answer was lost, and whose every look after it lost the link
// too, is left to the journal once the drop has looked as often as an
// upload does: the words say the file may still arrive, and it is there
// once the phone is seen again, whether the move had run or not.
TEST_F(FileDropEndToEnd, AFileWhoseLooksKeepLosingTheLinkIsThereOnceThePhoneIsSeenAgain) {
    struct Case {
        const char* name;
        bool moveRuns;
    };
    const QList<Case> cases{{"the move had run", true}, {"the move had not run", false}};
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    QTemporaryDir local;
    const QString path = local.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(writeFile(path, "dropped"));
    const std::shared_ptr<std::atomic<int>> lookLinks = syncSessionsToLose(*phone);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(downloads).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(downloads));
        ASSERT_TRUE(writeFile(downloads + QStringLiteral("/photo.jpg"), "one"));
        ASSERT_TRUE(writeFile(downloads + QStringLiteral("/photo (2).jpg"), "two"));
        ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), std::chrono::seconds(30)));
        PhoneCopyJournal copies{QString()};
        BareDropContext context(serial, server->adbPath());
        MirrorFileDrops drops(context, Clock::system(), nullptr, &copies);
        // From the lost move on, every look loses the link, until the drop
        // has ended.
        const auto lost = loseNextAnswer(*phone, copyMoveOnto(QStringLiteral("photo (3).jpg")), c.moveRuns,
                                         [lookLinks] { lookLinks->store(std::numeric_limits<int>::max()); });
        runTask(drops.handleFileDropAsync({QUrl::fromLocalFile(path)}), std::chrono::seconds(180));
        const int looksLost = std::numeric_limits<int>::max() - lookLinks->exchange(0);
        EXPECT_TRUE(*lost);
        EXPECT_EQ(looksLost, 3) << "the drop looked three times, each once the phone was back";
        EXPECT_EQ(context.toasts,
                  (QStringList{QStringLiteral("📁 Sending photo.jpg..."),
                               QStringLiteral("⚠️ The connection to the phone was lost: photo.jpg may still arrive in "
                                              "Downloads once the phone is back")}));
        ASSERT_EQ(copies.copies(serial).size(), 1) << "left to the journal";
        EXPECT_TRUE(copies.copies(serial).first().whole);
        EXPECT_EQ(hiddenCopiesIn(downloads).size(), c.moveRuns ? 0 : 1);

        ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), std::chrono::seconds(30)));
        phone->clearLog();
        copies.phonesSeen(ADBClient::Config::local(), {serial});
        runTask(copies.settled(), std::chrono::seconds(60));
        const QMap<QString, QByteArray> expected{{QStringLiteral("photo.jpg"), "one"},
                                                 {QStringLiteral("photo (2).jpg"), "two"},
                                                 {QStringLiteral("photo (3).jpg"), "dropped"}};
        EXPECT_EQ(downloadsOf(downloads), expected) << "the file under its name, no copy left, nothing replaced";
        EXPECT_TRUE(copies.copies(serial).isEmpty());
    }
}

// The program ended (quit or crashed) while a dropped file went over: its
// journal's file tells the next start of the copy, which the next start
// settles when it sees the phone. The drop the test started runs on to its
// end as the ended program's would not; it touches only its own copy.
TEST_F(FileDropEndToEnd, ADropTheProgramsEndCutOffIsSettledWhenItStartsAgain) {
    enum class Cut { wholeSent, partSent, moveWaiting };
    struct Case {
        const char* name;
        Cut cut;
        QMap<QString, QByteArray> after;
    };
    const QList<Case> cases{
        {"the file had gone over whole", Cut::wholeSent, {{QStringLiteral("photo.jpg"), "dropped"}}},
        {"a part of the file had gone over", Cut::partSent, {}},
        {"the file waited for its move", Cut::moveWaiting, {{QStringLiteral("photo.jpg"), "dropped"}}},
    };
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    QTemporaryDir local;
    const QString path = local.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(writeFile(path, "dropped"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(downloads).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(downloads));
        ASSERT_TRUE(writeFile(downloads + QStringLiteral("/other.txt"), "the person's"));
        const QString journalFile = local.filePath(QStringLiteral("data/phone-copies.json"));
        QFile::remove(journalFile);
        PhoneCopyJournal ended(journalFile);
        HeldDrop held(*phone, serial, server->adbPath(), ended, path, c.cut == Cut::moveWaiting);
        ASSERT_TRUE(held.arrived());
        const QStringList copies = hiddenCopiesIn(downloads);
        ASSERT_EQ(copies.size(), 1);
        if (c.cut == Cut::partSent) ASSERT_TRUE(QFile::resize(downloads + QLatin1Char('/') + copies.first(), 3));

        // The next start, with the phone there.
        PhoneCopyJournal started(journalFile);
        ASSERT_EQ(started.copies(serial).size(), 1) << "on disk before the first byte went";
        EXPECT_TRUE(started.knowsName(copies.first()));
        started.phonesSeen(ADBClient::Config::local(), {serial});
        runTask(started.settled(), std::chrono::seconds(60));
        QMap<QString, QByteArray> expected = c.after;
        expected.insert(QStringLiteral("other.txt"), "the person's");
        EXPECT_EQ(downloadsOf(downloads), expected) << "no copy left, nothing else changed";
        EXPECT_TRUE(started.copies(serial).isEmpty());

        if (held.send) held.send->release();
        if (held.move) held.move->release();
        ASSERT_TRUE(held.drop.finish());
        EXPECT_EQ(downloadsOf(downloads), expected) << "the ended program's drop took nothing more";
    }
}

// A file of the person's never gets the shape of the program's copies'
// names, which windows hide and the program takes for its own.
TEST_F(FileDropEndToEnd, AFileNamedLikeTheProgramsCopiesGetsAnotherName) {
    const QString copyShaped = QStringLiteral(".veltrane-upload-0123456789abcdef0123456789abcdef");
    const QString capitals = QStringLiteral(".veltrane-upload-0123456789ABCDEF0123456789ABCDEF");
    const QString downloads = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    ASSERT_TRUE(QDir().mkpath(downloads));
    QTemporaryDir local;
    QList<QUrl> urls;
    for (const QString& name : {copyShaped, capitals}) {
        const QString path = local.filePath(name);
        ASSERT_TRUE(writeFile(path, name.toUtf8()));
        urls << QUrl::fromLocalFile(path);
    }
    DropWindow dropWindow(serial, server->adbPath());

    runTask(dropWindow.controls->fileDrops().handleFileDropAsync(urls), std::chrono::seconds(120));

    const QMap<QString, QByteArray> expected{{copyShaped + QStringLiteral(" (2)"), copyShaped.toUtf8()},
                                             {capitals, capitals.toUtf8()}};
    EXPECT_EQ(downloadsOf(downloads), expected);
    EXPECT_EQ(dropWindow.toasts.filter(QStringLiteral("✅ Saved")),
              (QStringList{QStringLiteral("✅ Saved %1 (2) to Downloads").arg(copyShaped),
                           QStringLiteral("✅ Saved %1 to Downloads").arg(capitals)}));
}

} // namespace
} // namespace veltrane::test
