/*
 * Runs a private adb server for tests and drives it. The constructor resolves the adb program,
 * tries up to startAttempts times to run "adb -L tcp:<port> server nodaemon" on a free loopback
 * port until it answers host:version, then sets ANDROID_ADB_SERVER_PORT for this process.
 * hostRequest talks the server's length-prefixed protocol directly, while adb() runs the client
 * against the same port; attach and addPhone connect TestPhones and wait until the server lists
 * them. stop() kills the server's process group, drops the phones and restores the variable, both
 * between failed attempts and in the destructor.
 */
#include "phone/AdbTestServer.h"

#include "phone/TestPhone.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <stdexcept>

namespace veltrane::test {

namespace {

constexpr int startAttempts = 5;
const QByteArray portVariable = "ANDROID_ADB_SERVER_PORT";

// adb keeps its key and state under $HOME/.android; a folder of this
// process keeps them away from the user's own and is made only once, so the
// key is generated once per test process.
QString adbHome() {
    // Static, so it is made on the first call and removed when the process exits; every later call
    // reuses it.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/veltrane-adb-home-XXXXXX"));
    if (!home.isValid()) throw std::runtime_error("AdbTestServer: cannot make a home folder for adb");
    return home.path();
}

QProcessEnvironment childEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), adbHome());
    // Children get no port variable, even after the constructor sets it for this process, so each
    // command follows only the -L or -P port it is given.
    env.remove(QString::fromLatin1(portVariable));
    return env;
}

// Runs in the child between fork and exec: a process group of its own, so
// that the whole group can be killed, and death with its parent.
void detachChild() {
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

quint16 freeLoopbackPort() {
    QTcpServer probe;
    // Port 0 lets the system choose; closing the probe frees the port for adb to bind.
    if (!probe.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("AdbTestServer: no free port");
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QByteArray frame(const QString& request) {
    const QByteArray body = request.toUtf8();
    // Four lowercase hex digits of the UTF-8 length, then the body: "host:version" (12 bytes) is
    // sent as "000chost:version".
    return QByteArray::number(body.size(), 16).rightJustified(4, '0') + body;
}

bool readExactly(QTcpSocket& socket, qsizetype n, QByteArray& out, const QDeadlineTimer& deadline) {
    // Each wait lasts at most the remaining time but at least 1 ms; a timed-out wait is checked
    // again because enough bytes may have arrived anyway.
    while (socket.bytesAvailable() < n) {
        if (deadline.hasExpired()) return false;
        if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            if (socket.bytesAvailable() >= n) break;
            return false;
        }
    }
    out = socket.read(n);
    return true;
}

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

} // namespace

AdbTestServer::AdbTestServer() : AdbTestServer(Options{}) {}

AdbTestServer::AdbTestServer(Options options) : options_(std::move(options)) {
    adbPath_ = options_.adbPath;
    // The explicit option wins, then VELTRANE_TEST_ADB, then "adb" looked up on PATH.
    if (adbPath_.isEmpty()) adbPath_ = qEnvironmentVariable("VELTRANE_TEST_ADB", QStringLiteral("adb"));
    QString why;
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        // A port found free may be taken by another test before the server
        // binds it; try another one then.
        if (tryStart(why)) break;
        // Kills a half-started server before the next port is tried; the environment is not
        // touched yet, as changedEnvironment_ is still false.
        stop();
    }
    if (!isRunning()) throw failure(QStringLiteral("AdbTestServer: the adb server did not start: ") + why);
    // Remembers any earlier value so that stop() can put it back.
    if (qEnvironmentVariableIsSet(portVariable.constData())) previousPortVariable_ = qgetenv(portVariable.constData());
    qputenv(portVariable.constData(), QByteArray::number(port_));
    changedEnvironment_ = true;
}

AdbTestServer::~AdbTestServer() { stop(); }

bool AdbTestServer::tryStart(QString& why) {
    port_ = freeLoopbackPort();
    // One log per port, emptied first, so serverLog() shows only this attempt.
    logPath_ = adbHome() + QStringLiteral("/server-%1.log").arg(port_);
    QFile::remove(logPath_);
    process_ = std::make_unique<QProcess>();
    process_->setProgram(adbPath_);
    process_->setArguments({QStringLiteral("-L"), QStringLiteral("tcp:%1").arg(port_), QStringLiteral("server"),
                            QStringLiteral("nodaemon")});
    process_->setProcessEnvironment(childEnvironment());
    // A file, not a pipe: nobody reads a pipe while the test blocks, and a
    // full pipe would stall the server.
    process_->setStandardOutputFile(logPath_);
    process_->setStandardErrorFile(logPath_, QIODevice::Append);
    process_->setStandardInputFile(QProcess::nullDevice());
    process_->setChildProcessModifier(detachChild);
    process_->start();
    if (!process_->waitForStarted(5000)) {
        why = QStringLiteral("cannot run %1: %2").arg(adbPath_, process_->errorString());
        return false;
    }
    QDeadlineTimer deadline(options_.startTimeout);
    while (!deadline.hasExpired()) {
        if (answersVersion()) return true;
        // The 20 ms wait for an exit also paces the version queries.
        if (process_->waitForFinished(20) || process_->state() == QProcess::NotRunning) {
            why = QStringLiteral("it exited: ") + serverLog();
            return false;
        }
    }
    why = QStringLiteral("no answer to host:version on port %1: %2").arg(port_).arg(serverLog());
    return false;
}

bool AdbTestServer::answersVersion() {
    try {
        // Any failure, a refused connection included, counts as no answer so that the loop asks
        // again.
        return !hostRequest(QStringLiteral("host:version")).isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

qint64 AdbTestServer::pid() const { return process_ ? process_->processId() : 0; }

bool AdbTestServer::isRunning() const { return process_ && process_->state() == QProcess::Running; }

QByteArray AdbTestServer::hostRequest(const QString& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port_);
    if (!socket.waitForConnected(1000))
        throw failure(QStringLiteral("cannot reach the adb server on port %1: %2").arg(port_).arg(socket.errorString()));
    // Each request opens its own connection.
    socket.write(frame(request));
    if (!socket.waitForBytesWritten(1000)) throw failure(QStringLiteral("cannot send ") + request);
    const QDeadlineTimer deadline(5000);
    QByteArray status;
    if (!readExactly(socket, 4, status, deadline)) throw failure(QStringLiteral("no status for ") + request);
    QByteArray lengthText;
    // Both OKAY and FAIL are followed by a hex length and a body; for FAIL that body becomes the
    // thrown message.
    if (status != "OKAY" && status != "FAIL")
        throw failure(QStringLiteral("unexpected status %1 for %2").arg(QString::fromLatin1(status), request));
    if (!readExactly(socket, 4, lengthText, deadline))
        throw failure(QStringLiteral("no reply length for ") + request);
    bool ok = false;
    // Hex text: "001a" gives 26.
    const int length = lengthText.toInt(&ok, 16);
    QByteArray body;
    if (!ok || !readExactly(socket, length, body, deadline))
        throw failure(QStringLiteral("short reply for ") + request);
    if (status == "FAIL") throw failure(QStringLiteral("FAIL: ") + QString::fromUtf8(body));
    return body;
}

QString AdbTestServer::devicesText() { return QString::fromUtf8(hostRequest(QStringLiteral("host:devices-l"))); }

std::optional<QString> AdbTestServer::deviceState(const QString& serial) {
    static const QRegularExpression blanks(QStringLiteral("[ \t]+"));
    for (const QString& line : devicesText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A devices-l line starts with the serial and its state, then details; the serial must
        // match the first token exactly.
        const QStringList tokens = line.split(blanks, Qt::SkipEmptyParts);
        if (tokens.size() >= 2 && tokens[0] == serial) return tokens[1];
    }
    return std::nullopt;
}

bool AdbTestServer::waitForState(const QString& serial, const QString& state, Duration timeout) {
    QDeadlineTimer deadline(timeout);
    for (;;) {
        const auto current = deviceState(serial);
        // An empty state means waiting until the serial is no longer listed.
        if (state.isEmpty() ? !current.has_value() : current == state) return true;
        if (deadline.hasExpired()) return false;
        // Objects of the test's own thread may need their events meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(10);
    }
}

QString AdbTestServer::attach(const TestPhone& phone, Duration timeout) {
    const QString serial = phone.endpoint();
    // Success is judged by "connected to" in the output, not by the exit code.
    const Result connect = adb({QStringLiteral("connect"), serial});
    if (!connect.out.contains("connected to"))
        throw failure(QStringLiteral("adb connect %1 failed: %2 %3")
                          .arg(serial, QString::fromUtf8(connect.out), QString::fromUtf8(connect.err)));
    if (!waitForState(serial, QStringLiteral("device"), timeout))
        throw failure(QStringLiteral("%1 was not listed as device; devices: %2; server log: %3")
                          .arg(serial, devicesText(), serverLog()));
    return serial;
}

TestPhone& AdbTestServer::addPhone(TestPhone::Options options) {
    auto phone = std::make_unique<TestPhone>(std::move(options));
    // The phone is started before adb connects to it and stays in phones_, so the returned
    // reference lasts until stop().
    phone->start();
    attach(*phone);
    phones_.push_back(std::move(phone));
    return *phones_.back();
}

void AdbTestServer::detach(const QString& serial) { adb({QStringLiteral("disconnect"), serial}); }

AdbTestServer::Result AdbTestServer::adb(const QStringList& args, Duration timeout, const QByteArray& input) {
    QProcess process;
    process.setProgram(adbPath_);
    // -P comes before the caller's arguments so every command goes to this server.
    process.setArguments(QStringList{QStringLiteral("-P"), QString::number(port_)} + args);
    process.setProcessEnvironment(childEnvironment());
    process.setChildProcessModifier(detachChild);
    process.start();
    Result result;
    if (!process.waitForStarted(5000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    if (!input.isEmpty()) process.write(input);
    // Closing stdin after the input gives a command that reads stdin an end of file.
    process.closeWriteChannel();
    result.finished = process.waitForFinished(static_cast<int>(timeout.count()));
    if (!result.finished) {
        ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = result.finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString AdbTestServer::serverLog() const {
    QFile file(logPath_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

void AdbTestServer::stop() {
    if (process_) {
        const qint64 pid = process_->processId();
        // The server leads its own process group: take the group down.
        if (pid > 0 && process_->state() != QProcess::NotRunning) ::kill(-static_cast<pid_t>(pid), SIGKILL);
        process_->kill();
        process_->waitForFinished(5000);
        process_.reset();
    }
    // The phones go after the server, which no longer holds connections to them.
    phones_.clear();
    if (changedEnvironment_) {
        if (previousPortVariable_)
            qputenv(portVariable.constData(), *previousPortVariable_);
        else
            qunsetenv(portVariable.constData());
        changedEnvironment_ = false;
    }
}

} // namespace veltrane::test
