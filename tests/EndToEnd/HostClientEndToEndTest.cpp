// The program's adb host client against the real adb server and the emulated
// phone.
#include "PhoneFixture.h"

#include "phone/AdbMessage.h"
#include "phone/PhoneStream.h"
#include "phone/ReverseConnection.h"

#include "ADBKit/ADBConnection.h"
#include "SharedModels/Device.h"
#include "SharedModels/SarnoltError.h"

#include "TestSupport/Caught.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/stat.h>

#include <functional>
#include <optional>

namespace veltrane::test {
namespace {

using HostClientEndToEnd = PhoneFixture;

// The model as the program sees it: the adb server lists it with blanks and
// dashes written as underscores ("model:SM_F946B"), and the device-line
// parser turns every underscore into a blank.
QString listedModel(const QString& model) {
    // The copy goes through both replacements, so for example "SM-F946B" becomes "SM_F946B" and
    // then "SM F946B", and an underscore already in the model also ends up as a blank.
    QString listed = model;
    listed.replace(QLatin1Char('-'), QLatin1Char('_')).replace(QLatin1Char(' '), QLatin1Char('_'));
    return listed.replace(QLatin1Char('_'), QLatin1Char(' '));
}

// Returns the first device whose id equals the serial, or nothing when none does, so callers can
// assert presence and print the server's device text instead of dereferencing a missing entry.
std::optional<Device> findDevice(const QList<Device>& devices, const QString& serial) {
    for (const Device& device : devices)
        if (device.id == serial) return device;
    return std::nullopt;
}

// Listening on port 0 lets the system pick an unused port; the probe closes when it leaves scope,
// so the returned port has no listener. EXPECT is used because gtest's ASSERT macros only work in
// functions returning void.
quint16 freePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    // The parent folders are created first because QFile::open fails for a path whose folder does
    // not exist.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Builds a sync request: exactly four id bytes, the path length as little-endian 32 bits, then the
// path. For example, "LIST" with "/sdcard/Download" (16 bytes) gives "LIST", 10 00 00 00 and the
// path; "QUIT" with an empty path carries length zero.
QByteArray syncRequest(const char* id, const QByteArray& path) {
    return QByteArray(id, 4) + AdbMessage::le32(static_cast<std::uint32_t>(path.size())) + path;
}

// Reads four bytes from the offset as a little-endian value; the caller must make sure offset plus
// four is within the array.
std::uint32_t le32(const QByteArray& bytes, qsizetype offset = 0) { return AdbMessage::readLe32(bytes.constData() + offset); }

// One LIST reply entry: mode and size come from offsets 0 and 4 of the 16-byte field block, and
// the name length from offset 12.
struct Dent {
    std::uint32_t mode;
    std::uint32_t size;
    QString name;
};

TEST_F(HostClientEndToEnd, ServerVersionMatchesTheServersOwnAnswer) {
    // The server is asked directly, and its reply is hex text, so parsing it in base 16 gives the
    // number the client's own parse must match.
    const QByteArray reply = server->hostRequest(QStringLiteral("host:version"));
    const int version = runTask(client().serverVersion());
    EXPECT_EQ(version, reply.toInt(nullptr, 16));
    EXPECT_GT(version, 0);
}

TEST_F(HostClientEndToEnd, ListDevicesSeesThePhoneAsAnOnlineWifiDeviceWithItsModel) {
    const QList<Device> devices = runTask(client().listDevices());
    const auto device = findDevice(devices, serial);
    const QString devicesText = server->devicesText();
    ASSERT_TRUE(device.has_value()) << devicesText.toStdString();
    // The raw listing still shows underscores; the next two checks show the parsed model with
    // blanks.
    EXPECT_TRUE(devicesText.contains(QStringLiteral("model:SM_F946B"))) << devicesText.toStdString();
    EXPECT_EQ(device->model, listedModel(phone->profile().model));
    EXPECT_EQ(device->model, QStringLiteral("SM F946B"));
    EXPECT_EQ(device->transport, Device::Transport::wifi);
    EXPECT_EQ(device->state, Device::State::online);
    // The device id is the phone's network endpoint, not its profile serial number.
    EXPECT_EQ(device->id, phone->endpoint());
}

TEST_F(HostClientEndToEnd, ShellReturnsTheTablesOutput) {
    // The responder matches this exact command text; the client must get the canned output byte
    // for byte.
    phone->onShell(QStringLiteral("pm path com.example.app"),
                   ShellResponse::output("package:/data/app/~~x/com.example.app/base.apk\n"));
    const QString output = runTask(client().shell(QStringLiteral("pm path com.example.app"), serial));
    EXPECT_EQ(output, QStringLiteral("package:/data/app/~~x/com.example.app/base.apk\n"));
    // The service log holds what the server opened on the phone ("shell:" plus the command), while
    // the shell log holds only the command itself.
    EXPECT_TRUE(phone->services().contains(QStringLiteral("shell:pm path com.example.app")));
    EXPECT_EQ(phone->shellCommands(), QStringList{QStringLiteral("pm path com.example.app")});
}

TEST_F(HostClientEndToEnd, ShellOfAnUnknownCommandReturnsTheShellsNotFoundText) {
    // With no responder registered, the emulated shell answers as sh does for a missing program.
    const QString output = runTask(client().shell(QStringLiteral("frobnicate --now"), serial));
    EXPECT_EQ(output, QStringLiteral("/system/bin/sh: frobnicate: not found\n"));
}

TEST_F(HostClientEndToEnd, ShellMixesStdoutAndStderrOnThePlainService) {
    // The plain shell: service has a single stream, so stdout and stderr arrive joined in that
    // order and the exit status of 1 is not visible to the caller.
    phone->onShell(QStringLiteral("noisy"), ShellResponse{"out\n", "err\n", 1, {}});
    EXPECT_EQ(runTask(client().shell(QStringLiteral("noisy"), serial)), QStringLiteral("out\nerr\n"));
}

TEST_F(HostClientEndToEnd, ShellRunsAPatternResponderAndItsSideEffect) {
    int started = 0;
    QString lastCommand;
    // Capture group 1 is the component after -n, copied into the reply text.
    phone->onShellMatching(QRegularExpression(QStringLiteral("am start -n (\\S+)")),
                           [&](const QString& command, const QRegularExpressionMatch& match) {
                               ShellResponse response = ShellResponse::output(
                                   "Starting: Intent { cmp=" + match.captured(1).toUtf8() + " }\n");
                               // The side effect captures the test's locals by reference and
                               // receives the full command; the checks after runTask show it ran
                               // exactly once with that text.
                               response.sideEffect = [&started, &lastCommand](const QString& received) {
                                   ++started;
                                   lastCommand = received;
                               };
                               (void)command;
                               return response;
                           });
    const QString output = runTask(client().shell(QStringLiteral("am start -n com.example/.Main"), serial));
    EXPECT_EQ(output, QStringLiteral("Starting: Intent { cmp=com.example/.Main }\n"));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(lastCommand, QStringLiteral("am start -n com.example/.Main"));
}

TEST_F(HostClientEndToEnd, SettingsPutIsReadBackBySettingsGet) {
    // An unset setting reads as "null", put prints nothing, and the next get returns the stored
    // value.
    EXPECT_EQ(runTask(client().shell(QStringLiteral("settings get system screen_off_timeout"), serial)),
              QStringLiteral("null\n"));
    EXPECT_EQ(runTask(client().shell(QStringLiteral("settings put system screen_off_timeout 600000"), serial)),
              QString());
    EXPECT_EQ(runTask(client().shell(QStringLiteral("settings get system screen_off_timeout"), serial)),
              QStringLiteral("600000\n"));
    // The phone's own store holds the value without the trailing newline the shell output carries.
    EXPECT_EQ(phone->shell().setting(QStringLiteral("system"), QStringLiteral("screen_off_timeout")),
              QStringLiteral("600000"));
}

TEST_F(HostClientEndToEnd, GetpropAnswersFromTheSamsungFoldProfile) {
    // Each value comes from the phone's profile; a bare getprop lists every property as "[key]:
    // [value]".
    EXPECT_EQ(runTask(client().shell(QStringLiteral("getprop ro.product.manufacturer"), serial)),
              QStringLiteral("samsung\n"));
    EXPECT_EQ(runTask(client().shell(QStringLiteral("getprop ro.build.version.sdk"), serial)), QStringLiteral("34\n"));
    EXPECT_EQ(runTask(client().shell(QStringLiteral("getprop ro.serialno"), serial)),
              phone->profile().serialNumber + QLatin1Char('\n'));
    const QString all = runTask(client().shell(QStringLiteral("getprop"), serial));
    EXPECT_TRUE(all.contains(QStringLiteral("[ro.product.model]: [SM-F946B]\n"))) << all.toStdString();
}

TEST_F(HostClientEndToEnd, DumpsysWindowShowsTwoDisplaysAndPrintStateTheFold) {
    // Each Display{...} entry contributes its id and state; the expected list also fixes their
    // order, display 0 off and display 1 on.
    const QString dump = runTask(client().shell(QStringLiteral("dumpsys window"), serial));
    static const QRegularExpression display(
        QStringLiteral("Display\\{#(\\d+)\\s+state=([A-Z_]+)\\s+size=(\\d+)x(\\d+)\\s+ROTATION_(\\d+)\\}"));
    QStringList found;
    for (auto it = display.globalMatch(dump); it.hasNext();) {
        const auto match = it.next();
        found.append(match.captured(1) + QLatin1Char(' ') + match.captured(2));
    }
    EXPECT_EQ(found, (QStringList{QStringLiteral("0 OFF"), QStringLiteral("1 ON")})) << dump.toStdString();
    // trimmed drops the newline at the end of the command's output.
    EXPECT_EQ(runTask(client().shell(QStringLiteral("cmd device_state print-state"), serial)).trimmed(),
              QStringLiteral("OPENED"));
}

TEST_F(HostClientEndToEnd, ShellOutputKeepsTextAroundBytesThatAreNotUtf8) {
    // Stray bytes become U+FFFD; the readable output around them survives.
    phone->onShell(QStringLiteral("cat /sdcard/photo.bin"), ShellResponse::output(QByteArray("abc\xff\xfe\x80" "def", 9)));
    // The reply holds "abc", three bytes that are not valid UTF-8, then "def" (nine bytes in all);
    // only the edges are checked, so the test does not depend on how many replacement characters
    // the decoder makes for the middle.
    const QString output = runTask(client().shell(QStringLiteral("cat /sdcard/photo.bin"), serial));
    EXPECT_TRUE(output.startsWith(QStringLiteral("abc\uFFFD"))) << output.toStdString();
    EXPECT_TRUE(output.endsWith(QStringLiteral("\uFFFDdef"))) << output.toStdString();
}

TEST_F(HostClientEndToEnd, ShellCarriesOutputLargerThanOneTransportPayload) {
    QByteArray big;
    // Decimal numbers, one per line, are appended until the text reaches at least 700 KiB; the
    // text is ASCII, so converting the output back to UTF-8 must reproduce it exactly.
    for (int i = 0; big.size() < 700 * 1024; ++i) big += QByteArray::number(i) + '\n';
    phone->onShell(QStringLiteral("cat /sdcard/big.txt"), ShellResponse::output(big));
    const QString output = runTask(client().shell(QStringLiteral("cat /sdcard/big.txt"), serial));
    EXPECT_EQ(output.toUtf8(), big);
}

TEST_F(HostClientEndToEnd, ShellRunsCommandListsStepByStep) {
    // "echo a" prints a, false fails so "&& echo b" is skipped, and "|| echo c" then runs.
    EXPECT_EQ(runTask(client().shell(QStringLiteral("echo a; false && echo b || echo c"), serial)),
              QStringLiteral("a\nc\n"));
}

TEST_F(HostClientEndToEnd, ReverseMakesAPhoneSideConnectionReachALocalTcpServer) {
    QTcpServer local;
    ASSERT_TRUE(local.listen(QHostAddress::LocalHost, 0));
    const QString socketName = QStringLiteral("scrcpy_1234abcd");
    // Asks the server to route connections to the phone's abstract socket to the local TCP port;
    // the next check shows the exact service the phone received.
    runTask(client().reverse(socketName, local.serverPort(), serial));
    EXPECT_TRUE(phone->services().contains(
        QStringLiteral("reverse:forward:localabstract:%1;tcp:%2").arg(socketName).arg(local.serverPort())));

    // The phone connects to its abstract socket, and the bytes must pass through the server to the
    // local listener.
    auto connection = phone->connectReverse(QStringLiteral("localabstract:") + socketName);
    connection->write("hello from the phone");
    ASSERT_TRUE(processEventsUntil([&] { return local.hasPendingConnections(); }));
    QTcpSocket* accepted = local.nextPendingConnection();
    // 20 is the length of "hello from the phone".
    ASSERT_TRUE(processEventsUntil([&] { return accepted->bytesAvailable() >= 20; }));
    EXPECT_EQ(accepted->readAll(), QByteArray("hello from the phone"));
    EXPECT_EQ(connection->state(), ReverseConnection::State::open);
    EXPECT_EQ(connection->target(), QStringLiteral("tcp:%1").arg(local.serverPort()));

    accepted->write("hello from the computer");
    // 23 is the length of "hello from the computer", sent back the other way over the same tunnel.
    ASSERT_TRUE(processEventsUntil([&] { return connection->received().size() >= 23; }));
    EXPECT_EQ(connection->received(), QByteArray("hello from the computer"));

    // Closing the accepted socket on the computer's side must end the phone's connection too.
    accepted->close();
    EXPECT_TRUE(processEventsUntil([&] { return connection->state() == ReverseConnection::State::closed; }));
}

TEST_F(HostClientEndToEnd, ThePhoneClosingAReverseConnectionEndsItOnTheComputer) {
    QTcpServer local;
    ASSERT_TRUE(local.listen(QHostAddress::LocalHost, 0));
    runTask(client().reverse(QStringLiteral("tunnel"), local.serverPort(), serial));
    auto connection = phone->connectReverse(QStringLiteral("localabstract:tunnel"));
    ASSERT_TRUE(processEventsUntil([&] { return local.hasPendingConnections(); }));
    QTcpSocket* accepted = local.nextPendingConnection();
    // The write happens only once the tunnel is open, so the data is part of an established stream
    // before the phone closes it.
    ASSERT_TRUE(processEventsUntil([&] { return connection->isOpen(); }));
    connection->write("last words");
    connection->close();
    EXPECT_TRUE(processEventsUntil([&] { return accepted->state() == QAbstractSocket::UnconnectedState; }));
    // readAll still returns the bytes buffered before the disconnect, so the data sent just before
    // the close must not be lost.
    EXPECT_EQ(accepted->readAll(), QByteArray("last words"));
}

TEST_F(HostClientEndToEnd, AReverseThePhoneRefusesAfterTheFirstOkayFailsWithThePhonesReason) {
    // The server's "OKAY" only means the request reached the phone; the
    // phone's own status decides whether the tunnel stands.
    phone->addService(QStringLiteral("reverse:forward:"), [](PhoneStream& stream) {
        // An adb status reply: "FAIL", four hex digits of reason length (0x12 = 18, the length of
        // "no room for tunnel"), then the reason.
        stream.write("FAIL0012no room for tunnel");
        stream.close();
        return true;
    });
    QTcpServer local;
    ASSERT_TRUE(local.listen(QHostAddress::LocalHost, 0));
    const auto error = caught<SarnoltError>(
        [&] { runTask(client().reverse(QStringLiteral("scrcpy_full"), local.serverPort(), serial)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("ADB protocol error: FAIL: no room for tunnel"));
    // The phone still logged the request, showing the failure came from the phone's answer and not
    // from the server.
    EXPECT_TRUE(phone->services().contains(
        QStringLiteral("reverse:forward:localabstract:scrcpy_full;tcp:%1").arg(local.serverPort())));
}

TEST_F(HostClientEndToEnd, RemoveReverseEndsTheTunnel) {
    QTcpServer local;
    ASSERT_TRUE(local.listen(QHostAddress::LocalHost, 0));
    runTask(client().reverse(QStringLiteral("scrcpy_cafe"), local.serverPort(), serial));
    runTask(client().removeReverse(QStringLiteral("scrcpy_cafe"), serial));
    // Removal reaches the phone as a killforward for the same abstract socket.
    EXPECT_TRUE(phone->services().contains(QStringLiteral("reverse:killforward:localabstract:scrcpy_cafe")));

    auto connection = phone->connectReverse(QStringLiteral("localabstract:scrcpy_cafe"));
    // With the tunnel gone, the phone's connection is refused and the local server never sees an
    // attempt.
    EXPECT_TRUE(processEventsUntil([&] { return connection->state() == ReverseConnection::State::refused; }));
    EXPECT_FALSE(local.hasPendingConnections());
}

TEST_F(HostClientEndToEnd, RemovingATunnelThatIsNotThereFailsWithThePhonesReason) {
    // A name that was never reversed fails with the phone's "listener ... not found" reason.
    const auto error = caught<SarnoltError>([&] { runTask(client().removeReverse(QStringLiteral("scrcpy_gone"), serial)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("ADB protocol error: FAIL: listener 'localabstract:scrcpy_gone' not found"));

    // Once removed, a tunnel is not there to remove again.
    QTcpServer local;
    ASSERT_TRUE(local.listen(QHostAddress::LocalHost, 0));
    runTask(client().reverse(QStringLiteral("scrcpy_once"), local.serverPort(), serial));
    EXPECT_NO_THROW(runTask(client().removeReverse(QStringLiteral("scrcpy_once"), serial)));
    // After one successful removal, a second removal of the same name throws.
    EXPECT_TRUE(caught<SarnoltError>([&] { runTask(client().removeReverse(QStringLiteral("scrcpy_once"), serial)); }));
}

TEST_F(HostClientEndToEnd, AReverseConnectionToAPortWithoutListenerIsRefusedByTheServer) {
    // The port has no listener, yet setting up the reverse succeeds; the failure only shows when
    // the phone actually connects.
    const quint16 port = freePort();
    runTask(client().reverse(QStringLiteral("nobody_home"), port, serial));
    auto connection = phone->connectReverse(QStringLiteral("localabstract:nobody_home"));
    EXPECT_TRUE(processEventsUntil([&] { return connection->state() == ReverseConnection::State::refused; }));
}

TEST_F(HostClientEndToEnd, ForwardReachesAPhoneSideEchoService) {
    // The echo service listens on the phone's abstract socket "echo", which forward(port, "echo")
    // targets.
    phone->addEchoService(QStringLiteral("localabstract:echo"));
    const quint16 port = freePort();
    runTask(client().forward(port, QStringLiteral("echo"), serial));

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(processEventsUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // More than one transport payload, so the flow control of both sides is
    // exercised.
    QByteArray sent;
    // Numbers below 997 separated by commas until the data reaches at least 600 KiB.
    for (int i = 0; sent.size() < 600 * 1024; ++i) sent += QByteArray::number(i % 997) + ',';
    socket.write(sent);
    QByteArray echoed;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // readAll returns only what has arrived so far, so the pieces are accumulated until
            // the whole amount is back; the 20-second limit allows for the large round trip.
            echoed += socket.readAll();
            return echoed.size() >= sent.size();
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(echoed, sent);
    EXPECT_TRUE(phone->services().contains(QStringLiteral("localabstract:echo")));
}

TEST_F(HostClientEndToEnd, ForwardFromAPortInUseFailsWithTheServersReason) {
    // The port stays held by this process, so the server cannot bind it.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    try {
        runTask(client().forward(taken.serverPort(), QStringLiteral("echo"), serial));
        // Reached only if forward returned normally; the catch block checks the error kind and the
        // server's "cannot bind" reason.
        FAIL() << "forward succeeded on a port that is in use";
    } catch (const SarnoltError& error) {
        EXPECT_EQ(error.kind(), SarnoltError::Kind::adbProtocol);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("FAIL: cannot bind"))) << error.message().toStdString();
    }
}

TEST_F(HostClientEndToEnd, ForwardToASocketNobodyListensOnClosesTheConnection) {
    const quint16 port = freePort();
    // Setting up the forward succeeds, but a connection to the port is closed without any data,
    // because nothing on the phone listens on "absent".
    runTask(client().forward(port, QStringLiteral("absent"), serial));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(processEventsUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(socket.readAll(), QByteArray());
    // Polled rather than checked once, so the result does not depend on whether the log entry
    // lands before or after the socket closes.
    EXPECT_TRUE(processEventsUntil([&] { return phone->services().contains(QStringLiteral("localabstract:absent")); }));
}

TEST_F(HostClientEndToEnd, OpenSyncTransportThenARawListOfAFolder) {
    // filesRoot is the host folder that holds the phone's file system, so files written here
    // appear under /sdcard.
    const QString folder = phone->filesRoot() + QStringLiteral("/sdcard/Download");
    writeFile(folder + QStringLiteral("/a.txt"), "hello");
    writeFile(folder + QStringLiteral("/b.bin"), QByteArray(3, '\x7f'));
    QDir().mkpath(folder + QStringLiteral("/sub"));

    // The returned connection is already switched to the sync service, which the final check finds
    // logged as "sync:".
    std::unique_ptr<ADBConnection> connection = runTask(client().openSyncTransport(serial));
    ASSERT_NE(connection, nullptr);
    runTask(connection->write(syncRequest("LIST", "/sdcard/Download")));
    QList<Dent> entries;
    // Each entry is "DENT", a 16-byte field block and the name; the listing ends with "DONE" and
    // 16 zero bytes.
    for (;;) {
        const QByteArray id = runTask(connection->readExact(4));
        if (id == "DONE") {
            EXPECT_EQ(runTask(connection->readExact(16)), QByteArray(16, '\0'));
            break;
        }
        ASSERT_EQ(id, QByteArray("DENT"));
        const QByteArray fields = runTask(connection->readExact(16));
        const QByteArray name = runTask(connection->readExact(le32(fields, 12)));
        entries.append({le32(fields, 0), le32(fields, 4), QString::fromUtf8(name)});
    }
    // QUIT ends the sync session before the connection is closed.
    runTask(connection->write(syncRequest("QUIT", {})));
    connection->close();

    QStringList names;
    for (const Dent& entry : entries) names.append(entry.name);
    // The expected list fixes the order as well as the names.
    EXPECT_EQ(names, (QStringList{QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a.txt"),
                                  QStringLiteral("b.bin"), QStringLiteral("sub")}));
    ASSERT_EQ(entries.size(), 5);
    // "hello" is five bytes, b.bin holds three bytes, and sub is a folder.
    EXPECT_EQ(entries[2].size, 5u);
    EXPECT_TRUE(S_ISREG(entries[2].mode));
    EXPECT_EQ(entries[3].size, 3u);
    EXPECT_TRUE(S_ISDIR(entries[4].mode));
    EXPECT_TRUE(phone->services().contains(QStringLiteral("sync:")));
}

TEST_F(HostClientEndToEnd, OpenSyncTransportThenRawStatAndRecv) {
    writeFile(phone->filesRoot() + QStringLiteral("/sdcard/DCIM/Camera/pic.jpg"), "JPEGDATA");
    std::unique_ptr<ADBConnection> connection = runTask(client().openSyncTransport(serial));

    // The STAT reply is 16 bytes: "STAT", then the mode at offset 4 and the size at offset 8,
    // which is 8 for "JPEGDATA".
    runTask(connection->write(syncRequest("STAT", "/sdcard/DCIM/Camera/pic.jpg")));
    const QByteArray stat = runTask(connection->readExact(16));
    EXPECT_EQ(stat.left(4), QByteArray("STAT"));
    EXPECT_TRUE(S_ISREG(le32(stat, 4)));
    EXPECT_EQ(le32(stat, 8), 8u);

    // RECV answers with "DATA", a length and that many bytes, then "DONE" with four zero bytes.
    runTask(connection->write(syncRequest("RECV", "/sdcard/DCIM/Camera/pic.jpg")));
    const QByteArray data = runTask(connection->readExact(8));
    EXPECT_EQ(data.left(4), QByteArray("DATA"));
    EXPECT_EQ(runTask(connection->readExact(le32(data, 4))), QByteArray("JPEGDATA"));
    EXPECT_EQ(runTask(connection->readExact(8)), QByteArray("DONE") + QByteArray(4, '\0'));

    // A missing file gives "FAIL", a length and the system error text instead of data.
    runTask(connection->write(syncRequest("RECV", "/sdcard/missing.jpg")));
    const QByteArray fail = runTask(connection->readExact(8));
    EXPECT_EQ(fail.left(4), QByteArray("FAIL"));
    EXPECT_EQ(runTask(connection->readExact(le32(fail, 4))), QByteArray("open failed: No such file or directory"));
    connection->close();
}

TEST_F(HostClientEndToEnd, TwoPhonesAtOnceAnswerEachForItself) {
    TestPhone::Options options;
    // The second phone uses another loopback address and a different profile; attach returns the
    // serial the server gives it.
    options.address = QHostAddress(QStringLiteral("127.0.0.3"));
    options.profile.model = QStringLiteral("SM-S918B");
    options.profile.product = QStringLiteral("dm3qxxx");
    options.profile.device = QStringLiteral("dm3q");
    options.profile.serialNumber = QStringLiteral("R3CW10SECOND");
    TestPhone second(options);
    second.start();
    const QString secondSerial = server->attach(second);
    ASSERT_NE(secondSerial, serial);

    const QList<Device> devices = runTask(client().listDevices());
    const auto first = findDevice(devices, serial);
    const auto other = findDevice(devices, secondSerial);
    ASSERT_TRUE(first && other) << server->devicesText().toStdString();
    EXPECT_EQ(first->model, listedModel(phone->profile().model));
    EXPECT_EQ(other->model, listedModel(QStringLiteral("SM-S918B")));
    EXPECT_NE(first->model, other->model);
    EXPECT_EQ(other->state, Device::State::online);

    EXPECT_EQ(runTask(client().shell(QStringLiteral("getprop ro.serialno"), serial)),
              phone->profile().serialNumber + QLatin1Char('\n'));
    EXPECT_EQ(runTask(client().shell(QStringLiteral("getprop ro.serialno"), secondSerial)),
              QStringLiteral("R3CW10SECOND\n"));
    // Each phone logged only its own command, so the server routed every request by serial.
    EXPECT_EQ(phone->shellCommands(), QStringList{QStringLiteral("getprop ro.serialno")});
    EXPECT_EQ(second.shellCommands(), QStringList{QStringLiteral("getprop ro.serialno")});
}

TEST_F(HostClientEndToEnd, ShellForAPhoneThatIsNotAttachedFailsWithTheServersReason) {
    try {
        // No phone is attached at this address, so the server's FAIL reply must name the serial.
        runTask(client().shell(QStringLiteral("true"), QStringLiteral("127.0.0.9:5555")));
        FAIL() << "shell succeeded for a phone that is not attached";
    } catch (const SarnoltError& error) {
        EXPECT_EQ(error.kind(), SarnoltError::Kind::adbProtocol);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("FAIL: "))) << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(QStringLiteral("127.0.0.9:5555"))) << error.message().toStdString();
    }
}

// The request's length goes to the server as four hex digits: a command that
// makes it 65,535 bytes runs, one byte more is refused before it is sent, and
// the phone goes on answering the same client.
TEST_F(HostClientEndToEnd, AShellRequestLongerThanItsLengthFieldCanSayIsRefusedAndThePhoneStaysUsable) {
    // One client serves every call, which shows a refused request leaves it usable.
    ADBClient adb = client();
    // The service prefix is kept only to size the command so that prefix plus command hit an exact
    // byte count.
    struct Call {
        const char* name;
        QString service; // what the client puts before the command
        std::function<QCoro::Task<QString>(ADBClient&, QString)> run;
    };
    const Call calls[] = {
        {"shell", QStringLiteral("shell:"),
         [this](ADBClient& c, QString command) { return c.shell(std::move(command), serial); }},
        {"shell with status", QStringLiteral("shell,v2,raw:"),
         [this](ADBClient& c, QString command) -> QCoro::Task<QString> {
             const ADBClient::ShellResult result = co_await c.shellWithStatus(std::move(command), serial);
             co_return result.output;
         }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        // Pads "echo " with w's so the prefix plus the command total the requested bytes; for
        // "shell:" and 65535 that is 65535 − 6 − 5 = 65524 w's, and for "shell,v2,raw:" it is
        // 65517.
        const auto echoOf = [&](qsizetype requestBytes) {
            return QStringLiteral("echo ") + QString(requestBytes - call.service.size() - 5, QLatin1Char('w'));
        };
        // Clearing the log lets each pass check that only its own commands reached the phone.
        phone->clearLog();
        const QString longest = echoOf(ADBConnection::maxRequestLength);
        ASSERT_EQ((call.service + longest).toUtf8().size(), 65535);
        // echo prints the command without its "echo " prefix, followed by a newline.
        EXPECT_EQ(runTask(call.run(adb, longest)), longest.mid(5) + QLatin1Char('\n'));

        // One byte more, 65536 in all, must be refused before anything is sent.
        const QString tooLong = echoOf(ADBConnection::maxRequestLength + 1);
        const auto error = caught<SarnoltError>([&] { runTask(call.run(adb, tooLong)); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), SarnoltError::Kind::adbProtocol);
        EXPECT_EQ(error->description(),
                  QStringLiteral("ADB protocol error: request too long: 65536 bytes (at most 65535)"));
        EXPECT_EQ(runTask(call.run(adb, QStringLiteral("echo still here"))), QStringLiteral("still here\n"));
        // The phone had the longest command and the last, nothing between.
        EXPECT_EQ(phone->shellCommands(), (QStringList{longest, QStringLiteral("echo still here")}));
        // The server still reports the phone in the "device" state after the refusal.
        EXPECT_EQ(server->deviceState(serial), std::optional<QString>(QStringLiteral("device")));
    }
}

} // namespace
} // namespace veltrane::test
