#include "ADBKit/ADBConnection.h"

#include "ADBKit/StrictUtf8.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/SocketWaiters.h"

#include <QTcpSocket>
#include <QTimer>

#include <cctype>
#include <cerrno>
#include <coroutine>
#include <optional>
#include <vector>

#include <sys/socket.h>

namespace veltrane {

namespace {

struct DeleteSocket {
    void operator()(QTcpSocket* socket) const { SocketWaiters::deleteSocket(socket); }
};

} // namespace

struct ADBConnection::Shared {
    QString host;
    int port = 0;
    std::unique_ptr<QTcpSocket, DeleteSocket> socket{new QTcpSocket};
    bool open = false;
    bool closed = false;
    SocketWaiters waiters;
};

namespace {

using SharedPtr = std::shared_ptr<ADBConnection::Shared>;

constexpr qint64 chunkSize = 65536;

// The peer closed its end (or we did); what it sent before is still readable.
bool atEndOfStream(const ADBConnection::Shared& s) {
    return s.closed || s.socket->state() == QAbstractSocket::UnconnectedState
        || s.socket->error() == QAbstractSocket::RemoteHostClosedError;
}

// A socket failure other than the peer's orderly close.
bool hasFailed(const QTcpSocket& socket) {
    return socket.error() != QAbstractSocket::UnknownSocketError
        && socket.error() != QAbstractSocket::RemoteHostClosedError;
}

[[noreturn]] void throwSocketError(const QTcpSocket& socket) {
    throw NetworkError(socket.error(), socket.errorString());
}

SarnoltError closedError() { return SarnoltError::adbProtocol(QStringLiteral("connection closed")); }

QCoro::Task<void> openOn(SharedPtr s) {
    if (s->open) co_return;
    const auto cancelled = [] { return SarnoltError::adbProtocol(QStringLiteral("connection cancelled before ready")); };
    if (s->closed) throw cancelled();
    s->socket->connectToHost(s->host, static_cast<quint16>(s->port));
    for (;;) {
        if (s->closed) throw cancelled();
        if (s->socket->state() == QAbstractSocket::ConnectedState) break;
        if (s->socket->error() != QAbstractSocket::UnknownSocketError) throwSocketError(*s->socket);
        co_await s->waiters.wait();
    }
    s->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    s->socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    s->open = true;
}

// Waits until n bytes are buffered (true) or the stream has ended (false).
QCoro::Task<bool> waitForBytes(SharedPtr s, qint64 n) {
    while (s->socket->bytesAvailable() < n) {
        if (atEndOfStream(*s)) co_return false;
        if (hasFailed(*s->socket)) throwSocketError(*s->socket);
        co_await s->waiters.wait();
    }
    co_return true;
}

// Waits for n bytes; the end of the stream before them throws, dropping
// what did come.
QCoro::Task<void> awaitReadableOn(SharedPtr s, qint64 n) {
    if (s->socket->bytesAvailable() >= n) co_return;
    const bool complete = co_await waitForBytes(s, n);
    if (!complete) {
        const qint64 got = s->socket->bytesAvailable();
        s->socket->read(got);
        throw SarnoltError::adbProtocol(QStringLiteral("eof while reading %1 bytes (got %2)").arg(n).arg(got));
    }
}

// Fills `destination` with exactly n bytes: first what the socket has
// buffered, then straight from the system, so the bytes are copied once
// instead of through the socket's buffer. The end of the stream before them
// throws, dropping what did come.
QCoro::Task<void> readExactIntoOn(SharedPtr s, char* destination, qint64 n) {
    qint64 filled = 0;
    while (filled < n) {
        // A large read also lets the socket take notice of new bytes again.
        const qint64 buffered = s->socket->read(destination + filled, n - filled);
        if (buffered > 0) filled += buffered;
        if (filled == n) break;
        const qintptr fd = s->closed ? -1 : s->socket->socketDescriptor();
        if (fd >= 0 && s->socket->state() == QAbstractSocket::ConnectedState) {
            const ssize_t got = ::recv(static_cast<int>(fd), destination + filled, static_cast<size_t>(n - filled),
                                       MSG_DONTWAIT);
            if (got > 0) {
                filled += got;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got == 0)
                throw SarnoltError::adbProtocol(
                    QStringLiteral("eof while reading %1 bytes (got %2)").arg(n).arg(filled));
            // Nothing there yet, or a failure: the socket notices a failure
            // itself and says so with a signal (a wake may come in the middle
            // of the socket winding down, its descriptor already closed).
        }
        if (hasFailed(*s->socket)) throwSocketError(*s->socket);
        if (atEndOfStream(*s) && s->socket->bytesAvailable() == 0)
            throw SarnoltError::adbProtocol(QStringLiteral("eof while reading %1 bytes (got %2)").arg(n).arg(filled));
        if (s->socket->bytesAvailable() > 0) continue;
        co_await s->waiters.wait();
    }
}

QCoro::Task<QByteArray> readExactOn(SharedPtr s, qint64 n) {
    if (n < 1) co_return QByteArray();
    if (s->socket->bytesAvailable() >= n) co_return s->socket->read(n);
    QByteArray bytes(n, Qt::Uninitialized);
    co_await readExactIntoOn(s, bytes.data(), n);
    co_return bytes;
}

QCoro::Task<QByteArray> readAvailableOn(SharedPtr s, qint64 maxLength) {
    const bool any = co_await waitForBytes(s, 1);
    if (!any) co_return QByteArray();
    co_return s->socket->read(std::max<qint64>(1, maxLength));
}

QCoro::Task<QByteArray> readToEOFOn(SharedPtr s) {
    QByteArray buffer;
    for (;;) {
        QByteArray chunk = co_await readAvailableOn(s, chunkSize);
        if (chunk.isEmpty()) co_return buffer;
        buffer.append(chunk);
    }
}

QCoro::Task<void> writeOn(SharedPtr s, QByteArray bytes) {
    if (s->closed) throw closedError();
    if (s->socket->write(bytes) != bytes.size()) throwSocketError(*s->socket);
    while (s->socket->bytesToWrite() > 0) {
        if (s->closed) throw closedError();
        if (s->socket->error() != QAbstractSocket::UnknownSocketError) throwSocketError(*s->socket);
        co_await s->waiters.wait();
    }
}

// Hands what the system takes at once straight to it, when nothing waits in
// the socket's own buffer (so the order holds): one copy fewer than going
// through that buffer. Returns how many bytes went.
qint64 sendDirectly(ADBConnection::Shared& s, const char* data, qint64 size) {
    if (s.socket->bytesToWrite() > 0 || s.socket->state() != QAbstractSocket::ConnectedState) return 0;
    const qintptr fd = s.socket->socketDescriptor();
    if (fd < 0) return 0;
    qint64 sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(static_cast<int>(fd), data + sent, static_cast<size_t>(size - sent),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Anything else (full, or a failure) is left to the socket, which
        // reports failures as its own.
        if (n <= 0) break;
        sent += n;
    }
    return sent;
}

QCoro::Task<void> writeWithinOn(SharedPtr s, const char* data, qint64 size, qint64 maxPending) {
    if (s->closed) throw closedError();
    if (s->socket->error() != QAbstractSocket::UnknownSocketError) throwSocketError(*s->socket);
    const qint64 direct = sendDirectly(*s, data, size);
    if (direct < size) {
        if (s->socket->write(data + direct, size - direct) != size - direct) throwSocketError(*s->socket);
        // Straight to the system, as far as it takes them, instead of at the
        // event loop's next turn.
        s->socket->flush();
    }
    while (s->socket->bytesToWrite() > maxPending) {
        if (s->closed) throw closedError();
        if (s->socket->error() != QAbstractSocket::UnknownSocketError) throwSocketError(*s->socket);
        co_await s->waiters.wait();
    }
}

QCoro::Task<void> readStatusOn(SharedPtr s) {
    const QByteArray status = co_await readExactOn(s, 4);
    for (char c : status)
        if (static_cast<unsigned char>(c) > 127)
            throw SarnoltError::adbProtocol(QStringLiteral("invalid status reply: ") + ADBConnection::printedBytes(status));
    if (status == "OKAY") co_return;
    if (status == "FAIL") {
        const QByteArray lengthField = co_await readExactOn(s, 4);
        const qint64 length = ADBConnection::parseHexInteger(lengthField);
        const QByteArray message = co_await readExactOn(s, length);
        throw SarnoltError::adbProtocol(QStringLiteral("FAIL: ")
                                        + decodeStrictUtf8(message).value_or(QStringLiteral("<bin>")));
    }
    throw SarnoltError::adbProtocol(QStringLiteral("unexpected status: ") + QString::fromLatin1(status));
}

QCoro::Task<void> sendCommandOn(SharedPtr s, QString request) {
    co_await writeOn(s, ADBConnection::frame(request));
    co_await readStatusOn(s);
}

QCoro::Task<bool> readStatusIfAnyOn(SharedPtr s) {
    const bool any = co_await waitForBytes(s, 1);
    if (!any) co_return false;
    co_await readStatusOn(s);
    co_return true;
}

QCoro::Task<QString> readLengthPrefixedStringOn(SharedPtr s) {
    const QByteArray lengthField = co_await readExactOn(s, 4);
    const qint64 length = ADBConnection::parseHexInteger(lengthField);
    const QByteArray body = co_await readExactOn(s, length);
    co_return decodeStrictUtf8(body).value_or(QString());
}

} // namespace

ADBConnection::ADBConnection(QString host, int port) : shared_(std::make_shared<Shared>()) {
    shared_->host = std::move(host);
    shared_->port = port;
    SocketWaiters::connect(shared_->socket.get(), shared_, &Shared::waiters);
}

ADBConnection::~ADBConnection() { close(); }

bool ADBConnection::isOpen() const { return shared_->open; }

void ADBConnection::close() {
    shared_->open = false;
    if (shared_->closed) return;
    shared_->closed = true;
    shared_->waiters.abort(*shared_->socket);
}

QCoro::Task<void> ADBConnection::open() { return openOn(shared_); }
QCoro::Task<QByteArray> ADBConnection::readExact(qint64 n) { return readExactOn(shared_, n); }
QCoro::Task<void> ADBConnection::readExactInto(char* destination, qint64 n) {
    return readExactIntoOn(shared_, destination, n);
}
QCoro::Task<QByteArray> ADBConnection::readAvailable(qint64 maxLength) { return readAvailableOn(shared_, maxLength); }
QCoro::Task<QByteArray> ADBConnection::readToEOF() { return readToEOFOn(shared_); }
QCoro::Task<void> ADBConnection::write(QByteArray bytes) { return writeOn(shared_, std::move(bytes)); }
QCoro::Task<void> ADBConnection::writeWithin(const char* data, qint64 size, qint64 maxPending) {
    return writeWithinOn(shared_, data, size, maxPending);
}
qint64 ADBConnection::bytesToWrite() const { return shared_->socket->bytesToWrite(); }
void ADBConnection::setReadBufferSize(qint64 bytes) { shared_->socket->setReadBufferSize(bytes); }
qint64 ADBConnection::bytesAvailable() const { return shared_->socket->bytesAvailable(); }
QCoro::Task<void> ADBConnection::awaitReadable(qint64 n) { return awaitReadableOn(shared_, n); }
void ADBConnection::readInto(char* destination, qint64 n) {
    if (shared_->socket->read(destination, n) != n)
        throw SarnoltError::adbProtocol(QStringLiteral("short read: got fewer than %1").arg(n));
}
QCoro::Task<void> ADBConnection::sendCommand(QString request) { return sendCommandOn(shared_, std::move(request)); }
QCoro::Task<void> ADBConnection::readStatus() { return readStatusOn(shared_); }
QCoro::Task<bool> ADBConnection::readStatusIfAny() { return readStatusIfAnyOn(shared_); }
QCoro::Task<QString> ADBConnection::readLengthPrefixedString() { return readLengthPrefixedStringOn(shared_); }

QByteArray ADBConnection::frame(const QString& request) {
    // A file name in a command keeps the bytes it was listed with.
    const QByteArray body = bytesOfName(request);
    if (body.size() > maxRequestLength)
        throw SarnoltError::adbProtocol(
            QStringLiteral("request too long: %1 bytes (at most %2)").arg(body.size()).arg(maxRequestLength));
    return QByteArray::number(body.size(), 16).rightJustified(4, '0') + body;
}

QString ADBConnection::printedBytes(const QByteArray& bytes) {
    return QStringLiteral("%1 bytes (%2)").arg(bytes.size()).arg(QString::fromLatin1(bytes.toHex()));
}

qint64 ADBConnection::parseHexInteger(const QByteArray& field) {
    for (char c : field)
        if (static_cast<unsigned char>(c) > 127) return 0;
    QByteArray text = field;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove(0, 1);
    }
    if (text.isEmpty()) return 0;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 16);
    if (!ok) return 0;
    return negative ? -value : value;
}

} // namespace veltrane
