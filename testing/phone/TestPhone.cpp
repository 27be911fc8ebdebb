/*
 * Runs an emulated phone: a PhoneServer on a thread of its own, fed by state that tests set from
 * any thread. Every shared list (log, shell hooks, services, fault, SYNC switches, tcpip ports) is
 * guarded by mutex_, and is copied out before it is used. A shell command goes through the hooks
 * in the order they were added, then the command table; an empty command becomes an interactive
 * shell. Holds are hooks, or entries in the SYNC switches, that later sessions find.
 */
#include "phone/TestPhone.h"

#include "phone/PhoneServer.h"
#include "phone/PhoneStream.h"
#include "phone/ReverseConnection.h"
#include "phone/ShellSession.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace veltrane::test {

TestPhone::TestPhone() : TestPhone(Options{}) {}

// A given filesRoot is used as it is, with no folders made. Otherwise a temporary folder is made,
// and only that one is removed by the destructor.
TestPhone::TestPhone(Options options) : options_(std::move(options)), shell_(options_.profile) {
    filesRoot_ = options_.filesRoot;
    if (filesRoot_.isEmpty()) {
        tempRoot_ = std::make_unique<QTemporaryDir>();
        if (!tempRoot_->isValid()) throw std::runtime_error("TestPhone: cannot make a folder for the phone's files");
        filesRoot_ = tempRoot_->path();
        QDir root(filesRoot_);
        for (const char* folder : {"sdcard/Download", "sdcard/DCIM/Camera", "data/local/tmp"})
            root.mkpath(QString::fromLatin1(folder));
    }
    shell_.setFilesRoot(filesRoot_);
}

namespace {

// Removes a folder by the bytes of its names, opening up folders a test made
// read-only first: QTemporaryDir can neither name what is not UTF-8 nor
// empty a folder it may not write.
void removeFolder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // symlink_status does not follow links, so a link is removed itself and its target is never
    // entered. Every error is ignored, so removal is best effort.
    if (!fs::is_directory(fs::symlink_status(folder, ignored))) {
        fs::remove(folder, ignored);
        return;
    }
    // Adds owner rights first so a folder a test made read-only can be listed and emptied.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    // The children are gathered before any is removed, so the iterator never walks a folder that
    // changes under it. A listing error just ends the gathering.
    std::vector<fs::path> children;
    std::error_code listing;
    for (fs::directory_iterator it(folder, listing), end; !listing && it != end; it.increment(listing))
        children.push_back(it->path());
    for (const fs::path& child : children) removeFolder(child);
    fs::remove(folder, ignored);
}

} // namespace

TestPhone::~TestPhone() {
    // Stops the phone's thread before deleting its files, so no session touches them during
    // removal.
    stop();
    // Whatever the test left on the phone, whether it passed or failed.
    if (tempRoot_) removeFolder(QFile::encodeName(tempRoot_->path()).toStdString());
}

void TestPhone::start() {
    // Does nothing while running. After stop(), port_ keeps the old port, so listen reuses it.
    if (server_) return;
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("TestPhone"));
    thread_->start();
    auto* server = new PhoneServer(*this);
    server->moveToThread(thread_.get());
    server_ = server;
    bool listening = false;
    QString error;
    quint16 port = 0;
    // Listening runs on the phone's thread, and this call waits for it. That is why listening,
    // port and error can be captured by reference.
    QMetaObject::invokeMethod(
        server,
        [&] {
            // Started again, on the port it had: the adb server finds it there.
            listening = server->listen(options_.address, port_ ? port_ : options_.port, error);
            port = server->port();
        },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        // Tears down the fresh thread and server, so isRunning() is false after the throw.
        stop();
        throw std::runtime_error(QStringLiteral("TestPhone: cannot listen on %1:%2: %3")
                                     .arg(options_.address.toString())
                                     .arg(options_.port)
                                     .arg(error)
                                     .toStdString());
    }
    // Set only on success. With options port 0, this is the port the server picked.
    port_ = port;
}

void TestPhone::stop() {
    if (!thread_) return;
    // Blocking on its own thread and then waiting on it would never return.
    if (QThread::currentThread() == thread_.get())
        throw std::logic_error("TestPhone::stop called on the phone's own thread");
    if (server_) {
        PhoneServer* server = server_;
        // The server is deleted on the thread it lives on, and the call waits for that to finish.
        QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        server_ = nullptr;
    }
    // quit() then wait(), so the thread has ended before the QThread is destroyed.
    thread_->quit();
    thread_->wait();
    thread_.reset();
}

QString TestPhone::endpoint() const { return QStringLiteral("%1:%2").arg(options_.address.toString()).arg(port_); }

void TestPhone::addShellHook(ShellHook hook) {
    QMutexLocker lock(&mutex_);
    shellHooks_.push_back(std::move(hook));
}

std::shared_ptr<HeldShell> TestPhone::holdNextShell(const QString& command) {
    // Escaping and anchoring make the command a whole literal: "ls -l" does not match "ls -la".
    return holdNextShell(QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(command))));
}

std::shared_ptr<HeldShell> TestPhone::holdNextShell(const QRegularExpression& pattern) {
    auto held = std::make_shared<HeldShell>(pattern);
    QMutexLocker lock(&mutex_);
    // Hooks are only ever added, so the number of the next one stays.
    const std::size_t next = shellHooks_.size() + 1;
    shellHooks_.push_back([this, held, next](ShellSession& session) {
        // Not claimed: serveShell goes on to the next hook.
        if (!held->claim(session.command())) return false;
        ShellSession* s = &session;
        // On release, the command is served from the hooks after this one, unless the session has
        // already finished.
        const bool kept = held->park(s, [this, s, next] {
            if (!s->isFinished()) serveShell(*s, next);
        });
        // When park does not keep the session, the hook returns false and serving goes on at once.
        if (kept) {
            QObject::connect(s, &ShellSession::peerClosed, s, [held, s] { held->abandon(s); });
            QObject::connect(s, &QObject::destroyed, [held, s] { held->abandon(s); });
        }
        return kept;
    });
    return held;
}

void TestPhone::addService(const QString& prefix, ServiceHandler handler) {
    QMutexLocker lock(&mutex_);
    services_.emplace_back(prefix, std::move(handler));
}

void TestPhone::addEchoService(const QString& name) {
    // The stream is the connection's context, so the echo ends with the stream. Returning true
    // accepts it.
    addService(name, [](PhoneStream& stream) {
        PhoneStream* s = &stream;
        QObject::connect(s, &PhoneStream::dataReceived, s, [s](const QByteArray& bytes) { s->write(bytes); });
        return true;
    });
}

std::shared_ptr<ReverseConnection> TestPhone::connectReverse(const QString& phoneSocket) {
    auto connection = std::make_shared<ReverseConnection>(phoneSocket);
    PhoneServer* server = server_;
    // A phone that is not running refuses at once. Otherwise the call returns before the phone's
    // thread has opened anything.
    if (!server) {
        connection->refuse();
        return connection;
    }
    QMetaObject::invokeMethod(server, [server, connection] { server->openReverse(connection); }, Qt::QueuedConnection);
    return connection;
}

void TestPhone::dropConnections() {
    PhoneServer* server = server_;
    if (!server) return;
    // A hook or handler may call this on the phone's own thread, where a
    // blocking call into that thread would wait for itself.
    if (QThread::currentThread() == thread_.get())
        server->dropConnections();
    else
        QMetaObject::invokeMethod(server, [server] { server->dropConnections(); }, Qt::BlockingQueuedConnection);
}

void TestPhone::onPhoneThread(std::function<void()> work) {
    // Queued without waiting; when the phone is not running, work is dropped.
    if (PhoneServer* server = server_) QMetaObject::invokeMethod(server, std::move(work), Qt::QueuedConnection);
}

void TestPhone::onPhoneThreadAndWait(const std::function<void()>& work) {
    PhoneServer* server = server_;
    if (!server) return;
    // Runs inline on the phone's own thread, where a blocking call would wait for itself.
    if (QThread::currentThread() == thread_.get())
        work();
    else
        QMetaObject::invokeMethod(server, work, Qt::BlockingQueuedConnection);
}

void TestPhone::setFault(Fault fault, const QString& servicePrefix) {
    QMutexLocker lock(&mutex_);
    // One fault at a time: this replaces any earlier fault and prefix.
    fault_ = fault;
    faultPrefix_ = servicePrefix;
}

QList<TestPhone::LogEntry> TestPhone::log() const {
    QMutexLocker lock(&mutex_);
    // Returns a copy, so the caller can read it while the phone's thread appends.
    return log_;
}

QStringList TestPhone::services() const {
    QStringList texts;
    for (const LogEntry& entry : log())
        if (entry.kind == LogEntry::Kind::service) texts.append(entry.text);
    return texts;
}

QStringList TestPhone::shellCommands() const {
    QStringList texts;
    for (const LogEntry& entry : log())
        if (entry.kind == LogEntry::Kind::shell) texts.append(entry.text);
    return texts;
}

void TestPhone::clearLog() {
    QMutexLocker lock(&mutex_);
    log_.clear();
}

void TestPhone::recordService(const QString& service) {
    QMutexLocker lock(&mutex_);
    log_.append({LogEntry::Kind::service, service});
}

TestPhone::Fault TestPhone::faultFor(const QString& service) const {
    QMutexLocker lock(&mutex_);
    // An empty prefix matches every service, because startsWith("") is true.
    if (fault_ == Fault::none || !service.startsWith(faultPrefix_)) return Fault::none;
    return fault_;
}

TestPhone::ServiceHandler TestPhone::serviceHandlerFor(const QString& service) const {
    QMutexLocker lock(&mutex_);
    // Newest first: if "shell:" is added after "shell:ls", it takes "shell:ls -l". The handler is
    // copied out so it runs without the lock.
    for (auto it = services_.rbegin(); it != services_.rend(); ++it)
        if (service.startsWith(it->first)) return it->second;
    return {};
}

void TestPhone::runShell(ShellSession& session) {
    {
        QMutexLocker lock(&mutex_);
        log_.append({LogEntry::Kind::shell, session.command()});
    }
    serveShell(session, 0);
}

void TestPhone::serveShell(ShellSession& session, std::size_t firstHook) {
    std::vector<ShellHook> hooks;
    {
        QMutexLocker lock(&mutex_);
        // Hooks run on a copy, outside the lock, so a hook can add hooks or call members that
        // lock. Hooks added meanwhile are not seen in this pass.
        hooks = shellHooks_;
    }
    for (std::size_t i = firstHook; i < hooks.size(); ++i)
        if (hooks[i](session)) return;
    // A command that is empty or only spaces opens an interactive shell.
    if (session.command().trimmed().isEmpty()) {
        runInteractive(session);
        return;
    }
    const PhoneShell::Result result = shell_.run(session.command());
    session.writeStdout(result.out);
    session.writeStderr(result.err);
    session.finish(result.exitCode);
}

void TestPhone::runInteractive(ShellSession& session) {
    // A shell without a command reads command lines from its input until
    // "exit" or the end of the input.
    auto pending = std::make_shared<QByteArray>();
    ShellSession* s = &session;
    QObject::connect(s, &ShellSession::stdinReceived, s, [this, s, pending](const QByteArray& bytes) {
        *pending += bytes;
        qsizetype newline;
        // Once the session has finished, bytes still pending are ignored.
        while (!s->isFinished() && (newline = pending->indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending->left(newline)).trimmed();
            pending->remove(0, newline + 1);
            // Blank lines are neither logged nor run.
            if (line.isEmpty()) continue;
            {
                QMutexLocker lock(&mutex_);
                log_.append({LogEntry::Kind::shell, line});
            }
            if (line == QLatin1String("exit")) {
                s->finish(0);
                return;
            }
            const PhoneShell::Result result = shell_.run(line);
            s->writeStdout(result.out);
            s->writeStderr(result.err);
        }
    });
    QObject::connect(s, &ShellSession::stdinClosed, s, [s] { s->finish(0); });
}

QList<quint16> TestPhone::tcpModePorts() const {
    QMutexLocker lock(&mutex_);
    return tcpModePorts_;
}

void TestPhone::enterTcpMode(quint16 port) {
    // Ignored without a Wi-Fi address or while stopped. A port already opened is not opened again.
    if (!options_.wifiAddress || !server_) return;
    {
        QMutexLocker lock(&mutex_);
        if (tcpModePorts_.contains(port)) return;
        // The port is recorded before listening, so it is listed even if listening fails.
        tcpModePorts_.append(port);
    }
    QString error;
    if (!server_->listenAlso(*options_.wifiAddress, port, error))
        qWarning("TestPhone: cannot listen on the Wi-Fi address: %s", qPrintable(error));
}

void TestPhone::setSyncSwitches(SyncSwitches switches) {
    QMutexLocker lock(&mutex_);
    // Replaces everything, including holds that holdNextListing and holdNextSend added before.
    syncSwitches_ = std::move(switches);
}

std::shared_ptr<HeldListing> TestPhone::holdNextListing(const QByteArray& folder) {
    // Compares the path bytes exactly. The shared hold goes to every session opened later, and the
    // first LIST that claims it takes it.
    auto held = std::make_shared<HeldListing>([folder](const QByteArray& path) { return path == folder; });
    QMutexLocker lock(&mutex_);
    syncSwitches_.heldListings.append(held);
    return held;
}

std::shared_ptr<HeldSend> TestPhone::holdNextSend(const QRegularExpression& path) {
    auto held = std::make_shared<HeldSend>(
        [path](const QByteArray& requested) { return path.match(QString::fromUtf8(requested)).hasMatch(); });
    QMutexLocker lock(&mutex_);
    syncSwitches_.heldSends.append(held);
    return held;
}

SyncSwitches TestPhone::syncSwitches() const {
    QMutexLocker lock(&mutex_);
    return syncSwitches_;
}

SyncSwitches TestPhone::openSyncSession() {
    QMutexLocker lock(&mutex_);
    SyncSwitches session = syncSwitches_;
    // With failStatSessions 2, the next two sessions get failStats true and later ones get the
    // stored value.
    if (syncSwitches_.failStatSessions > 0) {
        --syncSwitches_.failStatSessions;
        session.failStats = true;
    }
    return session;
}

} // namespace veltrane::test
