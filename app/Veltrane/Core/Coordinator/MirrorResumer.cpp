/*
 * Restarts a phone's mirror after its stream fails on its own while the phone stays online.
 * sessionEnded closes the dead window and calls schedule. schedule picks a wait from delays by the
 * serial's count in runs_, raises the count and sets a clock timer for resume. resume starts the
 * mirror through the launcher; a start that gives up comes back through startFailed into schedule.
 * The runs_ entry for a serial is dropped when the phone is no longer online or every delay has
 * been used.
 */
#include "Veltrane/Core/Coordinator/MirrorResumer.h"

#include "Veltrane/Core/Common/Alert.h"
#include "Veltrane/Core/Coordinator/CoordinatorContext.h"
#include "Veltrane/Core/Coordinator/CoordinatorLog.h"
#include "Veltrane/Core/Coordinator/MirrorLauncher.h"
#include "Veltrane/Core/Coordinator/PhoneWindows.h"

#include "SharedModels/DetachedTask.h"

#include <QLoggingCategory>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(resumeLog, "com.sarnolt.app.coordinator")

using coordinator::hidden;

} // namespace

MirrorResumer::MirrorResumer(CoordinatorContext& context, PhoneWindows& windows, MirrorLauncher& launcher,
                             QObject* parent)
    : QObject(parent), context_(context), windows_(windows), launcher_(launcher) {
    connect(&windows_, &PhoneWindows::mirrorSessionEnded, this, &MirrorResumer::sessionEnded);
    connect(&launcher_, &MirrorLauncher::startGaveUp, this, &MirrorResumer::startFailed);
}

void MirrorResumer::sessionEnded(const QString& serial, const QString& reason) {
    qCInfo(resumeLog).noquote() << QStringLiteral("session of %1 ended by itself (%2) \u2014 closing its window")
                                       .arg(hidden(serial), hidden(reason));
    // A window showing the last picture of a stream that is gone looks alive
    // and is not.
    launcher_.forgetPanel(serial);
    windows_.closeMirror(serial);
    Run& run = runs_[serial];
    // A run that lasted at least steadyRun resets the count. For example, with resumes 2, a stream
    // resumed at t and ending at t+70 s goes back to 0, so the next wait is 1 s. Ending at t+20 s
    // keeps 2, so the next wait is 9 s.
    if (run.resumes > 0 && context_.clock.now() - run.resumedAt >= steadyRun) run.resumes = 0;
    schedule(serial);
}

void MirrorResumer::schedule(const QString& serial) {
    Run& run = runs_[serial];
    // A phone no longer online keeps no count and is not started.
    if (!context_.knownOnlineDevices.contains(serial)) {
        runs_.remove(serial);
        return;
    }
    // With three delays, a fourth restart in a row finds resumes == 3 and stops here. Removing the
    // entry means a later startFailed for this serial goes to presentFailure.
    if (run.resumes >= static_cast<int>(delays.size())) {
        qCWarning(resumeLog).noquote() << QStringLiteral("mirror of %1 keeps ending \u2014 not started again")
                                              .arg(hidden(serial));
        runs_.remove(serial);
        return;
    }
    // resumes 0, 1 and 2 pick 1 s, 3 s and 9 s. The count rises before the timer fires, so resume
    // sees the number of this try.
    const Clock::Duration delay = delays[static_cast<std::size_t>(run.resumes)];
    ++run.resumes;
    context_.clock.singleShot(delay, this, [this, serial] { resume(serial); });
}

void MirrorResumer::resume(const QString& serial) {
    const auto it = runs_.find(serial);
    if (it == runs_.end()) return;
    // Gone meanwhile, or mirrored again by someone else: nothing to bring back.
    const Device* device = context_.knownOnlineDevices.get(serial);
    // A window already open keeps the entry and its count; only a phone gone from the list drops
    // it.
    if (!device || windows_.mirror(serial)) {
        if (!device) runs_.erase(it);
        return;
    }
    it->resumedAt = context_.clock.now();
    qCInfo(resumeLog).noquote() << QStringLiteral("starting the mirror of %1 again (%2 in a row)")
                                       .arg(hidden(serial))
                                       .arg(it->resumes);
    // Every try but the last fails quietly and is tried again.
    if (it->resumes < static_cast<int>(delays.size())) launcher_.giveUpQuietly(serial);
    detach(launcher_.startMirror(*device, false));
}

void MirrorResumer::startFailed(const QString& serial, const Alert& alert) {
    // A failed start with no run here did not come from this resumer, so its alert is passed on to
    // presentFailure.
    if (!runs_.contains(serial)) {
        launcher_.presentFailure(serial, alert);
        return;
    }
    schedule(serial);
}

} // namespace veltrane
