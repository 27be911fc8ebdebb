/*
 * Keeps each phone folder's last listing in a SQLite file. The constructor opens the database and
 * applies the schema on the caller's thread. Each public operation then hands a lambda to a
 * QtConcurrent pool thread and awaits it. The lambda holds a shared `Core` and locks its mutex, so
 * operations on one cache run one at a time. `Core` holds the connection and the SQL: `replace`
 * swaps a folder's rows inside one transaction, and `snapshot` reads them back. A snapshot cut
 * short by an error counts as no listing.
 */
#include "ADBKit/SyncCache.h"

#include "SharedModels/ByteName.h"
#include "SharedModels/AppPaths.h"
#include "SharedModels/SafeFileName.h"
#include "SharedModels/SarnoltError.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>

namespace veltrane {

namespace {

// Run in this order by the constructor on every open. The primary key makes a second entry with
// the same name in one folder fail its insert, and `replace` then rolls the whole folder back.
constexpr const char* schema[] = {
    "PRAGMA journal_mode = WAL;",
    "PRAGMA synchronous = NORMAL;",
    "PRAGMA user_version = 1;",
    "CREATE TABLE IF NOT EXISTS entries (\n"
    "  parent_path TEXT NOT NULL,\n"
    "  name        TEXT NOT NULL,\n"
    "  mode        INTEGER NOT NULL,\n"
    "  size        INTEGER NOT NULL,\n"
    "  mtime       INTEGER NOT NULL,\n"
    "  fetched_at  INTEGER NOT NULL,\n"
    "  PRIMARY KEY (parent_path, name)\n"
    ");",
    "CREATE INDEX IF NOT EXISTS entries_parent_fetched ON entries(parent_path, fetched_at);",
};
constexpr const char* snapshotSql = "SELECT name, mode, size, mtime, fetched_at FROM entries\n"
                                    "WHERE parent_path = ?\n"
                                    "ORDER BY name;";
// IMMEDIATE takes the write lock when the transaction begins, so a busy database makes `replace`
// give up before it has deleted anything.
constexpr const char* beginSql = "BEGIN IMMEDIATE;";
constexpr const char* deleteSql = "DELETE FROM entries WHERE parent_path = ?;";
constexpr const char* insertSql = "INSERT INTO entries (parent_path, name, mode, size, mtime, fetched_at)\n"
                                  "VALUES (?, ?, ?, ?, ?, ?);";
constexpr const char* commitSql = "COMMIT;";
constexpr const char* rollbackSql = "ROLLBACK;";
constexpr const char* clearSql = "DELETE FROM entries;";
// FULLMUTEX lets the one connection be used from whichever pool thread runs the work.
constexpr int openFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

// One prepared statement, finalized on every way out.
class Statement {
public:
    // A failed prepare leaves the statement invalid, and every caller checks `isValid` before
    // binding.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    // The byte count is passed explicitly. SQLITE_TRANSIENT makes SQLite copy the bytes, since
    // `utf8` dies when this returns.
    bool bind(int index, const QString& text) {
        // Names keep their bytes, also those that are not UTF-8.
        const QByteArray utf8 = bytesOfName(text);
        return sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT)
            == SQLITE_OK;
    }
    bool bind(int index, sqlite3_int64 value) { return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK; }
    // Runs a statement that returns no rows.
    bool run() { return sqlite3_step(stmt_) == SQLITE_DONE; }
    // Lets `replace` reuse one prepared insert for every entry; it is called before each entry's
    // bindings, the first included.
    bool rewind() { return sqlite3_reset(stmt_) == SQLITE_OK && sqlite3_clear_bindings(stmt_) == SQLITE_OK; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Column values outside 0..4294967295 give nothing; for example, -1 and 4294967296 both do.
std::optional<quint32> unsigned32(sqlite3_int64 value) {
    if (value < 0 || value > std::numeric_limits<quint32>::max()) return std::nullopt;
    return static_cast<quint32>(value);
}

// When `safeLocalFileName` yields nothing, the serial is used with a leading "_".
QString cacheFolderName(const QString& serial) {
    return safeLocalFileName(serial).value_or(QStringLiteral("_") + serial);
}

} // namespace

// Shared by the cache and its pending tasks, so the connection closes only when the last of them
// lets go.
struct SyncCache::Core {
    sqlite3* db = nullptr;
    // SQLite serialises single calls; this keeps a whole operation, a
    // transaction included, from interleaving with another.
    std::mutex mutex;

    ~Core() {
        if (db) sqlite3_close_v2(db);
    }

    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // Rows whose mode, size or mtime is out of range are skipped. If every row is skipped, the
    // result is empty and so nothing.
    std::optional<Snapshot> snapshot(const QString& directory) {
        Statement select(db, snapshotSql);
        if (!select.isValid() || !select.bind(1, directory)) return std::nullopt;
        QList<SyncEntry> entries;
        sqlite3_int64 newest = 0;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            sqlite3_stmt* row = select.get();
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
            const QString name = text ? nameFromBytes(QByteArray(text, sqlite3_column_bytes(row, 0))) : QString();
            const auto mode = unsigned32(sqlite3_column_int64(row, 1));
            const auto size = unsigned32(sqlite3_column_int64(row, 2));
            const auto mtime = unsigned32(sqlite3_column_int64(row, 3));
            // Only something else writing the file makes a row that no entry
            // can hold; such a row is passed over.
            if (!mode || !size || !mtime) continue;
            newest = std::max(newest, sqlite3_column_int64(row, 4));
            entries.append(SyncEntry{*mode, *size, *mtime, name});
        }
        // A listing cut short by an error would show a folder with files
        // missing; better none at all.
        if (rc != SQLITE_DONE || entries.isEmpty()) return std::nullopt;
        // `fetched_at` holds whole seconds since the clock's epoch; a stored 100 becomes the time
        // point 100 s after it. `newest` is the greatest of these values, and one `replace` writes
        // the same value to all rows.
        return Snapshot{entries, Clock::TimePoint(std::chrono::seconds(newest))};
    }

    // If BEGIN fails, nothing is changed. An empty `entries` leaves the folder with no rows, which
    // `snapshot` then reports as nothing.
    void replace(const QString& directory, const QList<SyncEntry>& entries, sqlite3_int64 fetchedAt) {
        if (!exec(beginSql)) return;
        bool ok = false;
        {
            // Scoped so the delete statement is finalized before the insert is prepared and the
            // commit runs.
            Statement remove(db, deleteSql);
            ok = remove.isValid() && remove.bind(1, directory) && remove.run();
        }
        if (ok) {
            Statement insert(db, insertSql);
            ok = insert.isValid();
            for (const SyncEntry& e : entries) {
                if (!ok) break;
                // Any failed bind or step, such as a duplicate name, sets `ok` to false. The loop
                // then stops and the transaction is rolled back.
                ok = insert.rewind() && insert.bind(1, directory) && insert.bind(2, e.name)
                    && insert.bind(3, sqlite3_int64(e.mode)) && insert.bind(4, sqlite3_int64(e.size))
                    && insert.bind(5, sqlite3_int64(e.mtime)) && insert.bind(6, fetchedAt) && insert.run();
            }
        }
        // A failed COMMIT also ends in rollback. Autocommit is checked because a failing statement
        // may already have ended the transaction.
        if (ok) ok = exec(commitSql);
        // Never leave a transaction open: it would hold the write lock and
        // swallow every later change.
        if (!ok && !sqlite3_get_autocommit(db)) exec(rollbackSql);
    }

    // A single statement runs without an explicit transaction, and its result is ignored.
    void invalidate(const QString& directory) {
        Statement remove(db, deleteSql);
        if (remove.isValid() && remove.bind(1, directory)) remove.run();
    }
};

// Negative when `fetchedAt` lies after the clock's current time.
double SyncCache::Snapshot::ageSeconds(const Clock& clock) const {
    return std::chrono::duration<double>(clock.now() - fetchedAt).count();
}

// `core_` exists before the open, so a handle left by a failed open is closed by `Core` when the
// constructor throws.
SyncCache::SyncCache(QString url, Clock& clock)
    : url_(std::move(url)), clock_(&clock), core_(std::make_shared<Core>()) {
    std::filesystem::create_directories(QFile::encodeName(QFileInfo(url_).absolutePath()).toStdString());
    const int rc = sqlite3_open_v2(QFile::encodeName(url_).constData(), &core_->db, openFlags, nullptr);
    if (rc != SQLITE_OK || !core_->db)
        throw SarnoltError::fileTransfer(QStringLiteral("SyncCache: sqlite open failed rc=%1").arg(rc));
    sqlite3_busy_timeout(core_->db, busyTimeoutMilliseconds);
    for (const char* statement : schema) {
        char* message = nullptr;
        if (sqlite3_exec(core_->db, statement, nullptr, nullptr, &message) == SQLITE_OK) continue;
        const QString text = message ? QString::fromUtf8(message) : QStringLiteral("?");
        // The error text is copied into a QString first, because the message must be released with
        // sqlite3_free before the throw.
        sqlite3_free(message);
        throw SarnoltError::fileTransfer(QStringLiteral("SyncCache schema: ") + text);
    }
}

SyncCache::~SyncCache() = default;

QString SyncCache::defaultURL(const QString& serial) {
    return AppPaths::caches() + QStringLiteral("/com.sarnolt.app.Sarnolt/") + cacheFolderName(serial)
        + QStringLiteral("/cache.db");
}

// The work runs on a pool thread with the database to itself. The future is
// kept in a local before it is awaited: GCC 12 destroys the captures of a
// lambda twice when the call that takes it is the operand of co_await.
QCoro::Task<std::optional<SyncCache::Snapshot>> SyncCache::snapshot(QString directory) {
    auto future = QtConcurrent::run([core = core_, directory] {
        std::lock_guard lock(core->mutex);
        return core->snapshot(directory);
    });
    co_return co_await future;
}

QCoro::Task<void> SyncCache::replace(QString directory, QList<SyncEntry> entries) {
    // Read on the caller's thread from the injected clock and cut to whole seconds; every row of
    // this replacement gets the same value.
    const sqlite3_int64 fetchedAt =
        std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
    // `directory` and `entries` are copied into the lambda, so the caller's coroutine frame may
    // end before the work does.
    auto future = QtConcurrent::run([core = core_, directory, entries, fetchedAt] {
        std::lock_guard lock(core->mutex);
        core->replace(directory, entries, fetchedAt);
    });
    co_await future;
}

QCoro::Task<void> SyncCache::invalidate(QString directory) {
    auto future = QtConcurrent::run([core = core_, directory] {
        std::lock_guard lock(core->mutex);
        core->invalidate(directory);
    });
    co_await future;
}

// Removes the rows of every folder at once; a failure is ignored, like the other operations'
// failures.
QCoro::Task<void> SyncCache::clearAll() {
    auto future = QtConcurrent::run([core = core_] {
        std::lock_guard lock(core->mutex);
        core->exec(clearSql);
    });
    co_await future;
}

} // namespace veltrane
