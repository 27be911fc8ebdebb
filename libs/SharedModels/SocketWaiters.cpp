#include "SharedModels/SocketWaiters.h"

#include <QTimer>
#include <QVarLengthArray>

#include <utility>

namespace veltrane {

namespace {

// How deep the running code is inside sockets' signals.
thread_local int inSocketSignal = 0;

} // namespace

SocketWaiters::SignalScope::SignalScope() { ++inSocketSignal; }
SocketWaiters::SignalScope::~SignalScope() { --inSocketSignal; }

void SocketWaiters::wakeAll() {
    if (aborting_) {
        wakeAllLater();
        return;
    }
    if (waiting_.empty()) return;
    // Taken first: a waiter, resumed, may wait again before the others' turn.
    const QVarLengthArray<std::coroutine_handle<>, 4> woken(waiting_.begin(), waiting_.end());
    waiting_.clear();
    for (const std::coroutine_handle<> waiter : woken) waiter.resume();
}

void SocketWaiters::wakeAllLater() {
    for (const std::coroutine_handle<> waiter : std::exchange(waiting_, {}))
        QTimer::singleShot(0, [waiter] { waiter.resume(); });
}

void SocketWaiters::abort(QTcpSocket& socket) {
    aborting_ = true;
    socket.abort();
    aborting_ = false;
    wakeAllLater();
}

void SocketWaiters::deleteSocket(QTcpSocket* socket) {
    if (!socket) return;
    socket->disconnect();
    if (inSocketSignal > 0)
        socket->deleteLater();
    else
        delete socket;
}

} // namespace veltrane
