/*
 * Finds free names in the phone's Download folder and puts the program's whole copies there.
 * freeName opens one SYNC session and stats each candidate name in turn until one shows nothing
 * there. placeWithin runs inside the caller's edit turn: it asks freeName for a name, runs the
 * guarded move from the copy to it, and when the phone answers TAKEN it asks again from the next
 * number. fileAddress and mediaScanCommand build the broadcast that tells the media scanner about
 * a file placed there.
 */
#include "Veltrane/Core/Common/PhoneDownloads.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/ShellQuote.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/GuardedMove.h"
#include "Veltrane/Core/Common/PhoneCopies.h"

#include <exception>

namespace veltrane {

namespace PhoneDownloads {

// Puts " (n)" before the last dot, so ("photo.jpg", 2) gives "photo (2).jpg"; a name with no dot,
// or one that starts with its only dot (".bashrc"), gets it at the end, and n of 1 or less leaves
// the name as it is.
QString numberedName(const QString& name, int n) {
    if (n <= 1) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0) return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

QCoro::Task<Name> freeName(ADBClient adb, QString name, QString serial, int first) {
    Name result;
    QString failure;
    // One SYNC connection asks for every name in turn. A name counts as free
    // only when the phone says nothing is there.
    try {
        auto connection = co_await adb.openSyncTransport(serial);
        SyncSession sync(std::move(connection));
        // A file of the person's never gets the shape of the program's
        // copies' names, or it would be hidden and taken for a copy: such a
        // name starts at "name (2)", which has that shape no more.
        for (int n = std::max(first, PhoneCopies::isCopyName(name) ? 2 : 1); n <= maxNumberedName; ++n) {
            const QString candidate = numberedName(name, n);
            const SyncEntry entry = co_await sync.stat(folder + candidate);
            // Any other mode means a file or folder holds the name, so the loop tries n+1.
            if (entry.mode == 0) {
                result.name = candidate;
                result.number = n;
                break;
            }
        }
        co_await sync.quit();
    } catch (const SarnoltError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // An error drops any name found before it, so an unchecked name is never used. With no error
    // and no name, every candidate up to maxNumberedName was taken.
    if (!failure.isEmpty()) {
        result.name.reset();
        result.answered = false;
        result.failure = L10n(QStringLiteral("Couldn't check which names are free in the phone's Download folder: %1"))
                             .arg(failure);
    } else if (!result.name) {
        result.failure = L10n(QStringLiteral("“%1” to “%2” are all taken in the phone's Download folder"))
                             .arg(name, numberedName(name, maxNumberedName));
    }
    co_return result;
}

QString copyPath() { return folder + PhoneCopies::newName(); }

QCoro::Task<Placing> placeWithin(const PhoneQueue::Turn& turn, ADBClient adb, QString copy, QString name,
                                 QString serial, int first) {
    Q_ASSERT(turn.holds() && turn.serial() == serial);
    Placing placing;
    // Each pass looks at the folder again: if the phone answers TAKEN for "photo (3).jpg", the
    // next pass starts the search at 4.
    for (;;) {
        placing.name = co_await freeName(adb, name, serial, first);
        if (!placing.name.name) {
            placing.outcome = placing.name.answered ? Placing::Outcome::allTaken : Placing::Outcome::unchecked;
            co_return placing;
        }
        QString output;
        std::exception_ptr failure;
        try {
            output = co_await adb.shell(markedCommand(guardedMoveCommand(copy, folder + *placing.name.name)), serial);
        } catch (...) {
            failure = std::current_exception();
        }
        // The move counts as placed only when no exception came and markedDone accepts the output.
        if (!failure && markedDone(output)) {
            placing.outcome = Placing::Outcome::placed;
            co_return placing;
        }
        const QString said = output.trimmed();
        if (!failure && said == QLatin1String("TAKEN")) {
            // Taken since the look: the phone has the last word.
            first = placing.name.number + 1;
            continue;
        }
        // After an exception or empty output nobody knows whether the move ran, so no other name
        // is tried. Any other text is the phone's refusal and is kept in `said`.
        if (failure || said.isEmpty()) {
            placing.outcome = Placing::Outcome::unanswered;
            placing.failure = failure ? errorDescription(failure) : L10n(QStringLiteral("the connection to the phone was lost"));
        } else {
            placing.outcome = Placing::Outcome::refused;
            placing.said = said;
        }
        co_return placing;
    }
}

} // namespace PhoneDownloads

QString fileAddress(const QString& path) {
    QString encoded = path;
    // "%" first, so the escapes that follow are not escaped again.
    encoded.replace(QLatin1Char('%'), QStringLiteral("%25"));
    encoded.replace(QLatin1Char('#'), QStringLiteral("%23"));
    encoded.replace(QLatin1Char('?'), QStringLiteral("%3F"));
    return QStringLiteral("file://") + encoded;
}

QString mediaScanCommand(const QString& name) {
    // The whole address is shell-quoted as one argument, because a file name may hold spaces or
    // shell characters.
    return QStringLiteral("am broadcast -a android.intent.action.MEDIA_SCANNER_SCAN_FILE -d ") +
           shellQuote(fileAddress(PhoneDownloads::folder + name));
}

} // namespace veltrane
