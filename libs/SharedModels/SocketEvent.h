#pragma once

#include <coroutine>

class QTcpSocket;

namespace veltrane {

// Suspends until the socket reports anything at all (data, bytes written,
// connection, error, end of stream or a state change); the caller then looks
// at the socket again. The waiter is resumed from the event loop, never from
// inside the socket's own signal, so it may drop the socket when it resumes.
// The awaiter itself owns nothing (GCC 12 may destroy a temporary awaiter
// twice); the wait's state lives with its signal connections.
struct SocketEvent {
    QTcpSocket* socket;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}
};

} // namespace veltrane
