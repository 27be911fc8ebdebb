#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>

namespace veltrane::test {

class PhoneTransport;

// One stream of the adb transport as the phone sees it: opened by the server
// (a service such as "shell:ls") or by the phone (a reverse tunnel's
// "tcp:<port>"). Writes are queued and sent one WRTE at a time, each after the
// server acknowledged the previous one, as the transport requires.
//
// Lives on the phone's thread; every call must come from there. The stream is
// owned by its transport and deletes itself after it closed.
class PhoneStream : public QObject {
    Q_OBJECT
public:
    enum class State {
        opening, // the phone sent OPEN and waits for the server's answer
        pending, // the server sent OPEN and no handler has accepted it yet
        open,
        closed,
    };

    const QString& service() const { return service_; }
    std::uint32_t localId() const { return localId_; }
    std::uint32_t remoteId() const { return remoteId_; }
    State state() const { return state_; }
    bool isOpen() const { return state_ == State::open; }
    PhoneTransport* transport() const { return transport_; }

    // Queues bytes for the server; ignored once the stream is closed or
    // closing.
    void write(QByteArray bytes);
    // Closes once every queued byte has been acknowledged.
    void close();
    // Closes at once, dropping whatever is still queued.
    void abort();
    // A fault for robustness tests: the next write sends only its first half,
    // then the stream closes.
    void cutNextWrite() { cutNextWrite_ = true; }
    // Bytes written and not yet sent to the server.
    qsizetype queuedBytes() const;
    // While held, the server's writes are not acknowledged, so it sends no
    // more on this stream and stops reading from its client: a phone's adb
    // daemon does so once a service that takes its input slowly has its
    // socket full. Letting go acknowledges what waits.
    void holdAcknowledgements(bool held);

signals:
    // A stream the phone opened was accepted by the server.
    void opened();
    void dataReceived(const QByteArray& bytes);
    // Emitted once, whichever side closed; a stream the server refused
    // closes without having opened.
    void closed();
    // The server acknowledged a WRTE, so the queue may move on.
    void written();
    // A WRTE was handed to the transport: queuedBytes() is less by its size.
    void sent();

private:
    friend class PhoneTransport;
    PhoneStream(PhoneTransport* transport, std::uint32_t localId, std::uint32_t remoteId, QString service, State state);

    void accept();
    void refuse();
    void handleOkay(std::uint32_t remoteId);
    void handleWrite(const QByteArray& payload);
    void handlePeerClose();
    void handleTransportGone();
    void pump();
    void finish(bool sendClose);

    PhoneTransport* transport_;
    std::uint32_t localId_;
    std::uint32_t remoteId_;
    QString service_;
    State state_;
    std::deque<QByteArray> queue_;
    bool awaitingAck_ = false;
    bool closeRequested_ = false;
    bool cutNextWrite_ = false;
    bool acknowledgementsHeld_ = false;
    int unacknowledged_ = 0;
};

} // namespace veltrane::test
