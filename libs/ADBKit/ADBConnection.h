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
    // Exactly n bytes into `destination`, which must stay valid until the
    // read ends: what the socket has buffered, then straight from the
    // system (one copy). Not bounded by setReadBufferSize. The end of the
    // stream before them throws as readExact does.
    QCoro::Task<void> readExactInto(char* destination, qint64 n);
    // 1..maxLength bytes as soon as any arrive; empty at the end of the stream.
    QCoro::Task<QByteArray> readAvailable(qint64 maxLength);
    // Every byte until the peer ends the stream.
    QCoro::Task<QByteArray> readToEOF();
    // Returns once the socket has handed all bytes to the system.
    QCoro::Task<void> write(QByteArray bytes);

    // For streams of many frames (SYNC transfers), where waiting for each
    // frame to drain would cost a wait per frame:
    //
    // Hands the bytes to the socket (copied) and sends what the system takes
    // at once; waits only while more than `maxPending` bytes are still
    // unsent, so a peer that reads slowly holds the writer back instead of
    // piling bytes up in memory. Below the bound it returns without
    // suspending.
    QCoro::Task<void> writeWithin(const char* data, qint64 size, qint64 maxPending);
    // Bytes handed to the socket and not yet to the system.
    qint64 bytesToWrite() const;
    // Reads from the system no further ahead than `bytes`; 0 is no bound.
    // Reads of more than this at once (readExact, awaitReadable) would never
    // complete.
    void setReadBufferSize(qint64 bytes);
    // Bytes received and not yet read.
    qint64 bytesAvailable() const;
    // Waits until n bytes can be read; the end of the stream throws as
    // readExact does. Returns without suspending when they are there.
    QCoro::Task<void> awaitReadable(qint64 n);
    // Copies n bytes into `destination`; they must be available.
    void readInto(char* destination, qint64 n);

    // Sends one framed request and consumes its status; "FAIL" throws
    // adbProtocol "FAIL: <message>". A request too long to frame throws
    // before a byte of it is written.
    QCoro::Task<void> sendCommand(QString request);
    // Reads a status word after a request's first one (the second status of a
    // forward or reverse). "FAIL" throws as sendCommand does.
    QCoro::Task<void> readStatus();
    // As readStatus, but a peer that ends the stream before sending any byte
    // of a status is not an error: the result is then false.
    QCoro::Task<bool> readStatusIfAny();
    // One text preceded by four hex digits of its length.
    QCoro::Task<QString> readLengthPrefixedString();

    // The longest request body the four hex digits of the length can say.
    static constexpr qsizetype maxRequestLength = 0xFFFF;
    // The length and the body; a body longer than maxRequestLength throws
    // adbProtocol, as the server would misread its five-digit length.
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
