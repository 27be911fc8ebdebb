// A whole mirror session against the emulated phone and its mirror server
// behind the real adb server: from the launch to decoded pictures in the
// frame sink and sound at the tap, and the ways a run ends.
#include "MirrorEngine/MirrorSession.h"

#include "MirrorEngine/Bt709.h"
#include "MirrorPhoneFixture.h"
#include "ScrcpyClient/MirrorOptions.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"
#include "phone/MirrorServer.h"
#include "phone/SyntheticPicture.h"
#include "SharedModels/CancellationError.h"

#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;
using Kind = MirrorSession::State::Kind;

// The pictures the session's sink receives, on the decoder's thread.
struct Sink {
    void add(const PixelBuffer& frame, MediaTime pts) {
        std::lock_guard lock(mutex);
        frames.push_back({frame, pts});
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    std::pair<PixelBuffer, MediaTime> last() {
        std::lock_guard lock(mutex);
        return frames.back();
    }
    void clear() {
        std::lock_guard lock(mutex);
        frames.clear();
    }
    std::mutex mutex;
    std::vector<std::pair<PixelBuffer, MediaTime>> frames;
};

// The sound the session's tap receives, on the audio loop.
struct Sound {
    void add(const std::vector<float>& samples) {
        std::lock_guard lock(mutex);
        blocks += 1;
        for (float s : samples) peak = std::max(peak, std::abs(s));
        total += samples.size();
    }
    std::size_t samples() {
        std::lock_guard lock(mutex);
        return total;
    }
    std::mutex mutex;
    int blocks = 0;
    std::size_t total = 0;
    float peak = 0;
};

class MirrorSessionEndToEnd : public MirrorPhoneFixture {
protected:
    std::shared_ptr<ScrcpyServerLauncher> launcher() {
        return std::make_shared<ScrcpyServerLauncher>(client(), serial, resources());
    }

    // The mirror window's settings, kept small: the phone's inner display
    // (1812 × 2176) brought down to 640 on its long side.
    static ScrcpyOptions options(const QString& codec) {
        ScrcpyOptions o = mirrorOptions();
        o.videoCodec = codec;
        o.displayId = 1;
        o.maxSize = 640;
        return o;
    }
};

// Every colour bar of the phone's picture, in the decoded picture its time
// stamp names (60 pictures a second).
void expectSyntheticPicture(const PixelBuffer& frame, MediaTime pts) {
    const std::int64_t index = std::llround(pts.seconds() * 60);
    for (int bar = 0; bar < SyntheticPicture::barCount; ++bar) {
        const int x = SyntheticPicture::middleOfBar(bar, frame.width(), index);
        const QRgb want = SyntheticPicture::colourAt(x, frame.width(), index);
        float y, cb, cr;
        Bt709::sample(frame, x, frame.height() / 2, y, cb, cr);
        const Bt709::Rgb got = Bt709::toRgb(y, cb, cr);
        const auto to8 = [](float v) { return qRound(std::clamp(v, 0.0f, 1.0f) * 255); };
        EXPECT_NEAR(to8(got.r), qRed(want), 16) << "bar " << bar << " of picture " << index;
        EXPECT_NEAR(to8(got.g), qGreen(want), 16) << "bar " << bar << " of picture " << index;
        EXPECT_NEAR(to8(got.b), qBlue(want), 16) << "bar " << bar << " of picture " << index;
    }
}

TEST_F(MirrorSessionEndToEnd, ThePhonesPictureAndSoundReachTheOwnerUntilStop) {
    for (const char* codec : {"h264", "h265", "av1"}) {
        SCOPED_TRACE(codec);
        Sink sink;
        Sound sound;
        MirrorSession session([&sink](const PixelBuffer& frame, MediaTime pts) { sink.add(frame, pts); });
        session.setOnAudioPCM([&sound](const std::vector<float>& samples, MediaTime) { sound.add(samples); });
        const auto mirrorLauncher = launcher();

        runTask(session.start(mirrorLauncher, options(QString::fromLatin1(codec))));
        const auto run = mirror->run(mirrorLauncher->sessionId());
        ASSERT_TRUE(run);
        EXPECT_EQ(session.state().kind, Kind::streaming);
        EXPECT_EQ(session.deviceName(), phone->profile().model);
        EXPECT_EQ(session.dimensions(), (MirrorSession::Dimensions{quint32(run->width), quint32(run->height)}));
        EXPECT_EQ(run->options.value(QStringLiteral("video_codec")), QString::fromLatin1(codec));
        EXPECT_NE(session.control(), nullptr);
        EXPECT_NE(session.deviceMessageReader(), nullptr);
        EXPECT_TRUE(session.audioEnabled());

        // On a busy machine the phone's software encoder sends slowly and the
        // decoder, short of processor time, skips to key frames: the waits
        // last while pictures and sound keep coming.
        ASSERT_TRUE(processEventsWhileProgressing([&] { return sink.count() >= 20; }, [&] { return sink.count(); }))
            << "the pictures stopped at " << sink.count();
        const auto [frame, pts] = sink.last();
        EXPECT_EQ(frame.width(), run->width);
        EXPECT_EQ(frame.height(), run->height);
        expectSyntheticPicture(frame, pts);
        ASSERT_TRUE(
            processEventsWhileProgressing([&] { return sound.samples() >= 9600; }, [&] { return sound.samples(); }))
            << "the sound stopped at " << sound.samples() << " samples";
        EXPECT_GT(sound.peak, 0.05f) << "the phone's tone, not silence";

        // Mid-stream: the loops end before the decoder goes, nothing reaches
        // the sink once stop() has returned, and the server is ended.
        runTask(session.stop());
        EXPECT_EQ(session.state().kind, Kind::stopped);
        EXPECT_FALSE(session.audioEnabled());
        EXPECT_EQ(session.control(), nullptr);
        EXPECT_EQ(session.deviceMessageReader(), nullptr);
        const std::size_t atStop = sink.count();
        processEventsUntil([] { return false; }, 200ms);
        EXPECT_EQ(sink.count(), atStop);
        EXPECT_TRUE(runWhen(mirrorLauncher->sessionId(), [](const MirrorServer::Run& r) { return !r.running; }));
        EXPECT_EQ(session.deviceName(), phone->profile().model) << "the last run's name stays";
    }
}

TEST_F(MirrorSessionEndToEnd, VideoSocketClosedFailsTheSessionAndTellsTheOwner) {
    mirror->setSwitches({.endVideoMidPacket = true});
    Sink sink;
    MirrorSession session([&sink](const PixelBuffer& frame, MediaTime pts) { sink.add(frame, pts); });
    std::vector<MirrorSession::State> told;
    // How many pictures the sink had when the owner heard of the end: an
    // owner that stops the session right then must not lose the last one.
    std::optional<std::size_t> picturesWhenTold;
    QObject::connect(&session, &MirrorSession::stateChanged, [&](const MirrorSession::State& state) {
        told.push_back(state);
        if (state.kind == Kind::failed) picturesWhenTold = sink.count();
    });
    runTask(session.start(launcher(), options(QStringLiteral("h264"))));

    ASSERT_TRUE(processEventsUntil([&] { return session.state().kind == Kind::failed; }));
    EXPECT_EQ(session.state().message, QStringLiteral("Mirror connection error: video socket closed"));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), session.state());
    ASSERT_TRUE(picturesWhenTold);
    EXPECT_EQ(*picturesWhenTold, 1u) << "the picture before the cut reaches the sink before the owner is told";
    EXPECT_EQ(sink.count(), 1u);

    runTask(session.stop());
    EXPECT_EQ(session.state().kind, Kind::stopped);
}

// The owner hears of the first picture of each start once, on its own
// thread, after the picture reached the sink.
TEST_F(MirrorSessionEndToEnd, TheFirstPictureOfEachStartIsToldOnce) {
    Sink sink;
    MirrorSession session([&sink](const PixelBuffer& frame, MediaTime pts) { sink.add(frame, pts); });
    int told = 0;
    std::size_t picturesWhenTold = 0;
    QObject::connect(&session, &MirrorSession::firstPicture, [&] {
        EXPECT_EQ(QThread::currentThread(), session.thread());
        ++told;
        picturesWhenTold = sink.count();
    });
    for (int start = 1; start <= 2; ++start) {
        runTask(session.start(launcher(), options(QStringLiteral("h264"))));
        ASSERT_TRUE(processEventsUntil([&] { return sink.count() >= 10 && told == start; })) << "start " << start;
        EXPECT_GE(picturesWhenTold, 1u);
        runTask(session.stop());
        sink.clear();
    }
    processEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(told, 2);
}

// A stop that comes while the server starts calls that start off: the start
// throws, nothing of its run is left standing, and the stop has the last word.
TEST_F(MirrorSessionEndToEnd, AStopDuringTheLaunchCallsTheStartOff) {
    const struct {
        const char* name;
        // When to stop, given the launcher: true once the moment has come.
        std::function<bool(const ScrcpyServerLauncher&)> moment;
        // The phone's server holds its audio socket back, so that the launch
        // still waits when the stop comes, however fast the rest goes.
        bool holdAudio;
    } cases[] = {
        {"while the archive is pushed", [](const ScrcpyServerLauncher&) { return true; }, false},
        {"once the server runs on the phone",
         [this](const ScrcpyServerLauncher& l) { return mirror->run(l.sessionId()).has_value(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MirrorServer::Switches switches;
        switches.noAudioSocket = c.holdAudio;
        mirror->setSwitches(switches);
        Sink sink;
        MirrorSession session([&sink](const PixelBuffer& frame, MediaTime pts) { sink.add(frame, pts); });
        std::vector<Kind> told;
        QObject::connect(&session, &MirrorSession::stateChanged,
                         [&](const MirrorSession::State& state) { told.push_back(state.kind); });
        const auto mirrorLauncher = launcher();
        auto starting = session.start(mirrorLauncher, options(QStringLiteral("h264")));
        ASSERT_TRUE(processEventsUntil([&] { return c.moment(*mirrorLauncher); }));
        runTask(session.stop());
        EXPECT_EQ(session.state().kind, Kind::stopped);

        bool cancelled = false;
        try {
            runTask(std::move(starting));
        } catch (const CancellationError&) {
            cancelled = true;
        }
        EXPECT_TRUE(cancelled) << "the start returned as if it had started";
        EXPECT_EQ(session.state().kind, Kind::stopped);
        EXPECT_EQ(told, (std::vector<Kind>{Kind::starting, Kind::stopping, Kind::stopped}));
        EXPECT_EQ(session.control(), nullptr);
        EXPECT_FALSE(session.audioEnabled());
        EXPECT_TRUE(session.deviceName().isEmpty());
        if (mirror->run(mirrorLauncher->sessionId())) {
            EXPECT_TRUE(runWhen(mirrorLauncher->sessionId(), [](const MirrorServer::Run& r) { return !r.running; }))
                << "the server of the called-off start still runs";
        }
        processEventsUntil([] { return false; }, 100ms);
        EXPECT_EQ(sink.count(), 0u);
    }
}

// The owner restarts: stop() and, before it has finished, a new start(). The
// stop ends only the old run; the new one streams and keeps its state.
TEST_F(MirrorSessionEndToEnd, AStopOvertakenByAStartLeavesTheNewRunAlone) {
    Sink sink;
    MirrorSession session([&sink](const PixelBuffer& frame, MediaTime pts) { sink.add(frame, pts); });
    const auto first = launcher();
    runTask(session.start(first, options(QStringLiteral("h264"))));
    ASSERT_TRUE(processEventsUntil([&] { return sink.count() >= 3; }));

    std::vector<Kind> told;
    QObject::connect(&session, &MirrorSession::stateChanged,
                     [&](const MirrorSession::State& state) { told.push_back(state.kind); });
    auto stopping = session.stop();
    const auto second = launcher();
    auto starting = session.start(second, options(QStringLiteral("h264")));
    runTask(std::move(stopping));
    runTask(std::move(starting));

    EXPECT_EQ(session.state().kind, Kind::streaming);
    EXPECT_EQ(told, (std::vector<Kind>{Kind::stopping, Kind::starting, Kind::streaming}));
    EXPECT_NE(session.control(), nullptr);
    EXPECT_TRUE(session.audioEnabled());
    EXPECT_TRUE(runWhen(first->sessionId(), [](const MirrorServer::Run& r) { return !r.running; }));
    const auto run = mirror->run(second->sessionId());
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->running);
    const std::size_t before = sink.count();
    EXPECT_TRUE(processEventsUntil([&] { return sink.count() >= before + 5; })) << "the new run does not stream";

    runTask(session.stop());
    EXPECT_EQ(session.state().kind, Kind::stopped);
    EXPECT_TRUE(runWhen(second->sessionId(), [](const MirrorServer::Run& r) { return !r.running; }));
}

// The owner's sink may go with the session: a session let go without stop()
// sends it nothing more and closes its video socket.
TEST_F(MirrorSessionEndToEnd, ReleasedSessionSendsTheSinkNothingMore) {
    auto sink = std::make_shared<Sink>();
    auto session =
        std::make_unique<MirrorSession>([sink](const PixelBuffer& frame, MediaTime pts) { sink->add(frame, pts); });
    const auto mirrorLauncher = launcher();
    runTask(session->start(mirrorLauncher, options(QStringLiteral("h264"))));
    ASSERT_TRUE(processEventsUntil([&] { return sink->count() >= 5; }));

    session.reset();
    const std::size_t atRelease = sink->count();
    const auto run = runWhen(mirrorLauncher->sessionId(), [](const MirrorServer::Run& r) { return !r.running; });
    ASSERT_TRUE(run);
    EXPECT_EQ(run->ended, QStringLiteral("video socket closed"));
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(sink->count(), atRelease);
    runTask(mirrorLauncher->stop());
}

// Sound that nobody plays must not pile up in the audio socket's buffer for
// the rest of the run: the session lets that socket go, and video goes on.
TEST_F(MirrorSessionEndToEnd, AnAudioLoopThatEndsClosesItsSocketAndVideoGoesOn) {
    Sink sink;
    MirrorSession session([&sink](const PixelBuffer& frame, MediaTime pts) { sink.add(frame, pts); });
    const auto mirrorLauncher = launcher();
    {
        // No sound output can open: the renderer cannot be made.
        ScopedEnvironmentVariable noSound("SDL_AUDIODRIVER", "no-such-driver");
        runTask(session.start(mirrorLauncher, options(QStringLiteral("h264"))));
        const auto run = runWhen(mirrorLauncher->sessionId(), [](const MirrorServer::Run& r) {
            return r.closedSockets.contains(QStringLiteral("audio"));
        });
        ASSERT_TRUE(run) << "the audio socket stays open and keeps filling";
        EXPECT_TRUE(run->running);
    }
    const std::size_t before = sink.count();
    ASSERT_TRUE(processEventsUntil([&] { return sink.count() >= before + 10; }));
    EXPECT_EQ(session.state().kind, Kind::streaming);
    runTask(session.stop());
    EXPECT_EQ(session.state().kind, Kind::stopped);
}

// Runs without control or sound, and with compressed sound, all mirror.
TEST_F(MirrorSessionEndToEnd, VideoGoesOnWithOrWithoutControlAndSound) {
    const struct {
        const char* name;
        bool audio;
        bool control;
        const char* audioCodec;
    } cases[] = {
        {"no audio, no control", false, false, "raw"},
        {"opus", true, true, "opus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        Sound sound;
        MirrorSession session([&sink](const PixelBuffer& frame, MediaTime pts) { sink.add(frame, pts); });
        session.setOnAudioPCM([&sound](const std::vector<float>& samples, MediaTime) { sound.add(samples); });
        ScrcpyOptions o = options(QStringLiteral("h264"));
        o.audioEnabled = c.audio;
        o.controlEnabled = c.control;
        o.audioCodec = QString::fromLatin1(c.audioCodec);
        runTask(session.start(launcher(), o));
        EXPECT_EQ(session.audioEnabled(), c.audio);
        EXPECT_EQ(session.control() != nullptr, c.control);
        EXPECT_EQ(session.deviceMessageReader() != nullptr, c.control);
        ASSERT_TRUE(processEventsUntil([&] { return sink.count() >= 10; }));
        expectSyntheticPicture(sink.last().first, sink.last().second);
        if (c.audio) {
            ASSERT_TRUE(processEventsUntil([&] { return sound.samples() >= 9600; }));
            EXPECT_GT(sound.peak, 0.05f);
        } else {
            session.pauseAudio(); // no renderer: nothing to pause
            EXPECT_EQ(sound.samples(), 0u);
        }
        runTask(session.stop());
        EXPECT_EQ(session.state().kind, Kind::stopped);
    }
}

} // namespace
} // namespace veltrane::test
