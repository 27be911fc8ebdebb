// The adb executable itself against the emulated phone: shell v2 exit codes,
// file transfers over SYNC, reverse tunnels and tcpip.
#include "PhoneFixture.h"

#include "phone/ShellSession.h"

#include "TestSupport/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

namespace veltrane::test {
namespace {

using AdbExecutableEndToEnd = PhoneFixture;

// Gives an empty array when the file cannot be opened, so a comparison with the expected bytes
// fails instead of the test stopping on an error.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The phone answers this exact command line with separate stdout, stderr and status 3. adb must
// bring all three back apart, and the only service opened is a shell,v2 request whose text ends
// with the command joined by spaces.
TEST_F(AdbExecutableEndToEnd, ShellV2CarriesStdoutStderrAndTheExitStatus) {
    phone->onShell(QStringLiteral("probe --status"), ShellResponse{"to stdout\n", "to stderr\n", 3, {}});
    const auto result = server->adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("probe"),
                                     QStringLiteral("--status")});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, QByteArray("to stdout\n"));
    EXPECT_EQ(result.err, QByteArray("to stderr\n"));
    const QStringList services = phone->services();
    ASSERT_EQ(services.size(), 1);
    EXPECT_TRUE(services[0].startsWith(QStringLiteral("shell,v2,"))) << services[0].toStdString();
    EXPECT_TRUE(services[0].endsWith(QStringLiteral(":probe --status"))) << services[0].toStdString();
}

// No response is registered, so the phone's shell treats the command as unknown: status 127, one
// not found line on stderr and nothing on stdout.
TEST_F(AdbExecutableEndToEnd, UnknownCommandExitsWith127AndNotFoundOnStderr) {
    const auto result = server->adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("nosuchtool")});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 127);
    EXPECT_EQ(result.out, QByteArray());
    EXPECT_EQ(result.err, QByteArray("/system/bin/sh: nosuchtool: not found\n"));
}

// getprop is answered from the emulated phone's own properties; only status 0 and the model line
// are checked.
TEST_F(AdbExecutableEndToEnd, SuccessfulCommandExitsWithZero) {
    const auto result = server->adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("getprop"),
                                     QStringLiteral("ro.product.model")});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, QByteArray("SM-F946B\n"));
}

// Besides the output, the test checks that exactly one service was opened and that it is an exec:
// request, not a shell one.
TEST_F(AdbExecutableEndToEnd, ExecOutGivesTheRawOutputOverTheExecService) {
    const auto result = server->adb({QStringLiteral("-s"), serial, QStringLiteral("exec-out"), QStringLiteral("getprop"),
                                     QStringLiteral("ro.product.device")});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, QByteArray("q2q\n"));
    // adb quotes each argument of exec-out; the phone's shell takes the
    // quotes off again.
    EXPECT_EQ(phone->services(), QStringList{QStringLiteral("exec:getprop 'ro.product.device'")});
}

// The whole list is one shell argument. The setting put before exit really changes on the phone,
// and the exit code comes from the final exit 42, not from the first step.
TEST_F(AdbExecutableEndToEnd, ExitStatusOfTheLastStepOfACommandList) {
    const auto result = server->adb({QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                     QStringLiteral("settings put global adb_wifi_enabled 1; exit 42")});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 42);
    EXPECT_EQ(phone->shell().setting(QStringLiteral("global"), QStringLiteral("adb_wifi_enabled")), QStringLiteral("1"));
}

// 200 * 1024 = 204800 bytes are written locally and pushed. They are compared with the phone's
// copy under filesRoot, then pulled back under a new name and compared again, and the phone must
// have seen a sync: service.
TEST_F(AdbExecutableEndToEnd, PushAndPullRoundTripThroughThePhonesFolder) {
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    QByteArray blob(200 * 1024, Qt::Uninitialized);
    // Random content means any lost, reordered or changed byte fails one of the comparisons.
    for (char& c : blob) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    {
        QFile file(local.filePath(QStringLiteral("blob.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(blob);
    }

    const auto push = server->adb({QStringLiteral("-s"), serial, QStringLiteral("push"),
                                   local.filePath(QStringLiteral("blob.bin")), QStringLiteral("/sdcard/Download/blob.bin")});
    ASSERT_TRUE(push.finished);
    EXPECT_EQ(push.exitCode, 0) << push.out.toStdString() << push.err.toStdString();
    EXPECT_EQ(readAll(phone->filesRoot() + QStringLiteral("/sdcard/Download/blob.bin")), blob);

    const auto pull = server->adb({QStringLiteral("-s"), serial, QStringLiteral("pull"),
                                   QStringLiteral("/sdcard/Download/blob.bin"), local.filePath(QStringLiteral("back.bin"))});
    ASSERT_TRUE(pull.finished);
    EXPECT_EQ(pull.exitCode, 0) << pull.out.toStdString() << pull.err.toStdString();
    EXPECT_EQ(readAll(local.filePath(QStringLiteral("back.bin"))), blob);
    EXPECT_TRUE(phone->services().contains(QStringLiteral("sync:")));
}

// Only a non-zero status is required; the reason is searched in stdout and stderr together.
TEST_F(AdbExecutableEndToEnd, PullOfAMissingFileFailsWithThePhonesReason) {
    QTemporaryDir local;
    const auto pull = server->adb({QStringLiteral("-s"), serial, QStringLiteral("pull"),
                                   QStringLiteral("/sdcard/none.txt"), local.filePath(QStringLiteral("none.txt"))});
    ASSERT_TRUE(pull.finished);
    EXPECT_NE(pull.exitCode, 0);
    // adb asks STAT first; the phone's all-zero answer means "absent". adb
    // 29 prints this error on stdout.
    EXPECT_TRUE((pull.out + pull.err).contains("remote object '/sdcard/none.txt' does not exist"))
        << "out: " << pull.out.toStdString() << "err: " << pull.err.toStdString();
}

// The target is the other temp dir's absolute path behind /../../../..; the push itself may pass
// or fail, but no file may appear outside the phone's folder.
TEST_F(AdbExecutableEndToEnd, PushCannotLeaveThePhonesFolder) {
    QTemporaryDir local;
    QTemporaryDir outside;
    {
        QFile file(local.filePath(QStringLiteral("x.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    const QString target = outside.filePath(QStringLiteral("escaped.txt"));
    const auto push = server->adb({QStringLiteral("-s"), serial, QStringLiteral("push"),
                                   local.filePath(QStringLiteral("x.txt")), QStringLiteral("/../../../..") + target});
    ASSERT_TRUE(push.finished);
    EXPECT_FALSE(QFile::exists(target));
    // The path is taken as one below the phone's root instead.
    EXPECT_TRUE(QFile::exists(phone->filesRoot() + target));
}

// Adds, lists, removes and then removes again. The second removal of a tunnel already gone must
// fail with not found, and listing must reach the phone as reverse:list-forward.
TEST_F(AdbExecutableEndToEnd, ReverseListAndRemoveThroughTheAdbCommand) {
    const auto add = server->adb({QStringLiteral("-s"), serial, QStringLiteral("reverse"),
                                  QStringLiteral("localabstract:companion"), QStringLiteral("tcp:27184")});
    ASSERT_TRUE(add.finished);
    EXPECT_EQ(add.exitCode, 0) << add.err.toStdString();

    const auto list = server->adb({QStringLiteral("-s"), serial, QStringLiteral("reverse"), QStringLiteral("--list")});
    EXPECT_TRUE(list.out.contains("localabstract:companion tcp:27184")) << list.out.toStdString();

    const auto remove = server->adb({QStringLiteral("-s"), serial, QStringLiteral("reverse"), QStringLiteral("--remove"),
                                     QStringLiteral("localabstract:companion")});
    EXPECT_EQ(remove.exitCode, 0) << remove.err.toStdString();
    const auto after = server->adb({QStringLiteral("-s"), serial, QStringLiteral("reverse"), QStringLiteral("--list")});
    EXPECT_FALSE(after.out.contains("localabstract:companion")) << after.out.toStdString();

    const auto again = server->adb({QStringLiteral("-s"), serial, QStringLiteral("reverse"), QStringLiteral("--remove"),
                                    QStringLiteral("localabstract:companion")});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_TRUE(again.err.contains("not found")) << again.err.toStdString();

    EXPECT_TRUE(phone->services().contains(QStringLiteral("reverse:list-forward")));
}

// The two adds go unchecked. --remove-all must reach the phone as reverse:killforward-all and
// leave no localabstract entry in a later list.
TEST_F(AdbExecutableEndToEnd, RemoveAllReverseTunnels) {
    for (const char* name : {"localabstract:one", "localabstract:two"})
        server->adb({QStringLiteral("-s"), serial, QStringLiteral("reverse"), QString::fromLatin1(name),
                     QStringLiteral("tcp:27185")});
    const auto removeAll =
        server->adb({QStringLiteral("-s"), serial, QStringLiteral("reverse"), QStringLiteral("--remove-all")});
    EXPECT_EQ(removeAll.exitCode, 0) << removeAll.err.toStdString();
    EXPECT_TRUE(phone->services().contains(QStringLiteral("reverse:killforward-all")));
    const auto list = server->adb({QStringLiteral("-s"), serial, QStringLiteral("reverse"), QStringLiteral("--list")});
    EXPECT_FALSE(list.out.contains("localabstract:")) << list.out.toStdString();
}

// adb prints the phone's reply text, and the phone records the request as tcpip:5556.
TEST_F(AdbExecutableEndToEnd, TcpipAnswersRestartingInTcpMode) {
    const auto result = server->adb({QStringLiteral("-s"), serial, QStringLiteral("tcpip"), QStringLiteral("5556")});
    ASSERT_TRUE(result.finished);
    EXPECT_TRUE(result.out.contains("restarting in TCP mode port: 5556")) << result.out.toStdString();
    EXPECT_TRUE(phone->services().contains(QStringLiteral("tcpip:5556")));
}

// Uses its own server and a phone with a separate Wi-Fi loopback address. Before tcpip, connecting
// to that address must not succeed. Afterwards the phone lists 5555 as a TCP-mode port, connect
// succeeds and the device reaches the state device.
TEST(AdbExecutableWifiEndToEnd, AfterTcpipThePhoneAlsoAnswersOnItsWifiAddress) {
    AdbTestServer server;
    TestPhone::Options options;
    options.address = QHostAddress(QStringLiteral("127.0.0.2"));
    options.wifiAddress = QHostAddress(QStringLiteral("127.0.0.12"));
    TestPhone& phone = server.addPhone(options);
    const auto before = server.adb({QStringLiteral("connect"), QStringLiteral("127.0.0.12:5555")});
    EXPECT_FALSE(before.out.contains("connected to 127.0.0.12:5555")) << before.out.toStdString();

    const auto tcpip =
        server.adb({QStringLiteral("-s"), phone.endpoint(), QStringLiteral("tcpip"), QStringLiteral("5555")});
    ASSERT_TRUE(tcpip.finished);
    EXPECT_EQ(phone.tcpModePorts(), QList<quint16>{5555});
    const auto connect = server.adb({QStringLiteral("connect"), QStringLiteral("127.0.0.12:5555")});
    EXPECT_TRUE(connect.out.contains("connected to 127.0.0.12:5555")) << connect.out.toStdString();
    EXPECT_TRUE(server.waitForState(QStringLiteral("127.0.0.12:5555"), QStringLiteral("device")));
    // The disconnect result goes unchecked.
    server.adb({QStringLiteral("disconnect"), QStringLiteral("127.0.0.12:5555")});
}

// Four empty files are made under the phone's data/local/tmp. The two server-jar globs match one
// file each and the none* glob matches nothing, which rm -f ignores, so the status is 0 and two
// files remain.
TEST_F(AdbExecutableEndToEnd, RemoveWithGlobsStaysInsideThePhonesFiles) {
    const QString tmp = phone->filesRoot() + QStringLiteral("/data/local/tmp/");
    for (const char* name : {"scrcpy-server-v2.jar", "lumrick-server-abc.jar", "lumrick-call.jar", "keep.txt"}) {
        QFile file(tmp + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const auto result = server->adb({QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                     QStringLiteral("rm -f /data/local/tmp/scrcpy-server*.jar "
                                                    "/data/local/tmp/lumrick-server*.jar /data/local/tmp/none*")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // entryList order is not relied on; sorting makes the comparison fixed.
    QStringList left = QDir(tmp).entryList(QDir::Files);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("keep.txt"), QStringLiteral("lumrick-call.jar")}));

    // Without -f, a missing file and a path that climbs out of the phone's files both fail the
    // command with status 1, each with its own message.
    const auto missing = server->adb({QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                      QStringLiteral("rm /data/local/tmp/none ../../etc/passwd")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("No such file or directory")) << missing.err.toStdString();
    EXPECT_TRUE(missing.err.contains("Permission denied")) << missing.err.toStdString();
}

// Each command must exit 0. -d takes a display number, and a non-numeric display must make the
// command fail.
TEST_F(AdbExecutableEndToEnd, KeyguardAndDisplayKeyEventsAreUnderstood) {
    for (const char* command : {"wm dismiss-keyguard", "input -d 2 keyevent 3", "input keyevent 224"}) {
        const auto result = server->adb({QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                         QString::fromLatin1(command)});
        EXPECT_EQ(result.exitCode, 0) << command << ": " << result.err.toStdString();
    }
    const auto bad = server->adb({QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                  QStringLiteral("input -d x keyevent 3")});
    EXPECT_NE(bad.exitCode, 0);
}

TEST_F(AdbExecutableEndToEnd, AShellHookTakesACommandAndAnswersLater) {
    // The hook claims only commands starting with slow-server by returning true; the session stays
    // open after the hook returns until finish is called.
    phone->addShellHook([](ShellSession& session) {
        if (!session.command().startsWith(QLatin1String("slow-server"))) return false;
        session.writeStdout("started\n");
        ShellSession* s = &session;
        // The timer's context is the session, so if the session is destroyed first, Qt drops the
        // queued lambda and s is never used after that.
        QTimer::singleShot(50, s, [s] {
            s->writeStdout("done\n");
            s->finish(7);
        });
        return true;
    });
    const auto result =
        server->adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("slow-server --flag")});
    // adb waits out the 50 ms. Output written before and after the delay arrives in order, and
    // finish(7) becomes the exit code.
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.out, QByteArray("started\ndone\n"));
    EXPECT_EQ(result.exitCode, 7);
}

} // namespace
} // namespace veltrane::test
