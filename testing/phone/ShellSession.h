#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane::test {

class PhoneStream;
class PhoneTransport;

// One shell command running on the phone, over the stream the server opened
// for it. "shell:<cmd>" and "exec:<cmd>" carry raw bytes (stdout and stderr
// mixed, no exit status); "shell,v2,…:<cmd>" carries packets of
// [id u8][length u32 LE][data] with ids 0 stdin, 1 stdout, 2 stderr,
// 3 exit status, 4 close stdin, 5 window size.
//
// Lives on the phone's thread, as a child of its stream.
class ShellSession : public QObject {
    Q_OBJECT
public:
    enum class Protocol { raw, v2 };
    struct Request {
        Protocol protocol = Protocol::raw;
        // The words between "shell" and ":", e.g. "v2", "TERM=xterm", "raw".
        QStringList options;
        QString command;
    };

    enum PacketId : char { stdinPacket = 0, stdoutPacket = 1, stderrPacket = 2, exitPacket = 3, closeStdinPacket = 4,
                           windowSizePacket = 5 };

    // Reads a shell service name; nothing for other services.
    static std::optional<Request> parseService(const QString& service);
    static QByteArray packet(char id, const QByteArray& data);

    ShellSession(PhoneStream* stream, Request request);

    const QString& command() const { return request_.command; }
    Protocol protocol() const { return request_.protocol; }
    const QStringList& options() const { return request_.options; }
    PhoneStream* stream() const { return stream_; }
    PhoneTransport* transport() const;
    bool isFinished() const { return finished_; }

    void writeStdout(const QByteArray& bytes);
    void writeStderr(const QByteArray& bytes);
    // Sends the exit status (shell v2 only) and closes the stream.
    void finish(int exitCode);

signals:
    void stdinReceived(const QByteArray& bytes);
    void stdinClosed();
    // The server closed the stream before the command finished (the client
    // went away).
    void peerClosed();

private:
    void onData(const QByteArray& bytes);
    void writePackets(char id, const QByteArray& bytes);

    PhoneStream* stream_;
    Request request_;
    QByteArray inbox_;
    bool finished_ = false;
};

} // namespace veltrane::test
