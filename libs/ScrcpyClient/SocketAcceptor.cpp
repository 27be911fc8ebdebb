#include "ScrcpyClient/SocketAcceptor.h"

#include "ScrcpyClient/ScrcpyLog.h"
#include "ScrcpyClient/SocketOwner.h"

#include "SharedModels/Clock.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>
#include <coroutine>
#include <deque>
#include <exception>
#include <list>
#include <optional>

namespace veltrane {

namespace {

// One suspended next() call. Its timer belongs to it alone: serving the call
// drops the timer, so a late timer can never fail another caller.
struct Waiter {
    std::coroutine_handle<> handle;
    std::optional<ScrcpySocket> socket;
    std::exception_ptr error;
    bool done = false;
    QObject* timerContext = nullptr;
};

using WaiterPtr = std::shared_ptr<Waiter>;

// Holds a plain pointer: GCC 12 may destroy a co_await operand twice, so
// awaiters own nothing; the awaiting coroutine keeps the waiter alive.
struct Served {
    Waiter* waiter;
    bool await_ready() const noexcept { return waiter->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
    void await_resume() const noexcept {}
};

} // namespace

struct SocketAcceptor::State {
    quint16 port = 0;
    bool randomPort = false;
    qint64 expected = 0;
    // Connections taken so far (handed out or queued).
    qint64 accepted = 0;
    Clock* clock = nullptr;
    std::unique_ptr<QTcpServer> listener;
    std::deque<ScrcpySocket> pending;
    std::list<WaiterPtr> waiters;

    // Removes the waiter and resumes it from the event loop, never from
    // inside a socket's or timer's own callback. Takes the waiter by value:
    // callers pass waiters.front(), whose list node the removal frees.
    void finish(WaiterPtr waiter, std::optional<ScrcpySocket> socket, std::exception_ptr error) {
        if (waiter->done) return;
        waiters.remove(waiter);
        waiter->done = true;
        waiter->socket = std::move(socket);
        waiter->error = std::move(error);
        if (waiter->timerContext) {
            waiter->timerContext->deleteLater();
            waiter->timerContext = nullptr;
        }
        if (auto handle = std::exchange(waiter->handle, {})) QTimer::singleShot(0, [handle] { handle.resume(); });
    }

    void accept() {
        while (QTcpSocket* incoming = listener->nextPendingConnection()) {
            if (!admits(*incoming)) {
                incoming->abort();
                incoming->deleteLater();
                continue;
            }
            ++accepted;
            incoming->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            ScrcpySocket socket(incoming);
            if (!waiters.empty())
                finish(waiters.front(), socket, nullptr);
            else
                pending.push_back(socket);
        }
    }

    // Any local user can connect to a loopback port, and whoever comes first
    // would see the phone's screen or type into it: only sockets of this
    // program's own user are taken (the adb server's reverse tunnel runs as
    // that user), and no more of them than the server opens.
    bool admits(const QTcpSocket& incoming) const {
        const QString peer = QStringLiteral("%1:%2").arg(incoming.peerAddress().toString()).arg(incoming.peerPort());
        if (accepted >= expected) {
            qCWarning(scrcpyLog, "refused connection from %s on port %u: all %lld expected connections came",
                      qUtf8Printable(peer), unsigned(port), static_cast<long long>(expected));
            return false;
        }
        const auto uid = SocketOwner::peerUid(incoming.localAddress(), incoming.localPort(), incoming.peerAddress(),
                                              incoming.peerPort());
        if (!uid) {
            qCWarning(scrcpyLog, "refused connection from %s on port %u: its owner cannot be found",
                      qUtf8Printable(peer), unsigned(port));
            return false;
        }
        if (*uid != SocketOwner::ownUid()) {
            qCWarning(scrcpyLog, "refused connection from %s on port %u: it belongs to user %u, not to us",
                      qUtf8Printable(peer), unsigned(port), unsigned(*uid));
            return false;
        }
        return true;
    }

    void failAll(const SarnoltError& error) {
        while (!waiters.empty()) finish(waiters.front(), std::nullopt, std::make_exception_ptr(error));
    }
};

namespace {

// How many random ports start() tries before it gives up.
constexpr int listenAttempts = 10;

quint16 randomPort() { return static_cast<quint16>(30000 + QRandomGenerator::global()->bounded(30000)); }

} // namespace

SocketAcceptor::SocketAcceptor(quint16 port, qint64 expected, Clock& clock) : state_(std::make_shared<State>()) {
    state_->randomPort = port == 0;
    state_->port = port != 0 ? port : randomPort();
    state_->expected = expected;
    state_->clock = &clock;
}

SocketAcceptor::SocketAcceptor(quint16 port, qint64 expected) : SocketAcceptor(port, expected, Clock::system()) {}

SocketAcceptor::~SocketAcceptor() { stop(); }

quint16 SocketAcceptor::port() const { return state_->port; }
qint64 SocketAcceptor::expected() const { return state_->expected; }

quint16 SocketAcceptor::start() {
    auto listener = std::make_unique<QTcpServer>();
    for (int attempt = 1; !listener->listen(QHostAddress::LocalHost, state_->port); ++attempt) {
        // Random ports share their range with the system's outgoing ones.
        if (!state_->randomPort || listener->serverError() != QAbstractSocket::AddressInUseError
            || attempt == listenAttempts)
            throw NetworkError(listener->serverError(), listener->errorString());
        state_->port = randomPort();
    }
    State* state = state_.get();
    QObject::connect(listener.get(), &QTcpServer::newConnection, listener.get(), [state] { state->accept(); });
    state_->listener = std::move(listener);
    return state_->port;
}

QCoro::Task<ScrcpySocket> SocketAcceptor::next(double timeoutSeconds) {
    auto state = state_;
    if (!state->pending.empty()) {
        ScrcpySocket socket = state->pending.front();
        state->pending.pop_front();
        co_return socket;
    }
    auto waiter = std::make_shared<Waiter>();
    state->waiters.push_back(waiter);
    waiter->timerContext = new QObject();
    const auto delay = Clock::Duration(static_cast<Clock::Duration::rep>(std::max(0.0, timeoutSeconds) * 1000));
    std::weak_ptr<State> weakState = state;
    std::weak_ptr<Waiter> weakWaiter = waiter;
    state->clock->singleShot(delay, waiter->timerContext, [weakState, weakWaiter] {
        auto s = weakState.lock();
        auto w = weakWaiter.lock();
        if (!s || !w) return;
        s->finish(w, std::nullopt,
                  std::make_exception_ptr(
                      SarnoltError::scrcpyProtocol(QStringLiteral("timeout waiting for the phone to respond"))));
    });
    co_await Served{waiter.get()};
    if (waiter->error) std::rethrow_exception(waiter->error);
    co_return *waiter->socket;
}

bool SocketAcceptor::isListening() const { return state_->listener && state_->listener->isListening(); }

void SocketAcceptor::stop() {
    if (state_->listener) {
        state_->listener->close();
        state_->listener.reset();
    }
    state_->failAll(SarnoltError::scrcpyProtocol(QStringLiteral("acceptor stopped")));
}

} // namespace veltrane
