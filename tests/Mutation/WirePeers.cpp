/*
 * Two loopback peers for the mutation tests. ReplyServer accepts connections and, once the set
 * number of request bytes has arrived on one, writes the stored reply and closes that connection.
 * SentStreams opens a connection to itself, writes the bytes from the far end, closes the far end
 * and wraps the near end in a ScrcpySocket. Call answer before the client connects, because each
 * connection copies the size and the reply when it is accepted.
 */
#include "WirePeers.h"

#include <QTcpSocket>

#include <memory>
#include <stdexcept>

namespace veltrane::test {

namespace {

// Upper bound, in milliseconds, for each blocking wait in streamOf.
constexpr int waitLimitMs = 10000;

} // namespace

ReplyServer::ReplyServer() {
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("reply server cannot listen");
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
}

void ReplyServer::answer(qsizetype requestSize, QByteArray reply) {
    requestSize_ = requestSize;
    reply_ = std::move(reply);
}

void ReplyServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Each connection keeps the reply it was accepted with.
        auto left = std::make_shared<qsizetype>(requestSize_);
        const QByteArray reply = reply_;
        // The counter sits behind a shared_ptr so that every copy of the lambda Qt stores
        // decrements the same value.
        const auto take = [socket, left, reply] {
            if (*left < 0) return; // answered already
            *left -= socket->readAll().size();
            // While request bytes are still due it keeps waiting. With a request size of 0, the
            // first call already answers.
            if (*left > 0) return;
            *left = -1;
            socket->write(reply);
            socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::readyRead, socket, take);
        // Calling it at once handles bytes that came in before the connect and answers a zero-size
        // request without waiting for readyRead.
        take();
    }
}

SentStreams::SentStreams() {
    if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("stream listener cannot listen");
}

ScrcpySocket SentStreams::streamOf(const QByteArray& bytes) {
    // Blocking waits are fine here: everything happens on loopback, and the
    // socket handed out reads through the event loop afterwards.
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, server_.serverPort());
    if (!server_.waitForNewConnection(waitLimitMs) || !peer.waitForConnected(waitLimitMs))
        throw std::runtime_error("no loopback connection");
    QTcpSocket* ours = server_.nextPendingConnection();
    peer.write(bytes);
    // Bytes can still be queued after one wait, so the loop runs until nothing is left to write.
    while (peer.bytesToWrite() > 0)
        if (!peer.waitForBytesWritten(waitLimitMs)) throw std::runtime_error("the stream's bytes did not leave");
    peer.disconnectFromHost();
    return ScrcpySocket(ours);
}

} // namespace veltrane::test
