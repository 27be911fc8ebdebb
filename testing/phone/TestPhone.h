#pragma once

#include "phone/HeldShell.h"
#include "phone/PhoneProfile.h"
#include "phone/PhoneShell.h"
#include "phone/ShellResponse.h"
#include "phone/SyncService.h"

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QThread;

namespace veltrane::test {

class PhoneServer;
class PhoneStream;
class ReverseConnection;
class ShellSession;

// An emulated Android phone that the real adb server attaches to over TCP,
// as it attaches a phone in wireless debugging ("adb connect <addr>:<port>").
// It speaks the device side of the adb transport (CNXN without AUTH, streams
// with their flow control) and serves shell commands from a programmable
// table, SYNC on a folder, reverse and forward tunnels, "tcpip:" and
// "reverse:…" requests.
//
// The phone runs on a thread of its own, so that a test may block (waiting
// for a process, or driving a coroutine on a nested loop) without starving
// it. Every public member may be called from any thread; handlers, hooks,
// responders and side effects run on the phone's thread.
class TestPhone {
public:
    struct Options {
        // Not 127.0.0.1: the adb server takes phones there for emulators.
        QHostAddress address{QStringLiteral("127.0.0.2")};
        quint16 port = 0; // 0: any free port
        PhoneProfile profile = PhoneProfile::samsungFold();
        // The phone's file system for SYNC; empty: a fresh temporary folder
        // holding sdcard/Download, sdcard/DCIM/Camera and data/local/tmp.
        QString filesRoot;
        // The phone's address on the Wi-Fi network: after "tcpip:N" its adb
        // daemon also listens on N there, as a real phone's does.
        std::optional<QHostAddress> wifiAddress;
    };

    // Garbage for robustness tests, sent when the server opens a service.
    enum class Fault {
        none,
        badMagic,        // a header whose magic is not command ^ 0xffffffff
        oversizedLength, // a header announcing a payload beyond the agreed maximum
        closeMidReply,   // the stream closes after half of its first reply
        dropConnection,  // the phone drops the whole TCP connection
    };

    struct LogEntry {
        enum class Kind { service, shell };
        Kind kind;
        QString text;
    };

    // Takes a stream the server opened for a matching service. Returns false
    // to refuse it; otherwise it is accepted and the handler drives it
    // (connect to its signals, write, close).
    using ServiceHandler = std::function<bool(PhoneStream& stream)>;
    // Sees every shell command before the table does. Returns true when it
    // takes the command; it then drives the session and finishes it.
    using ShellHook = std::function<bool(ShellSession& session)>;

    TestPhone();
    explicit TestPhone(Options options);
    ~TestPhone();
    TestPhone(const TestPhone&) = delete;
    TestPhone& operator=(const TestPhone&) = delete;

    // Starts listening (again on its port after a stop(), as a phone that
    // comes back); throws std::runtime_error when it cannot.
    void start();
    // Drops every connection and stops the phone's thread.
    void stop();
    bool isRunning() const { return server_ != nullptr; }

    QHostAddress address() const { return options_.address; }
    quint16 port() const { return port_; }
    // "<address>:<port>": what "adb connect" takes and the serial the server
    // lists the phone under.
    QString endpoint() const;
    const PhoneProfile& profile() const { return options_.profile; }
    QString banner() const { return options_.profile.banner(); }
    QString filesRoot() const { return filesRoot_; }
    // Connections from an adb server that finished the handshake.
    int onlineConnections() const { return online_.load(); }
    // The ports "tcpip:N" opened on the Wi-Fi address, in order.
    QList<quint16> tcpModePorts() const;

    // The shell: command table, settings, properties, displays, fold state.
    PhoneShell& shell() { return shell_; }
    void onShell(const QString& command, ShellResponse response) { shell_.add(command, std::move(response)); }
    void onShellMatching(const QRegularExpression& pattern, ShellResponse response) {
        shell_.addPattern(pattern, std::move(response));
    }
    void onShellMatching(const QRegularExpression& pattern, PhoneShell::Responder responder) {
        shell_.addPattern(pattern, std::move(responder));
    }
    void addShellHook(ShellHook hook);
    // The next shell command that is exactly `command`, or that the pattern
    // matches, is kept by the phone: it runs and answers only when the hold
    // is released. Seen as a hook added now, so after the hooks before it.
    std::shared_ptr<HeldShell> holdNextShell(const QString& command);
    std::shared_ptr<HeldShell> holdNextShell(const QRegularExpression& pattern);

    // Extension points: services by name prefix (tried newest first, before
    // the built-in ones), and forward targets such as "localabstract:<name>".
    void addService(const QString& prefix, ServiceHandler handler);
    // A service that sends back every byte it receives.
    void addEchoService(const QString& name);

    // Makes something on the phone connect to one of its sockets
    // ("localabstract:<name>"); with a reverse tunnel the phone opens
    // "tcp:<port>" towards the server. Refused when no tunnel is set up.
    std::shared_ptr<ReverseConnection> connectReverse(const QString& phoneSocket);
    // Drops the connections to the adb server from the phone's side.
    void dropConnections();
    // Runs `work` on the phone's thread, later; nothing when it has stopped.
    // What lives on that thread (its streams) is deleted there, so only
    // there can a QPointer to it be trusted.
    void onPhoneThread(std::function<void()> work);
    // The same, waiting for `work` to have run (at once on the phone's own
    // thread).
    void onPhoneThreadAndWait(const std::function<void()>& work);

    // Applies to every service starting with the prefix (empty: any) until
    // cleared.
    void setFault(Fault fault, const QString& servicePrefix = QString());
    // How SYNC sessions opened from now on behave (delays, extra entries).
    void setSyncSwitches(SyncSwitches switches);
    SyncSwitches syncSwitches() const;
    // The next LIST of the folder (its phone path as the request names it),
    // in a SYNC session opened from now on, answers only when the hold is
    // released, with the folder as it was when the request came.
    std::shared_ptr<HeldListing> holdNextListing(const QByteArray& folder);
    // The next upload (SEND), in a SYNC session opened from now on, whose
    // phone path the pattern matches, writes its file as ever but answers
    // only when the hold is released.
    std::shared_ptr<HeldSend> holdNextSend(const QRegularExpression& path);
    // The switches for a SYNC session opening now: counts it against
    // failStatSessions.
    SyncSwitches openSyncSession();
    void clearFault() { setFault(Fault::none); }

    QList<LogEntry> log() const;
    // Every service the server opened, in order ("shell:ls", "sync:", …).
    QStringList services() const;
    // Every shell command received, in order.
    QStringList shellCommands() const;
    void clearLog();

private:
    friend class PhoneServer;
    friend class PhoneTransport;

    // On the phone's thread.
    void recordService(const QString& service);
    Fault faultFor(const QString& service) const;
    ServiceHandler serviceHandlerFor(const QString& service) const;
    void runShell(ShellSession& session);
    // Serves the command from the hook numbered `firstHook` on, then the table.
    void serveShell(ShellSession& session, std::size_t firstHook);
    void runInteractive(ShellSession& session);
    void transportsChanged(int delta) { online_ += delta; }
    // "tcpip:N" received: listen on N at the Wi-Fi address, when there is one.
    void enterTcpMode(quint16 port);

    Options options_;
    PhoneShell shell_;
    std::unique_ptr<QTemporaryDir> tempRoot_;
    QString filesRoot_;
    quint16 port_ = 0;
    std::unique_ptr<QThread> thread_;
    PhoneServer* server_ = nullptr;
    std::atomic<int> online_{0};

    mutable QMutex mutex_;
    QList<LogEntry> log_;
    Fault fault_ = Fault::none;
    QString faultPrefix_;
    QList<quint16> tcpModePorts_;
    SyncSwitches syncSwitches_;
    std::vector<std::pair<QString, ServiceHandler>> services_;
    std::vector<ShellHook> shellHooks_;
};

} // namespace veltrane::test
