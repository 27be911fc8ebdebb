/*
 * Turns the phone's messages on the control socket into a queue of DeviceMessages. messages()
 * starts readLoop without awaiting it. The loop parses one message at a time with nextMessage and
 * pushes each into a State shared with the returned Messages. Messages::next() suspends on that
 * State until a message arrives or the loop finishes. The loop stops on the reader's shared closed
 * flag, which close() or an unrecoverable parse error sets, or on the State's abandoned flag,
 * which destroying Messages sets.
 */
#include "ScrcpyClient/DeviceMessageReader.h"

#include "ADBKit/StrictUtf8.h"
#include "ScrcpyClient/ScrcpyLog.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/SarnoltError.h"

#include <QTimer>
#include <QtEndian>

#include <coroutine>
#include <deque>

namespace veltrane {

struct DeviceMessageReader::Messages::State {
    std::deque<DeviceMessage> queue;
    bool finished = false;
    bool abandoned = false; // the consumer dropped the sequence
    // At most one suspended next() is held here; wake() clears it before resuming it.
    std::coroutine_handle<> waiter;

    void wake() {
        // Resumption is deferred to the event loop by a zero-delay timer, so the consumer does not
        // run inside push() while the read loop is still mid-step.
        if (auto handle = std::exchange(waiter, {})) QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void push(DeviceMessage message) {
        queue.push_back(std::move(message));
        wake();
    }
    void finish() {
        finished = true;
        wake();
    }
};

namespace {

using StatePtr = std::shared_ptr<DeviceMessageReader::Messages::State>;

// Holds a plain pointer: GCC 12 may destroy a co_await operand twice, so
// awaiters own nothing; the awaiting coroutine keeps the state alive.
struct Arrival {
    DeviceMessageReader::Messages::State* state;
    // There is no suspension when a message is already queued or the loop is over, so next()
    // returns at once in those cases.
    bool await_ready() const noexcept { return !state->queue.empty() || state->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    void await_resume() const noexcept {}
};

QCoro::Task<QByteArray> readExact(ScrcpySocket& socket, qint64 n) {
    QByteArray bytes = co_await socket.receive(n);
    if (bytes.size() < n) throw SarnoltError::scrcpyProtocol(QStringLiteral("control socket closed mid-message"));
    co_return bytes;
}

template <typename T>
QCoro::Task<T> readBigEndian(ScrcpySocket& socket) {
    const QByteArray bytes = co_await readExact(socket, sizeof(T));
    co_return qFromBigEndian<T>(bytes.constData());
}

QCoro::Task<DeviceMessage> nextMessage(ScrcpySocket socket, std::shared_ptr<bool> closed) {
    const quint8 type = co_await readBigEndian<quint8>(socket);
    switch (type) {
    case static_cast<quint8>(DeviceMessageType::clipboard): {
        const quint32 length = co_await readBigEndian<quint32>(socket);
        if (length > DeviceMessageReader::maxTextLength) {
            // Nothing after a refused length can be trusted.
            *closed = true;
            throw SarnoltError::scrcpyProtocol(QStringLiteral("clipboard text of %1 bytes exceeds the limit of %2 bytes")
                                                   .arg(length)
                                                   .arg(DeviceMessageReader::maxTextLength));
        }
        const QByteArray text = co_await readExact(socket, length);
        // Text that fails strict UTF-8 decoding is delivered as an empty string, not as an error.
        co_return DeviceMessage::clipboard(decodeStrictUtf8(text).value_or(QString()));
    }
    case static_cast<quint8>(DeviceMessageType::ackClipboard): {
        const quint64 sequence = co_await readBigEndian<quint64>(socket);
        co_return DeviceMessage::ackClipboard(sequence);
    }
    case static_cast<quint8>(DeviceMessageType::uhidOutput): {
        const quint16 id = co_await readBigEndian<quint16>(socket);
        const quint16 size = co_await readBigEndian<quint16>(socket);
        // The 16-bit size caps a report at 65535 bytes, so no separate limit is needed here.
        const QByteArray data = co_await readExact(socket, size);
        co_return DeviceMessage::uhidOutput(id, data);
    }
    default:
        // The stream cannot be resynchronised after a type we do not know.
        *closed = true;
        throw SarnoltError::scrcpyProtocol(QStringLiteral("unknown device message type %1").arg(type));
    }
}

QCoro::Task<void> readLoop(ScrcpySocket socket, std::shared_ptr<bool> closed, StatePtr state) {
    try {
        while (!state->abandoned && !*closed) {
            DeviceMessage message = co_await nextMessage(socket, closed);
            state->push(std::move(message));
        }
    } catch (...) {
        // Our own close of the connection is a stop, not a failure.
        if (!socket.isClosed())
            qCWarning(scrcpyLog).noquote() << "device messages ended:" << errorDescription(std::current_exception());
    }
    // Reached on every exit, normal or by error, so a waiting next() is woken and gets nothing
    // instead of waiting forever.
    state->finish();
}

} // namespace

DeviceMessageReader::Messages::Messages(std::shared_ptr<State> state) : state_(std::move(state)) {}

DeviceMessageReader::Messages::~Messages() {
    // A moved-from Messages has no state. Otherwise, the loop sees the flag before its next
    // message.
    if (state_) state_->abandoned = true;
}

QCoro::Task<std::optional<DeviceMessage>> DeviceMessageReader::Messages::next() {
    // The local shared_ptr keeps the state alive across the suspension, even if this Messages is
    // destroyed meanwhile.
    StatePtr state = state_;
    co_await Arrival{state.get()};
    // Being woken with an empty queue means the loop has finished.
    if (state->queue.empty()) co_return std::nullopt;
    DeviceMessage message = std::move(state->queue.front());
    state->queue.pop_front();
    co_return message;
}

DeviceMessageReader::DeviceMessageReader(ScrcpySocket connection)
    : conn_(std::move(connection)), closed_(std::make_shared<bool>(false)) {}

DeviceMessageReader::Messages DeviceMessageReader::messages() {
    auto state = std::make_shared<Messages::State>();
    // The returned task is not kept. The loop holds its own copies of the socket, the closed flag
    // and the state, so it can outlive both this reader and the Messages.
    readLoop(conn_, closed_, state);
    return Messages(state);
}

void DeviceMessageReader::close() { *closed_ = true; }

} // namespace veltrane
