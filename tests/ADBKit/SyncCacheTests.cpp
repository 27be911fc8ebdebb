/*
 * Tests SyncCache, which keeps each folder's file listing (mode, size, mtime, name) in an SQLite
 * database, stamped with the time it was fetched. replace swaps a folder's whole list and stamps
 * it with the clock's whole second. snapshot reads the list back sorted by name bytes, and
 * invalidate and clearAll drop rows. RawDatabase opens a second connection to inspect the schema,
 * add triggers and bad rows, or hold the write lock. The location tests check how a serial becomes
 * a folder name under the caches path.
 */
#include "ADBKit/SyncCache.h"
#include "SharedModels/AppPaths.h"
#include "SharedModels/Clock.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::runTask;

namespace {

// Octal st_mode values: a regular file with 644 permissions and a directory with 755.
constexpr quint32 fileMode = 0100644;
constexpr quint32 dirMode = 040755;

// Default size and mtime of 1 keep tests that only care about names short.
SyncEntry file(const char* name, quint32 size = 1, quint32 mtime = 1) {
    return SyncEntry{fileMode, size, mtime, QString::fromUtf8(name)};
}

// A missing snapshot gives an empty list, the same as one with no entries.
QStringList names(const std::optional<SyncCache::Snapshot>& snapshot) {
    QStringList list;
    if (snapshot)
        for (const SyncEntry& e : snapshot->entries) list << e.name;
    return list;
}

// A second, independent connection to the same database file.
class RawDatabase {
public:
    // Opens its own connection, so it sees only what the cache has committed. The destructor
    // closes it.
    explicit RawDatabase(const QString& path) { sqlite3_open(QFile::encodeName(path).constData(), &db_); }
    ~RawDatabase() { sqlite3_close(db_); }
    int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    // Returns the first column of the first row as text, or an empty string when the statement
    // fails or gives no row.
    QString text(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        QString result;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return result;
    }

private:
    sqlite3* db_ = nullptr;
};

class SyncCacheTest : public ::testing::Test {
protected:
    // The phone subfolder does not exist yet, so opening the cache must create it.
    QString path() const { return dir_.filePath(QStringLiteral("phone/cache.db")); }
    QTemporaryDir dir_;
    // Starts on a whole second, so fetched times compare exactly.
    ManualClock clock_{Clock::TimePoint(1'700'000'000s)};
};

} // namespace

// An empty replace stores no rows, so it reads back as no snapshot rather than an empty one.
TEST_F(SyncCacheTest, AFolderNeverStoredOrStoredEmptyHasNoSnapshot) {
    SyncCache cache(path(), clock_);
    EXPECT_FALSE(runTask(cache.snapshot(QStringLiteral("/sdcard"))));
    runTask(cache.replace(QStringLiteral("/sdcard"), {}));
    EXPECT_FALSE(runTask(cache.snapshot(QStringLiteral("/sdcard"))));
}

TEST_F(SyncCacheTest, SnapshotsAreInByteOrderWithTheirFieldsAndTime) {
    SyncCache cache(path(), clock_);
    clock_.advance(700ms); // stored at .7 of a second: reported at the whole second
    runTask(cache.replace(QStringLiteral("/sdcard"), {file("b", 10, 20), file("\xc3\xa9"), file("A"),
                                                      SyncEntry{dirMode, 4096, 30, QStringLiteral("a")}}));
    const auto snapshot = runTask(cache.snapshot(QStringLiteral("/sdcard")));
    // Names sort by bytes: A before a, and the multi-byte UTF-8 name last because its lead byte is
    // above every ASCII byte.
    EXPECT_EQ(names(snapshot), (QStringList{"A", "a", "b", "\u00e9"}));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->entries[1], (SyncEntry{dirMode, 4096, 30, QStringLiteral("a")}));
    EXPECT_EQ(snapshot->entries[2], file("b", 10, 20));
    // The 700 ms are dropped from fetchedAt.
    EXPECT_EQ(snapshot->fetchedAt, Clock::TimePoint(1'700'000'000s));
    clock_.advance(2300ms);
    // Age is measured from the truncated time: 0.7 s plus 2.3 s after the stored whole second
    // gives exactly 3.0.
    EXPECT_DOUBLE_EQ(snapshot->ageSeconds(clock_), 3.0);
}

TEST_F(SyncCacheTest, ASecondReplaceLeavesOnlyItsOwnListAndTime) {
    SyncCache cache(path(), clock_);
    runTask(cache.replace(QStringLiteral("/d"), {file("one"), file("two")}));
    clock_.advance(10s);
    runTask(cache.replace(QStringLiteral("/d"), {file("two", 5), file("three")}));
    const auto snapshot = runTask(cache.snapshot(QStringLiteral("/d")));
    // one is gone and two carries its new size of 5, so nothing from the first list survives.
    EXPECT_EQ(names(snapshot), (QStringList{"three", "two"}));
    EXPECT_EQ(snapshot->entries[1].size, 5u);
    RawDatabase raw(path());
    // Every row carries the second time, 1'700'000'000 + 10 s.
    EXPECT_EQ(raw.text("SELECT group_concat(DISTINCT fetched_at) FROM entries"), QStringLiteral("1700000010"));
}

// Folders match by exact string, so a trailing slash or a subfolder is a separate key.
TEST_F(SyncCacheTest, InvalidateForgetsOnlyThatExactFolder) {
    SyncCache cache(path(), clock_);
    for (const char* folder : {"/sdcard", "/sdcard/DCIM", "/sdcard/"})
        runTask(cache.replace(QString::fromLatin1(folder), {file(folder)}));
    runTask(cache.invalidate(QStringLiteral("/sdcard")));
    EXPECT_FALSE(runTask(cache.snapshot(QStringLiteral("/sdcard"))));
    EXPECT_TRUE(runTask(cache.snapshot(QStringLiteral("/sdcard/DCIM"))));
    EXPECT_TRUE(runTask(cache.snapshot(QStringLiteral("/sdcard/"))));
    runTask(cache.clearAll());
    EXPECT_FALSE(runTask(cache.snapshot(QStringLiteral("/sdcard/DCIM"))));
}

TEST_F(SyncCacheTest, AFreshDatabaseHasItsSchemaAndKeepsRowsWhenOpenedAgain) {
    {
        SyncCache cache(path(), clock_);
        runTask(cache.replace(QStringLiteral("/d"), {file("kept")}));
    }
    SyncCache again(path(), clock_);
    EXPECT_EQ(names(runTask(again.snapshot(QStringLiteral("/d")))), QStringList{"kept"});
    RawDatabase raw(path());
    // Expected schema: user_version 1, WAL journal mode, an entries table and the
    // entries_parent_fetched index. staleAfter defaults to 30 seconds.
    EXPECT_EQ(raw.text("PRAGMA user_version"), QStringLiteral("1"));
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), QStringLiteral("wal"));
    EXPECT_EQ(raw.text("SELECT name FROM sqlite_master WHERE type = 'table'"), QStringLiteral("entries"));
    EXPECT_EQ(raw.text("SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'entries_parent_fetched'"),
              QStringLiteral("entries_parent_fetched"));
    EXPECT_EQ(again.staleAfter(), 30.0);
}

TEST_F(SyncCacheTest, AFileThatIsNoDatabaseCannotBeACache) {
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile junk(path());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    // Opening a file that is not a database fails in the schema step with a fileTransfer error
    // whose message carries SQLite's own text.
    const SarnoltError error = veltrane::test::caughtSarnoltError([&] { SyncCache cache(path(), clock_); });
    EXPECT_EQ(error.kind(), SarnoltError::Kind::fileTransfer);
    EXPECT_EQ(error.message(), QStringLiteral("SyncCache schema: file is not a database"));
}

TEST_F(SyncCacheTest, AFolderThatCannotBeMadeIsAFileError) {
    QFile blocker(dir_.filePath(QStringLiteral("phone")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    // A file standing where the folder should be makes the constructor throw filesystem_error, not
    // SarnoltError.
    EXPECT_THROW(SyncCache cache(path(), clock_), std::filesystem::filesystem_error);
}

TEST_F(SyncCacheTest, AFailedReplaceRollsBackAndLeavesNoTransactionOpen) {
    SyncCache cache(path(), clock_);
    runTask(cache.replace(QStringLiteral("/d"), {file("old")}));
    {
        RawDatabase raw(path());
        // The trigger aborts inserting bad, so the replace must undo both the deletion of old and
        // the insert of new.
        ASSERT_EQ(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN NEW.name = 'bad' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
                  SQLITE_OK);
    }
    // The failing replace does not throw out of runTask. Its only trace is the unchanged rows.
    runTask(cache.replace(QStringLiteral("/d"), {file("new"), file("bad")}));
    EXPECT_EQ(names(runTask(cache.snapshot(QStringLiteral("/d")))), QStringList{"old"});

    // The write lock was given back: another connection can write at once,
    // and the cache's next replacement goes through.
    RawDatabase other(path());
    // With busy_timeout 0, a lock still held by the cache would make BEGIN IMMEDIATE fail at once,
    // so success shows the transaction was closed.
    ASSERT_EQ(other.exec("PRAGMA busy_timeout = 0"), SQLITE_OK);
    EXPECT_EQ(other.exec("BEGIN IMMEDIATE; COMMIT;"), SQLITE_OK);
    runTask(cache.replace(QStringLiteral("/d"), {file("new")}));
    EXPECT_EQ(names(runTask(cache.snapshot(QStringLiteral("/d")))), QStringList{"new"});
}

TEST_F(SyncCacheTest, AReplaceWaitsForAnotherWriterInsteadOfFailing) {
    SyncCache cache(path(), clock_);
    RawDatabase other(path());
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE;"), SQLITE_OK);
    // other holds the write lock for 200 ms. replace must wait for it rather than fail, and its
    // list is stored afterwards.
    QTimer::singleShot(200ms, [&] { other.exec("COMMIT;"); });
    runTask(cache.replace(QStringLiteral("/d"), {file("after the wait")}));
    EXPECT_EQ(names(runTask(cache.snapshot(QStringLiteral("/d")))), QStringList{"after the wait"});
}

TEST_F(SyncCacheTest, RowsNoEntryCanHoldArePassedOver) {
    SyncCache cache(path(), clock_);
    runTask(cache.replace(QStringLiteral("/d"), {file("good")}));
    RawDatabase raw(path());
    // One row has a size past the quint32 range and the other a negative mode. Neither fits a
    // SyncEntry, so snapshot skips them and still returns the good row.
    ASSERT_EQ(raw.exec("INSERT INTO entries VALUES ('/d', 'huge', 33188, 4294967296, 1, 1);"
                       "INSERT INTO entries VALUES ('/d', 'negative', -1, 1, 1, 1);"),
              SQLITE_OK);
    EXPECT_EQ(names(runTask(cache.snapshot(QStringLiteral("/d")))), QStringList{"good"});
}

// defaultURL keeps serials with colons and dots as they are. It turns each slash into an
// underscore and puts an underscore before names that are empty, . or .., so no serial can point
// outside the cache folder.
TEST(SyncCacheLocation, OneFolderPerPhoneThatNoSerialCanLeave) {
    const QString base = AppPaths::caches() + QStringLiteral("/com.sarnolt.app.Sarnolt/");
    struct Case {
        QString serial;
        QString folder;
    } cases[] = {
        {QStringLiteral("R5CT1"), QStringLiteral("R5CT1")},
        {QStringLiteral("192.168.1.20:5555"), QStringLiteral("192.168.1.20:5555")},
        {QStringLiteral("adb-R5CT1-x._adb-tls-connect._tcp"), QStringLiteral("adb-R5CT1-x._adb-tls-connect._tcp")},
        {QStringLiteral("../../evil"), QStringLiteral(".._.._evil")},
        {QStringLiteral("/etc"), QStringLiteral("_etc")},
        {QStringLiteral(".."), QStringLiteral("_..")},
        {QStringLiteral("."), QStringLiteral("_.")},
        {QString(), QStringLiteral("_")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial.toStdString());
        EXPECT_EQ(SyncCache::defaultURL(c.serial), base + c.folder + QStringLiteral("/cache.db"));
    }
}

TEST(SyncCacheLocation, ANewPhoneGetsItsFolderCreated) {
    const QString url = SyncCache::defaultURL(QStringLiteral("192.168.1.20:5555"));
    // Built with only a path, the cache creates that phone's folder and database file when it
    // opens.
    SyncCache cache(url);
    EXPECT_TRUE(QFileInfo(url).isFile());
    EXPECT_EQ(QFileInfo(url).dir().dirName(), QStringLiteral("192.168.1.20:5555"));
}
