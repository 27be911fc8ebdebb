#pragma once

#include <QMetaObject>
#include <QTcpSocket>

#include <coroutine>
#include <memory>
#include <vector>

namespace veltrane {

// The reads and writes waiting for one socket, resumed straight from the
// socket's own signals through one set of signal connections made for the
// socket's life: no connections or timers per wait. A waiter woken looks at
// the socket again and waits anew when there is still nothing for it.
//
// The owner keeps it beside the socket, in an object held by shared pointer,
// so that a waiter resumed from a signal cannot free the socket under it:
// deleteSocket() defers the deletion while any socket's signal is running.
class SocketWaiters {
public:
    // Suspends the calling coroutine until the socket's next signal. Owns
    // nothing: GCC 12 may destroy a temporary awaiter twice.
    struct Wait {
        SocketWaiters* waiters;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { waiters->waiting_.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }

    // Wakes the waiters of `member` in `owner` on every signal of the socket
    // (data, bytes written, connection, error, end of stream, state change)
    // while the owner lives.
    template <typename Owner>
    static void connect(QTcpSocket* socket, const std::shared_ptr<Owner>& owner, SocketWaiters Owner::*member) {
        const auto wake = [weak = std::weak_ptr<Owner>(owner), member] {
            const SignalScope scope;
            if (const std::shared_ptr<Owner> alive = weak.lock()) ((*alive).*member).wakeAll();
        };
        QObject::connect(socket, &QTcpSocket::readyRead, wake);
        QObject::connect(socket, &QTcpSocket::bytesWritten, wake);
        QObject::connect(socket, &QTcpSocket::connected, wake);
        QObject::connect(socket, &QTcpSocket::readChannelFinished, wake);
        QObject::connect(socket, &QTcpSocket::errorOccurred, wake);
        QObject::connect(socket, &QTcpSocket::stateChanged, wake);
    }

    // Aborts the socket for its owner's close(): the waiters go on from the
    // event loop, not inside the caller of close(), also when the socket
    // was already down and says nothing.
    void abort(QTcpSocket& socket);

    // Deletes a socket of an owner that goes away; later when that happens
    // inside a socket's signal.
    static void deleteSocket(QTcpSocket* socket);

private:
    // Marks the code running inside a socket's signal.
    struct SignalScope {
        SignalScope();
        ~SignalScope();
    };
    void wakeAll();
    void wakeAllLater();

    std::vector<std::coroutine_handle<>> waiting_;
    bool aborting_ = false;
};

} // namespace veltrane
