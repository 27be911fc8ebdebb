#pragma once

// What the files window's operations share: their words for common
// failures, and the items a batch works through.

#include "ADBKit/ADBClient.h"
#include "ADBKit/ADBConnection.h"
#include "ADBKit/SyncEntry.h"
#include "ADBKit/SyncSession.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Core/Files/FileTexts.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace veltrane::files {

inline QString lostLink() { return L10n(QStringLiteral("the connection to the phone was lost")); }

// Why an edit failed, in words: a phone that went away is said as such.
inline QString failureText(const std::exception_ptr& failure) {
    return FilePaths::meansPhoneGone(failure) ? lostLink() : FilePaths::plainRendering(failure);
}

inline const SyncEntry* findListed(const QList<SyncEntry>& listing, const QString& name) {
    const auto found = std::find_if(listing.cbegin(), listing.cend(), [&](const SyncEntry& e) { return e.name == name; });
    return found == listing.cend() ? nullptr : &*found;
}

// One request in a SYNC session of its own, which is ended however the
// request goes; its failure is rethrown after.
template <typename T>
QCoro::Task<T> inSyncSession(ADBClient& adb, QString serial, std::function<QCoro::Task<T>(SyncSession&)> request) {
    auto session = std::make_unique<SyncSession>(co_await adb.openSyncTransport(serial));
    std::optional<T> answer;
    std::exception_ptr failure;
    try {
        answer = co_await request(*session);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await session->quit();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*answer);
}

// “a”, “b/c” … as the window shows names.
inline QString quotedNames(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names) quoted << FileTexts::quoted(name);
    return quoted.join(QStringLiteral(", "));
}

// A batch asked for while another runs does not start.
inline QString busyText() { return L10n(QStringLiteral("A transfer is already running. Try again when it has finished.")); }

struct WorkItem {
    bool isDir = false;
    QString relative;
    QString local;
    QString remote;
    quint64 size = 0;
    // How an upload's chosen file or folder takes its name on the phone;
    // what lies below them goes straight to its place.
    enum class Placement { below, guarded, replacing };
    Placement placement = Placement::below;
};

inline QStringList fileQueue(const QList<WorkItem>& items) {
    QStringList queue;
    for (const WorkItem& item : items)
        if (!item.isDir) queue << item.relative;
    return queue;
}

inline quint64 totalOf(const QList<WorkItem>& items) {
    quint64 total = 0;
    for (const WorkItem& item : items) total += item.size;
    return total;
}

} // namespace veltrane::files
