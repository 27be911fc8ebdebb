// The files window's upload: the chosen files go over under hidden names of
// their own and take their names once whole.

#include "Veltrane/Core/Files/FilesViewModel.h"

#include "ADBKit/SyncCache.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/SafeFileName.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/ShellQuote.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/PhoneCopies.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Core/Files/FileTexts.h"
#include "Veltrane/Core/Files/FilesWork.h"

#include <QTimer>

#include <algorithm>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace veltrane {

using namespace files;

namespace {

// How many times a batch whose link went waits for the phone again when
// the link goes once more while it settles its copies.
constexpr int recoveryRounds = 3;

} // namespace

struct FilesViewModel::UploadRun {
    QString folder;
    // One placing of the batch at a time, in the order asked for.
    std::shared_ptr<PhoneQueue> placings = std::make_shared<PhoneQueue>();
    // Whole copies waiting for their placing; the timer runs from the first.
    QList<Placing> waiting;
    qsizetype waitingLength = 0;
    QTimer timer;
    // The longest placing command the phone takes.
    qsizetype commandLimit = PhoneCopies::placingCommandLimit;
    // The copy on its way, its file's size, and how many of its bytes went
    // to the phone.
    std::optional<Placing> sending;
    quint64 sendingSize = 0;
    quint64 sendingSent = 0;
    // Placings whose answer the link took: any may have been moved.
    QList<Placing> unanswered;
    bool linkLost = false;
    // The batch's files that are on the phone, by their place in the queue,
    // and those that may be (the phone away before that could be told).
    QSet<int> copied;
    QSet<int> perhaps;
    // Chosen names the phone took after the question: left as they are.
    QStringList leftAlone;
    // Chosen folders whose name a file holds: not made, nothing sent in.
    QStringList besideFile;
    // Chosen files whose copy was moved or removed on the phone on its way.
    QStringList vanished;
    // Chosen files the phone refused to give their names, and its words.
    QList<std::pair<QString, QString>> refused;
    // Copies to remove: refused, or cut short.
    QStringList strays;
    // Copies the phone may still hold when the batch ends: the journal's,
    // settled when the phone is next seen.
    QStringList left;

    // What the phone's answers to a placing command say.
    void take(const QList<Placing>& batch, const QList<Placed>& results) {
        for (qsizetype k = 0; k < batch.size(); ++k) {
            const Placing& placing = batch[k];
            switch (results[k].outcome) {
            case Placed::Outcome::done:
                copied.insert(placing.file);
                break;
            case Placed::Outcome::taken:
                leftAlone << placing.relative;
                strays << placing.copy;
                break;
            case Placed::Outcome::gone:
                vanished << placing.relative;
                break;
            case Placed::Outcome::failed:
                // The phone's words name the file, never its hidden copy.
                refused.append({placing.relative, QString(results[k].why).replace(placing.copy, placing.relative)});
                strays << placing.copy;
                break;
            case Placed::Outcome::unanswered:
                unanswered << placing;
                linkLost = true;
                break;
            }
        }
    }

    // The phone stays away: what may be there is the journal's from now on.
    // The copies to remove stay strays: the batch tries once more to remove
    // them, and marks them for the journal.
    void leaveToJournal() {
        for (const Placing& placing : std::exchange(unanswered, {})) {
            left << placing.copy;
            perhaps.insert(placing.file);
        }
        for (const Placing& placing : std::exchange(waiting, {})) {
            left << placing.copy;
            perhaps.insert(placing.file);
        }
        if (sending) {
            left << sending->copy;
            // Every byte went: the phone may have it whole, and the journal
            // then places it.
            if (sendingSent >= sendingSize) perhaps.insert(sending->file);
        }
        sending.reset();
    }

    bool skipped(const QString& relative) const {
        const QString top = relative.section(QLatin1Char('/'), 0, 0);
        return leftAlone.contains(top) || besideFile.contains(top);
    }
};

QCoro::Task<void> FilesViewModel::placeWaiting(std::shared_ptr<UploadRun> run) {
    const PhoneQueue::Turn own = co_await PhoneQueue::take(run->placings, QString());
    run->timer.stop();
    // After a lost answer, what waits is placed once the phone is back.
    if (run->waiting.isEmpty() || run->linkLost) co_return;
    const QList<Placing> batch = std::exchange(run->waiting, {});
    run->waitingLength = 0;
    QList<Placed> results;
    {
        const PhoneQueue::Turn turn = co_await editTurn();
        results = co_await PhoneCopies::place(adb_, device_.id, QList<PhoneCopies::Placing>(batch.begin(), batch.end()));
    }
    run->take(batch, results);
}

QCoro::Task<bool> FilesViewModel::recoverPlacings(std::shared_ptr<UploadRun> run) {
    // Whatever comes of it, the folder may have changed.
    folderChanged(run->folder);
    if (cache_) co_await cache_->invalidate(run->folder);
    for (int round = 0; round < recoveryRounds; ++round) {
        bool back = false;
        try {
            back = co_await adb_.waitForDevice(device_.id, options_.reconnectWait);
        } catch (...) {
        }
        if (!back) break;
        run->linkLost = false;
        bool judged = false;
        try {
            // The look and the moves it leads to in one turn: no edit of the
            // program's comes between.
            const PhoneQueue::Turn turn = co_await editTurn();
            QList<Placing> asked = run->unanswered;
            if (run->sending) {
                // Only its copy: how much of it arrived.
                Placing sent = *run->sending;
                sent.target.clear();
                asked << sent;
            }
            const QList<PhoneCopies::Look> seen =
                co_await PhoneCopies::look(adb_, device_.id, QList<PhoneCopies::Placing>(asked.begin(), asked.end()));
            judged = true;
            const QList<Placing> lost = std::exchange(run->unanswered, {});
            for (qsizetype k = 0; k < lost.size(); ++k) {
                // Still there, the move did not run.
                if (seen[k].copy.mode != 0)
                    run->waiting << lost[k];
                else if (seen[k].target.isFile())
                    run->copied.insert(lost[k].file);
                else
                    run->vanished << lost[k].relative;
            }
            if (run->sending) {
                // Every byte there: the file is whole, whatever became of
                // the answer; a part of one goes.
                const SyncEntry& copy = seen.last().copy;
                if (PhoneCopies::holdsWhole(copy, run->sendingSize))
                    run->waiting << *run->sending;
                else if (copy.mode != 0)
                    run->strays << run->sending->copy;
                run->sending.reset();
            }
            // In commands the phone takes, as the batch's own placings go.
            const QList<Placing> batch = std::exchange(run->waiting, {});
            run->waitingLength = 0;
            QList<PhoneCopies::Placing> placings(batch.begin(), batch.end());
            qsizetype at = 0;
            for (const QList<PhoneCopies::Placing>& command : PhoneCopies::inCommands(placings, run->commandLimit)) {
                const QList<Placing> part = batch.mid(at, command.size());
                at += command.size();
                // Once an answer is lost, the rest are looked at again
                // with it when the phone is back.
                if (run->linkLost)
                    run->unanswered << part;
                else
                    run->take(part, co_await PhoneCopies::place(adb_, device_.id, command));
            }
        } catch (...) {
            if (!judged) run->linkLost = true;
        }
        if (!run->linkLost) co_return true;
    }
    run->leaveToJournal();
    co_return false;
}

QCoro::Task<void> FilesViewModel::upload(QStringList localPaths) {
    if (transfer_) {
        emit refusedWhileTransferring(busyText());
        co_return;
    }
    const QString folder = currentPath_;
    // A second batch must not start while the phone is asked, nor while the
    // question is open.
    TransferState placeholder;
    placeholder.kind = TransferState::Kind::upload;
    setTransfer(placeholder);
    // What is there is asked of the phone as the batch starts: the table
    // may be behind, and a file it does not list would be replaced unasked.
    QList<SyncEntry> held;
    {
        std::exception_ptr failure;
        try {
            held = co_await phoneListing(folder);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            failTransfer(L10n(QStringLiteral("Upload failed: %1")), failure, placeholder, 0);
            co_return;
        }
    }
    auto run = std::make_shared<UploadRun>();
    run->folder = folder;
    QList<WorkItem> items;
    QStringList existing; // by the local names
    QStringList replaced; // the listed entries the phone takes them for
    // What each of them was as the person is asked: a name answered Replace
    // is replaced only while it holds that (or nothing).
    QHash<QString, SyncEntry> asked;
    // Chosen files whose name a folder holds: a file never replaces a folder.
    QStringList besideFolder;
    // The same the other way round: a folder is never sent into a file.
    QStringList besideFile;
    // What could not be read or made; the batch goes on without it and
    // says so at the end.
    QStringList unreadable;
    QStringList unmade;
    for (QString localPath : localPaths) {
        while (localPath.size() > 1 && localPath.endsWith(QLatin1Char('/'))) localPath.chop(1);
        const QString name = localPath.section(QLatin1Char('/'), -1);
        // Through the path's own bytes: a name that is not UTF-8 is as good
        // as any.
        struct stat st {};
        if (!isSafeLocalFileName(name) || ::stat(bytesOfName(localPath).constData(), &st) != 0) continue;
        // The phone's storage may take another spelling for a listed name.
        if (const auto listed = storedAsIn(held, name)) {
            existing << name;
            replaced << listed->name;
            SyncEntry seen = *listed;
            seen.name.clear();
            asked.insert(name, seen);
            if (listed->isDirectory() && !S_ISDIR(st.st_mode)) besideFolder << name;
            if (!listed->isDirectory() && S_ISDIR(st.st_mode)) besideFile << name;
        }
        const QString remote = FilePaths::childPath(folder, name);
        if (S_ISDIR(st.st_mode)) {
            items.append({true, name, localPath, remote, 0, WorkItem::Placement::guarded});
            for (const LocalItem& item : walkLocal(localPath, name, &unreadable))
                items.append({item.isDir, item.relative, item.path, FilePaths::childPath(folder, item.relative),
                              item.size});
        } else if (S_ISREG(st.st_mode)) {
            if (::access(bytesOfName(localPath).constData(), R_OK) != 0) {
                unreadable << name;
                continue;
            }
            items.append({false, name, localPath, remote, quint64(st.st_size), WorkItem::Placement::guarded});
        }
    }
    const ExistingChoice choice = co_await askAboutExisting(replaced);
    if (choice == ExistingChoice::cancel) {
        setTransfer(std::nullopt);
        co_return;
    }
    if (choice == ExistingChoice::skip) {
        // Left out as the person chose; no word.
        besideFolder.clear();
        besideFile.clear();
        items.removeIf([&existing](const WorkItem& item) {
            const QString top = item.relative.section(QLatin1Char('/'), 0, 0);
            return existing.contains(top);
        });
    } else {
        // Only a name the person was asked about may be replaced (a folder
        // added to).
        for (WorkItem& item : items)
            if (item.placement == WorkItem::Placement::guarded && existing.contains(item.relative))
                item.placement = WorkItem::Placement::replacing;
        // A file cannot take the place of a folder, nor a folder that of a
        // file: neither is sent.
        items.removeIf([&](const WorkItem& item) {
            return besideFolder.contains(item.relative)
                || besideFile.contains(item.relative.section(QLatin1Char('/'), 0, 0));
        });
    }
    // Each chosen file goes over under a hidden name of its own, one no file
    // of the person's has or is given, and takes its name only once it is
    // whole: a name taken since the question (by a rename, a new folder,
    // anything) is then refused by the phone, never replaced unasked. The
    // copies are remembered before a byte goes, so that none is left behind
    // by a link that goes or a program that ends.
    QList<PhoneCopyJournal::Copy> records;
    // Each chosen file's copy, by its place among the items.
    QStringList copyOf(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const WorkItem& item = items[i];
        if (item.isDir || item.placement == WorkItem::Placement::below) continue;
        copyOf[i] = FilePaths::childPath(folder, PhoneCopies::newName());
        PhoneCopyJournal::Copy record;
        record.serial = device_.id;
        record.path = copyOf[i];
        record.kind = PhoneCopyJournal::Copy::Kind::upload;
        record.target = item.remote;
        record.replacing = item.placement == WorkItem::Placement::replacing;
        if (record.replacing) record.replaces = asked.value(item.relative);
        record.size = item.size;
        record.recordedAt = QDateTime::currentDateTimeUtc();
        records << record;
    }
    if (!records.isEmpty()) copies_->record(records);
    TransferState state = startBatch(TransferState::Kind::upload, fileQueue(items), totalOf(items));

    // Whole copies are placed several at a time, each by its own guarded
    // move, at the latest placingDelay after the first of them is whole,
    // whatever the batch sends meanwhile.
    run->timer.setSingleShot(true);
    run->timer.setInterval(placingDelay);
    QObject::connect(&run->timer, &QTimer::timeout, this,
                     [model = weak_from_this(), weakRun = std::weak_ptr<UploadRun>(run)] {
                         const std::shared_ptr<FilesViewModel> held = model.lock();
                         const std::shared_ptr<UploadRun> running = weakRun.lock();
                         if (!held || !running) return;
                         detach([](std::shared_ptr<FilesViewModel> m, std::shared_ptr<UploadRun> r) -> QCoro::Task<void> {
                             co_await m->placeWaiting(std::move(r));
                         }(held, running));
                     });

    std::unique_ptr<SyncSession> session;
    std::exception_ptr failure;
    int fileIndex = 0;
    // A named function: the operation holds it across its waits. It also
    // tells how much of the copy on its way went.
    const SyncSession::Progress progress = [report = progressReport(), run](quint64 done, std::optional<quint64> total) {
        run->sendingSent = done;
        report(done, total);
    };
    try {
        // Many placings go in one command where the phone takes long requests.
        run->commandLimit = co_await PhoneCopies::commandLimit(adb_, device_.id);
        session = std::make_unique<SyncSession>(co_await adb_.openSyncTransport(device_.id));
        for (qsizetype i = 0; i < items.size(); ++i) {
            const WorkItem& item = items[i];
            // A placing that lost its answer ends the batch: the link went.
            if (run->linkLost || stopsHere(state)) break;
            if (run->skipped(item.relative)) {
                if (!item.isDir) ++fileIndex;
                continue;
            }
            if (item.isDir) {
                // Files go to their names in the order they were chosen:
                // those before a folder first.
                co_await placeWaiting(run);
                if (run->linkLost) break;
                // A folder of the batch's own is made only where nothing
                // stands; one the person was asked about is added to, unless
                // a file has taken its name since.
                const QString target = shellQuote(item.remote);
                const QString command =
                    item.placement == WorkItem::Placement::guarded
                        ? QStringLiteral("[ -e ") + target + QStringLiteral(" ] || [ -L ") + target
                              + QStringLiteral(" ] && echo TAKEN && exit 1; mkdir ") + target
                        : QStringLiteral("[ -e ") + target + QStringLiteral(" ] && [ ! -d ") + target
                              + QStringLiteral(" ] && echo FILE && exit 1; [ -L ") + target + QStringLiteral(" ] && [ ! -d ")
                              + target + QStringLiteral(" ] && echo FILE && exit 1; mkdir -p ") + target;
                std::optional<QString> refused;
                {
                    const PhoneQueue::Turn turn = co_await editTurn();
                    refused = co_await runMarked(command);
                }
                if (refused && *refused == QLatin1String("TAKEN"))
                    run->leftAlone << item.relative;
                else if (refused && *refused == QLatin1String("FILE"))
                    run->besideFile << item.relative;
                else if (refused && refused->isEmpty())
                    // Not even the marker: the link went as the phone took it.
                    throw SarnoltError::deviceNotFound(lostLink());
                else if (refused)
                    unmade << item.relative;
                continue;
            }
            beginFile(state, fileIndex, item.relative, item.size);
            if (item.placement == WorkItem::Placement::below) {
                co_await session->send(item.local, item.remote, 0644, progress);
                run->copied.insert(fileIndex);
                endFile(state, item.size);
                ++fileIndex;
                continue;
            }
            Placing placing;
            placing.copy = copyOf[i];
            placing.target = item.remote;
            placing.replacing = item.placement == WorkItem::Placement::replacing;
            if (placing.replacing) placing.replaces = asked.value(item.relative);
            placing.file = fileIndex;
            placing.relative = item.relative;
            run->sending = placing;
            run->sendingSize = item.size;
            run->sendingSent = 0;
            co_await session->send(item.local, copyOf[i], 0644, progress);
            run->sending.reset();
            copies_->markWhole(device_.id, copyOf[i]);
            endFile(state, item.size);
            ++fileIndex;
            // Placed once no more fit in one command, or once the first has
            // waited a while: a file is never kept from its name for long.
            const qsizetype length = PhoneCopies::stepLength(placing, run->waiting.size());
            if (!run->waiting.isEmpty() && run->waitingLength + length > run->commandLimit) co_await placeWaiting(run);
            run->waiting.append(placing);
            run->waitingLength += length;
            if (!run->timer.isActive()) run->timer.start();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (session) co_await session->quit();
    bool phoneGone = run->linkLost || (failure && FilePaths::meansPhoneGone(failure));
    // No placing is started from now on; the one running ends first.
    run->timer.stop();
    if (phoneGone) run->linkLost = true;
    // Whatever else stopped the batch, the whole copies take their names.
    co_await placeWaiting(run);
    phoneGone = phoneGone || run->linkLost;
    bool phoneAway = false;
    if (phoneGone) {
        // The placings that lost their answer, the whole copies and the copy
        // on its way are settled once the phone is back; meanwhile the
        // transfer panel says what is waited for.
        if (transfer_) {
            TransferState waiting = *transfer_;
            waiting.waitingForPhone = true;
            setTransfer(waiting);
        }
        phoneAway = !(co_await recoverPlacings(run));
    } else if (run->sending) {
        // The send failed for a reason of the computer's: its copy goes.
        run->strays << run->sending->copy;
        run->sending.reset();
    }
    // The copies the batch leaves go, by their paths; those the phone did
    // not take away now stay the journal's.
    if (!run->strays.isEmpty()) {
        const QStringList strays = std::exchange(run->strays, {});
        // Should one stay, the journal removes it later: never placed under
        // a name the words say it did not take.
        copies_->discard(device_.id, strays);
        const QStringList removed = co_await PhoneCopies::remove(
            adb_, device_.id, strays, edits_, phoneAway ? std::chrono::milliseconds(0) : options_.reconnectWait);
        for (const QString& copy : strays)
            if (!removed.contains(copy)) run->left << copy;
    }
    if (!records.isEmpty()) {
        QStringList done;
        for (const PhoneCopyJournal::Copy& record : std::as_const(records))
            if (!run->left.contains(record.path)) done << record.path;
        copies_->forget(device_.id, done);
        if (!run->left.isEmpty()) copies_->release(device_.id, run->left);
    }
    folderChanged(folder);

    QStringList problems;
    if (!unreadable.isEmpty())
        problems << L10n(QStringLiteral("could not read %1")).arg(quotedNames(unreadable));
    if (!unmade.isEmpty())
        problems << L10n(QStringLiteral("could not make the folders %1 on the phone")).arg(quotedNames(unmade));
    if (!besideFolder.isEmpty())
        problems << L10n(QStringLiteral("did not upload %1, because a folder of that name is on the phone"))
                        .arg(quotedNames(besideFolder));
    const QStringList ontoFiles = besideFile + run->besideFile;
    if (!ontoFiles.isEmpty())
        problems << L10n(QStringLiteral("did not upload %1, because a file of that name is on the phone"))
                        .arg(quotedNames(ontoFiles));
    if (!run->leftAlone.isEmpty())
        problems << L10n(QStringLiteral("did not upload %1, because the name was taken on the phone during the upload"))
                        .arg(quotedNames(run->leftAlone));
    if (!run->vanished.isEmpty())
        problems << L10n(QStringLiteral("did not upload %1, because its copy on the phone was moved or removed during the upload"))
                        .arg(quotedNames(run->vanished));
    for (const auto& [name, why] : std::as_const(run->refused))
        problems << L10n(QStringLiteral("did not upload %1, because the phone refused it: %2")).arg(FileTexts::quoted(name), why);

    if (phoneGone) {
        // Every chosen file is named once: copied, may have been, not
        // copied, or not uploaded for the reason said after.
        QSet<QString> told;
        for (const QString& relative : std::as_const(run->vanished)) told << relative;
        for (const auto& refusal : std::as_const(run->refused)) told << refusal.first;
        QStringList notCopied;
        QStringList perhaps;
        qsizetype copied = 0;
        for (int i = 0; i < state.queue.size(); ++i) {
            if (run->copied.contains(i))
                ++copied;
            else if (told.contains(state.queue[i]) || run->skipped(state.queue[i]))
                continue;
            else
                (run->perhaps.contains(i) ? perhaps : notCopied) << state.queue[i];
        }
        QString text = FileTexts::phoneLeft(false, state.queue.size(), copied, notCopied, perhaps);
        if (!problems.isEmpty())
            text = FileTexts::sentences(text, L10n(QStringLiteral("Upload incomplete: %1")).arg(problems.join(QStringLiteral("; "))));
        setLastError(text);
        setTransfer(std::nullopt);
        emit phoneLeftDuringTransfer(text);
    } else if (failure) {
        failBatch(L10n(QStringLiteral("Upload failed: %1")), failure);
    }
    if (phoneGone || failure) {
        // The table shows what the phone holds now, the word about the batch
        // staying; a phone that cannot be listed leaves the table as it is.
        if (cache_) co_await cache_->invalidate(folder);
        try {
            const quint64 number = askListing();
            const QList<SyncEntry> listing = co_await phoneListing(folder);
            co_await show(folder, number, listing);
        } catch (...) {
        }
        co_return;
    }
    co_await invalidateAndLoad();
    if (!problems.isEmpty())
        setLastError(L10n(QStringLiteral("Upload incomplete: %1")).arg(problems.join(QStringLiteral("; "))));
    setTransfer(std::nullopt);
}

} // namespace veltrane
