#include "Veltrane/Core/Mirror/MirrorFileDrops.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/GuardedMove.h"
#include "Veltrane/Core/Common/PhoneCopies.h"
#include "Veltrane/Core/Common/PhoneFolderNotice.h"

#include "ADBKit/ADBClient.h"
#include "ADBKit/ADBConnection.h"
#include "ADBKit/ADBInstaller.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/ShellQuote.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Mirror/PhoneCommands.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <exception>

namespace veltrane {

namespace {

using namespace std::chrono_literals;

const QString storeFolder = QStringLiteral("/storage/emulated/0/Download/");

QCoro::Task<QString> shellOrEmpty(ADBClient& adb, QString command, QString serial) {
    try {
        co_return co_await adb.shell(command, serial);
    } catch (...) {
        co_return QString();
    }
}

// How many moves whose answers were lost, and that the phone shows had not
// run, a placing sends before it gives the file up.
constexpr int lostMoveTries = 3;

// What the phone shows of a move whose answer was lost.
enum class MoveSeen {
    moved,    // the copy gone, the name taken
    notMoved, // the copy still there
    unknown,  // neither, or the phone could not say
    away,     // the phone did not come back in time
};

QCoro::Task<MoveSeen> lostMoveSeen(ADBClient adb, QString copy, QString target, QString serial,
                                   std::shared_ptr<PhoneQueue> edits) {
    bool back = false;
    try {
        back = co_await adb.waitForDevice(serial, PhoneCopies::reconnectWait);
    } catch (...) {
    }
    if (!back) co_return MoveSeen::away;
    // Looked at in the phone's turn.
    const PhoneQueue::Turn turn = co_await PhoneQueue::take(edits, serial);
    try {
        PhoneCopies::Placing placing;
        placing.copy = copy;
        placing.target = target;
        const QList<PhoneCopies::Look> seen = co_await PhoneCopies::look(adb, serial, {placing});
        if (seen[0].copy.mode != 0) co_return MoveSeen::notMoved;
        co_return seen[0].target.mode != 0 ? MoveSeen::moved : MoveSeen::unknown;
    } catch (...) {
    }
    co_return MoveSeen::unknown;
}

// The phone's refusal of a move as the person is told it: the file by its
// own name, and without the answer's marker.
QString refusalText(const QString& said, const QString& copy, const QString& name) {
    QStringList lines = said.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().trimmed() == QLatin1String("FAIL")) lines.removeLast();
    const QString text = lines.join(QLatin1Char('\n')).trimmed();
    return MirrorFileDrops::namingTheFile(text.isEmpty() ? said : text, copy, name);
}

} // namespace

MirrorFileDrops::MirrorFileDrops(Context& context, Clock& clock, QObject* parent, PhoneCopyJournal* copies)
    : QObject(parent), context_(context), clock_(clock), copies_(copies ? *copies : PhoneCopyJournal::shared()) {}

QCoro::Task<MirrorFileDrops::DownloadName> MirrorFileDrops::placeInDownloads(ADBClient adb, QString temporary,
                                                                             QString name, QString serial,
                                                                             PhoneCopyJournal& copies) {
    using Outcome = PhoneDownloads::Placing::Outcome;
    const std::shared_ptr<PhoneQueue> edits = copies.edits();
    int unanswered = 0;
    for (int first = 1;;) {
        PhoneDownloads::Placing placing;
        {
            // The free name is looked for again now the file is whole, and
            // moved to in the same turn: two of the program's files could
            // otherwise both find a name free before either moved.
            const PhoneQueue::Turn turn = co_await PhoneQueue::take(edits, serial);
            placing = co_await PhoneDownloads::placeWithin(turn, adb, temporary, name, serial, first);
        }
        if (placing.outcome == Outcome::placed) {
            copies.forget(serial, {temporary});
            co_return placing.name;
        }
        DownloadName unplaced;
        unplaced.failure = placing.outcome == Outcome::refused ? refusalText(placing.said, temporary, name)
                         : placing.outcome == Outcome::unanswered ? placing.failure
                                                                  : placing.name.failure;
        if (placing.outcome == Outcome::unanswered) {
            // No answer: the move may have run before the link went. Only
            // the phone can tell, once it is back.
            const QString target = PhoneDownloads::folder + *placing.name.name;
            const MoveSeen seen = co_await lostMoveSeen(adb, temporary, target, serial, edits);
            if (seen == MoveSeen::moved) {
                copies.forget(serial, {temporary});
                co_return placing.name;
            }
            if (seen == MoveSeen::away) {
                // Out of reach: the copy is the journal's, settled once the
                // phone is seen again.
                copies.release(serial, {temporary});
                co_return unplaced;
            }
            if (seen == MoveSeen::notMoved && ++unanswered < lostMoveTries) {
                first = placing.name.number;
                continue;
            }
        }
        co_await removeCopy(adb, temporary, serial, copies);
        co_return unplaced;
    }
}

QString MirrorFileDrops::namingTheFile(QString text, const QString& temporary, const QString& name) {
    return text.replace(temporary, name);
}

QCoro::Task<void> MirrorFileDrops::removeCopy(ADBClient adb, QString temporary, QString serial, PhoneCopyJournal& copies) {
    // Should it stay, the journal removes it later: never placed after the
    // person was told the file did not go.
    copies.discard(serial, {temporary});
    const QStringList removed =
        co_await PhoneCopies::remove(std::move(adb), serial, {temporary}, copies.edits(), PhoneCopies::reconnectWait);
    if (removed.contains(temporary))
        copies.forget(serial, {temporary});
    else
        copies.release(serial, {temporary});
}

QString MirrorFileDrops::mimeTypeForExtension(const QString& ext) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + ext, QMimeDatabase::MatchExtension);
    if (ext.isEmpty() || !type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
    return type.name();
}

std::optional<QString> MirrorFileDrops::sharePackage(const QString& focusOutput) {
    static const QRegularExpression focus(QStringLiteral("u0 ([A-Za-z0-9_.]+)/"));
    const auto match = focus.match(focusOutput);
    if (!match.hasMatch()) return std::nullopt;
    const QString package = match.captured(1);
    const QString lower = package.toLower();
    static const char* const excludedParts[] = {"launcher", "systemui", "com.android.shell", "sarnolt",
                                                "com.veltrane.companion"};
    for (const char* excluded : excludedParts)
        if (lower.contains(QLatin1String(excluded))) return std::nullopt;
    return package;
}

void MirrorFileDrops::handleFileDrop(const QList<QUrl>& urls) { handleFileDropAsync(urls); }

QCoro::Task<void> MirrorFileDrops::handleFileDropAsync(QList<QUrl> urls) {
    const auto serialValue = context_.deviceSerial();
    if (!serialValue) {
        context_.showToast(L10n(QStringLiteral("⚠️ Device not connected")));
        co_return;
    }
    const QString serial = *serialValue;
    QPointer<MirrorFileDrops> self(this);
    // Kept here: a push that has begun is finished whatever becomes of the window.
    ADBClient adb = context_.adb();
    PhoneCopyJournal& copies = copies_;
    for (const QUrl& url : urls) {
        const QString localPath = url.toLocalFile();
        const QString name = QFileInfo(localPath).fileName();
        const QString ext = QFileInfo(localPath).suffix().toLower();
        const QString binary = context_.adbBinary();
        if (ext == QLatin1String("apk") || ext == QLatin1String("xapk")) {
            context_.showToast(L10n(QStringLiteral("📦 Installing %1...")).arg(name));
            ADBInstaller installer(binary);
            try {
                const auto package = co_await installer.install(localPath, serial, true);
                if (!self) co_return;
                context_.showToast(L10n(QStringLiteral("✅ Installed %1")).arg(package.value_or(name)));
            } catch (const SarnoltError& error) {
                if (!self) co_return;
                context_.showToast(L10n(QStringLiteral("❌ Install failed: %1")).arg(error.description()));
            } catch (const std::exception& error) {
                if (!self) co_return;
                context_.showToast(L10n(QStringLiteral("❌ Install failed: %1")).arg(QString::fromUtf8(error.what())));
            }
            continue;
        }

        context_.showToast(L10n(QStringLiteral("📁 Sending %1...")).arg(name));
        // A file of the same name on the phone is kept: the new one gets the
        // first free "name (n).ext". Asked first so that nothing goes over
        // when no name is free.
        const DownloadName freeName = co_await freeDownloadName(adb, name, serial);
        if (!self) co_return;
        if (!freeName.name) {
            context_.showToast(L10n(QStringLiteral("❌ Error: %1")).arg(freeName.failure));
            continue;
        }
        // The file goes over under a hidden name and takes its own only once
        // it is whole, by a move the phone refuses onto a name taken since.
        const QString temporary = PhoneDownloads::copyPath();
        // Remembered before the first byte goes: a copy the link, a quit or
        // a crash cuts off is settled when the phone is next seen.
        const QFileInfo local(localPath);
        copies.record({{serial, temporary, PhoneCopyJournal::Copy::Kind::download, name, false,
                        local.isFile() ? std::optional<quint64>(local.size()) : std::nullopt, false, {}}});
        QStringList pushArguments;
        pushArguments << QStringLiteral("-s") << serial << QStringLiteral("push") << localPath << temporary;
        const auto push = co_await AdbProcess::run(binary, pushArguments, pushTimeout, clock_);
        const bool pushed = push.status == 0 && !push.timedOut;
        if (!pushed) {
            if (self) {
                if (push.status == -1 && !push.timedOut)
                    context_.showToast(L10n(QStringLiteral("❌ Error: %1")).arg(push.stderr));
                else
                    context_.showToast(L10n(QStringLiteral("❌ Push failed")));
            }
            // Told first: the copy's removal may wait for a phone that went
            // away. It goes even when the window has gone.
            co_await removeCopy(adb, temporary, serial, copies);
            if (!self) co_return;
            continue;
        }
        copies.markWhole(serial, temporary);
        // A whole file is put in place even when the window has gone.
        const DownloadName placed = co_await placeInDownloads(adb, temporary, name, serial, copies);
        if (!self) co_return;
        if (!placed.name) {
            context_.showToast(L10n(QStringLiteral("❌ Error: %1")).arg(placed.failure));
            continue;
        }
        const QString target = *placed.name;
        co_await shellOrEmpty(context_.adb(), mediaScanCommand(target), serial);
        if (!self) co_return;
        PhoneFolderNotice::post(serial, PhoneDownloads::folder);
        if (urls.size() == 1) {
            co_await shareAsAttachment(target, ext, serial);
            if (!self) co_return;
        } else {
            context_.showToast(L10n(QStringLiteral("✅ Saved %1 to Downloads")).arg(target));
        }
    }
}

QCoro::Task<void> MirrorFileDrops::shareAsAttachment(QString name, QString ext, QString serial) {
    QPointer<MirrorFileDrops> self(this);
    const QString storePath = storeFolder + name;
    const QString mime = mimeTypeForExtension(ext);
    QString address;
    static const QRegularExpression idPattern(QStringLiteral("_id=(\\d+)"));
    for (int attempt = 0; attempt < 5 && address.isEmpty(); ++attempt) {
        const QString output = co_await shellOrEmpty(context_.adb(), mediaStoreLookupCommand(storePath), serial);
        if (!self) co_return;
        const auto match = idPattern.match(output);
        if (match.hasMatch()) {
            address = QStringLiteral("content://media/external/file/") + match.captured(1);
            break;
        }
        co_await clock_.sleep(400ms);
        if (!self) co_return;
    }
    if (address.isEmpty()) address = fileAddress(storePath);

    const QString focus = co_await shellOrEmpty(context_.adb(), QStringLiteral("dumpsys window | grep mCurrentFocus"), serial);
    if (!self) co_return;
    const auto package = sharePackage(focus);
    const QString output = co_await shellOrEmpty(context_.adb(), shareCommand(mime, address, package), serial);
    if (!self) co_return;
    const QString pick = L10n(QStringLiteral("📎 %1 — pick an app to attach to")).arg(name);
    if (package && (output.contains(QLatin1String("Error")) || output.contains(QLatin1String("Exception")))) {
        co_await shellOrEmpty(context_.adb(), shareCommand(mime, address, std::nullopt), serial);
        if (!self) co_return;
        context_.showToast(pick);
        co_return;
    }
    if (package) {
        const QString shortName = package->section(QLatin1Char('.'), -1);
        context_.showToast(L10n(QStringLiteral("📎 Attached %1 to %2")).arg(name, shortName));
    } else {
        context_.showToast(pick);
    }
}

} // namespace veltrane
