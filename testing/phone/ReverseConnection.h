#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>

namespace veltrane::test {

class PhoneStream;

// A connection that something on the phone made to a socket with a reverse
// tunnel, as seen from the test: the phone sends OPEN("tcp:<port>") and the
// adb server connects that port on the computer. Every member is
// thread-safe; the bytes travel on the phone's thread.
class ReverseConnection : public std::enable_shared_from_this<ReverseConnection> {
public:
    enum class State {
        connecting,
        open,
        refused, // no tunnel for the socket, or the server could not connect
        closed,
    };

    explicit ReverseConnection(QString phoneSocket);

    const QString& phoneSocket() const { return phoneSocket_; }
    State state() const;
    bool isOpen() const { return state() == State::open; }
    // The tunnel's computer side, e.g. "tcp:27183", once it is known.
    QString target() const;
    // Every byte received so far, or those not taken yet.
    QByteArray received() const;
    QByteArray takeReceived();

    // Sends bytes (queued while connecting).
    void write(QByteArray bytes);
    // Closes once queued bytes have been sent.
    void close();

    // Used on the phone's thread by the phone that opens the connection.
    void bind(PhoneStream* stream, const QString& target);
    void refuse();

private:
    void onOpened();
    void onData(const QByteArray& bytes);
    void onClosed();

    const QString phoneSocket_;
    mutable QMutex mutex_;
    State state_ = State::connecting;
    QString target_;
    QByteArray received_;
    QByteArray pending_;
    bool closeRequested_ = false;
    // Touched only under the lock; cleared before the stream goes away.
    PhoneStream* stream_ = nullptr;
};

} // namespace veltrane::test
