#include "TestSupport/FakeAdbServer.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <optional>

namespace veltrane::test {

struct FakeAdbServer::Connection {
    QTcpSocket* socket = nullptr;
    Script script;
    std::size_t next = 0;
    QByteArray buffer;   // received and not yet matched
    QByteArray received; // everything received
    // Set when the server ends the connection itself (a close step, a mismatch, closeLater or the
    // end of the script), and also on disconnection.
    bool closed = false;       // no more steps run
    bool clientClosed = false; // the client hung up first
    // False only while matching by first request and that request has not yet fully arrived.
    bool assigned = true;      // its script is chosen
    QString firstRequest;
};

FakeAdbServer::Script& FakeAdbServer::Script::expect(QByteArray bytes) {
    steps_.push_back({Step::Kind::expect, std::move(bytes)});
    return *this;
}

FakeAdbServer::Script& FakeAdbServer::Script::expectRequest(const QString& request) {
    const QByteArray body = request.toUtf8();
    // The ADB framing is the UTF-8 byte length as four hex digits, followed by the text. For
    // example, "host:version" (12 bytes) becomes "000chost:version".
    return expect(QByteArray::number(body.size(), 16).rightJustified(4, '0') + body);
}

FakeAdbServer::Script& FakeAdbServer::Script::expectRequestMatching(const QString& pattern) {
    steps_.push_back({Step::Kind::expectMatching, pattern.toUtf8()});
    return *this;
}

FakeAdbServer::Script& FakeAdbServer::Script::send(QByteArray bytes) {
    steps_.push_back({Step::Kind::send, std::move(bytes)});
    return *this;
}

FakeAdbServer::Script& FakeAdbServer::Script::fail(const QByteArray& message) {
    return send("FAIL" + QByteArray::number(message.size(), 16).rightJustified(4, '0') + message);
}

FakeAdbServer::Script& FakeAdbServer::Script::sendLengthPrefixed(const QByteArray& text) {
    return send(QByteArray::number(text.size(), 16).rightJustified(4, '0') + text);
}

FakeAdbServer::Script& FakeAdbServer::Script::close() {
    steps_.push_back({Step::Kind::close, {}});
    return *this;
}

FakeAdbServer::Script& FakeAdbServer::Script::hold() {
    steps_.push_back({Step::Kind::hold, {}});
    return *this;
}

FakeAdbServer::Script FakeAdbServer::Script::transport(const QString& serial) {
    return Script().expectRequest(QStringLiteral("host:transport:") + serial).okay();
}

FakeAdbServer::Script FakeAdbServer::Script::shell(const QString& serial, const QString& command,
                                                   const QByteArray& output) {
    return transport(serial).expectRequest(QStringLiteral("shell:") + command).okay().send(output).close();
}

QByteArray FakeAdbServer::Script::shellV2Packet(char id, const QByteArray& data) {
    QByteArray length(4, '\0');
    // The length is written little-endian, so 5 bytes of data give the length bytes 05 00 00 00.
    qToLittleEndian(static_cast<quint32>(data.size()), length.data());
    return QByteArray(1, id) + length + data;
}

FakeAdbServer::Script FakeAdbServer::Script::shellV2(const QString& serial, const QString& command,
                                                     const QByteArray& output, int exitStatus) {
    QByteArray packets;
    // Packet id 1 carries stdout. Id 3 carries the exit status as a single byte, so only the low
    // byte of exitStatus reaches the client.
    if (!output.isEmpty()) packets += shellV2Packet(1, output);
    packets += shellV2Packet(3, QByteArray(1, static_cast<char>(exitStatus)));
    return transport(serial).expectRequest(QStringLiteral("shell,v2,raw:") + command).okay().send(packets).close();
}

FakeAdbServer::FakeAdbServer(QObject* parent) : QObject(parent), server_(new QTcpServer(this)) {
    // Port 0 lets the system pick a free port, which port() then reports.
    server_->listen(QHostAddress::LocalHost, 0);
    connect(server_, &QTcpServer::newConnection, this, &FakeAdbServer::accept);
}

FakeAdbServer::~FakeAdbServer() {
    for (auto& c : connections_)
        if (c->socket) c->socket->abort();
}

int FakeAdbServer::port() const { return server_->serverPort(); }

void FakeAdbServer::addScript(Script script) { pending_.push_back(std::move(script)); }

QList<QByteArray> FakeAdbServer::received() const {
    QList<QByteArray> all;
    for (const auto& c : connections_) all.append(c->received);
    return all;
}

bool FakeAdbServer::clientClosed(int i) const {
    return i >= 0 && i < connectionCount() && connections_[static_cast<std::size_t>(i)]->clientClosed;
}

int FakeAdbServer::unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

void FakeAdbServer::accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // The server object owns the socket as its parent, while the Connection only keeps the raw
        // pointer.
        socket->setParent(this);
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        if (matchByFirstRequest_) {
            connection->assigned = false;
        } else if (!pending_.empty()) {
            connection->script = std::move(pending_.front());
            pending_.erase(pending_.begin());
        } else {
            // With no script left, the connection gets a script whose only step is close, so run()
            // below closes it at once.
            connection->script.close();
        }
        // The lambdas capture this raw pointer. It stays valid because each Connection lives in
        // its own unique_ptr, which is never removed from connections_, so the vector growing
        // moves only the pointers.
        Connection* c = connection.get();
        connections_.push_back(std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, c] {
            const QByteArray bytes = c->socket->readAll();
            c->buffer.append(bytes);
            c->received.append(bytes);
            run(*c);
        });
        // If the client half-closes before the script has closed the connection, this counts as
        // the client hanging up.
        connect(socket, &QTcpSocket::readChannelFinished, this, [c] {
            if (!c->closed) c->clientClosed = true;
        });
        connect(socket, &QTcpSocket::disconnected, this, [c] {
            if (!c->closed) c->clientClosed = true;
            c->closed = true;
        });
        // Runs at once, so a script that opens with send steps writes before any input arrives.
        run(*c);
    }
}

namespace {

// The first framed request in the buffer, if it is complete.
std::optional<QString> firstRequestIn(const QByteArray& buffer) {
    if (buffer.size() < 4) return std::nullopt;
    bool ok = false;
    const int length = buffer.left(4).toInt(&ok, 16);
    // A length that is not hex can never be completed. Its bytes in hex are used as the request
    // text, which then goes through the same matching and, when nothing fits, into the mismatch
    // message.
    if (!ok) return QString::fromLatin1(buffer.toHex());
    if (buffer.size() < 4 + length) return std::nullopt;
    return QString::fromUtf8(buffer.mid(4, length));
}

} // namespace

bool FakeAdbServer::assign(Connection& c) {
    const std::optional<QString> request = firstRequestIn(c.buffer);
    if (!request) return false;
    c.firstRequest = *request;
    c.assigned = true;
    // The length prefix plus the request, compared byte for byte with an expect step.
    const QByteArray framed = c.buffer.left(4 + static_cast<int>(request->toUtf8().size()));
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        // Only the first step of each script is checked, and scripts are tried in the order they
        // were added.
        if (it->steps_.empty()) continue;
        const Script::Step& step = it->steps_.front();
        const bool fits =
            (step.kind == Script::Step::Kind::expect && step.bytes == framed) ||
            (step.kind == Script::Step::Kind::expectMatching &&
             QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(step.bytes))).match(*request).hasMatch());
        if (!fits) continue;
        c.script = std::move(*it);
        pending_.erase(it);
        return true;
    }
    mismatches_ << QStringLiteral("no script for the request %1").arg(*request);
    // The connection still counts as assigned, with a script that only closes it, so run() closes
    // it straight away.
    c.script = Script().close();
    return true;
}

void FakeAdbServer::sendLater(int i, const QByteArray& bytes) {
    if (i < 0 || i >= connectionCount()) return;
    Connection& c = *connections_[static_cast<std::size_t>(i)];
    // Writes straight to the socket, whatever the script position. It is ignored for a bad index
    // or a closed connection.
    if (!c.closed) c.socket->write(bytes);
}

void FakeAdbServer::sendLengthPrefixedLater(int i, const QByteArray& text) {
    sendLater(i, QByteArray::number(text.size(), 16).rightJustified(4, '0') + text);
}

void FakeAdbServer::closeLater(int i) {
    if (i < 0 || i >= connectionCount()) return;
    Connection& c = *connections_[static_cast<std::size_t>(i)];
    if (c.closed) return;
    c.closed = true;
    c.socket->disconnectFromHost();
}

int FakeAdbServer::connectionFor(const QString& request) const {
    for (std::size_t i = 0; i < connections_.size(); ++i)
        if (connections_[i]->firstRequest == request) return static_cast<int>(i);
    return -1;
}

void FakeAdbServer::run(Connection& c) {
    // An unassigned connection runs no step until its first request is complete.
    if (!c.assigned && !assign(c)) return;
    auto& steps = c.script.steps_;
    while (!c.closed && c.next < steps.size()) {
        const auto& step = steps[c.next];
        switch (step.kind) {
        case Script::Step::Kind::expect:
            // Too few bytes so far: return, and resume at this same step on the next readyRead.
            if (c.buffer.size() < step.bytes.size()) return; // wait for more
            if (!c.buffer.startsWith(step.bytes)) {
                mismatches_ << QStringLiteral("expected %1, got %2")
                                   .arg(QString::fromLatin1(step.bytes.toHex()),
                                        QString::fromLatin1(c.buffer.left(step.bytes.size()).toHex()));
                c.closed = true;
                c.socket->abort();
                return;
            }
            c.buffer.remove(0, step.bytes.size());
            break;
        case Script::Step::Kind::expectMatching: {
            if (c.buffer.size() < 4) return;
            bool ok = false;
            const int length = c.buffer.left(4).toInt(&ok, 16);
            // With a non-hex length there is no wait for the rest; control goes straight to the
            // mismatch below.
            if (ok && c.buffer.size() < 4 + length) return;
            const QString request = QString::fromUtf8(c.buffer.mid(4, length));
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(QString::fromUtf8(step.bytes)));
            if (!ok || !pattern.match(request).hasMatch()) {
                mismatches_ << QStringLiteral("expected a request like %1, got %2")
                                   .arg(QString::fromUtf8(step.bytes), QString::fromLatin1(c.buffer.toHex()));
                c.closed = true;
                c.socket->abort();
                return;
            }
            // Removes only the prefix and this one request, leaving any later bytes for the next
            // step.
            c.buffer.remove(0, 4 + length);
            break;
        }
        // Send steps do not wait for the write to finish before moving on.
        case Script::Step::Kind::send: c.socket->write(step.bytes); break;
        case Script::Step::Kind::close:
            c.closed = true;
            c.socket->disconnectFromHost();
            return;
        // hold returns without advancing c.next, so each later readyRead stops here again. The
        // connection stays open until sendLater, closeLater or the client ends it.
        case Script::Step::Kind::hold: return;
        }
        ++c.next;
    }
    // Running out of steps closes the connection, so a script without hold never leaves it open.
    if (!c.closed && c.next >= steps.size()) {
        c.closed = true;
        c.socket->disconnectFromHost();
    }
}

} // namespace veltrane::test
