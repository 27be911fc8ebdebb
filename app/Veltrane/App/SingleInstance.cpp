/*
 * Keeps one running program per user over a local socket: the first launch calls listen(), and a
 * later one calls handOff(), which sends its URLs framed by encode() and waits for a one-byte
 * answer. On the listening side, accept() arms a timeout for each connection, and read() collects
 * a whole frame, decodes it, answers and emits only the program's own URLs. The timeout and read()
 * share a "done" property on each socket, so only one of them finishes it.
 */
#include "Veltrane/App/SingleInstance.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QtEndian>

#include <unistd.h>

namespace veltrane {

namespace {
Q_LOGGING_CATEGORY(lcInstance, "com.sarnolt.app.instance")
}

SingleInstance::SingleInstance(QString name, Clock& clock, QObject* parent)
    : QObject(parent), name_(std::move(name)), clock_(clock) {}
SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
    // The user's runtime folder is theirs alone; without one, a per-user name.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // With a runtime folder, the name is a socket path inside it; without one, for user id 1000,
    // for example, the name is "veltrane-1000".
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QStringLiteral("/veltrane.instance");
    return QStringLiteral("veltrane-%1").arg(::getuid());
}

QStringList SingleInstance::programUrls(const QStringList& arguments) {
    QStringList urls;
    for (const QString& argument : arguments)
        if (argument.startsWith(QLatin1String("veltrane:"))) urls.append(argument);
    return urls;
}

QByteArray SingleInstance::encode(const QStringList& urls) {
    const QByteArray body = QJsonDocument(QJsonArray::fromStringList(urls)).toJson(QJsonDocument::Compact);
    // For ["veltrane:setup"] the compact body is 18 bytes, so the message is the four bytes
    // 0,0,0,18 followed by the body; an empty list gives the 2-byte body "[]".
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), message.data());
    return message + body;
}

std::optional<QStringList> SingleInstance::decode(const QByteArray& payload) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QStringList urls;
    for (const QJsonValue& value : document.array()) {
        // One non-string element, as in [1], rejects the whole message rather than being skipped.
        if (!value.isString()) return std::nullopt;
        urls.append(value.toString());
    }
    return urls;
}

bool SingleInstance::handOff(const QStringList& urls) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    // Start-up, before any window: a short bounded wait is the simplest road.
    if (!socket.waitForConnected(1000)) return false;
    socket.write(encode(urls));
    if (!socket.waitForBytesWritten(2000)) return false;
    // The first instance answers one byte once it has taken the message.
    if (!socket.waitForReadyRead(int(clientTimeout.count()))) return false;
    // Any other answer, or none within clientTimeout, means no instance took the URLs.
    return socket.read(1) == "1";
}

bool SingleInstance::listen() {
    if (server_) return true;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // Nobody answered handOff(), so a socket file left there is stale.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_)) {
            qCWarning(lcInstance) << "cannot listen for other launches:" << server_->errorString();
            delete server_;
            server_ = nullptr;
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::stopListening() {
    if (!server_) return;
    server_->close();
    delete server_;
    server_ = nullptr;
}

bool SingleInstance::isListening() const { return server_ && server_->isListening(); }

void SingleInstance::accept() {
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* socket = server_->nextPendingConnection();
        // A client that says nothing in time is dropped.
        clock_.singleShot(clientTimeout, socket, [socket] {
            // read() marks the socket done once it has answered or dropped it, so the timeout then
            // leaves it alone.
            if (socket->property("done").toBool()) return;
            qCWarning(lcInstance) << "a launch sent no complete message in time";
            socket->setProperty("done", true);
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket) {
    if (socket->property("done").toBool()) return;
    // The header is only peeked, so it stays buffered until the whole frame is there and read()
    // runs again on the next readyRead.
    if (socket->bytesAvailable() < 4) return;
    const QByteArray head = socket->peek(4);
    const quint32 length = qFromBigEndian<quint32>(head.constData());
    // A header of 2,000,000, for example, is over maxMessage (1,048,576), so the connection is
    // aborted without waiting for the body.
    if (length > maxMessage) {
        qCWarning(lcInstance) << "a launch sent a message of" << length << "bytes; dropped";
        socket->setProperty("done", true);
        socket->abort();
        socket->deleteLater();
        return;
    }
    // For an 18-byte body the frame is complete at 22 bytes; until then read() returns and waits.
    if (socket->bytesAvailable() < 4 + qint64(length)) return;
    socket->read(4);
    const auto urls = decode(socket->read(length));
    // Marked done before the result is checked, so both a good and a malformed message keep the
    // timeout from acting.
    socket->setProperty("done", true);
    if (!urls) {
        qCWarning(lcInstance) << "a launch sent a malformed message; dropped";
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->write("1");
    socket->flush();
    socket->disconnectFromServer();
    // Any local program may write here: only the program's own URLs act, as
    // on the first launch. A message of other URLs alone is no reopen either.
    const QStringList ours = programUrls(*urls);
    if (ours.isEmpty() && !urls->isEmpty()) {
        qCWarning(lcInstance) << "a launch handed over no veltrane: URL; ignored";
        return;
    }
    emit urlsReceived(ours);
}

} // namespace veltrane
