#include "ADBKit/ADBWirelessClient.h"
#include "TestSupport/Caught.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/StandInExecutable.h"

#include <gtest/gtest.h>

#include <functional>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::caught;
using veltrane::test::runTask;
using veltrane::test::StandInExecutable;
using WirelessError = ADBWirelessClient::WirelessError;

namespace veltrane {
// Lets gtest print a WirelessError as its what() text in failure messages.
void PrintTo(const ADBWirelessClient::WirelessError& error, std::ostream* os) { *os << error.what(); }
} // namespace veltrane

namespace {

// A stand-in adb that prints what the test puts in its environment, so one
// script serves a whole table of answers.
const QString answerFromEnvironment = QStringLiteral(
    "printf '%b' \"$ANSWER_OUT\"; printf '%b' \"$ANSWER_ERR\" >&2; exit \"${ANSWER_STATUS:-0}\"");

// One scripted reply. out and err pass through printf '%b', so a table's \\n becomes a newline,
// and status becomes the exit code.
struct Answer {
    const char* out;
    const char* err;
    int status;
};

struct AnswerCase {
    Answer answer;
    std::optional<WirelessError> error; // none: success
};

// Runs `call` once per answer of the stand-in adb and checks the outcome.
void expectOutcomes(const std::vector<AnswerCase>& cases, const std::function<QCoro::Task<void>()>& call) {
    for (const auto& c : cases) {
        qputenv("ANSWER_OUT", c.answer.out);
        qputenv("ANSWER_ERR", c.answer.err);
        qputenv("ANSWER_STATUS", QByteArray::number(c.answer.status));
        const auto run = [&] { runTask(call()); };
        if (c.error)
            EXPECT_EQ(caught<WirelessError>(run), *c.error) << c.answer.out << c.answer.err;
        else
            EXPECT_NO_THROW(run()) << c.answer.out << c.answer.err;
    }
}

// The real adb prompts for the code when none is on its command line.
const QString promptingPair = QStringLiteral(
    "if [ \"$1\" = pair ]; then printf 'Enter pairing code: '; read code; printf '%s' \"$code\" > \"$HERE/code\"; "
    "echo \"Successfully paired to $2 [guid=adb-R5CT1-AbCdEf]\"; fi");

} // namespace

// The command line holds only pair and host:port. The code goes to adb's standard input when the
// script asks for it, and comes back unchanged.
TEST(ADBWirelessClient, ThePairingCodeGoesToAdbsInputNotItsCommandLine) {
    StandInExecutable adb(promptingPair);
    ADBWirelessClient client(adb.path());
    runTask(client.pair(QStringLiteral("192.168.1.5"), 37123, QStringLiteral("482913")));
    EXPECT_EQ(adb.calls(), (QList<QStringList>{{"pair", "192.168.1.5:37123"}}));
    EXPECT_EQ(adb.fileText(QStringLiteral("code")), QStringLiteral("482913"));
}

TEST(ADBWirelessClient, PairingCodesMustBeSixAsciiDigits) {
    StandInExecutable adb(promptingPair);
    ADBWirelessClient client(adb.path());
    // adb takes only 0-9: other numerals (Arabic-Indic, full-width, fractions) are refused before it runs.
    for (const QString& code : {QStringLiteral("12345"), QStringLiteral("12a456"), QStringLiteral("1234567"),
                                QStringLiteral("12 456"), QString(), QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666"),
                                QStringLiteral("12345\u00bd"), QStringLiteral("\uff11\uff12\uff13\uff14\uff15\uff16")}) {
        const auto error = caught<WirelessError>([&] { runTask(client.pair(QStringLiteral("h"), 1, code)); });
        EXPECT_EQ(error, WirelessError::pairingInvalidCode()) << code.toStdString();
    }
    EXPECT_TRUE(adb.calls().isEmpty());
    // None of the refused codes reached adb. 012345 is accepted with its leading zero kept, so the
    // code is handled as text, not as a number.
    runTask(client.pair(QStringLiteral("h"), 1, QStringLiteral("012345")));
    EXPECT_EQ(adb.fileText(QStringLiteral("code")), QStringLiteral("012345"));
}

// Both streams are read, and the wording outweighs the status: a stderr warning with status 0
// succeeds, while Pairing FAILED with status 0 fails. Refused or timed-out connections give
// pairingTimeout, and wrong-password texts give pairingInvalidCode. Failed service or host lookups
// give missingMDNS, and other failures carry their trimmed text. A non-zero status with only
// whitespace printed gives pairingSwitchFailed.
TEST(ADBWirelessClient, PairingOutcomesFollowTheClassificationTable) {
    StandInExecutable adb(answerFromEnvironment);
    ADBWirelessClient client(adb.path());
    const std::vector<AnswerCase> cases = {
        {{"Successfully paired to 10.0.0.2:37000\\n", "", 0}, std::nullopt},
        {{"", "warning: pairing failed once\\n", 0}, std::nullopt},
        {{"Pairing FAILED\\n", "", 0}, WirelessError::adb(QStringLiteral("Pairing FAILED"))},
        {{"", "error: connection refused\\n", 1}, WirelessError::pairingTimeout()},
        {{"Failed: operation timed out\\n", "", 1}, WirelessError::pairingTimeout()},
        {{"Failed: Wrong password or connection was dropped.\\n", "", 1}, WirelessError::pairingInvalidCode()},
        {{"", "error: invalid pairing code\\n", 1}, WirelessError::pairingInvalidCode()},
        {{"", "error: service not found\\n", 1}, WirelessError::missingMDNS()},
        {{"", "error: cannot resolve host\\n", 1}, WirelessError::missingMDNS()},
        {{"", "  Failed: Unable to start pairing client.\\n", 1},
         WirelessError::adb(QStringLiteral("Failed: Unable to start pairing client."))},
        {{"", "", 1}, WirelessError::pairingSwitchFailed()},
        {{"\\n", " \\n", 15}, WirelessError::pairingSwitchFailed()},
    };
    expectOutcomes(cases, [&] { return client.pair(QStringLiteral("10.0.0.2"), 37000, QStringLiteral("123456")); });
}

// The error names the adb path in use, whether the text is on stdout, on stderr or behind a usage
// prefix. Three rows give three calls, so no row was retried.
TEST(ADBWirelessClient, AnAdbWithoutPairIsRecognisedAndNamed) {
    StandInExecutable adb(answerFromEnvironment);
    ADBWirelessClient client(adb.path());
    // What Debian 12's adb 29 answers, on either stream; without a retry.
    const std::vector<AnswerCase> cases = {
        {{"", "adb: unknown command pair\n", 1}, WirelessError::pairUnsupported(adb.path())},
        {{"adb: unknown command pair\n", "", 1}, WirelessError::pairUnsupported(adb.path())},
        {{"", "adb: usage: unknown command pair\n", 1}, WirelessError::pairUnsupported(adb.path())},
    };
    expectOutcomes(cases, [&] { return client.pair(QStringLiteral("10.0.0.2"), 37000, QStringLiteral("123456")); });
    EXPECT_EQ(adb.calls().size(), 3);
}

// Runs other than pair exit 0, and the marker file makes only the first pair fail with a protocol
// fault. Each case expects exactly pair, kill-server, start-server, pair. So a second fault is
// reported as an adb error with its trimmed text rather than retried again.
TEST(ADBWirelessClient, AProtocolFaultRestartsTheServerAndRetriesOnce) {
    // The first pair run fails with a protocol fault; what the second prints decides.
    const struct {
        const char* secondRun;
        std::optional<WirelessError> error;
    } cases[] = {
        {"echo 'Successfully paired'", std::nullopt},
        {"echo 'error: protocol fault (couldn'\\''t read status message)'; exit 1",
         WirelessError::adb(QStringLiteral("error: protocol fault (couldn't read status message)"))},
    };
    for (const auto& c : cases) {
        StandInExecutable adb(QStringLiteral("if [ \"$1\" != pair ]; then exit 0; fi\n"
                                             "if [ ! -e \"$HERE/first\" ]; then touch \"$HERE/first\"; "
                                             "echo 'error: protocol fault (no status)'; exit 1; fi\n")
                              + QString::fromUtf8(c.secondRun));
        ADBWirelessClient client(adb.path());
        const auto run = [&] { runTask(client.pair(QStringLiteral("10.0.0.2"), 37000, QStringLiteral("123456"))); };
        if (c.error)
            EXPECT_EQ(caught<WirelessError>(run), *c.error);
        else
            EXPECT_NO_THROW(run());
        EXPECT_EQ(adb.calls(), (QList<QStringList>{{"pair", "10.0.0.2:37000"},
                                                   {"kill-server"},
                                                   {"start-server"},
                                                   {"pair", "10.0.0.2:37000"}}));
    }
}

// no route to host also restarts the server and retries once, four calls in all, and ends in an
// adb error with the text. connection refused gives pairingTimeout after a single call.
TEST(ADBWirelessClient, ANoRouteFailureRetriesButOtherFailuresDoNot) {
    StandInExecutable adb(QStringLiteral("[ \"$1\" = pair ] && { echo 'error: no route to host'; exit 1; }; exit 0"));
    ADBWirelessClient client(adb.path());
    EXPECT_EQ(caught<WirelessError>([&] { runTask(client.pair(QStringLiteral("h"), 1, QStringLiteral("123456"))); }),
              WirelessError::adb(QStringLiteral("error: no route to host")));
    EXPECT_EQ(adb.calls().size(), 4);

    StandInExecutable refusing(QStringLiteral("echo 'error: connection refused'; exit 1"));
    ADBWirelessClient other(refusing.path());
    EXPECT_EQ(caught<WirelessError>([&] { runTask(other.pair(QStringLiteral("h"), 1, QStringLiteral("123456"))); }),
              WirelessError::pairingTimeout());
    EXPECT_EQ(refusing.calls().size(), 1);
}

// Success needs connected to in the output, and already connected counts even with status 1. A
// failure phrase on either stream outweighs it. Refused, unreachable, timed-out and down hosts
// give clientIsolationSuspected with the text lower-cased. Other failures keep the text of both
// streams as printed, newlines included, unlike pair's trimmed messages.
TEST(ADBWirelessClient, ConnectNeedsAdbToSayItConnected) {
    StandInExecutable adb(answerFromEnvironment);
    ADBWirelessClient client(adb.path());
    const std::vector<AnswerCase> cases = {
        {{"connected to 192.168.1.5:5555\\n", "", 0}, std::nullopt},
        {{"already connected to 192.168.1.5:5555\\n", "", 1}, std::nullopt},
        // Nothing printed (a run cut off, a stand-in that says nothing) is no connection.
        {{"", "", 0}, WirelessError::adb(QString())},
        {{"unable to connect to 192.168.1.5:5555\\n", "", 0},
         WirelessError::adb(QStringLiteral("unable to connect to 192.168.1.5:5555\n"))},
        {{"failed to connect to '192.168.1.5:5555': Connection refused\\n", "", 1},
         WirelessError::clientIsolationSuspected(
             QStringLiteral("failed to connect to '192.168.1.5:5555': connection refused\n"))},
        {{"", "cannot connect to 192.168.1.5:5555: No route to host\\n", 1},
         WirelessError::clientIsolationSuspected(QStringLiteral("cannot connect to 192.168.1.5:5555: no route to host\n"))},
        {{"failed to connect: Operation timed out", "", 1},
         WirelessError::clientIsolationSuspected(QStringLiteral("failed to connect: operation timed out"))},
        {{"failed to connect: host is down", "", 1},
         WirelessError::clientIsolationSuspected(QStringLiteral("failed to connect: host is down"))},
        {{"failed to connect to 192.168.1.5:5555: device not authorized", "", 1}, WirelessError::connectUnverified()},
        {{"cannot connect: missing port in specification", "", 1},
         WirelessError::addressInvalid(QStringLiteral("cannot connect: missing port in specification"))},
        {{"failed: malformed address", "", 1}, WirelessError::addressInvalid(QStringLiteral("failed: malformed address"))},
        {{"connected to x\\n", "failed to authenticate\\n", 0},
         WirelessError::adb(QStringLiteral("connected to x\nfailed to authenticate\n"))},
    };
    expectOutcomes(cases, [&] { return client.connect(QStringLiteral("192.168.1.5"), 5555); });
}

// IPv6 hosts are wrapped in brackets before :port for pair, connect and disconnect. A host that is
// already bracketed, as address shows for [::1], is not wrapped twice, and IPv4 hosts stay bare.
TEST(ADBWirelessClient, Ipv6HostsAreBracketedInEveryAddress) {
    StandInExecutable adb(promptingPair + QStringLiteral("\n[ \"$1\" = connect ] && echo \"connected to $2\"; exit 0"));
    ADBWirelessClient client(adb.path());
    runTask(client.pair(QStringLiteral("fe80::1c2d:3eff:fe4f:5a6b"), 37123, QStringLiteral("123456")));
    runTask(client.connect(QStringLiteral("fe80::1c2d:3eff:fe4f:5a6b"), 5555));
    runTask(client.disconnect(QStringLiteral("::1"), 5555));
    runTask(client.connect(QStringLiteral("192.168.1.5"), 5555));
    EXPECT_EQ(adb.calls(), (QList<QStringList>{{"pair", "[fe80::1c2d:3eff:fe4f:5a6b]:37123"},
                                               {"connect", "[fe80::1c2d:3eff:fe4f:5a6b]:5555"},
                                               {"disconnect", "[::1]:5555"},
                                               {"connect", "192.168.1.5:5555"}}));
    EXPECT_EQ(ADBWirelessClient::address(QStringLiteral("[::1]"), 5555), QStringLiteral("[::1]:5555"));
}

// Ports must lie in 1..65535, and host or serial must be non-empty; adb is not started until these
// pass. The empty-host rows show that the host is checked before the port and before the pairing
// code. 65535 is accepted and runs adb once.
TEST(ADBWirelessClient, UnusableAddressesRunNothing) {
    StandInExecutable adb(QStringLiteral("echo 'connected to x'"));
    ADBWirelessClient client(adb.path());
    const auto invalid = [](const char* reason) { return WirelessError::addressInvalid(QString::fromUtf8(reason)); };
    const struct {
        std::function<QCoro::Task<void>()> call;
        WirelessError error;
    } cases[] = {
        {[&] { return client.connect(QStringLiteral("h"), 0); }, invalid("port 0 out of range")},
        {[&] { return client.connect(QStringLiteral("h"), 65536); }, invalid("port 65536 out of range")},
        {[&] { return client.connect(QString(), 0); }, invalid("host empty")},
        {[&] { return client.disconnect(QString(), 5555); }, invalid("host empty")},
        {[&] { return client.pair(QStringLiteral("h"), -1, QStringLiteral("123456")); }, invalid("port -1 out of range")},
        {[&] { return client.pair(QString(), 1, QStringLiteral("1")); }, invalid("host empty")},
        {[&] { return client.enableTCPIP(QString(), 0); }, invalid("serial empty")},
        {[&] { return client.enableTCPIP(QStringLiteral("R5CT1"), 70000); }, invalid("port 70000 out of range")},
    };
    for (const auto& c : cases) EXPECT_EQ(caught<WirelessError>([&] { runTask(c.call()); }), c.error) << c.error.what();
    EXPECT_TRUE(adb.calls().isEmpty());
    runTask(client.connect(QStringLiteral("h"), 65535));
    EXPECT_EQ(adb.calls().size(), 1);
}

// Status 0 alone is not enough: ERROR: closed on stdout still fails. Status 15 with no text fails
// with an empty message. The last call shows the argument order: -s, serial, tcpip, port.
TEST(ADBWirelessClient, TcpipSucceedsOnlyWithStatusZeroAndNoError) {
    StandInExecutable adb(answerFromEnvironment);
    ADBWirelessClient client(adb.path());
    const std::vector<AnswerCase> cases = {
        {{"restarting in TCP mode port: 5555\\n", "", 0}, std::nullopt},
        {{"", "error: no devices/emulators found\\n", 1},
         WirelessError::adb(QStringLiteral("error: no devices/emulators found"))},
        {{"ERROR: closed\\n", "", 0}, WirelessError::adb(QStringLiteral("ERROR: closed"))},
        {{"", "", 15}, WirelessError::adb(QString())},
    };
    expectOutcomes(cases, [&] { return client.enableTCPIP(QStringLiteral("R5CT1"), 5555); });
    EXPECT_EQ(adb.calls().last(), (QStringList{"-s", "R5CT1", "tcpip", "5555"}));
}

// disconnect passes host:port once and succeeds even when adb exits 1 with an error on stderr.
TEST(ADBWirelessClient, DisconnectIgnoresWhatAdbSays) {
    StandInExecutable adb(QStringLiteral("echo \"error: no such device '$2'\" >&2; exit 1"));
    ADBWirelessClient client(adb.path());
    EXPECT_NO_THROW(runTask(client.disconnect(QStringLiteral("10.0.0.9"), 5555)));
    EXPECT_EQ(adb.calls(), (QList<QStringList>{{"disconnect", "10.0.0.9:5555"}}));
}

// A bad pairing code is reported even though adb is missing. With valid arguments, each operation
// fails with adbMissing, disconnect included, even though disconnect otherwise ignores adb's
// result.
TEST(ADBWirelessClient, AMissingAdbIsReportedAfterTheArgumentChecks) {
    ADBWirelessClient client(QStringLiteral("/nonexistent/adb"));
    EXPECT_EQ(caught<WirelessError>([&] { runTask(client.pair(QStringLiteral("h"), 1, QStringLiteral("12"))); }),
              WirelessError::pairingInvalidCode());
    const std::function<QCoro::Task<void>()> calls[] = {
        [&] { return client.pair(QStringLiteral("h"), 1, QStringLiteral("123456")); },
        [&] { return client.connect(QStringLiteral("h"), 1); },
        [&] { return client.enableTCPIP(QStringLiteral("s"), 1); },
        [&] { return client.disconnect(QStringLiteral("h"), 1); },
    };
    for (const auto& call : calls) EXPECT_EQ(caught<WirelessError>([&] { runTask(call()); }), WirelessError::adbMissing());
}

// ManualClock records each requested time-out in call order: pair 20 s, connect 10 s, tcpip 10 s,
// disconnect 5 s.
TEST(ADBWirelessClient, EachOperationHasItsOwnTimeOut) {
    StandInExecutable adb(promptingPair + QStringLiteral("\necho 'connected to h'"));
    ManualClock clock;
    ADBWirelessClient client(adb.path(), clock);
    runTask(client.pair(QStringLiteral("h"), 1, QStringLiteral("123456")));
    runTask(client.connect(QStringLiteral("h"), 1));
    runTask(client.enableTCPIP(QStringLiteral("s"), 1));
    runTask(client.disconnect(QStringLiteral("h"), 1));
    EXPECT_EQ(clock.requestedDelays(), (std::vector<Clock::Duration>{20s, 10s, 10s, 5s}));
}
