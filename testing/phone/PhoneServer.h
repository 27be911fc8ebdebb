#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QTcpServer;

namespace veltrane::test {

class PhoneTransport;
class ReverseConnection;
class TestPhone;

// The phone's listening socket and its live transports (one per connection
// the adb server made). Lives on the phone's thread.
class PhoneServer : public QObject {
    Q_OBJECT
public:
    explicit PhoneServer(TestPhone& phone);
    ~PhoneServer() override;

    bool listen(const QHostAddress& address, quint16 port, QString& error);
    // One more listening socket (the daemon in TCP mode on the Wi-Fi address).
    bool listenAlso(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const;

    // The transports that finished the handshake, newest first.
    QList<PhoneTransport*> onlineTransports() const;
    // Opens the connection on the newest transport that has a reverse tunnel
    // for its socket; refuses it when there is none.
    void openReverse(const std::shared_ptr<ReverseConnection>& connection);
    // Drops every connection from the phone's side, as a phone that leaves
    // the network does.
    void dropConnections();

private:
    void onNewConnection(QTcpServer* server);

    TestPhone& phone_;
    QTcpServer* server_ = nullptr;
    QList<QPointer<PhoneTransport>> transports_;
    int nextNumber_ = 1;
};

} // namespace veltrane::test
