// The journal of the program's copies on phones, through its file.
#include "Veltrane/Core/Common/PhoneCopyJournal.h"

#include "SharedModels/AppPaths.h"
#include "TestSupport/QtPrinters.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veltrane;
using Copy = PhoneCopyJournal::Copy;

namespace {

const QString phoneA = QStringLiteral("R5CT1");
const QString phoneB = QStringLiteral("192.168.1.20:5555");
// Copy names are a fixed prefix and 32 hex digits.
const QString copyA = QStringLiteral(".veltrane-upload-0123456789abcdef0123456789abcdef");
const QString copyB = QStringLiteral(".veltrane-upload-fedcba9876543210fedcba9876543210");
const QString copyC = QStringLiteral(".veltrane-upload-00112233445566778899aabbccddeeff");

// Empty when the file cannot be opened, so a missing file reads as no paths.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The paths the file holds, as written.
QStringList pathsInFile(const QString& file) {
    QStringList paths;
    // Malformed JSON gives an empty array and so no paths.
    for (const QJsonValue& value : QJsonDocument::fromJson(readFile(file)).array())
        paths << value.toObject().value(QStringLiteral("path")).toString();
    return paths;
}

class PhoneCopyJournalTest : public ::testing::Test {
protected:
    // Two folders below the temporary one, so the journal must create them.
    QString file() const { return folder.filePath(QStringLiteral("data/Veltrane/phone-copies.json")); }
    QTemporaryDir folder;
};

TEST_F(PhoneCopyJournalTest, EveryFieldComesBackFromTheFileInOrder) {
    // Milliseconds are set so the round trip shows they survive.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    // Covers a size above 4 GiB, no size, and a size of 0 that must stay distinct from no size.
    // Targets with a quote and a dollar sign are kept as text.
    const QList<Copy> recorded{
        {phoneA, QStringLiteral("/sdcard/DCIM/") + copyA, Copy::Kind::upload, QStringLiteral("/sdcard/DCIM/it's a.jpg"),
         true, quint64(5'000'000'000), false, when},
        {phoneA, QStringLiteral("/sdcard/Download/") + copyB, Copy::Kind::download, QStringLiteral("Album"), false,
         std::nullopt, true, when.addSecs(1)},
        {phoneB, QStringLiteral("/sdcard/Download/") + copyC, Copy::Kind::download, QStringLiteral("b $HOME.png"), false,
         quint64(0), false, when.addSecs(2)},
    };
    {
        PhoneCopyJournal journal(file());
        journal.record(recorded);
        EXPECT_EQ(pathsInFile(file()).size(), 3) << "on disk before record() returns";
    }
    PhoneCopyJournal again(file());
    // copies returns a phone's entries in the order recorded, and nothing for an unknown serial.
    EXPECT_EQ(again.copies(phoneA), recorded.mid(0, 2));
    EXPECT_EQ(again.copies(phoneB), recorded.mid(2));
    EXPECT_TRUE(again.copies(QStringLiteral("other")).isEmpty());
    // The folder and the file are the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(file()).path()).constData(), &st), 0);
    // The mask keeps only the permission bits, dropping the file-type bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PhoneCopyJournalTest, ACopyWithoutATimeIsRecordedNow) {
    PhoneCopyJournal journal(file());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    journal.record({{phoneA, QStringLiteral("/sdcard/") + copyA, Copy::Kind::upload, QStringLiteral("/sdcard/a"), false,
                     quint64(3), false, {}}});
    // An empty recordedAt is replaced by the time of recording, bounded by the clock readings
    // taken around it.
    const QDateTime at = journal.copies(phoneA).value(0).recordedAt;
    EXPECT_GE(at, before);
    EXPECT_LE(at, QDateTime::currentDateTimeUtc());
}

TEST_F(PhoneCopyJournalTest, AnUnreadableFileIsMovedAsideAndTheJournalStartsEmpty) {
    struct Case {
        const char* name;
        QByteArray content;
    };
    const QList<Case> cases{
        {"not JSON", "{{{"},
        {"not an array", R"({"serial":"R5CT1"})"},
        {"an entry without its path", R"([{"serial":"R5CT1","kind":"upload","target":"/sdcard/a","replacing":false,)"
                                      R"("whole":false,"recordedAt":1}])"},
        {"an unknown kind", R"([{"serial":"R5CT1","path":"/sdcard/x","kind":"move","target":"/sdcard/a",)"
                            R"("replacing":false,"whole":false,"recordedAt":1}])"},
        {"a negative size", R"([{"serial":"R5CT1","path":"/sdcard/x","kind":"upload","target":"/sdcard/a",)"
                            R"("replacing":false,"whole":false,"size":-1,"recordedAt":1}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the temporary folder itself; mkpath rebuilds it with the journal's folders.
        QDir(folder.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file()).path()));
        ASSERT_TRUE(writeFile(file(), c.content));
        PhoneCopyJournal journal(file());
        EXPECT_TRUE(journal.copies(phoneA).isEmpty());
        // The unreadable file is kept byte for byte under a .damaged name, and the original name
        // is freed.
        EXPECT_EQ(readFile(file() + QStringLiteral(".damaged")), c.content);
        EXPECT_FALSE(QFile::exists(file()));
        journal.record({{phoneA, QStringLiteral("/sdcard/") + copyA, Copy::Kind::upload, QStringLiteral("/sdcard/a"),
                         false, std::nullopt, false, {}}});
        // The next record starts a new file holding only the new copy.
        EXPECT_EQ(pathsInFile(file()), QStringList{QStringLiteral("/sdcard/") + copyA});
    }
}

TEST_F(PhoneCopyJournalTest, AMissingFileIsAnEmptyJournalAndNothingIsWrittenUntilACopyIs) {
    PhoneCopyJournal journal(file());
    EXPECT_TRUE(journal.copies(phoneA).isEmpty());
    EXPECT_FALSE(journal.knowsName(copyA));
    // Neither construction nor lookups create the file.
    EXPECT_FALSE(QFile::exists(file()));
}

// Only the names of copies the journal holds are the program's own: a
// person's file of that shape is not.
TEST_F(PhoneCopyJournalTest, ItKnowsTheNamesOfItsCopiesOnAnyPhoneUntilTheyAreForgotten) {
    PhoneCopyJournal journal(file());
    journal.record({{phoneA, QStringLiteral("/sdcard/DCIM/") + copyA, Copy::Kind::upload, QStringLiteral("/sdcard/DCIM/a"),
                     false, quint64(1), false, {}},
                    {phoneB, QStringLiteral("/sdcard/Download/") + copyB, Copy::Kind::download, QStringLiteral("b"), false,
                     quint64(1), false, {}}});
    EXPECT_TRUE(journal.knowsName(copyA));
    EXPECT_TRUE(journal.knowsName(copyB));
    EXPECT_FALSE(journal.knowsName(copyC)) << "a person's file of a copy's shape";
    // knowsName matches a bare file name on any phone; a path with folders matches nothing.
    EXPECT_FALSE(journal.knowsName(QStringLiteral("/sdcard/DCIM/") + copyA)) << "a name, not a path";
    // Forgetting on the wrong phone, or another path, forgets nothing.
    journal.forget(phoneB, {QStringLiteral("/sdcard/DCIM/") + copyA});
    journal.forget(phoneA, {QStringLiteral("/sdcard/") + copyA});
    EXPECT_TRUE(journal.knowsName(copyA));
    journal.forget(phoneA, {QStringLiteral("/sdcard/DCIM/") + copyA});
    EXPECT_FALSE(journal.knowsName(copyA));
    EXPECT_TRUE(journal.knowsName(copyB));
    EXPECT_TRUE(journal.copies(phoneA).isEmpty());
}

// Many copies forgotten one after another cost one write; what is pending
// reaches the file when the journal goes.
TEST_F(PhoneCopyJournalTest, ForgettingAndMarkingWholeAreWrittenLaterButBeforeTheJournalGoes) {
    QList<Copy> batch;
    // 500 distinct names, with k as 32 zero-padded hex digits.
    for (int k = 0; k < 500; ++k)
        batch.append({phoneA, QStringLiteral("/sdcard/DCIM/.veltrane-upload-%1").arg(k, 32, 16, QLatin1Char('0')),
                      Copy::Kind::upload, QStringLiteral("/sdcard/DCIM/%1.jpg").arg(k), false, quint64(4096), false, {}});
    {
        PhoneCopyJournal journal(file());
        journal.record(batch);
        ASSERT_EQ(pathsInFile(file()).size(), 500);
        const QDateTime written = QFileInfo(file()).lastModified();
        // 499 forgets and one whole mark, none of them written yet.
        for (int k = 0; k < 499; ++k) journal.forget(phoneA, {batch[k].path});
        journal.markWhole(phoneA, batch[499].path);
        EXPECT_EQ(pathsInFile(file()).size(), 500) << "not yet written";
        // An unchanged modification time shows no write happened at all.
        EXPECT_EQ(QFileInfo(file()).lastModified(), written);
        EXPECT_EQ(journal.copies(phoneA).size(), 1);
    }
    // The destroyed journal flushed its pending changes: one copy left, marked whole.
    PhoneCopyJournal again(file());
    ASSERT_EQ(again.copies(phoneA).size(), 1);
    EXPECT_EQ(again.copies(phoneA)[0].path, batch[499].path);
    EXPECT_TRUE(again.copies(phoneA)[0].whole);
}

// A copy without a size, or of 4 GiB or more (the phone gives sizes modulo
// 4 GiB), can be told whole after a crash only by its mark, so the mark is
// written at once; one with a size below that can wait.
TEST_F(PhoneCopyJournalTest, AWholeMarkThatItsSizeCannotTellIsWrittenAtOnce) {
    // 4 GiB is 1 << 32 = 4294967296. With 7 more bytes the phone would report 7, the same as the
    // small case, so only the mark tells them apart.
    const struct {
        const char* name;
        std::optional<quint64> size;
        bool atOnce;
    } cases[] = {
        {"no size", std::nullopt, true},
        {"4 GiB", quint64(1) << 32, true},
        {"4 GiB and 7 bytes", (quint64(1) << 32) + 7, true},
        {"7 bytes", quint64(7), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file());
        PhoneCopyJournal journal(file());
        journal.record({{phoneA, QStringLiteral("/sdcard/Download/") + copyA, Copy::Kind::download, QStringLiteral("a.jpg"),
                         false, c.size, false, {}}});
        journal.markWhole(phoneA, QStringLiteral("/sdcard/Download/") + copyA);
        // Read as a new start after a crash would, the journal never destroyed.
        const QJsonArray written = QJsonDocument::fromJson(readFile(file())).array();
        ASSERT_EQ(written.size(), 1);
        // Where the mark can wait, whole is still false on disk because the event loop has not
        // run.
        EXPECT_EQ(written[0].toObject().value(QStringLiteral("whole")).toBool(), c.atOnce);
    }
}

// What a copy is for comes back from the file: the phone's own serial, what
// a Replace answer was given for, and a copy to discard; marking one to
// discard is written at once.
TEST_F(PhoneCopyJournalTest, WhatACopyIsForComesBackFromTheFile) {
    Copy upload{phoneA, QStringLiteral("/sdcard/") + copyA, Copy::Kind::upload, QStringLiteral("/sdcard/Notes.txt"), true,
                quint64(4'800), true, QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC)};
    upload.hardwareID = QStringLiteral("R5CT80ABCDE");
    upload.replaces = SyncEntry{0100644, 2'100, 1'699'000'000, {}};
    Copy other = upload;
    other.path = QStringLiteral("/sdcard/") + copyB;
    other.replaces = std::nullopt;
    other.hardwareID = std::nullopt;
    PhoneCopyJournal journal(file());
    journal.record({upload, other});
    // A second journal reads the file while the first still lives, so it sees only what was
    // written at once; the discard mark must be among it.
    journal.discard(phoneA, {other.path});
    other.discard = true;
    PhoneCopyJournal again(file());
    // An absent hardware id and replaces come back absent, not empty.
    EXPECT_EQ(again.copies(phoneA), (QList<Copy>{upload, other}));
}

// The lazy writes need no one to destroy the journal: the event loop writes
// them soon.
TEST_F(PhoneCopyJournalTest, LazyChangesReachTheFileWhileTheJournalLives) {
    PhoneCopyJournal journal(file());
    journal.record({{phoneA, QStringLiteral("/sdcard/") + copyA, Copy::Kind::upload, QStringLiteral("/sdcard/a"), false,
                     quint64(1), false, {}}});
    journal.forget(phoneA, {QStringLiteral("/sdcard/") + copyA});
    QEventLoop loop;
    // Caps the wait at two seconds; the 10 ms poll quits as soon as the file holds no paths.
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pathsInFile(file()).isEmpty()) loop.quit();
    });
    poll.start(10);
    loop.exec();
    // Checked again after the loop, so running out of time without the write fails here.
    EXPECT_TRUE(pathsInFile(file()).isEmpty());
}

TEST_F(PhoneCopyJournalTest, WithoutAFileItKeepsCopiesInMemory) {
    // An empty path keeps every copy in memory only.
    PhoneCopyJournal journal{QString()};
    journal.record({{phoneA, QStringLiteral("/sdcard/") + copyA, Copy::Kind::upload, QStringLiteral("/sdcard/a"), false,
                     quint64(1), false, {}}});
    EXPECT_EQ(journal.copies(phoneA).size(), 1);
    // Nothing at all, hidden entries included, is created in the temporary folder.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST(PhoneCopyJournal, ItsFileIsBesideThePhoneStateLedger) {
    // The default file is phone-copies.json in a Veltrane folder under the application support
    // path.
    EXPECT_EQ(PhoneCopyJournal::defaultURL(), AppPaths::applicationSupport() + QStringLiteral("/Veltrane/phone-copies.json"));
}

} // namespace
