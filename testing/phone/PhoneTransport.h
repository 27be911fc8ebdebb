#pragma once

#include "phone/AdbMessage.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

class QTcpSocket;

namespace veltrane::test {

class PhoneStream;
class TestPhone;

// The device side of one adb transport: the TCP connection the adb server
// made to the phone. Answers the server's CNXN without AUTH, routes each
// OPEN to a service and keeps the phone's reverse tunnels.
//
// Lives on the phone's thread.
class PhoneTransport : public QObject {
    Q_OBJECT
public:
    // The largest payload the phone accepts and announces.
    static constexpr std::uint32_t phoneMaxPayload = 256 * 1024;

    PhoneTransport(QTcpSocket* socket, TestPhone& phone, int number, QObject* parent);
    ~PhoneTransport() override;

    TestPhone& phone() const { return phone_; }
    // Counts the connections the phone accepted, from 1.
    int number() const { return number_; }
    bool isOnline() const { return online_; }
    // Whether the handshake ever finished on this connection.
    bool wasOnline() const { return wasOnline_; }
    // The payload limit both sides agreed on in the handshake.
    std::uint32_t maxPayload() const { return maxPayload_; }
    // The banner the server sent with its CNXN.
    const QByteArray& serverBanner() const { return serverBanner_; }

    // Opens a stream from the phone's side, e.g. "tcp:27183" for a reverse
    // tunnel; the server answers with OKAY (opened) or CLSE (closed).
    PhoneStream* openStream(const QString& destination);
    // The computer-side target ("tcp:27183") of the reverse tunnel whose phone
    // socket is given ("localabstract:scrcpy_1"), if one is set up.
    std::optional<QString> reverseTarget(const QString& phoneSocket) const;
    QMap<QString, QString> reverseForwards() const { return reverses_; }
    // Drops the TCP connection.
    void disconnectFromServer();

    // Used by the streams.
    void send(const AdbMessage& message);
    void sendRaw(const QByteArray& bytes);
    void forget(PhoneStream* stream);
    // A stream the phone opened and gave up before the server answered; a
    // late OKAY for it is answered with CLSE.
    void abandon(std::uint32_t localId) { abandoned_.insert(localId); }

signals:
    void online();
    void disconnected();

private:
    void onReadyRead();
    void onDisconnected();
    bool handle(const AdbMessage::Header& header, QByteArray payload);
    void handleConnect(const AdbMessage::Header& header, const QByteArray& payload);
    void handleOpen(std::uint32_t remoteId, const QString& service);
    bool serveBuiltin(PhoneStream* stream);
    bool serveReverse(PhoneStream* stream, const QString& request);
    PhoneStream* find(std::uint32_t localId) const;

    QTcpSocket* socket_;
    TestPhone& phone_;
    int number_;
    QByteArray inbox_;
    bool online_ = false;
    bool wasOnline_ = false;
    bool gone_ = false;
    std::uint32_t maxPayload_ = phoneMaxPayload;
    QByteArray serverBanner_;
    std::uint32_t nextLocalId_ = 1;
    std::map<std::uint32_t, PhoneStream*> streams_;
    QMap<QString, QString> reverses_;
    std::set<std::uint32_t> abandoned_;
};

} // namespace veltrane::test
