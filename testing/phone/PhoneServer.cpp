/*
 * Accepts TCP connections for the emulated phone and wraps each one in a PhoneTransport, numbered
 * from 1 upward and kept in arrival order in transports_. A transport's online signal raises the
 * phone's transport count by one. Its disconnected signal lowers the count only if it had been
 * online, then removes the transport and defers its deletion. Reverse connections go to the newest
 * online transport whose reverseTarget knows the connection's phone socket.
 */
#include "phone/PhoneServer.h"

#include "phone/PhoneStream.h"
#include "phone/PhoneTransport.h"
#include "phone/ReverseConnection.h"
#include "phone/TestPhone.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace veltrane::test {

PhoneServer::PhoneServer(TestPhone& phone) : phone_(phone) {}

PhoneServer::~PhoneServer() {
    // Let every stream report its end before the objects go.
    dropConnections();
    if (server_) server_->close();
}

bool PhoneServer::listen(const QHostAddress& address, quint16 port, QString& error) {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, [this] { onNewConnection(server_); });
    if (!server_->listen(address, port)) {
        error = server_->errorString();
        return false;
    }
    return true;
}

bool PhoneServer::listenAlso(const QHostAddress& address, quint16 port, QString& error) {
    auto* server = new QTcpServer(this);
    connect(server, &QTcpServer::newConnection, this, [this, server] { onNewConnection(server); });
    if (!server->listen(address, port)) {
        error = server->errorString();
        delete server;
        return false;
    }
    return true;
}

// Only the primary socket's port is reported; sockets added with listenAlso are not reflected, and
// the result is zero before listen.
quint16 PhoneServer::port() const { return server_ ? server_->serverPort() : 0; }

QList<PhoneTransport*> PhoneServer::onlineTransports() const {
    QList<PhoneTransport*> online;
    // Walking backwards makes the list newest first; QPointer entries whose transport is already
    // destroyed read as null and are skipped.
    for (auto it = transports_.crbegin(); it != transports_.crend(); ++it)
        if (*it && (*it)->isOnline()) online.append(it->data());
    return online;
}

void PhoneServer::openReverse(const std::shared_ptr<ReverseConnection>& connection) {
    for (PhoneTransport* transport : onlineTransports()) {
        const auto target = transport->reverseTarget(connection->phoneSocket());
        // A transport without a reverse tunnel for this socket is passed over, and the next older
        // one is tried.
        if (!target) continue;
        if (PhoneStream* stream = transport->openStream(*target)) {
            connection->bind(stream, *target);
            return;
        }
    }
    // Reached when no online transport both has a tunnel and opens a stream.
    connection->refuse();
}

void PhoneServer::dropConnections() {
    // Iterates a copy, since the disconnected handler below removes entries from transports_ and
    // may run during this loop.
    const auto transports = transports_;
    for (const auto& transport : transports)
        if (transport) transport->disconnectFromServer();
}

void PhoneServer::onNewConnection(QTcpServer* server) {
    // Drains every pending socket, as one newConnection signal can stand for several connections.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        auto* transport = new PhoneTransport(socket, phone_, nextNumber_++, this);
        transports_.append(transport);
        connect(transport, &PhoneTransport::online, this, [this] { phone_.transportsChanged(+1); });
        connect(transport, &PhoneTransport::disconnected, this, [this, transport] {
            // wasOnline keeps the count balanced: a transport dropped before finishing its
            // handshake never raised it, so it must not lower it.
            if (transport->wasOnline()) phone_.transportsChanged(-1);
            transports_.removeAll(transport);
            // deleteLater rather than delete, since this runs inside the transport's own signal.
            transport->deleteLater();
        });
    }
}

} // namespace veltrane::test
