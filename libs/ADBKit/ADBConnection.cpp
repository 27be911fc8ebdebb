#include "ADBKit/ADBConnection.h"

#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"

#include <QStringDecoder>
#include <QTcpSocket>

#include <cctype>
#include <coroutine>
#include <optional>
#include <vector>

namespace veltrane {

namespace {

constexpr qint64 chunkSize = 65536;

// Suspends until the socket reports anything at all (data, bytes written,
// connection, error, end of stream or a state change); the caller then looks
// at the socket again. Each wait connects afresh and disconnects before it
// resumes, so no signal can resume a coroutine twice.
struct SocketEvent {
    QTcpSocket* socket;
    std::vector<QMetaObject::Connection> connections{};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        auto resume = [this, handle] {
            for (auto& c : connections) QObject::disconnect(c);
            connections.clear();
            handle.resume();
        };
        connections.push_back(QObject::connect(socket, &QTcpSocket::readyRead, socket, resume));
        connections.push_back(QObject::connect(socket, &QTcpSocket::bytesWritten, socket, resume));
        connections.push_back(QObject::connect(socket, &QTcpSocket::connected, socket, resume));
        connections.push_back(QObject::connect(socket, &QTcpSocket::readChannelFinished, socket, resume));
        connections.push_back(QObject::connect(socket, &QTcpSocket::errorOccurred, socket, resume));
        connections.push_back(QObject::connect(socket, &QTcpSocket::stateChanged, socket, resume));
    }
    void await_resume() const noexcept {}
};

// The peer closed its end; what it sent before is still readable.
bool atEndOfStream(const QTcpSocket& socket) {
    return socket.state() == QAbstractSocket::UnconnectedState
        || socket.error() == QAbstractSocket::RemoteHostClosedError;
}

// A socket failure other than the peer's orderly close.
bool hasFailed(const QTcpSocket& socket) {
    return socket.error() != QAbstractSocket::UnknownSocketError
        && socket.error() != QAbstractSocket::RemoteHostClosedError;
}

[[noreturn]] void throwSocketError(const QTcpSocket& socket) {
    throw NetworkError(socket.error(), socket.errorString());
}

std::optional<QString> decodeStrictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace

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

namespace {

QString printedBytes(const QByteArray& bytes) {
    return QStringLiteral("%1 bytes (%2)").arg(bytes.size()).arg(QString::fromLatin1(bytes.toHex()));
}

} // namespace

ADBConnection::ADBConnection(QString host, int port)
    : host_(std::move(host)), port_(port), socket_(std::make_unique<QTcpSocket>()) {}

ADBConnection::~ADBConnection() {
    // Waiters are parked on the socket's signals; deleting the socket first
    // would leave them suspended for ever.
    close();
}

QCoro::Task<void> ADBConnection::open() {
    if (open_) co_return;
    if (closed_) throw SarnoltError::adbProtocol(QStringLiteral("connection cancelled before ready"));
    QTcpSocket* socket = socket_.get();
    socket->connectToHost(host_, static_cast<quint16>(port_));
    for (;;) {
        if (socket->state() == QAbstractSocket::ConnectedState) break;
        if (closed_) throw SarnoltError::adbProtocol(QStringLiteral("connection cancelled before ready"));
        if (socket->error() != QAbstractSocket::UnknownSocketError) throwSocketError(*socket);
        co_await SocketEvent{socket};
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    open_ = true;
}

void ADBConnection::close() {
    open_ = false;
    if (closed_) return;
    closed_ = true;
    socket_->abort();
}

QCoro::Task<bool> ADBConnection::waitForBytes(qint64 n) {
    QTcpSocket* socket = socket_.get();
    while (socket->bytesAvailable() < n) {
        if (closed_ || atEndOfStream(*socket)) co_return false;
        if (hasFailed(*socket)) throwSocketError(*socket);
        co_await SocketEvent{socket};
    }
    co_return true;
}

QCoro::Task<QByteArray> ADBConnection::readExact(qint64 n) {
    if (n < 1) co_return QByteArray();
    if (!co_await waitForBytes(n)) {
        const qint64 got = socket_->bytesAvailable();
        socket_->read(got);
        throw SarnoltError::adbProtocol(QStringLiteral("eof while reading %1 bytes (got %2)").arg(n).arg(got));
    }
    co_return socket_->read(n);
}

QCoro::Task<QByteArray> ADBConnection::readAvailable(qint64 maxLength) {
    if (!co_await waitForBytes(1)) co_return QByteArray();
    co_return socket_->read(std::max<qint64>(1, maxLength));
}

QCoro::Task<QByteArray> ADBConnection::readToEOF() {
    QByteArray buffer;
    for (;;) {
        QByteArray chunk = co_await readAvailable(chunkSize);
        if (chunk.isEmpty()) co_return buffer;
        buffer.append(chunk);
    }
}

QCoro::Task<void> ADBConnection::write(QByteArray bytes) {
    QTcpSocket* socket = socket_.get();
    if (closed_) throw SarnoltError::adbProtocol(QStringLiteral("connection closed"));
    if (socket->write(bytes) != bytes.size()) throwSocketError(*socket);
    while (socket->bytesToWrite() > 0) {
        if (closed_) throw SarnoltError::adbProtocol(QStringLiteral("connection closed"));
        if (socket->error() != QAbstractSocket::UnknownSocketError) throwSocketError(*socket);
        co_await SocketEvent{socket};
    }
}

QByteArray ADBConnection::frame(const QString& request) {
    const QByteArray body = request.toUtf8();
    return QByteArray::number(body.size(), 16).rightJustified(4, '0') + body;
}

QCoro::Task<void> ADBConnection::sendCommand(QString request) {
    co_await write(frame(request));
    co_await readStatus();
}

QCoro::Task<void> ADBConnection::readStatus() {
    const QByteArray status = co_await readExact(4);
    for (char c : status)
        if (static_cast<unsigned char>(c) > 127)
            throw SarnoltError::adbProtocol(QStringLiteral("invalid status reply: ") + printedBytes(status));
    if (status == "OKAY") co_return;
    if (status == "FAIL") {
        const qint64 length = parseHexInteger(co_await readExact(4));
        const QByteArray message = co_await readExact(length);
        throw SarnoltError::adbProtocol(QStringLiteral("FAIL: ")
                                        + decodeStrictUtf8(message).value_or(QStringLiteral("<bin>")));
    }
    throw SarnoltError::adbProtocol(QStringLiteral("unexpected status: ") + QString::fromLatin1(status));
}

QCoro::Task<bool> ADBConnection::readStatusIfAny() {
    if (!co_await waitForBytes(1)) co_return false;
    co_await readStatus();
    co_return true;
}

QCoro::Task<QString> ADBConnection::readLengthPrefixedString() {
    const qint64 length = parseHexInteger(co_await readExact(4));
    const QByteArray body = co_await readExact(length);
    co_return decodeStrictUtf8(body).value_or(QString());
}

} // namespace veltrane
