#pragma once

#include "ADBKit/SyncEntry.h"
#include "SharedModels/Clock.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace veltrane {

// The last listing of every folder of one phone, kept in a small SQLite
// database so that a folder can be shown at once while it is listed afresh.
// Holds nothing that cannot be fetched again.
//
// The database work of the operations runs on a worker thread, one
// operation at a time (creation opens the file and applies five short
// statements on the caller's thread); the operations report no errors, and a replacement that fails half-way is
// rolled back so that the folder keeps its previous listing.
class SyncCache {
public:
    struct Snapshot {
        // Ordered by the UTF-8 bytes of the names.
        QList<SyncEntry> entries;
        // When the listing was stored, to the whole second.
        Clock::TimePoint fetchedAt;

        double ageSeconds(const Clock& clock = Clock::system()) const;
    };

    // How long a locked database is waited for before a statement gives up.
    static constexpr int busyTimeoutMilliseconds = 5000;

    // Creates the folder, opens or creates the database and applies the
    // schema. Throws std::filesystem::filesystem_error when the folder cannot
    // be made, SarnoltError::fileTransfer when SQLite cannot open the file or
    // it is no database.
    explicit SyncCache(QString url, Clock& clock = Clock::system());
    ~SyncCache();
    SyncCache(const SyncCache&) = delete;
    SyncCache& operator=(const SyncCache&) = delete;

    // <caches>/com.sarnolt.app.Sarnolt/<serial>/cache.db. A serial that could
    // leave that folder ("/" inside, "", "." or "..") is made safe; plain
    // serials, colons included, stand as they are. Creates nothing.
    static QString defaultURL(const QString& serial);

    const QString& url() const { return url_; }
    double staleAfter() const { return staleAfter_; }
    void setStaleAfter(double seconds) { staleAfter_ = seconds; }

    // The folder's last listing; nothing when none (or only an empty one) is
    // stored under exactly this path.
    QCoro::Task<std::optional<Snapshot>> snapshot(QString directory);
    // The folder's rows become exactly these entries, in one transaction.
    QCoro::Task<void> replace(QString directory, QList<SyncEntry> entries);
    // Forgets this folder; its subfolders stay.
    QCoro::Task<void> invalidate(QString directory);
    QCoro::Task<void> clearAll();

    struct Core;

private:
    QString url_;
    Clock* clock_;
    double staleAfter_ = 30.0;
    // Shared with the work still running, which keeps the database open
    // until it is done even when the cache goes away.
    std::shared_ptr<Core> core_;
};

} // namespace veltrane
