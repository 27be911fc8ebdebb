#pragma once

#include "ScrcpyClient/ScrcpySocket.h"

#include <QCoroTask>
#include <QtGlobal>

#include <memory>

namespace veltrane {

class Clock;

// The computer's end of the mirror server's reverse tunnel: a TCP listener on
// the loopback interface that hands out the connections the server makes, one
// per next(), in the order they arrived, each wait with a time-out of its own.
//
// Only connections whose far end belongs to this program's own user are
// taken, and no more than `expected`; the rest are closed and logged.
//
// Lives on the thread that made it. Waits hold the acceptor's state, so
// destroying it stops it: every waiting caller then fails with
// "acceptor stopped".
class SocketAcceptor {
public:
    // Port 0 picks a random port from 30000 to 59999 (and start() another
    // one when that is taken).
    SocketAcceptor(quint16 port, qint64 expected, Clock& clock);
    SocketAcceptor(quint16 port, qint64 expected);
    ~SocketAcceptor();
    SocketAcceptor(const SocketAcceptor&) = delete;
    SocketAcceptor& operator=(const SocketAcceptor&) = delete;

    quint16 port() const;
    // How many connections the creator expects; the acceptor takes no more.
    qint64 expected() const;

    // Listens on 127.0.0.1 and returns the port. A given port that cannot be
    // bound throws NetworkError at once; a random one is drawn again a few
    // times first, so a busy port never turns into a silent time-out.
    quint16 start();
    // The oldest connection not yet taken, waiting up to `timeoutSeconds` for
    // one. Fails with scrcpyProtocol "timeout waiting for the phone to
    // respond" when none came for this call in its time, or "acceptor
    // stopped" when stop() ran meanwhile.
    QCoro::Task<ScrcpySocket> next(double timeoutSeconds);
    // Stops listening and fails every waiting caller. Connections already
    // queued stay there for later next() calls. Never fails.
    void stop();
    // Whether it listens: started and not yet stopped.
    bool isListening() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace veltrane
