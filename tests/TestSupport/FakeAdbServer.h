#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace veltrane::test {

// A stand-in adb server that plays a byte script per connection: it waits for
// the bytes it expects, sends what it is told and closes when told (or at the
// end of the script). Each accepted connection takes the next script; a
// connection with no script left is closed at once. Lives on the test's
// thread; it runs while the test drives the event loop (runTask).
class FakeAdbServer : public QObject {
    Q_OBJECT
public:
    class Script {
    public:
        // Waits for exactly these bytes from the client.
        Script& expect(QByteArray bytes);
        // Waits for one framed request ("%04x" length and text).
        Script& expectRequest(const QString& request);
        // Waits for one framed request whose whole text matches the pattern
        // (for requests that carry a value drawn at random, such as a port).
        Script& expectRequestMatching(const QString& pattern);
        Script& send(QByteArray bytes);
        Script& okay() { return send("OKAY"); }
        // "FAIL", the message's length as four hex digits, the message.
        Script& fail(const QByteArray& message);
        // Four hex digits of the length, then the text.
        Script& sendLengthPrefixed(const QByteArray& text);
        // Closes the connection after what was sent so far has gone out.
        Script& close();
        // Keeps the connection open at the end of the script.
        Script& hold();

        // The switch to a phone ("host:transport:" and the serial), accepted.
        static Script transport(const QString& serial);
        // A shell command run on a phone: the switch, "shell:" and the
        // command, then the output and the end of the stream.
        static Script shell(const QString& serial, const QString& command, const QByteArray& output);
        // The same through shell protocol version 2 ("shell,v2,raw:"): the
        // output as one stdout packet (none when empty), then the exit status.
        static Script shellV2(const QString& serial, const QString& command, const QByteArray& output,
                              int exitStatus = 0);
        // One shell v2 packet: the id, the length as u32 little-endian, the data.
        static QByteArray shellV2Packet(char id, const QByteArray& data);

    private:
        friend class FakeAdbServer;
        struct Step {
            enum class Kind { expect, expectMatching, send, close, hold } kind;
            QByteArray bytes; // the bytes, or the pattern of expectMatching
        };
        std::vector<Step> steps_;
    };

    explicit FakeAdbServer(QObject* parent = nullptr);
    ~FakeAdbServer() override;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const;

    void addScript(Script script);
    // For clients that open several connections side by side, whose order
    // of arrival is not fixed: a connection waits for its first request and
    // takes the first script that expects it (or a request it matches); with
    // no such script it is closed and the request counts as a mismatch.
    void setMatchByFirstRequest(bool on) { matchByFirstRequest_ = on; }
    // Sends more on connection i, after its script ran up to a hold.
    void sendLater(int i, const QByteArray& bytes);
    void sendLengthPrefixedLater(int i, const QByteArray& text);
    // Closes connection i once what was sent has gone out.
    void closeLater(int i);
    // With matching by first request: the first connection whose first
    // request was this one, or -1.
    int connectionFor(const QString& request) const;
    // Scripts not yet taken by a connection.
    int pendingScripts() const { return static_cast<int>(pending_.size()); }

    int connectionCount() const { return static_cast<int>(connections_.size()); }
    // All bytes each connection sent us, in connection order.
    QList<QByteArray> received() const;
    // Expectations that the client did not meet.
    QStringList mismatches() const { return mismatches_; }
    // Whether the client closed connection i (before its script did).
    bool clientClosed(int i) const;

    // A port on 127.0.0.1 that nothing listens on.
    static int unusedPort();

private:
    struct Connection;
    void accept();
    void run(Connection& connection);
    // Picks the script of a connection that waited for its first request;
    // false while that request is incomplete.
    bool assign(Connection& connection);

    QTcpServer* server_;
    std::vector<Script> pending_;
    std::vector<std::unique_ptr<Connection>> connections_;
    QStringList mismatches_;
    bool matchByFirstRequest_ = false;
};

} // namespace veltrane::test
