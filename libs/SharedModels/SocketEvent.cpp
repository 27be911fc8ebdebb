#include "SharedModels/SocketEvent.h"

#include <QTcpSocket>
#include <QTimer>

namespace veltrane {

void SocketEvent::await_suspend(std::coroutine_handle<> handle) {
    auto resume = [this, handle] {
        if (connections.empty()) return;
        for (auto& c : connections) QObject::disconnect(c);
        connections.clear();
        QTimer::singleShot(0, [handle] { handle.resume(); });
    };
    connections.push_back(QObject::connect(socket, &QTcpSocket::readyRead, resume));
    connections.push_back(QObject::connect(socket, &QTcpSocket::bytesWritten, resume));
    connections.push_back(QObject::connect(socket, &QTcpSocket::connected, resume));
    connections.push_back(QObject::connect(socket, &QTcpSocket::readChannelFinished, resume));
    connections.push_back(QObject::connect(socket, &QTcpSocket::errorOccurred, resume));
    connections.push_back(QObject::connect(socket, &QTcpSocket::stateChanged, resume));
}

} // namespace veltrane
