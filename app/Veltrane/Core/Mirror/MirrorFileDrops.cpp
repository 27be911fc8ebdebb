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

// How many times in a row a placing whose link went waits for the phone and
// tries again, as an upload's recovery does, before it leaves its copy to
// the journal.
constexpr int recoveryRounds = 3;

QCoro::Task<bool> phoneBack(ADBClient& adb, const QString& serial) {
    try {
        co_return co_await adb.waitForDevice(serial, PhoneCopies::reconnectWait);
    } catch (...) {
    }
    co_return false;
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

QCoro::Task<MirrorFileDrops::Placed> MirrorFileDrops::placeInDownloads(ADBClient adb, QString temporary, QString name,
                                                                        QString serial, PhoneCopyJournal& copies) {
    using Outcome = PhoneDownloads::Placing::Outcome;
    const std::shared_ptr<PhoneQueue> edits = copies.edits();
    Placed placed;
    // The name a move whose answer the link took away went to: it may have
    // run before the link went, and only the phone can tell, once it is back.
    std::optional<PhoneDownloads::Name> unanswered;
    // Why the phone could not say which names are free, the last time.
    QString unchecked;
    int first = 1;
    for (int round = 0;; ++round) {
        if (round > recoveryRounds && !unanswered) {
            // The phone could not say which names are free, time after
            // time: the copy goes. Should it stay, the journal removes it
            // later, as the words say.
            co_await removeCopy(adb, temporary, serial, copies);
            placed.failure = unchecked;
            co_return placed;
        }
        if (round > 0) {
            bool back = round <= recoveryRounds;
            if (back) back = co_await phoneBack(adb, serial);
            if (!back) {
                // Out of reach, or the link goes every time: the whole copy
                // is the journal's, placed once the phone is seen again.
                copies.release(serial, {temporary});
                placed.mayArrive = true;
                co_return placed;
            }
        }
        PhoneDownloads::Placing placing;
        {
            // The free name is looked for again now the file is whole, and
            // moved to in the same turn: two of the program's files could
            // otherwise both find a name free before either moved. A lost
            // move is looked at in that turn too.
            const PhoneQueue::Turn turn = co_await PhoneQueue::take(edits, serial);
            if (unanswered) {
                std::optional<PhoneCopies::Look> seen;
                try {
                    PhoneCopies::Placing looked;
                    looked.copy = temporary;
                    looked.target = PhoneDownloads::folder + *unanswered->name;
                    seen = (co_await PhoneCopies::look(adb, serial, {looked})).value(0);
                } catch (...) {
                }
                // The link went again.
                if (!seen) continue;
                if (seen->copy.mode == 0) {
                    // Only the program's move takes its copy away.
                    copies.forget(serial, {temporary});
                    if (seen->target.mode != 0)
                        placed.name = unanswered->name;
                    else
                        placed.failure =
                            L10n(QStringLiteral("the file's copy on the phone was moved or removed before it got its name"));
                    co_return placed;
                }
                // The copy still there: the move did not run.
                first = unanswered->number;
                unanswered.reset();
            }
            placing = co_await PhoneDownloads::placeWithin(turn, adb, temporary, name, serial, first);
        }
        switch (placing.outcome) {
        case Outcome::placed:
            copies.forget(serial, {temporary});
            placed.name = placing.name.name;
            co_return placed;
        case Outcome::unanswered:
            unanswered = placing.name;
            continue;
        case Outcome::unchecked:
            // The link may have gone as it asked.
            unchecked = placing.name.failure;
            continue;
        case Outcome::refused:
            placed.failure = refusalText(placing.said, temporary, name);
            break;
        case Outcome::allTaken:
            placed.failure = placing.name.failure;
            break;
        }
        co_await removeCopy(adb, temporary, serial, copies);
        co_return placed;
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
        const Placed placed = co_await placeInDownloads(adb, temporary, name, serial, copies);
        if (!self) co_return;
        if (placed.mayArrive) {
            context_.showToast(
                L10n(QStringLiteral("⚠️ The connection to the phone was lost: %1 may still arrive in Downloads once the phone is back"))
                    .arg(name));
            continue;
        }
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
