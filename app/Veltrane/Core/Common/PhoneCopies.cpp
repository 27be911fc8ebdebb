#include "Veltrane/Core/Common/PhoneCopies.h"

#include "SharedModels/ShellQuote.h"
#include "Veltrane/Core/Common/GuardedMove.h"

#include <QRegularExpression>
#include <QUuid>

namespace veltrane::PhoneCopies {

namespace {

const QString prefix = QStringLiteral(".veltrane-upload-");

} // namespace

QString newName() { return prefix + QUuid::createUuid().toString(QUuid::Id128); }

bool isCopyName(const QString& name) {
    static const QRegularExpression shape(QStringLiteral("^\\.veltrane-upload-[0-9a-f]{32}$"));
    return name.startsWith(prefix) && shape.match(name).hasMatch();
}

QCoro::Task<QStringList> remove(ADBClient adb, QString serial, QStringList paths, std::shared_ptr<PhoneQueue> edits,
                                std::chrono::milliseconds wait) {
    QStringList removed;
    bool waited = false;
    for (const QString& path : paths) {
        for (;;) {
            bool answered = false;
            {
                const PhoneQueue::Turn turn = co_await PhoneQueue::take(edits, serial);
                try {
                    // -f: a copy already gone is no failure; -r: a folder
                    // sent whole goes over as one copy, and so may be left.
                    answered = markedDone(co_await adb.shell(markedCommand(QStringLiteral("rm -rf ") + shellQuote(path)), serial));
                } catch (...) {
                }
            }
            if (answered) {
                removed << path;
                break;
            }
            // Unreachable: wait once for the phone to come back, then try
            // again; a phone that stays away keeps what is left.
            if (waited) break;
            waited = true;
            bool back = false;
            try {
                back = co_await adb.waitForDevice(serial, wait);
            } catch (...) {
            }
            if (!back) co_return removed;
        }
    }
    co_return removed;
}

} // namespace veltrane::PhoneCopies
