#pragma once

#include "Veltrane/Core/Notifications/BridgeProtocol.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>

#include <deque>
#include <optional>

class QTcpSocket;

namespace veltrane {

// One companion link: a TCP connection to the loopback end of the phone's
// adb forward, read as lines. Lives on the main thread.
class BridgeSocket : public QObject {
    Q_OBJECT
public:
    explicit BridgeSocket(quint16 port, QObject* parent = nullptr);
    ~BridgeSocket() override;

    quint16 port() const { return port_; }

    // Connects to 127.0.0.1 and the port, with no time-out of its own.
    // Throws NetworkError when the connection fails, CancellationError when
    // cancel() comes first. Receiving starts once connected.
    QCoro::Task<void> connect();

    // The next non-empty line without its line feed; nothing once the peer
    // ended the stream, a receive failed or the link was cancelled (bytes of
    // an unfinished line are then dropped).
    QCoro::Task<std::optional<QByteArray>> nextLine();

    // Writes one whole line; a failed write is ignored.
    void send(const QByteArray& line);

    // Closes the connection; a pending connect() or nextLine() ends.
    void cancel();
    bool isFinished() const { return finished_; }

signals:
    // Something changed for a waiter: a line, the end, the connection's outcome.
    void changed();

private:
    void readAvailable();
    void finish();

    quint16 port_;
    QTcpSocket* socket_;
    BridgeLineSplitter splitter_;
    std::deque<QByteArray> lines_;
    bool connected_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    int loggedDrops_ = 0;
};

} // namespace veltrane
