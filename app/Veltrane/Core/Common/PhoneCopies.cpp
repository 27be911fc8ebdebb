#include "Veltrane/Core/Common/PhoneCopies.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/ShellQuote.h"
#include "Veltrane/Core/Common/GuardedMove.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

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

QCoro::Task<qsizetype> commandLimit(ADBClient adb, QString serial) {
    try {
        if ((co_await adb.features(serial)).contains(QStringLiteral("shell_v2"))) co_return largePlacingCommandLimit;
    } catch (...) {
    }
    co_return placingCommandLimit;
}

qsizetype stepLength(const Placing& placing, qsizetype index) {
    // Measured with the longest token place() makes (8 hexadecimal digits)
    // and the "; " between steps.
    return placingSteps(placing, index, QString(8, QLatin1Char('f'))).toUtf8().size() + 2;
}

QList<QList<Placing>> inCommands(const QList<Placing>& placings, qsizetype limit) {
    QList<QList<Placing>> runs;
    qsizetype length = 0;
    for (const Placing& placing : placings) {
        if (runs.isEmpty()) runs.append(QList<Placing>());
        const qsizetype step = stepLength(placing, runs.last().size());
        if (!runs.last().isEmpty() && length + step > limit) {
            runs.append(QList<Placing>());
            length = 0;
        }
        runs.last().append(placing);
        length += step;
    }
    return runs;
}

QString placingSteps(const Placing& placing, qsizetype index, const QString& token) {
    // Each step prints the copy's number and what became of it; the first
    // such line counts. The copy gone: GONE. Else the guarded move: OK, or
    // FAIL after mv's own words, or FAIL alone where the guard refused (the
    // name taken: anything, a link too, in any spelling the storage takes
    // for it; for a name the person chose to replace, a folder, which mv
    // would move the file into).
    const QString copy = shellQuote(placing.copy);
    const QString target = shellQuote(placing.target);
    const QString mark = QStringLiteral(" && echo ") + token + QLatin1Char(' ') + QString::number(index) + QLatin1Char(' ');
    const QString guard = placing.replacing ? QStringLiteral("[ ! -d ") + target + QStringLiteral(" ] && mv -f ")
                                            : QStringLiteral("[ ! -e ") + target + QStringLiteral(" ] && [ ! -L ") + target
                                                  + QStringLiteral(" ] && mv ");
    // mv's words go the way of the marks, so they come before its FAIL.
    return QStringLiteral("[ ! -e ") + copy + QStringLiteral(" ]") + mark + QStringLiteral("GONE; ") + guard + copy
         + QLatin1Char(' ') + target + QStringLiteral(" 2>&1") + mark + QStringLiteral("OK || echo ") + token + QLatin1Char(' ')
         + QString::number(index) + QStringLiteral(" FAIL");
}

QList<Placed> placingResults(const QString& output, qsizetype count, const QString& token) {
    QList<Placed> results(count);
    QList<bool> said(count, false);
    // What the phone printed since the last mark: the reason of a FAIL.
    QStringList text;
    static const QRegularExpression markPattern(QStringLiteral("^([0-9a-f]+) ([0-9]+) (OK|GONE|FAIL)$"));
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const QRegularExpressionMatch mark = markPattern.match(line);
        if (!mark.hasMatch() || mark.captured(1) != token) {
            if (!line.isEmpty()) text << line;
            continue;
        }
        bool number = false;
        const qsizetype k = mark.captured(2).toLongLong(&number);
        if (number && k >= 0 && k < count && !said[k]) {
            said[k] = true;
            const QString outcome = mark.captured(3);
            Placed& result = results[k];
            if (outcome == QLatin1String("OK")) {
                result.outcome = Placed::Outcome::done;
            } else if (outcome == QLatin1String("GONE")) {
                result.outcome = Placed::Outcome::gone;
            } else if (text.isEmpty()) {
                // The guard refused the move: the name is taken.
                result.outcome = Placed::Outcome::taken;
            } else {
                result.outcome = Placed::Outcome::failed;
                result.why = text.join(QLatin1Char('\n'));
            }
        }
        text.clear();
    }
    return results;
}

bool stillAsAsked(const SyncEntry& now, const SyncEntry& asked) {
    return now.mode == asked.mode && now.size == asked.size && now.mtime == asked.mtime;
}

bool holdsWhole(const SyncEntry& entry, quint64 size) {
    return entry.isFile() && size < statSizeLimit && entry.size == size;
}

QCoro::Task<QList<Placed>> place(ADBClient adb, QString serial, QList<Placing> placings) {
    // A name the person chose to replace is replaced only while it holds
    // what they were asked about, or nothing; else the guard of a name of
    // the batch's own refuses the move, as for any name taken since.
    const bool replaces = std::any_of(placings.cbegin(), placings.cend(), [](const Placing& p) { return p.replacing; });
    if (replaces) {
        try {
            SyncSession sync(co_await adb.openSyncTransport(serial));
            for (Placing& placing : placings) {
                if (!placing.replacing) continue;
                const SyncEntry now = co_await sync.stat(placing.target);
                if (now.mode != 0 && !(placing.replaces && stillAsAsked(now, *placing.replaces))) placing.replacing = false;
            }
            co_await sync.quit();
        } catch (...) {
            co_return QList<Placed>(placings.size());
        }
    }
    // The marks carry a word of this command's own: a name the phone
    // prints in an error cannot pass for one.
    const QString token = QString::number(QRandomGenerator::global()->generate(), 16);
    QStringList steps;
    for (qsizetype k = 0; k < placings.size(); ++k) steps << placingSteps(placings[k], k, token);
    QString output;
    try {
        output = co_await adb.shell(steps.join(QStringLiteral("; ")), serial);
    } catch (...) {
        // Any may have been moved.
        co_return QList<Placed>(placings.size());
    }
    co_return placingResults(output, placings.size(), token);
}

QCoro::Task<QList<Look>> look(ADBClient adb, QString serial, QList<Placing> placings) {
    QList<Look> looks;
    SyncSession sync(co_await adb.openSyncTransport(serial));
    for (const Placing& placing : placings) {
        Look seen;
        seen.copy = co_await sync.stat(placing.copy);
        if (!placing.target.isEmpty()) seen.target = co_await sync.stat(placing.target);
        looks << seen;
    }
    co_await sync.quit();
    co_return looks;
}

} // namespace veltrane::PhoneCopies
