// The call-audio tunnel against the real adb server and the emulated phone's
// mirror server in its audio-only run: the archive goes to the phone once,
// the server captures the voice call and connects back through the reverse
// tunnel, and its raw sound reaches a renderer on SDL's dummy output.
#include "MirrorPhoneFixture.h"

#include "phone/PhoneAudioSource.h"

#include "MirrorEngine/AudioRenderer.h"
#include "SharedModels/Clock.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Calls/CallAudioTunnel.h"

#include "ADBKit/ADBClient.h"

#include <QFileInfo>

#include <memory>
#include <optional>
#include <vector>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// Drives a real CallAudioTunnel against the fixture's private adb server and mirror server; every
// adb command line it runs is recorded in adbRuns, and every renderer it makes is kept in
// renderers, with its first samples copied into pcm.
class CallAudioEndToEnd : public MirrorPhoneFixture {
protected:
    void SetUp() override {
        MirrorPhoneFixture::SetUp();
        // A fatal failure in the base SetUp leaves no server or phone to use, so the tunnel is not
        // built.
        if (HasFatalFailure()) return;
        CallAudioTunnel::Environment env = CallAudioTunnel::defaultEnvironment();
        // With a ManualClock, the tunnel's time-outs only pass when the test advances the clock,
        // which advanceUntilStarted does only for servers that will never deliver.
        env.clock = &clock;
        const QString adbPath = server->adbPath();
        // Each command is recorded, joined by spaces, before it runs, so runsOf can count it even
        // if it fails; for example, " push " matches every push command line.
        env.adb = [this, adbPath](QStringList args, double timeout) -> QCoro::Task<AdbProcess::Result> {
            adbRuns << args.join(QLatin1Char(' '));
            co_return co_await AdbProcess::run(adbPath, std::move(args), timeout);
        };
        // Host and port come from Config::local, which follows the environment variable the
        // private server set.
        const ADBClient::Config local = ADBClient::Config::local();
        env.adbHost = local.serverHost;
        env.adbPort = local.serverPort;
        env.serverJar = [this] { return archive; };
        // The renderer the tunnel plays into: a real one, watched.
        env.makeRenderer = [this](AudioCodec codec) {
            auto renderer = std::make_shared<AudioRenderer>(codec);
            renderer->setOnAudioPCM([this](const std::vector<float>& samples, MediaTime) {
                // The cap is checked before a chunk is appended, so pcm can end up to one chunk
                // past 4 × 2 × blockSamples floats; the samples are interleaved left and right,
                // two floats to a frame.
                if (pcm.size() < 4 * 2 * PhoneAudioSource::blockSamples) pcm.insert(pcm.end(), samples.begin(), samples.end());
            });
            renderers.push_back(renderer);
            return renderer;
        };
        tunnel = std::make_unique<CallAudioTunnel>(std::move(env));
    }

    void TearDown() override {
        // Stopped while the server and phone still exist, then destroyed before the base TearDown,
        // since the environment lambdas hold `this`.
        if (tunnel) runTask(tunnel->stop());
        tunnel.reset();
        MirrorPhoneFixture::TearDown();
    }

    // Starts the tunnel; the result arrives in `started`.
    void beginStart() {
        // Cleared first so that an earlier start's answer is not read as this one's.
        started.reset();
        [](CallAudioTunnel& t, std::optional<bool>& out) -> QCoro::Task<void> {
            // The serial comes from the tunnel's "serial" property, so every test sets that
            // property before its first beginStart.
            out = co_await t.start(t.property("serial").toString());
        }(*tunnel, started);
    }

    // Waits for the start's answer, moving the clock on only while the newest
    // server on the phone is one that will never deliver (so a wait the test
    // means to pass never runs out while a good server is still connecting).
    bool advanceUntilStarted() {
        // The fixture's copy of the switches is the one setSwitches also gave the mirror server.
        const MirrorServer::Switches switches = silent;
        return processEventsUntil([&] {
            if (started) return true;
            const QList<MirrorServer::Run> runs = mirror->runs();
            // Only the newest run, and only while it runs, can move the clock; a run that has
            // already ended never advances it.
            if (!runs.isEmpty() && runs.last().running) {
                const MirrorServer::Run& run = runs.last();
                const bool neverConnects = switches.silentAudioSources.contains(run.options.value("audio_source"));
                const bool neverSends = switches.silentSocket && run.sockets.contains(QStringLiteral("audio"));
                // Each poll moves the clock 250 ms; if both sources are silent, the first run is
                // advanced until the tunnel gives up on it, then the second run until the start
                // answers false, all within 60 s of real time.
                if (neverConnects || neverSends) clock.advance(250ms);
            }
            return false;
        }, 60s);
    }

    void setSwitches(const MirrorServer::Switches& switches) {
        // Kept in step with the mirror server so advanceUntilStarted knows which runs will never
        // deliver.
        silent = switches;
        mirror->setSwitches(switches);
    }

    QString reverseList() {
        // Asks the private server itself for the phone's reverse forwards, independent of what the
        // tunnel says it set up.
        return QString::fromUtf8(server->adb({QStringLiteral("-s"), serial, QStringLiteral("reverse"), QStringLiteral("--list")}).out);
    }

    QStringList runsOf(const QString& what) const { return adbRuns.filter(what); }

    ManualClock clock;
    QStringList adbRuns;
    std::vector<std::shared_ptr<AudioRenderer>> renderers;
    std::vector<float> pcm;
    std::unique_ptr<CallAudioTunnel> tunnel;
    std::optional<bool> started;
    MirrorServer::Switches silent;
};

TEST_F(CallAudioEndToEnd, TheArchiveGoesOnceAndThePhonesCallAudioPlaysUntilStopped) {
    LogCapture log("com.sarnolt.app.call-audio");
    tunnel->setProperty("serial", serial);
    beginStart();
    ASSERT_TRUE(processEventsUntil([&] { return started.has_value(); }, 30s));
    ASSERT_TRUE(*started);
    EXPECT_TRUE(tunnel->isActive());

    // The archive on the phone, made readable, and one push.
    const QFileInfo onPhone(phone->filesRoot() + CallAudioTunnel::phoneJar);
    ASSERT_TRUE(onPhone.isFile());
    EXPECT_EQ(onPhone.size(), QFileInfo(archive).size());
    EXPECT_TRUE(onPhone.permissions().testFlag(QFileDevice::ReadOther));
    EXPECT_EQ(runsOf(QStringLiteral(" push ")).size(), 1);

    // One audio-only server, with the call's options and the first source.
    const QList<MirrorServer::Run> runs = mirror->runs();
    ASSERT_EQ(runs.size(), 1);
    const MirrorServer::Run& run = runs[0];
    EXPECT_EQ(run.archive, CallAudioTunnel::phoneJar);
    EXPECT_EQ(run.options.value("video"), "false");
    EXPECT_EQ(run.options.value("audio"), "true");
    EXPECT_EQ(run.options.value("audio_codec"), "raw");
    EXPECT_EQ(run.options.value("audio_source"), "voice-call-downlink");
    EXPECT_EQ(run.options.value("control"), "false");
    EXPECT_EQ(run.sockets, QStringList{"audio"});
    EXPECT_TRUE(reverseList().contains(QStringLiteral("localabstract:scrcpy_") + run.scid));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("info: call audio connected from SM-F946B")))
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.lines().contains(QStringLiteral("info: call audio codec: raw")));

    // The phone's tone, sample for sample, reaches the renderer.
    ASSERT_TRUE(processEventsUntil([&] { return tunnel->packetsPlayed() >= 10 && pcm.size() >= 2 * 2 * 960u; }));
    ASSERT_EQ(renderers.size(), 1u);
    EXPECT_TRUE(renderers[0]->engineStarted());
    for (std::size_t frame = 0; frame < 2 * 960; frame += 97) {
        // Dividing by 32768 maps a signed 16-bit sample into −1..1; for frame 97 the loop compares
        // pcm[194] and pcm[195], both against sampleAt(97).
        const float expected = float(PhoneAudioSource::sampleAt(qint64(frame))) / 32768.0f;
        EXPECT_FLOAT_EQ(pcm[2 * frame], expected) << "left, frame " << frame;
        EXPECT_FLOAT_EQ(pcm[2 * frame + 1], expected) << "right, frame " << frame;
    }

    // Stop: the server is gone, and so is its tunnel.
    runTask(tunnel->stop());
    EXPECT_FALSE(tunnel->isActive());
    // runWhen waits until the run with this scid has stopped, so the reverse list is read only
    // after the server has ended.
    ASSERT_TRUE(runWhen(run.scid, [](const MirrorServer::Run& r) { return !r.running; }).has_value());
    EXPECT_FALSE(reverseList().contains(run.scid));

    // The next call: the archive on the phone is the same size and stays.
    beginStart();
    ASSERT_TRUE(processEventsUntil([&] { return started.has_value(); }, 30s));
    EXPECT_TRUE(*started);
    // The archive on the phone already has the local archive's size, so the second start pushes
    // nothing and only runs a new server.
    EXPECT_EQ(runsOf(QStringLiteral(" push ")).size(), 1);
    EXPECT_EQ(mirror->runs().size(), 2);
}

TEST_F(CallAudioEndToEnd, AStaleArchiveOnThePhoneIsReplaced) {
    tunnel->setProperty("serial", serial);
    QFile stale(phone->filesRoot() + CallAudioTunnel::phoneJar);
    // Contents of a different size than the archive, which is what the tunnel has to replace.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("an older server archive, of another size");
    stale.close();
    beginStart();
    ASSERT_TRUE(processEventsUntil([&] { return started.has_value(); }, 30s));
    EXPECT_TRUE(*started);
    EXPECT_EQ(runsOf(QStringLiteral(" push ")).size(), 1);
    EXPECT_EQ(QFileInfo(stale.fileName()).size(), QFileInfo(archive).size());
}

TEST_F(CallAudioEndToEnd, ASilentFirstSourceIsCleanedUpAndTheNextTriedWithANewIdAndPort) {
    tunnel->setProperty("serial", serial);
    MirrorServer::Switches switches;
    switches.silentAudioSources = QStringList{QStringLiteral("voice-call-downlink")};
    setSwitches(switches);
    beginStart();
    ASSERT_TRUE(advanceUntilStarted());
    EXPECT_TRUE(*started);

    const QList<MirrorServer::Run> runs = mirror->runs();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].options.value("audio_source"), "voice-call-downlink");
    EXPECT_EQ(runs[0].sockets, QStringList());
    EXPECT_FALSE(runs[0].running);
    EXPECT_EQ(runs[0].ended, "killed");
    EXPECT_EQ(runs[1].options.value("audio_source"), "voice-call");
    EXPECT_EQ(runs[1].sockets, QStringList{"audio"});
    EXPECT_NE(runs[0].scid, runs[1].scid);

    const QStringList reverses = runsOf(QStringLiteral(" reverse localabstract:"));
    ASSERT_EQ(reverses.size(), 2);
    // The text after "tcp:" is each reverse command's local port; the fallback run must get a
    // fresh port as well as a fresh scid.
    EXPECT_NE(reverses[0].section(QStringLiteral("tcp:"), 1), reverses[1].section(QStringLiteral("tcp:"), 1));
    // Both cleanup steps for the silent run are checked by their exact command lines: its reverse
    // forward is removed and its server is killed by scid.
    EXPECT_TRUE(adbRuns.contains(QStringLiteral("-s %1 reverse --remove localabstract:scrcpy_%2").arg(serial, runs[0].scid)));
    EXPECT_TRUE(adbRuns.contains(QStringLiteral("-s %1 shell pkill -f scid=%2").arg(serial, runs[0].scid)));
    const QString list = reverseList();
    EXPECT_FALSE(list.contains(runs[0].scid));
    EXPECT_TRUE(list.contains(runs[1].scid));
    ASSERT_TRUE(processEventsUntil([&] { return tunnel->packetsPlayed() >= 3; }));
}

TEST_F(CallAudioEndToEnd, BothSourcesSilentFailTheStartAndLeaveNothingBehind) {
    LogCapture log("com.sarnolt.app.call-audio");
    tunnel->setProperty("serial", serial);
    MirrorServer::Switches switches;
    switches.silentAudioSources = QStringList{QStringLiteral("voice-call-downlink"), QStringLiteral("voice-call")};
    setSwitches(switches);
    beginStart();
    ASSERT_TRUE(advanceUntilStarted());
    EXPECT_FALSE(*started);
    EXPECT_FALSE(tunnel->isActive());
    ASSERT_EQ(mirror->runs().size(), 2);
    for (const MirrorServer::Run& run : mirror->runs()) EXPECT_FALSE(run.running) << run.scid.toStdString();
    EXPECT_FALSE(reverseList().contains(QStringLiteral("scrcpy_")));
    // Two critical "trying fallback" lines, and then a final line that gives up on every source.
    EXPECT_EQ(log.lines(QStringLiteral("critical")).filter(QStringLiteral("trying fallback")).size(), 2);
    EXPECT_TRUE(log.lines(QStringLiteral("critical")).last().contains(QStringLiteral("timed out for all sources")));
    // No renderer is ever made, because no stream head arrived from either source.
    EXPECT_TRUE(renderers.empty());
}

// The head of the stream as the server may send it: in pieces, with a name
// that is not UTF-8, cut short, or never.
TEST_F(CallAudioEndToEnd, TheStreamHeadIsReadWholeOrTheStartFailsCleanly) {
    tunnel->setProperty("serial", serial);
    // Each case changes only how the stream head is sent, so one source is always enough to
    // connect, and success or failure comes from reading the head.
    const struct {
        const char* what;
        MirrorServer::Switches switches;
        bool plays;
        QString logged; // the line of the log that tells what happened
    } cases[] = {
        {"in pieces", {.headInPieces = true}, true, "info: call audio connected from SM-F946B"},
        {"not UTF-8", {.invalidUtf8Name = true}, true, "info: call audio connected from phone"},
        {"short", {.shortHead = true}, false, "audio socket closed early"},
        {"silent", {.silentSocket = true}, false, "no audio stream head within 4 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log("com.sarnolt.app.call-audio");
        setSwitches(c.switches);
        // Runs accumulate across the cases within one fixture, so each case counts only the runs
        // it added.
        const qsizetype before = mirror->runs().size();
        beginStart();
        ASSERT_TRUE(advanceUntilStarted());
        EXPECT_EQ(*started, c.plays);
        EXPECT_EQ(tunnel->isActive(), c.plays);
        const QStringList lines = log.lines();
        if (c.plays)
            EXPECT_TRUE(lines.contains(c.logged)) << lines.join('\n').toStdString();
        else
            EXPECT_TRUE(lines.filter(QStringLiteral("critical: failed to start call audio tunnel:")).filter(c.logged).size() == 1)
                << lines.join('\n').toStdString();
        ASSERT_EQ(mirror->runs().size(), before + 1) << "one source was enough to connect";
        if (c.plays) {
            ASSERT_TRUE(processEventsUntil([&] { return tunnel->packetsPlayed() >= 3; }));
        } else {
            // On a failed start, the newest run has to stop and its reverse forward has to be
            // gone.
            const QString scid = mirror->runs().last().scid;
            EXPECT_TRUE(runWhen(scid, [](const MirrorServer::Run& r) { return !r.running; }).has_value());
            EXPECT_FALSE(reverseList().contains(scid));
        }
        // Stopped at the end of each case so that the next case's start begins from an inactive
        // tunnel.
        runTask(tunnel->stop());
    }
}

TEST_F(CallAudioEndToEnd, AfterThePhonesStreamEndsTheNextStartRunsTheServerAgain) {
    tunnel->setProperty("serial", serial);
    MirrorServer::Switches switches;
    // The server sends five packets and then closes, so the tunnel becomes inactive by itself
    // without a stop.
    switches.audioPacketLimit = 5;
    setSwitches(switches);
    beginStart();
    ASSERT_TRUE(processEventsUntil([&] { return started.has_value(); }, 30s));
    ASSERT_TRUE(*started);
    const QString first = mirror->runs().last().scid;
    ASSERT_TRUE(processEventsUntil([&] { return !tunnel->isActive(); }));
    EXPECT_EQ(tunnel->packetsPlayed(), 5);
    EXPECT_EQ(mirror->run(first)->ended, "audio stream ended");

    setSwitches({});
    beginStart();
    ASSERT_TRUE(processEventsUntil([&] { return started.has_value(); }, 30s));
    EXPECT_TRUE(*started);
    ASSERT_EQ(mirror->runs().size(), 2) << "a new server, not the ended one";
    const QString second = mirror->runs().last().scid;
    EXPECT_NE(second, first);
    // The next start removes the ended run's reverse forward before it sets up its own.
    EXPECT_TRUE(adbRuns.contains(QStringLiteral("-s %1 reverse --remove localabstract:scrcpy_%2").arg(serial, first)));
    const QString list = reverseList();
    EXPECT_FALSE(list.contains(first));
    EXPECT_TRUE(list.contains(second));
    ASSERT_TRUE(processEventsUntil([&] { return tunnel->packetsPlayed() >= 8; }));
}

} // namespace
} // namespace veltrane::test
