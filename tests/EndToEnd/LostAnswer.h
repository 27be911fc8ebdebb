#pragma once

#include "phone/PhoneStream.h"
#include "phone/ShellSession.h"
#include "phone/SyncService.h"
#include "phone/TestPhone.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace veltrane::test {

// The next shell command that `pattern` matches loses its answer: the phone
// runs it or not (`runs`), then does `meanwhile` (on its own thread) and
// drops its link to the adb server before a byte of the answer goes, as a
// phone that leaves the network at that moment. The server connects it again
// on its own a few seconds later. True once that has happened.
inline std::shared_ptr<std::atomic<bool>> loseNextAnswer(TestPhone& phone, QRegularExpression pattern, bool runs,
                                                       std::function<void()> meanwhile = {}) {
    auto lost = std::make_shared<std::atomic<bool>>(false);
    TestPhone* on = &phone;
    phone.addShellHook([on, pattern = std::move(pattern), runs, meanwhile = std::move(meanwhile), lost](ShellSession& session) {
        if (*lost || !pattern.match(session.command()).hasMatch()) return false;
        *lost = true;
        if (runs) on->shell().run(session.command());
        if (meanwhile) meanwhile();
        on->dropConnections();
        return true;
    });
    return lost;
}

// While the returned count is above zero, each SYNC session the server opens
// on the phone takes one from it and loses the phone's link before its first
// answer, as when the phone leaves the network just as the program looks at
// its files; the others are served as ever. The server connects the phone
// again on its own a few seconds later.
inline std::shared_ptr<std::atomic<int>> syncSessionsToLose(TestPhone& phone) {
    auto count = std::make_shared<std::atomic<int>>(0);
    TestPhone* on = &phone;
    phone.addService(QStringLiteral("sync:"), [on, count](PhoneStream& stream) {
        int left = count->load();
        while (left > 0 && !count->compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) {
            // Taken, and never answered: the link goes first.
            on->onPhoneThread([on] { on->dropConnections(); });
            return true;
        }
        new SyncService(&stream, on->filesRoot(), on->openSyncSession());
        return true;
    });
    return count;
}

// The move of one of the program's copies onto `name` in the phone's
// Download folder, as a part of the command that carries it.
inline QRegularExpression copyMoveOnto(const QString& name) {
    return QRegularExpression(QStringLiteral("mv '/sdcard/Download/\\.veltrane-upload-[0-9a-f]{32}' '/sdcard/Download/") +
                              QRegularExpression::escape(name) + QStringLiteral("'"));
}

// The program's hidden copies in a folder of the phone's (its path on the
// computer).
inline QStringList hiddenCopiesIn(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".veltrane-upload-*")},
                                  QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace veltrane::test
