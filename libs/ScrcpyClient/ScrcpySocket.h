#pragma once

#include <QByteArray>
#include <QCoroTask>

#include <memory>

class QTcpSocket;

namespace veltrane {

// One socket that the mirror server connected back to us (video, audio or
// control), as the acceptor hands it out. A copy is a handle to the same
// connection: the control writer and the device-message reader share one.
//
// Lives on the thread that accepted it. Operations keep the connection alive
// while they wait, so dropping every handle mid-read ends that read instead of
// touching freed memory.
class ScrcpySocket {
public:
    // Takes ownership of a connected socket.
    explicit ScrcpySocket(QTcpSocket* socket);

    // Waits until n bytes have arrived and returns them; when the peer ends
    // the stream first, returns the fewer bytes left (none at all when it
    // ended between reads), so callers word the end of their own stream.
    // A socket failure throws NetworkError; so does a read on, or waiting
    // during, close().
    QCoro::Task<QByteArray> receive(qint64 n);
    // Returns once every byte has been handed to the system. Bytes of
    // successive sends go out in call order.
    QCoro::Task<void> send(QByteArray bytes);
    // Aborts the connection; never fails.
    void close();
    bool isClosed() const;

    // Both handles lead to the same connection.
    bool operator==(const ScrcpySocket& other) const { return shared_ == other.shared_; }

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace veltrane
