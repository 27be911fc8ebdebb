#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>

class QTcpSocket;

namespace veltrane {

// One TCP connection to the adb server with the host protocol's framing:
// a request is four lower-case hex digits of its length and its text; the
// server answers "OKAY" or "FAIL" with a length-prefixed message.
//
// Lives on the thread that made it. Owners never run two reads or two writes
// at once on one connection; close() ends whatever read or write is waiting.
class ADBConnection {
public:
    ADBConnection(QString host, int port);
    ~ADBConnection();
    ADBConnection(const ADBConnection&) = delete;
    ADBConnection& operator=(const ADBConnection&) = delete;

    // Connects; returns at once when already open. A refused or unreachable
    // server throws NetworkError unchanged.
    QCoro::Task<void> open();
    // Aborts the socket; never fails. A closed connection is not used again.
    void close();
    bool isOpen() const;

    // Exactly n bytes (empty for n < 1) or an error.
    QCoro::Task<QByteArray> readExact(qint64 n);
    // 1..maxLength bytes as soon as any arrive; empty at the end of the stream.
    QCoro::Task<QByteArray> readAvailable(qint64 maxLength);
    // Every byte until the peer ends the stream.
    QCoro::Task<QByteArray> readToEOF();
    // Returns once the socket has handed all bytes to the system.
    QCoro::Task<void> write(QByteArray bytes);

    // Sends one framed request and consumes its status; "FAIL" throws
    // adbProtocol "FAIL: <message>".
    QCoro::Task<void> sendCommand(QString request);
    // Reads a status word after a request's first one (the second status of a
    // forward or reverse). "FAIL" throws as sendCommand does.
    QCoro::Task<void> readStatus();
    // As readStatus, but a peer that ends the stream before sending any byte
    // of a status is not an error: the result is then false.
    QCoro::Task<bool> readStatusIfAny();
    // One text preceded by four hex digits of its length.
    QCoro::Task<QString> readLengthPrefixedString();

    static QByteArray frame(const QString& request);
    // Bytes as error messages show them: their count and their hex digits.
    static QString printedBytes(const QByteArray& bytes);
    // A hexadecimal number with an optional sign, as in length fields and the
    // version reply; anything else reads as 0.
    static qint64 parseHexInteger(const QByteArray& text);

    struct Shared;

private:
    // The socket and its flags live as long as any operation still uses them,
    // so destroying a connection while a read waits ends that read with an
    // error instead of touching freed memory.
    std::shared_ptr<Shared> shared_;
};

} // namespace veltrane
