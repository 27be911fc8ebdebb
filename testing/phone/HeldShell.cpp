/*
 * Holds the state of one held shell command behind one mutex, so the phone's thread and the test's
 * thread may both call in. A command first claims the hold by matching the pattern. It then parks
 * its session and resume call unless release came first. Release queues that call, and abandon
 * drops it, each clearing the parked session.
 */
#include "phone/HeldShell.h"

#include "phone/ShellSession.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace veltrane::test {

bool HeldShell::arrived() const {
    QMutexLocker lock(&mutex_);
    return arrived_;
}

QString HeldShell::command() const {
    QMutexLocker lock(&mutex_);
    return command_;
}

bool HeldShell::abandoned() const {
    QMutexLocker lock(&mutex_);
    return abandoned_;
}

void HeldShell::release() {
    QMutexLocker lock(&mutex_);
    released_ = true;
    if (!parkedAt_) return;
    // Queued to the session's thread. Should the session go first, it drops
    // the call with itself: abandon() runs as it goes, under this lock.
    QMetaObject::invokeMethod(parkedAt_, std::move(resume_), Qt::QueuedConnection);
    parkedAt_ = nullptr;
    resume_ = {};
}

bool HeldShell::claim(const QString& command) {
    QMutexLocker lock(&mutex_);
    // Only the first matching command claims the hold; every later one passes by unheld.
    if (claimed_ || !pattern_.match(command).hasMatch()) return false;
    claimed_ = true;
    command_ = command;
    return true;
}

bool HeldShell::park(ShellSession* session, std::function<void()> resume) {
    QMutexLocker lock(&mutex_);
    arrived_ = true;
    // A release that came before the command leaves nothing to park, so the caller runs the
    // command at once.
    if (released_) return false;
    parkedAt_ = session;
    resume_ = std::move(resume);
    return true;
}

void HeldShell::abandon(const ShellSession* session) {
    QMutexLocker lock(&mutex_);
    if (parkedAt_ != session || !session) return;
    parkedAt_ = nullptr;
    resume_ = {};
    abandoned_ = true;
}

} // namespace veltrane::test
