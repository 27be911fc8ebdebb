#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <map>
#include <utility>

class QTcpSocket;

namespace veltrane::test {

// A small HTTP/1.1 server on loopback for tests: reads each request (with
// its body by Content-Length), records it, and answers with what `respond`
// gives (status 0: never answers), closing the connection afterwards.
class HttpTestServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    // (status, body); HEAD answers never carry the body.
    std::function<std::pair<int, QByteArray>(const Request&)> respond = [](const Request&) {
        return std::pair<int, QByteArray>{200, {}};
    };
    QList<Request> requests;

    HttpTestServer();
    quint16 port() const { return server_.serverPort(); }

private:
    void take(QTcpSocket* socket);

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

} // namespace veltrane::test
