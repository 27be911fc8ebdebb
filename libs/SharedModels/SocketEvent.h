#pragma once

#include <QMetaObject>

#include <coroutine>
#include <vector>

class QTcpSocket;

namespace veltrane {

// Suspends until the socket reports anything at all (data, bytes written,
// connection, error, end of stream or a state change); the caller then looks
// at the socket again. The waiter is resumed from the event loop, never from
// inside the socket's own signal, so it may drop the socket when it resumes.
struct SocketEvent {
    QTcpSocket* socket;
    std::vector<QMetaObject::Connection> connections{};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}
};

} // namespace veltrane
