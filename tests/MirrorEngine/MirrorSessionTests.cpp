/*
 * Tests MirrorSession without a phone: the codec-name lookup, the states that stop() emits, and
 * the state a failed start leaves behind, whether it fails launching the server or choosing a
 * decoder. The failing starts use a launcher whose adb client points at a closed local port and
 * whose server jar path does not exist. StateLog attaches to stateChanged only after the step
 * being set up, so it records just the transitions that follow.
 */
#include "MirrorEngine/MirrorSession.h"

#include "ScrcpyClient/MirrorOptions.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/Caught.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using Kind = MirrorSession::State::Kind;

// Records the kind of every state the session emits from its construction on, in emission order.
struct StateLog {
    explicit StateLog(MirrorSession& session) {
        QObject::connect(&session, &MirrorSession::stateChanged,
                         [this](const MirrorSession::State& state) { kinds.push_back(state.kind); });
    }
    std::vector<Kind> kinds;
};

TEST(MirrorSessionTests, EachCodecNameHasItsDecoderAndNoOtherNameHasOne) {
    EXPECT_EQ(MirrorSession::decoderCodec(QStringLiteral("h264")), VTDecoder::Codec::h264);
    EXPECT_EQ(MirrorSession::decoderCodec(QStringLiteral("h265")), VTDecoder::Codec::h265);
    EXPECT_EQ(MirrorSession::decoderCodec(QStringLiteral("av1")), VTDecoder::Codec::av1);
    // The lookup matches exactly: upper case, a trailing space, the empty name and other codec
    // names such as hevc all give no decoder.
    for (const char* other : {"H264", "h264 ", "", "AV1", "vp9", "hevc"})
        EXPECT_EQ(MirrorSession::decoderCodec(QString::fromLatin1(other)), std::nullopt) << other;
}

TEST(MirrorSessionTests, StopWithoutAStartPassesThroughStoppingEachTime) {
    // The frame sink does nothing, since none of these tests reaches decoding.
    MirrorSession session([](const PixelBuffer&, MediaTime) {});
    EXPECT_EQ(session.state().kind, Kind::idle);
    StateLog log(session);
    // A stop from idle still emits stopping and then stopped, and a second stop emits both again
    // rather than being skipped.
    test::runTask(session.stop());
    test::runTask(session.stop());
    EXPECT_EQ(log.kinds, (std::vector<Kind>{Kind::stopping, Kind::stopped, Kind::stopping, Kind::stopped}));
    // With nothing ever started, every accessor reports an empty value: no audio, null control and
    // reader, zero dimensions and no device name.
    EXPECT_FALSE(session.audioEnabled());
    EXPECT_EQ(session.control(), nullptr);
    EXPECT_EQ(session.deviceMessageReader(), nullptr);
    EXPECT_EQ(session.dimensions(), (MirrorSession::Dimensions{0, 0}));
    EXPECT_TRUE(session.deviceName().isEmpty());
}

TEST(MirrorSessionTests, FailedLaunchLeavesTheSessionStartingUntilStop) {
    MirrorSession session([](const PixelBuffer&, MediaTime) {});
    // No adb executable: the launch fails before it touches any phone. The
    // client points at a port where no adb server listens, so that the stop's
    // clean-up cannot reach a real one.
    QTcpServer closedPort;
    // Listening on port 0 takes a free port from the system, and closing it at once leaves a port
    // number that nothing answers on.
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost));
    const int port = closedPort.serverPort();
    closedPort.close();
    auto launcher = std::make_shared<ScrcpyServerLauncher>(
        ADBClient(ADBClient::Config{QStringLiteral("127.0.0.1"), port}), QStringLiteral("127.0.0.2:5555"),
        ScrcpyServerLauncher::Resources{QStringLiteral("/nonexistent/scrcpy-server.jar"), std::nullopt});
    const auto error = test::caught<SarnoltError>([&] { test::runTask(session.start(launcher, test::mirrorOptions())); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("adb is missing; install Debian's adb package (apt-get install adb), which provides it"));
    // A failed start does not move the session on to stopped; the state stays at starting until
    // stop() is called.
    EXPECT_EQ(session.state().kind, Kind::starting);
    session.pauseAudio(); // no renderer: nothing to do
    session.resumeAudio();

    // Created after the failed start, so only the stop's transitions are recorded.
    StateLog log(session);
    test::runTask(session.stop());
    EXPECT_EQ(log.kinds, (std::vector<Kind>{Kind::stopping, Kind::stopped}));
}

// A codec name that no decoder takes fails the start before any server is
// launched (the launcher here would fail for its missing adb first), and
// leaves the session as a failed launch does.
TEST(MirrorSessionTests, UnknownVideoCodecFailsTheStartBeforeTheLaunch) {
    MirrorSession session([](const PixelBuffer&, MediaTime) {});
    QTcpServer closedPort;
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost));
    const int port = closedPort.serverPort();
    closedPort.close();
    auto launcher = std::make_shared<ScrcpyServerLauncher>(
        ADBClient(ADBClient::Config{QStringLiteral("127.0.0.1"), port}), QStringLiteral("127.0.0.2:5555"),
        ScrcpyServerLauncher::Resources{QStringLiteral("/nonexistent/scrcpy-server.jar"), std::nullopt});
    ScrcpyOptions options = test::mirrorOptions();
    // decoderCodec refuses vp9, as the first test shows, so the error is of the decoder kind
    // rather than the adb one the launcher would give.
    options.videoCodec = QStringLiteral("vp9");
    const auto error = test::caught<SarnoltError>([&] { test::runTask(session.start(launcher, options)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SarnoltError::Kind::decoder);
    EXPECT_EQ(error->message(), QStringLiteral("no decoder for the video codec \"vp9\""));
    EXPECT_EQ(session.state().kind, Kind::starting);
    StateLog log(session);
    test::runTask(session.stop());
    EXPECT_EQ(log.kinds, (std::vector<Kind>{Kind::stopping, Kind::stopped}));
}

} // namespace
} // namespace veltrane
