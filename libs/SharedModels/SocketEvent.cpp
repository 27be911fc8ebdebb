#include "SharedModels/SocketEvent.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <vector>

namespace veltrane {

void SocketEvent::await_suspend(std::coroutine_handle<> handle) {
    // Shared by the six connections; it goes with the last of them, when the
    // first signal disconnects them all or the socket is destroyed.
    struct Wait {
        std::vector<QMetaObject::Connection> connections;
        bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    auto resume = [wait, handle] {
        if (wait->done) return;
        wait->done = true;
        const std::vector<QMetaObject::Connection> connections = std::move(wait->connections);
        for (const auto& c : connections) QObject::disconnect(c);
        QTimer::singleShot(0, [handle] { handle.resume(); });
    };
    wait->connections = {
        QObject::connect(socket, &QTcpSocket::readyRead, resume),
        QObject::connect(socket, &QTcpSocket::bytesWritten, resume),
        QObject::connect(socket, &QTcpSocket::connected, resume),
        QObject::connect(socket, &QTcpSocket::readChannelFinished, resume),
        QObject::connect(socket, &QTcpSocket::errorOccurred, resume),
        QObject::connect(socket, &QTcpSocket::stateChanged, resume),
    };
}

} // namespace veltrane
