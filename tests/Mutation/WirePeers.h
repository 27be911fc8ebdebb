#pragma once

#include "ScrcpyClient/ScrcpySocket.h"

#include <QByteArray>
#include <QTcpServer>

namespace veltrane::test {

// Plays the adb server for one exchange per connection: it reads the
// client's request (its size is given), answers with the reply it holds and
// ends the stream. Runs while the test drives the event loop.
class ReplyServer {
public:
    ReplyServer();

    int port() const { return server_.serverPort(); }
    // What the next connections are answered, once their request is in.
    void answer(qsizetype requestSize, QByteArray reply);

private:
    void accept();

    QTcpServer server_;
    qsizetype requestSize_ = 0;
    QByteArray reply_;
};

// Our end of loopback connections whose far end, as the mirror server does,
// connected to us, sent its bytes and ended the stream.
class SentStreams {
public:
    SentStreams();
    ScrcpySocket streamOf(const QByteArray& bytes);

private:
    QTcpServer server_;
};

} // namespace veltrane::test
