#include "ADBKit/ADBClient.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/DisplayInfoParser.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/AdbServerAddress.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/Clock.h"
#include "SharedModels/SarnoltError.h"

#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QtEndian>
#include <QStringList>

#include <algorithm>
#include <exception>

#include <sys/stat.h>

namespace veltrane {

namespace {

constexpr int shellAttempts = 3;
constexpr Clock::Duration shellRetryPause{250};

// Closes an operation's connection on every way out of it.
struct CloseOnExit {
    ADBConnection* connection;
    ~CloseOnExit() {
        if (connection) connection->close();
    }
};

const DisplayInfo* firstWithId(const QList<DisplayInfo>& displays, std::int64_t id) {
    const auto it = std::find_if(displays.begin(), displays.end(), [id](const DisplayInfo& d) { return d.id == id; });
    return it == displays.end() ? nullptr : &*it;
}

// With every display dark, the fold state tells which panel the user faces:
// an open phone ("2", "3" or "OPENED") its inner one (id 1), anything else,
// a failed query included, the cover (id 0).
DisplayInfo displayForFoldState(const QList<DisplayInfo>& displays, const std::optional<QString>& foldState) {
    static const QStringList open{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("OPENED")};
    const bool isOpen = foldState && open.contains(*foldState);
    if (isOpen)
        if (const DisplayInfo* inner = firstWithId(displays, 1)) return *inner;
    if (const DisplayInfo* cover = firstWithId(displays, 0)) return *cover;
    return displays.first();
}

QCoro::Task<std::unique_ptr<ADBConnection>> openConnection(ADBClient::Config config) {
    auto connection = std::make_unique<ADBConnection>(config.serverHost, config.serverPort);
    co_await connection->open();
    co_return connection;
}

} // namespace

ADBClient::Config ADBClient::Config::local() {
    const AdbServerAddress address = AdbServerAddress::current();
    return Config{address.host, address.port};
}

ADBClient::ADBClient(Config config) : ADBClient(std::move(config), Clock::system()) {}
ADBClient::ADBClient(Config config, Clock& clock) : config_(std::move(config)), clock_(&clock) {}
ADBClient::ADBClient() : ADBClient(Config::local()) {}

QCoro::Task<int> ADBClient::serverVersion() {
    const Config config = config_;
    auto connection = co_await openConnection(config);
    CloseOnExit guard{connection.get()};
    co_await connection->sendCommand(QStringLiteral("host:version"));
    const QString text = co_await connection->readLengthPrefixedString();
    co_return static_cast<int>(ADBConnection::parseHexInteger(text.toUtf8()));
}

QCoro::Task<QList<Device>> ADBClient::listDevices() {
    const Config config = config_;
    auto connection = co_await openConnection(config);
    CloseOnExit guard{connection.get()};
    co_await connection->sendCommand(QStringLiteral("host:devices-l"));
    const QString text = co_await connection->readLengthPrefixedString();
    QList<Device> devices;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (auto device = parseDeviceLine(line)) devices.append(*device);
    co_return devices;
}

QCoro::Task<QStringList> ADBClient::features(QString serial) {
    const Config config = config_;
    auto connection = co_await openConnection(config);
    CloseOnExit guard{connection.get()};
    co_await connection->sendCommand(QStringLiteral("host-serial:") + serial + QStringLiteral(":features"));
    const QString text = co_await connection->readLengthPrefixedString();
    co_return text.trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QCoro::Task<std::unique_ptr<ADBConnection>> ADBClient::attach(Config config, QString serial) {
    auto connection = co_await openConnection(config);
    CloseOnExit guard{connection.get()};
    co_await connection->sendCommand(QStringLiteral("host:transport:") + serial);
    guard.connection = nullptr;
    co_return connection;
}

QCoro::Task<QByteArray> ADBClient::runShellService(Config config, Clock& clock, QString service, QString serial) {
    // Tried again only while the command cannot have reached the phone: the
    // server unreachable, or the phone not taken as the transport. Once the
    // command is on its way it may run even though no answer comes back
    // (adb then says "closed"); sent again, an mv or an input event would
    // run twice.
    std::exception_ptr lastError;
    for (int attempt = 1; attempt <= shellAttempts; ++attempt) {
        std::unique_ptr<ADBConnection> connection;
        try {
            connection = co_await attach(config, serial);
        } catch (...) {
            lastError = std::current_exception();
        }
        if (connection) {
            CloseOnExit guard{connection.get()};
            co_await connection->sendCommand(service);
            co_return co_await connection->readToEOF();
        }
        if (attempt < shellAttempts) co_await clock.sleep(shellRetryPause);
    }
    std::rethrow_exception(lastError);
}

QCoro::Task<QString> ADBClient::shell(QString command, QString serial) {
    const QByteArray output =
        co_await runShellService(config_, *clock_, QStringLiteral("shell:") + command, std::move(serial));
    // Lossy: a stray byte that is not UTF-8 becomes U+FFFD instead of
    // costing the whole output.
    co_return QString::fromUtf8(output);
}

QCoro::Task<ADBClient::ShellResult> ADBClient::shellWithStatus(QString command, QString serial) {
    const QByteArray stream =
        co_await runShellService(config_, *clock_, QStringLiteral("shell,v2,raw:") + command, std::move(serial));
    co_return parseShellV2(stream);
}

ADBClient::ShellResult ADBClient::parseShellV2(const QByteArray& stream) {
    // Packets of [id u8][length u32 LE][data]: 1 standard output, 2 standard
    // error, 3 the exit status in one byte; the phone ends the stream after it.
    enum : char { stdoutPacket = 1, stderrPacket = 2, exitPacket = 3 };
    QByteArray out;
    QByteArray err;
    qsizetype offset = 0;
    while (stream.size() - offset >= 5) {
        const char id = stream[offset];
        const quint32 length = qFromLittleEndian<quint32>(stream.constData() + offset + 1);
        offset += 5;
        if (length > static_cast<quint64>(stream.size() - offset)) break;
        const QByteArray data = stream.mid(offset, length);
        offset += length;
        if (id == stdoutPacket) out += data;
        else if (id == stderrPacket) err += data;
        else if (id == exitPacket && length == 1)
            return ShellResult{QString::fromUtf8(out), QString::fromUtf8(err), static_cast<unsigned char>(data[0])};
    }
    throw SarnoltError::adbProtocol(QStringLiteral("shell: the stream ended without an exit status"));
}

QCoro::Task<QString> ADBClient::shell(QString command, QString serial, std::chrono::milliseconds timeout) {
    const Config config = config_;
    auto connection = std::make_shared<ADBConnection>(config.serverHost, config.serverPort);
    auto expired = std::make_shared<bool>(false);
    // Closing the connection ends whichever step waits; the guard drops the
    // timer once the call is over.
    QObject guard;
    clock_->singleShot(timeout, &guard, [weak = std::weak_ptr<ADBConnection>(connection), expired] {
        *expired = true;
        if (auto c = weak.lock()) c->close();
    });
    CloseOnExit closer{connection.get()};
    std::exception_ptr failure;
    QByteArray output;
    try {
        co_await connection->open();
        co_await connection->sendCommand(QStringLiteral("host:transport:") + serial);
        co_await connection->sendCommand(QStringLiteral("shell:") + command);
        output = co_await connection->readToEOF();
    } catch (...) {
        failure = std::current_exception();
    }
    // A closed connection reads as the end of the stream, so the flag, not
    // the read, tells a cut-off answer from a complete one.
    if (*expired)
        throw SarnoltError::adbProtocol(
            QStringLiteral("shell command timed out after %1 ms").arg(static_cast<qint64>(timeout.count())));
    if (failure) std::rethrow_exception(failure);
    co_return QString::fromUtf8(output);
}

QCoro::Task<bool> ADBClient::waitForDevice(QString serial, std::chrono::milliseconds timeout) {
    const Config config = config_;
    auto connection = std::make_shared<ADBConnection>(config.serverHost, config.serverPort);
    QObject guard;
    clock_->singleShot(timeout, &guard, [weak = std::weak_ptr<ADBConnection>(connection)] {
        if (auto c = weak.lock()) c->close();
    });
    CloseOnExit closer{connection.get()};
    try {
        co_await connection->open();
        // The server takes the request at once ("OKAY") and answers again
        // when the phone is there.
        co_await connection->sendCommand(QStringLiteral("host-serial:%1:wait-for-any-device").arg(serial));
        co_return co_await connection->readStatusIfAny();
    } catch (...) {
    }
    co_return false;
}

QCoro::Task<void> ADBClient::forward(int localPort, QString remoteUnixSocket, QString serial) {
    const Config config = config_;
    auto connection = co_await openConnection(config);
    CloseOnExit guard{connection.get()};
    // One arg() for all: a chained one would read a "%2" inside the serial as
    // a placeholder of its own.
    co_await connection->sendCommand(QStringLiteral("host-serial:%1:forward:tcp:%2;localabstract:%3")
                                         .arg(serial, QString::number(localPort), remoteUnixSocket));
    // The status after the first "OKAY" is the tunnel's own verdict: "OKAY"
    // is success and "FAIL" a refusal. A server that ends the connection
    // instead has nothing more to say, and the tunnel stands.
    co_await connection->readStatusIfAny();
}

QCoro::Task<void> ADBClient::reverse(QString remoteUnixSocket, int localPort, QString serial) {
    const Config config = config_;
    auto connection = co_await attach(config, serial);
    CloseOnExit guard{connection.get()};
    co_await connection->sendCommand(
        QStringLiteral("reverse:forward:localabstract:%1;tcp:%2").arg(remoteUnixSocket, QString::number(localPort)));
    co_await connection->readStatusIfAny(); // the tunnel's verdict, as for forward
}

QCoro::Task<void> ADBClient::removeReverse(QString remoteUnixSocket, QString serial) {
    const Config config = config_;
    auto connection = co_await attach(config, serial);
    CloseOnExit guard{connection.get()};
    co_await connection->sendCommand(QStringLiteral("reverse:killforward:localabstract:") + remoteUnixSocket);
    // The server's "OKAY" only says the request reached the phone; the
    // phone's own status says whether there was such a tunnel to remove.
    co_await connection->readStatusIfAny();
}

QCoro::Task<void> ADBClient::push(QString localPath, QString remotePath, QString serial) {
    const Config config = config_;
    // The phone gets the local file's permissions, as adb push gives it.
    struct stat attributes {};
    const quint32 mode = ::stat(bytesOfName(localPath).constData(), &attributes) == 0
        ? static_cast<quint32>(attributes.st_mode & 0777)
        : 0644;
    auto connection = co_await openSync(config, std::move(serial));
    SyncSession session(std::move(connection));
    co_await session.send(std::move(localPath), std::move(remotePath), mode);
    co_await session.quit();
}

QCoro::Task<void> ADBClient::pull(QString remotePath, QString localPath, QString serial) {
    const Config config = config_;
    auto connection = co_await openSync(config, std::move(serial));
    SyncSession session(std::move(connection));
    co_await session.recv(std::move(remotePath), std::move(localPath));
    co_await session.quit();
}

QCoro::Task<std::unique_ptr<ADBConnection>> ADBClient::openSync(Config config, QString serial) {
    auto connection = co_await attach(config, serial);
    CloseOnExit guard{connection.get()};
    co_await connection->sendCommand(QStringLiteral("sync:"));
    guard.connection = nullptr;
    co_return connection;
}

QCoro::Task<std::unique_ptr<ADBConnection>> ADBClient::openSyncTransport(QString serial) {
    return openSync(config_, std::move(serial));
}

QCoro::Task<QList<DisplayInfo>> ADBClient::physicalDisplays(QString serial) {
    const QString dump = co_await shell(QStringLiteral("dumpsys window"), serial);
    co_return DisplayInfoParser::parseWindowDump(dump);
}

QCoro::Task<std::optional<DisplayInfo>> ADBClient::pickActiveDisplay(QString serial) {
    // A copy, so the client may go away while the phone answers.
    ADBClient client = *this;
    const QList<DisplayInfo> displays = co_await client.physicalDisplays(serial);
    if (displays.isEmpty()) co_return std::nullopt;

    QList<DisplayInfo> candidates;
    for (const DisplayInfo& d : displays)
        if (DisplayInfo::isActive(d.state)) candidates.append(d);
    if (!candidates.isEmpty()) {
        std::stable_sort(candidates.begin(), candidates.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
            const int rankA = DisplayInfo::rank(a.state);
            const int rankB = DisplayInfo::rank(b.state);
            if (rankA != rankB) return rankA > rankB;
            return a.area() > b.area();
        });
        co_return candidates.first();
    }

    std::optional<QString> foldState;
    try {
        const QString printed = co_await client.shell(QStringLiteral("cmd device_state print-state"), serial);
        foldState = printed.trimmed();
    } catch (...) {
        // A phone that cannot say how it is folded is treated as folded.
    }
    co_return displayForFoldState(displays, foldState);
}

std::optional<Device> ADBClient::parseDeviceLine(const QString& line) {
    static const QRegularExpression separators(QStringLiteral("[ \t]+"));
    const QStringList tokens = line.split(separators, Qt::SkipEmptyParts);
    if (tokens.size() < 2) return std::nullopt;
    const QString& serial = tokens[0];
    if (serial.contains(QLatin1String("._tcp"))) return std::nullopt;

    const QString& word = tokens[1];
    Device::State state = Device::State::offline;
    if (word == QLatin1String("device")) state = Device::State::online;
    else if (word == QLatin1String("offline")) state = Device::State::offline;
    else if (word == QLatin1String("unauthorized")) state = Device::State::unauthorized;
    else if (word == QLatin1String("recovery")) state = Device::State::recovery;

    QString model;
    bool sawUsb = false;
    for (qsizetype i = 2; i < tokens.size(); ++i) {
        const QString& token = tokens[i];
        if (token.startsWith(QLatin1String("model:")))
            model = token.mid(6).replace(QLatin1Char('_'), QLatin1Char(' '));
        else if (token.startsWith(QLatin1String("usb:")))
            sawUsb = true;
    }
    return Device{serial, model, QString(), 0, detectTransport(serial, sawUsb), state};
}

Device::Transport ADBClient::detectTransport(const QString& serial, bool sawUsb) {
    if (sawUsb) return Device::Transport::usb;
    if (serial.contains(QLatin1Char(':'))) return Device::Transport::wifi;
    if (serial.contains(QLatin1String("._adb"))) return Device::Transport::wifi;
    return Device::Transport::usb;
}

} // namespace veltrane
