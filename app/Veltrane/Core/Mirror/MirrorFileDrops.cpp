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

const QString downloadFolder = QStringLiteral("/sdcard/Download/");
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
        back = co_await adb.waitForDevice(serial, MirrorFileDrops::reconnectWait);
    } catch (...) {
    }
    if (!back) co_return MoveSeen::away;
    // Looked at in the phone's turn, so that no move of the program's comes
    // between the two looks. The copy's name is the program's alone and only
    // the move takes it away.
    const PhoneQueue::Turn turn = co_await PhoneQueue::take(edits, serial);
    try {
        SyncSession sync(co_await adb.openSyncTransport(serial));
        const SyncEntry left = co_await sync.stat(copy);
        const SyncEntry placed = co_await sync.stat(target);
        co_await sync.quit();
        if (left.mode != 0) co_return MoveSeen::notMoved;
        co_return placed.mode != 0 ? MoveSeen::moved : MoveSeen::unknown;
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

MirrorFileDrops::MirrorFileDrops(Context& context, Clock& clock, QObject* parent, std::shared_ptr<PhoneQueue> edits)
    : QObject(parent), context_(context), clock_(clock),
      edits_(edits ? std::move(edits) : std::make_shared<PhoneQueue>()) {}

QString MirrorFileDrops::numberedName(const QString& name, int n) {
    if (n <= 1) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0) return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

QCoro::Task<MirrorFileDrops::DownloadName> MirrorFileDrops::freeDownloadName(ADBClient adb, QString name,
                                                                             QString serial, int first) {
    DownloadName result;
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
            const QString path = downloadFolder + candidate;
            const SyncEntry entry = co_await sync.stat(path);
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
    if (!failure.isEmpty()) {
        result.name.reset();
        result.failure = L10n(QStringLiteral("Couldn't check which names are free in the phone's Download folder: %1"))
                             .arg(failure);
    } else if (!result.name) {
        result.failure = L10n(QStringLiteral("“%1” to “%2” are all taken in the phone's Download folder"))
                             .arg(name, numberedName(name, maxNumberedName));
    }
    co_return result;
}

QString MirrorFileDrops::temporaryDownloadPath() {
    return downloadFolder + PhoneCopies::newName();
}

QCoro::Task<MirrorFileDrops::DownloadName> MirrorFileDrops::placeInDownloads(ADBClient adb, QString temporary,
                                                                             QString name, QString serial,
                                                                             std::shared_ptr<PhoneQueue> edits) {
    // The free name is looked for again now the file is whole; the move
    // itself has the last word, as anything may take the name in between.
    int unanswered = 0;
    for (int first = 1;;) {
        DownloadName free = co_await freeDownloadName(adb, name, serial, first);
        if (!free.name) {
            co_await removeCopy(adb, temporary, serial, edits);
            co_return free;
        }
        const QString target = downloadFolder + *free.name;
        QString output;
        std::exception_ptr failure;
        {
            // The program's own moves of this phone's files go one at a time:
            // two could otherwise both find a name free before either moved.
            const PhoneQueue::Turn turn = co_await PhoneQueue::take(edits, serial);
            try {
                output = co_await adb.shell(markedCommand(guardedMoveCommand(temporary, target)), serial);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (!failure && markedDone(output)) co_return free;
        const QString said = output.trimmed();
        if (!failure && said == QLatin1String("TAKEN")) {
            first = free.number + 1;
            continue;
        }
        DownloadName unplaced;
        if (failure)
            unplaced.failure = errorDescription(failure);
        else if (said.isEmpty())
            unplaced.failure = L10n(QStringLiteral("the connection to the phone was lost"));
        else
            unplaced.failure = refusalText(said, temporary, name);
        if (failure || said.isEmpty()) {
            // No answer: the move may have run before the link went. Only
            // the phone can tell, once it is back.
            const MoveSeen seen = co_await lostMoveSeen(adb, temporary, target, serial, edits);
            if (seen == MoveSeen::moved) co_return free;
            // Out of reach: so is the copy.
            if (seen == MoveSeen::away) co_return unplaced;
            if (seen == MoveSeen::notMoved && ++unanswered < lostMoveTries) {
                first = free.number;
                continue;
            }
        }
        co_await removeCopy(adb, temporary, serial, edits);
        co_return unplaced;
    }
}

QString MirrorFileDrops::namingTheFile(QString text, const QString& temporary, const QString& name) {
    return text.replace(temporary, name);
}

QCoro::Task<void> MirrorFileDrops::removeCopy(ADBClient adb, QString temporary, QString serial,
                                              std::shared_ptr<PhoneQueue> edits) {
    co_await PhoneCopies::remove(std::move(adb), std::move(serial), {std::move(temporary)}, std::move(edits),
                                 reconnectWait);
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
    const std::shared_ptr<PhoneQueue> edits = edits_;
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
        const QString temporary = temporaryDownloadPath();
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
            co_await removeCopy(adb, temporary, serial, edits);
            if (!self) co_return;
            continue;
        }
        // A whole file is put in place even when the window has gone.
        const DownloadName placed = co_await placeInDownloads(adb, temporary, name, serial, edits);
        if (!self) co_return;
        if (!placed.name) {
            context_.showToast(L10n(QStringLiteral("❌ Error: %1")).arg(placed.failure));
            continue;
        }
        const QString target = *placed.name;
        co_await shellOrEmpty(context_.adb(), mediaScanCommand(target), serial);
        if (!self) co_return;
        PhoneFolderNotice::post(serial, downloadFolder);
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
