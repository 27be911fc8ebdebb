// The program's copies that no work holds any more are settled on the
// emulated phone behind the real adb server: whole ones take their names,
// the rest go, and nothing else on the phone is touched.
#include "LostAnswer.h"
#include "PhoneFixture.h"

#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "Veltrane/Core/Common/PhoneFolderNotice.h"
#include "Veltrane/Core/Mirror/PhoneCommands.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <optional>

#include <sys/stat.h>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;
using Copy = PhoneCopyJournal::Copy;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString copyName(int n) { return QStringLiteral(".veltrane-upload-%1").arg(n, 32, 16, QLatin1Char('0')); }

class PhoneCopyJournalEndToEnd : public PhoneFixture {
protected:
    // Puts a file on the phone, at its phone path.
    void put(const QString& path, const QByteArray& bytes) {
        const QString local = phone->filesRoot() + path;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(local).path()));
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Every file under a phone folder, hidden ones too, by its path below
    // the folder, with its bytes.
    QMap<QString, QByteArray> filesIn(const QString& folder) const {
        const QString root = phone->filesRoot() + folder;
        QMap<QString, QByteArray> files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path.mid(root.size() + 1), readFile(path));
        }
        return files;
    }

    Copy upload(const QString& folder, int n, const QString& target, std::optional<quint64> size, bool whole = false,
                bool replacing = false) const {
        return {serial, folder + QLatin1Char('/') + copyName(n), Copy::Kind::upload, folder + QLatin1Char('/') + target,
                replacing, size, whole, {}};
    }
    Copy download(int n, const QString& name, std::optional<quint64> size, bool whole = false) const {
        return {serial, QStringLiteral("/sdcard/Download/") + copyName(n), Copy::Kind::download, name, false, size, whole,
                {}};
    }

    // The phone's entry at `path` as its file channel gives it.
    SyncEntry onPhone(const QString& path) const {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(phone->filesRoot() + path).constData(), &st), 0) << path.toStdString();
        return {quint32(st.st_mode), quint32(st.st_size), quint32(st.st_mtime), {}};
    }

    // Records the copies as work does, and lets them go as work that ends
    // without placing them does.
    static void leave(PhoneCopyJournal& journal, const QList<Copy>& copies) {
        journal.record(copies);
        for (const Copy& copy : copies) journal.release(copy.serial, {copy.path});
    }

    QStringList placingCommands() const {
        return phone->shellCommands().filter(QRegularExpression(QStringLiteral("mv (-f )?'[^']*/\\.veltrane-upload-")));
    }
};

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

TEST_F(PhoneCopyJournalEndToEnd, WholeCopiesTakeTheirNamesTheRestGoAndNothingElseIsTouched) {
    const QString dcim = QStringLiteral("/sdcard/DCIM");
    const QString person = QStringLiteral(".veltrane-upload-ffffffffffffffffffffffffffffffff");
    // The person's own files, one of them named like a copy.
    put(dcim + QStringLiteral("/keep.jpg"), "the person's");
    put(dcim + QStringLiteral("/old.jpg"), "to be replaced");
    put(dcim + QLatin1Char('/') + person, "the person's, of a copy's shape");
    put(QStringLiteral("/sdcard/Download/photo.jpg"), "the person's photo");
    QList<Copy> copies{
        upload(dcim, 1, QStringLiteral("a.jpg"), 5),                              // whole by its size
        upload(dcim, 2, QStringLiteral("b c's.jpg"), std::nullopt, true),         // whole by its mark
        upload(dcim, 3, QStringLiteral("partial.jpg"), 10),                       // 4 of 10 bytes
        upload(dcim, 4, QStringLiteral("keep.jpg"), 5),                           // its name taken
        upload(dcim, 5, QStringLiteral("old.jpg"), 3, false, true),               // to replace what is there
        upload(dcim, 6, QStringLiteral("gone.jpg"), 3),                           // not on the phone
        download(7, QStringLiteral("photo.jpg"), 3),                              // its name taken: "photo (2)"
        download(8, QStringLiteral("Album"), std::nullopt, true),                 // a folder sent whole
        download(9, QStringLiteral("part.bin"), 100),                             // 10 of 100 bytes
    };
    put(copies[0].path, "aaaaa");
    put(copies[1].path, "b");
    put(copies[2].path, "cccc");
    put(copies[3].path, "ddddd");
    put(copies[4].path, "new");
    put(copies[6].path, "new");
    put(copies[7].path + QStringLiteral("/x.jpg"), "x");
    put(copies[8].path, "0123456789");
    // What the person was asked to replace, unchanged since.
    copies[4].replaces = onPhone(dcim + QStringLiteral("/old.jpg"));
    PhoneCopyJournal journal{QString()};
    leave(journal, copies);
    QObject listener;
    QStringList notices;
    PhoneFolderNotice::observe(&listener, [this] { return serial; }, [&](const QString& folder) { notices << folder; });

    const PhoneCopyJournal::Settled settled = runTask(journal.settle(client(), serial), 60s);

    EXPECT_EQ(settled.placed, (QStringList{dcim + QStringLiteral("/a.jpg"), dcim + QStringLiteral("/b c's.jpg"),
                                           dcim + QStringLiteral("/old.jpg"),
                                           QStringLiteral("/sdcard/Download/photo (2).jpg"),
                                           QStringLiteral("/sdcard/Download/Album")}));
    EXPECT_EQ(sorted(settled.removed), sorted({copies[2].path, copies[3].path, copies[8].path}));
    EXPECT_EQ(settled.gone, QStringList{copies[5].path});
    EXPECT_TRUE(settled.left.isEmpty()) << settled.left.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(journal.copies(serial).isEmpty());
    EXPECT_FALSE(journal.knowsName(copyName(1)));

    const QMap<QString, QByteArray> dcimAfter{{QStringLiteral("keep.jpg"), "the person's"},
                                              {QStringLiteral("old.jpg"), "new"},
                                              {person, "the person's, of a copy's shape"},
                                              {QStringLiteral("a.jpg"), "aaaaa"},
                                              {QStringLiteral("b c's.jpg"), "b"}};
    EXPECT_EQ(filesIn(dcim), dcimAfter);
    const QMap<QString, QByteArray> downloadAfter{{QStringLiteral("photo.jpg"), "the person's photo"},
                                                  {QStringLiteral("photo (2).jpg"), "new"},
                                                  {QStringLiteral("Album/x.jpg"), "x"}};
    EXPECT_EQ(filesIn(QStringLiteral("/sdcard/Download")), downloadAfter);
    // The placed file is announced to the gallery; the folder is not, as
    // when it was sent.
    const QStringList commands = phone->shellCommands();
    EXPECT_EQ(commands.filter(QStringLiteral("MEDIA_SCANNER_SCAN_FILE")),
              QStringList{mediaScanCommand(QStringLiteral("photo (2).jpg"))});
    EXPECT_TRUE(commands.filter(person).isEmpty()) << "a person's file of a copy's shape is never named";
    EXPECT_EQ(sorted(QStringList(QSet<QString>(notices.cbegin(), notices.cend()).values())),
              (QStringList{dcim, QStringLiteral("/sdcard/Download")}));
}

// A placing whose answer the link took away may have run: the copy stays
// remembered, and the next settling, with the phone back, finishes it by
// what the phone holds.
TEST_F(PhoneCopyJournalEndToEnd, APlacingThatLostItsAnswerIsFinishedTheNextTime) {
    struct Case {
        const char* name;
        Copy::Kind kind;
        bool runs;
    };
    const QList<Case> cases{
        {"an upload, the move ran", Copy::Kind::upload, true},
        {"an upload, the move never ran", Copy::Kind::upload, false},
        {"a download, the move ran", Copy::Kind::download, true},
        {"a download, the move never ran", Copy::Kind::download, false},
    };
    const QString folder = QStringLiteral("/sdcard/Download");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(phone->filesRoot() + folder).removeRecursively();
        put(folder + QStringLiteral("/other.txt"), "the person's");
        ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), 30s));
        const Copy copy = c.kind == Copy::Kind::upload ? upload(folder, ++n, QStringLiteral("photo.jpg"), 4)
                                                       : download(++n, QStringLiteral("photo.jpg"), 4);
        put(copy.path, "sent");
        PhoneCopyJournal journal{QString()};
        leave(journal, {copy});
        phone->clearLog();
        const auto lost = loseNextAnswer(*phone, copyMoveOnto(QStringLiteral("photo.jpg")), c.runs);

        const PhoneCopyJournal::Settled first = runTask(journal.settle(client(), serial), 60s);
        ASSERT_TRUE(*lost);
        EXPECT_EQ(first.left, QStringList{copy.path});
        EXPECT_TRUE(first.placed.isEmpty());
        EXPECT_TRUE(first.removed.isEmpty());
        EXPECT_EQ(journal.copies(serial).size(), 1) << "remembered for the next time";

        ASSERT_TRUE(server->waitForState(serial, QStringLiteral("device"), 30s));
        const PhoneCopyJournal::Settled second = runTask(journal.settle(client(), serial), 60s);
        if (c.runs) {
            EXPECT_EQ(second.gone, QStringList{copy.path});
            EXPECT_TRUE(second.placed.isEmpty());
        } else {
            EXPECT_EQ(second.placed, QStringList{folder + QStringLiteral("/photo.jpg")});
        }
        EXPECT_TRUE(journal.copies(serial).isEmpty());
        const QMap<QString, QByteArray> after{{QStringLiteral("other.txt"), "the person's"},
                                              {QStringLiteral("photo.jpg"), "sent"}};
        EXPECT_EQ(filesIn(folder), after);
        EXPECT_EQ(placingCommands().size(), c.runs ? 1 : 2) << phone->shellCommands().join(QLatin1Char('\n')).toStdString();
    }
}

// A copy work holds is that work's: neither a settling nor a phone seen
// touches it. Let go while the phone is online, it is settled then, in the
// phone's edit turn.
TEST_F(PhoneCopyJournalEndToEnd, AHeldCopyWaitsForItsWorkAndALetGoOneForTheEditTurn) {
    const QString dcim = QStringLiteral("/sdcard/DCIM");
    const Copy copy = upload(dcim, 1, QStringLiteral("a.jpg"), 5);
    put(copy.path, "aaaaa");
    PhoneCopyJournal journal{QString()};
    journal.record({copy});
    phone->clearLog();

    journal.phonesSeen(ADBClient::Config::local(), {serial});
    runTask(journal.settled(), 60s);
    const PhoneCopyJournal::Settled direct = runTask(journal.settle(client(), serial), 60s);
    EXPECT_TRUE(direct.placed.isEmpty() && direct.removed.isEmpty() && direct.gone.isEmpty() && direct.left.isEmpty());
    EXPECT_EQ(filesIn(dcim), (QMap<QString, QByteArray>{{copyName(1), "aaaaa"}}));
    EXPECT_TRUE(phone->shellCommands().isEmpty()) << phone->shellCommands().join(QLatin1Char('\n')).toStdString();

    // Another edit of the phone's files has the turn.
    std::optional<PhoneQueue::Turn> turn;
    turn.emplace(runTask(PhoneQueue::take(journal.edits(), serial)));
    journal.release(serial, {copy.path});
    ASSERT_TRUE(processEventsUntil([&] { return journal.edits()->waiting(serial) == 1; }, 30s));
    EXPECT_EQ(filesIn(dcim), (QMap<QString, QByteArray>{{copyName(1), "aaaaa"}}));
    turn.reset();
    runTask(journal.settled(), 60s);
    EXPECT_EQ(filesIn(dcim), (QMap<QString, QByteArray>{{QStringLiteral("a.jpg"), "aaaaa"}}));
    EXPECT_TRUE(journal.copies(serial).isEmpty());
}

// A phone that cannot be reached keeps its copies remembered, untouched.
TEST_F(PhoneCopyJournalEndToEnd, APhoneAwayKeepsItsCopiesForTheNextTime) {
    const Copy copy = upload(QStringLiteral("/sdcard/DCIM"), 1, QStringLiteral("a.jpg"), 5);
    put(copy.path, "aaaaa");
    PhoneCopyJournal journal{QString()};
    leave(journal, {copy});
    server->detach(serial);
    ASSERT_TRUE(server->waitForState(serial, QString(), 30s));

    const PhoneCopyJournal::Settled away = runTask(journal.settle(client(), serial), 60s);
    EXPECT_EQ(away.left, QStringList{copy.path});
    EXPECT_EQ(journal.copies(serial).size(), 1);

    server->attach(*phone);
    journal.phonesSeen(ADBClient::Config::local(), {serial});
    runTask(journal.settled(), 60s);
    EXPECT_EQ(filesIn(QStringLiteral("/sdcard/DCIM")), (QMap<QString, QByteArray>{{QStringLiteral("a.jpg"), "aaaaa"}}));
    EXPECT_TRUE(journal.copies(serial).isEmpty());
}

} // namespace
} // namespace veltrane::test
