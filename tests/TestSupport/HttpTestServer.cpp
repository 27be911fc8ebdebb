/*
 * Accepts loopback connections and buffers each socket's bytes until the headers and the
 * Content-Length body are complete. It then parses the request line and headers, appends the
 * request to requests, and writes the answer from respond with Connection: close.
 */
#include "TestSupport/HttpTestServer.h"

#include <QTcpSocket>

namespace veltrane::test {

HttpTestServer::HttpTestServer() {
    // No port is given, so the system picks one, and port() reads it.
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { take(socket); });
        }
    });
}

void HttpTestServer::take(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    Request request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or unparsable Content-Length gives 0, meaning no body.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    // Waits for the whole body. With the header block ending at offset 100 and a Content-Length of
    // 20, 124 bytes are needed.
    if (buffer.size() < end + 4 + length) return;
    request.body = buffer.mid(end + 4, length);
    buffer.clear();
    requests << request;
    const auto [status, body] = respond(request);
    // Status 0 leaves the socket open and unanswered; the request is still recorded.
    if (status == 0) return;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    // A 204 answer carries neither a Content-Length nor a body.
    if (status != 204) response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    if (request.method != "HEAD" && status != 204) response += body;
    socket->write(response);
    socket->disconnectFromHost();
}

} // namespace veltrane::test
