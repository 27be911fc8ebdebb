// The mirror-server launcher, the stream readers and the control channel
// against the real adb server and the emulated phone's mirror server.
#include "MirrorPhoneFixture.h"
#include "PictureDecoder.h"

#include "phone/MirrorServer.h"
#include "phone/PhoneAudioSource.h"
#include "phone/SyntheticPicture.h"

#include "ScrcpyClient/AudioStream.h"
#include "ScrcpyClient/ControlSocketWriter.h"
#include "ScrcpyClient/DeviceMessageReader.h"
#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "ScrcpyClient/VideoStream.h"
#include "SharedModels/Clock.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/SarnoltError.h"

#include "ScrcpyClient/MirrorOptions.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// Test fixture for one emulated phone and its mirror server, adding a launcher factory and a view
// of the phone's adb reverse tunnels, which the tests check to see a session's tunnel appear and
// then go away.
class MirrorStreamEndToEnd : public MirrorPhoneFixture {
protected:
    // Builds a launcher for the fixture's phone over the fixture's adb client and resources. The
    // clock defaults to the system one; a test that passes a ManualClock decides when the
    // launcher's timeouts run out.
    ScrcpyServerLauncher launcher(Clock& clock = Clock::system()) {
        return ScrcpyServerLauncher(client(), serial, resources(), clock);
    }

    // Runs "adb -s <serial> reverse --list" on the fixture's adb server and returns its standard
    // output as text. Tests search it for "scrcpy_" followed by the session id.
    QString reverseList() {
        return QString::fromUtf8(server->adb({QStringLiteral("-s"), serial, QStringLiteral("reverse"), QStringLiteral("--list")}).out);
    }
};

// The NAL unit types of an Annex-B buffer, in order.
QList<int> nalTypes(const QByteArray& annexB, bool hevc) {
    QList<int> types;
    // Scans byte by byte for the three-byte start code 00 00 01; the bound keeps the header byte
    // after it inside the buffer. A four-byte start code 00 00 00 01 is found at its last three
    // bytes.
    for (qsizetype i = 0; i + 3 < annexB.size(); ++i) {
        if (annexB[i] != 0 || annexB[i + 1] != 0 || annexB[i + 2] != 1) continue;
        const auto header = static_cast<quint8>(annexB[i + 3]);
        // H.264 keeps the type in the low five bits of the header byte, HEVC in bits 1 to 6. For
        // example, H.264 header 0x67 gives 0x67 & 0x1f = 7, and HEVC header 0x40 gives (0x40 >> 1)
        // & 0x3f = 32.
        types << (hevc ? (header >> 1) & 0x3f : header & 0x1f);
        // Skips the start code; the loop's ++i then steps past the header byte, so a header is
        // never taken for the start of another code.
        i += 3;
    }
    return types;
}

// Allows 12 levels of difference per component for encoding loss: 224 against 235 passes, 222
// against 235 does not.
bool near(int a, int b) { return std::abs(a - b) <= 12; }

// Runs a launch to its end and keeps the SarnoltError it failed with.
QCoro::Task<void> failureOf(QCoro::Task<ScrcpyServerLauncher::Sockets> launch, std::optional<SarnoltError>* error,
                            bool* done) {
    // Only a SarnoltError is caught and kept; any other exception leaves the task and is rethrown
    // when it is awaited. done is set after both success and failure, so the caller polls done,
    // and error stays empty if the launch succeeded.
    try {
        co_await std::move(launch);
    } catch (const SarnoltError& e) {
        error->emplace(e);
    }
    *done = true;
}

TEST_F(MirrorStreamEndToEnd, LaunchStreamsTheHeaderParameterSetsAndDecodablePictures) {
    // Each case pairs a codec with the NAL types its config packet must hold, in order (H.264 SPS
    // and PPS; HEVC VPS, SPS and PPS), and the encoder the emulated server reports using.
    struct Case {
        QString codec;
        QList<int> parameterSets;
        QString encoder;
    } cases[] = {{QStringLiteral("h264"), {7, 8}, QStringLiteral("libx264")},
                 {QStringLiteral("h265"), {32, 33, 34}, QStringLiteral("libx265")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec.toStdString());
        ScrcpyOptions options = mirrorOptions();
        options.videoCodec = c.codec;
        options.displayId = 1; // the inner display, 1812 × 2176
        // The longer side, 2176, is scaled to 1024, so the width becomes 1812 × 1024 / 2176 ≈
        // 852.7. The header is expected to give 848, a multiple of 8 below that.
        options.maxSize = 1024;
        // With audio and control off, only the video socket connects, as the run's socket list
        // confirms at the end of the case.
        options.audioEnabled = false;
        options.controlEnabled = false;
        ScrcpyServerLauncher mirrorLauncher = launcher();
        ScrcpyServerLauncher::Sockets sockets = runTask(mirrorLauncher.launch(options));
        EXPECT_EQ(sockets.deviceName, QStringLiteral("SM-F946B"));
        EXPECT_EQ(sockets.videoWidth, 848u);
        EXPECT_EQ(sockets.videoHeight, 1024u);

        VideoStream video(sockets.video);
        // The first packet on the stream is the config packet. It holds only the parameter sets,
        // which the decoder needs in front of the first picture.
        const VideoFrame config = runTask(video.nextFrame());
        EXPECT_TRUE(config.isConfig);
        EXPECT_EQ(nalTypes(config.payload, c.codec == QLatin1String("h265")), c.parameterSets);
        const VideoFrame first = runTask(video.nextFrame());
        EXPECT_FALSE(first.isConfig);
        EXPECT_TRUE(first.isKeyframe);
        EXPECT_EQ(first.pts, 0u);
        // A later picture of the 60 a second: the next one, unless the phone,
        // slowed down, skipped ahead as a phone's encoder does. It is a key
        // frame only when it lies a second or more after the first one.
        const VideoFrame second = runTask(video.nextFrame());
        // pts is in microseconds; this rounds it to the nearest index of a 60 a second picture.
        // For example, pts 16666 gives (999960 + 500000) / 1000000 = 1. The next check then
        // requires pts to be exactly 1 × 1000000 / 60 = 16666, so the timestamp must sit on the
        // grid.
        const quint64 index = (second.pts * 60 + 500'000) / 1'000'000;
        EXPECT_GE(index, 1u);
        EXPECT_EQ(second.pts, index * 1'000'000u / 60);
        EXPECT_EQ(second.isKeyframe, index >= 60) << "picture " << index;

        // Real pictures: they decode to the size of the header and show the
        // phone's colour bars where they should be.
        PictureDecoder decoder(c.codec);
        // The parameter sets are put in front of the first key frame so the decoder receives one
        // Annex-B buffer it can decode by itself.
        std::optional<PictureDecoder::Picture> picture = decoder.decode(config.payload + first.payload);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 848);
        EXPECT_EQ(picture->height, 1024);
        // Each bar is sampled at row 512, the middle of the 1024-tall picture, and its YUV is
        // compared with the bar's colour converted to BT.709, within the tolerance of near.
        for (int bar = 0; bar < SyntheticPicture::barCount; ++bar) {
            SCOPED_TRACE(bar);
            const int x = SyntheticPicture::middleOfBar(bar, 848, 0);
            const auto expected = SyntheticPicture::yuv709(SyntheticPicture::barColour(bar));
            const auto seen = picture->yuv(x, 512);
            EXPECT_TRUE(near(seen[0], expected[0]) && near(seen[1], expected[1]) && near(seen[2], expected[2]))
                << int(seen[0]) << "," << int(seen[1]) << "," << int(seen[2]) << " for " << int(expected[0]) << ","
                << int(expected[1]) << "," << int(expected[2]);
        }
        // The emulated server's record of this session, found by the launcher's session id. It
        // tells which encoder ran and which sockets connected.
        const auto run = mirror->run(mirrorLauncher.sessionId());
        ASSERT_TRUE(run);
        EXPECT_EQ(run->videoEncoder, c.encoder);
        EXPECT_EQ(run->sockets, QStringList{"video"});

        // The video socket is closed before stop, so the next case starts with no open stream.
        video.close();
        runTask(mirrorLauncher.stop());
    }
}

// A client set up for another adb server than the one the environment names
// (or than the default one, with no environment at all): the push, the
// tunnel, the shell that runs the server and the teardown all go to the
// client's server, the only one that knows the phone.
TEST_F(MirrorStreamEndToEnd, EveryStepGoesToTheClientsAdbServer) {
    // A second adb server with a phone of its own. The check below makes sure the first server
    // cannot reach that phone, so a step sent to the wrong server would fail.
    AdbTestServer second;
    TestPhone& otherPhone = second.addPhone();
    MirrorServer otherMirror(otherPhone);
    const QString otherSerial = otherPhone.endpoint();
    ASSERT_FALSE(server->devicesText().contains(otherSerial)) << "the first server must not know the phone";

    for (const bool withVariable : {true, false}) {
        SCOPED_TRACE(withVariable ? "the environment names the first server" : "no environment variable");
        // The variable is saved before it is changed. It is restored at the end, and removed if it
        // was unset before, so later tests see the environment they started with.
        const QByteArray saved = qgetenv("ANDROID_ADB_SERVER_PORT");
        if (withVariable) qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(server->port()));
        else qunsetenv("ANDROID_ADB_SERVER_PORT");

        // The client is built for the second server's host and port, and the resources name that
        // server's adb binary, so nothing in the launcher should fall back to the environment or
        // the default port.
        ScrcpyServerLauncher mirrorLauncher(ADBClient(ADBClient::Config{second.host(), second.port()}), otherSerial,
                                            {archive, second.adbPath()});
        // The session id is known before the launch. It is used to find both the app_process
        // command and the pkill command in the phone's shell log.
        const QString id = mirrorLauncher.sessionId();
        std::optional<ScrcpyServerLauncher::Sockets> sockets;
        std::exception_ptr failure;
        // Any exception is caught so that stop and the restoring of the variable still happen. The
        // ASSERT that reports the failure comes only after them, because a failed ASSERT returns
        // from the test.
        try {
            sockets = runTask(mirrorLauncher.launch(mirrorOptions()));
        } catch (...) {
            failure = std::current_exception();
        }
        if (sockets) {
            EXPECT_EQ(sockets->deviceName, QStringLiteral("SM-F946B"));
            EXPECT_TRUE(otherPhone.shellCommands().contains(
                ScrcpyServerLauncher::buildAppProcessCommand(mirrorOptions(), id)));
            runTask(mirrorLauncher.stop());
            // Stop returns before the phone's server has necessarily ended, so the test waits for
            // the run to stop running before it looks for the kill command.
            EXPECT_TRUE(processEventsUntil([&] {
                const auto run = otherMirror.run(id);
                return run && !run->running;
            }));
            EXPECT_TRUE(otherPhone.shellCommands().contains(QStringLiteral("pkill -f 'scid=%1' || true").arg(id)));
            sockets->video.close();
            if (sockets->audio) sockets->audio->close();
            if (sockets->control) sockets->control->close();
        } else {
            // Stop runs after a failed launch too, to undo whatever part of the launch had already
            // happened.
            runTask(mirrorLauncher.stop());
        }
        if (saved.isNull()) qunsetenv("ANDROID_ADB_SERVER_PORT");
        else qputenv("ANDROID_ADB_SERVER_PORT", saved);
        ASSERT_TRUE(sockets) << "the launch failed: " << errorDescription(failure).toStdString();
    }
}

TEST_F(MirrorStreamEndToEnd, TouchKeyAndClipboardReachThePhoneAndStopEndsEverything) {
    ScrcpyServerLauncher mirrorLauncher = launcher();
    const QString id = mirrorLauncher.sessionId();
    ScrcpyServerLauncher::Sockets sockets = runTask(mirrorLauncher.launch(mirrorOptions()));
    EXPECT_EQ(sockets.deviceName, QStringLiteral("SM-F946B"));
    // With no display set, the header gives 904 × 2312 for this display.
    EXPECT_EQ(sockets.videoWidth, 904u); // display 0, the cover display: 904 × 2316
    EXPECT_EQ(sockets.videoHeight, 2312u);
    EXPECT_TRUE(phone->shellCommands().contains(ScrcpyServerLauncher::buildAppProcessCommand(mirrorOptions(), id)));
    // While the session runs, a reverse tunnel named after the session id exists on the phone.
    EXPECT_TRUE(reverseList().contains(QStringLiteral("localabstract:scrcpy_") + id));

    // Raw sound: its codec, then 20 ms blocks of the phone's tone.
    ASSERT_TRUE(sockets.audio);
    AudioStream audio(*sockets.audio);
    EXPECT_EQ(runTask(audio.readCodecHeader()), AudioCodec::raw);
    const AudioFrame sound = runTask(audio.nextFrame());
    EXPECT_FALSE(sound.isConfig);
    EXPECT_EQ(sound.pts, 0u);
    // Each block holds blockSamples frames of 4 bytes each. At offsets i × 4, the first 16-bit
    // little-endian sample of frames 0, 1, 100 and 959 must match the phone's tone.
    ASSERT_EQ(sound.payload.size(), PhoneAudioSource::blockSamples * 4);
    for (int i : {0, 1, 100, 959})
        EXPECT_EQ(qFromLittleEndian<qint16>(sound.payload.constData() + i * 4), PhoneAudioSource::sampleAt(i)) << i;
    // The next block is stamped 20000 µs later, one 20 ms block after the first.
    EXPECT_EQ(runTask(audio.nextFrame()).pts, 20'000u);

    ASSERT_TRUE(sockets.control);
    ControlSocketWriter writer(*sockets.control);
    // The writer and the reader share one control socket. The message stream is taken before
    // anything is sent, so each reply below is read in the order it arrived.
    DeviceMessageReader reader(*sockets.control);
    auto messages = reader.messages();
    // The emulated server logs pressure 1.0 as 65535 and the all-ones pointer id as pointer=-1.
    // The screen size given matches the video size from the header.
    runTask(writer.send(ControlMessage::touch(TouchAction::down, 100, 200, 904, 2312, 1.0, ~quint64(0),
                                              MotionButton::primary, MotionButton::primary)));
    runTask(writer.send(ControlMessage::touch(TouchAction::up, 100, 200, 904, 2312, 0.0, ~quint64(0),
                                              MotionButton::primary, {})));
    runTask(writer.send(ControlMessage::keycode(4, KeyEventAction::down, 0, 0)));
    runTask(writer.send(ControlMessage::keycode(4, KeyEventAction::up, 0, 0)));
    // Sequence 7 comes back in the acknowledgement, which is how the reply is matched to this
    // request.
    runTask(writer.send(ControlMessage::setClipboard(QStringLiteral("from the computer ✓"), 7, false)));
    EXPECT_EQ(runTask(messages.next()), DeviceMessage::ackClipboard(7));
    EXPECT_EQ(mirror->clipboard(), QStringLiteral("from the computer ✓"));
    runTask(writer.send(ControlMessage::getClipboard(0)));
    EXPECT_EQ(runTask(messages.next()), DeviceMessage::clipboard(QStringLiteral("from the computer ✓")));
    // A clipboard change on the phone arrives unasked, as a clipboard message after the reply to
    // getClipboard.
    mirror->setClipboard(QStringLiteral("copied on the phone"));
    EXPECT_EQ(runTask(messages.next()), DeviceMessage::clipboard(QStringLiteral("copied on the phone")));

    // Waits until the server has logged all six messages (two touches, two keys, set and get
    // clipboard), since their handling on the phone can lag behind the writes.
    const auto seen = runWhen(id, [](const MirrorServer::Run& run) { return run.control.size() >= 6; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->control,
              (QStringList{"touch action=down pointer=-1 x=100 y=200 screen=904x2312 pressure=65535 action-button=1 buttons=1",
                           "touch action=up pointer=-1 x=100 y=200 screen=904x2312 pressure=0 action-button=1 buttons=0",
                           "key action=down keycode=4 repeat=0 meta=0", "key action=up keycode=4 repeat=0 meta=0",
                           "set-clipboard sequence=7 paste=false text=from the computer ✓", "get-clipboard copy-key=0"}));
    EXPECT_EQ(seen->sockets, (QStringList{"video", "audio", "control"}));

    // Stop kills the server, sends the pkill command and removes the reverse tunnel; each of these
    // is checked below.
    runTask(mirrorLauncher.stop());
    const auto ended = runWhen(id, [](const MirrorServer::Run& run) { return !run.running; });
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->ended, QStringLiteral("killed"));
    EXPECT_TRUE(phone->shellCommands().contains(QStringLiteral("pkill -f 'scid=%1' || true").arg(id)));
    EXPECT_FALSE(reverseList().contains(QStringLiteral("scrcpy_") + id));
    // The server's end closes the sockets that were handed over: what was
    // sent before can still be read, then the stream ends.
    VideoStream video(sockets.video);
    std::optional<SarnoltError> end;
    // Frames buffered before the stop are read and dropped until the reader throws. The limit of
    // 10000 reads keeps a stream that never ends from hanging the test.
    for (int i = 0; i < 10'000 && !end; ++i) {
        try {
            runTask(video.nextFrame());
        } catch (const SarnoltError& error) {
            end = error;
        }
    }
    ASSERT_TRUE(end);
    EXPECT_EQ(end->message(), QStringLiteral("video socket closed"));
}

TEST_F(MirrorStreamEndToEnd, ALongNameIsCutBeforeACharacterNotInsideIt) {
    // 40 two-byte letters: 80 bytes, more than the 63 the header holds.
    TestPhone::Options options;
    // A profile of 40 copies of U+00E9 gives the phone an 80-byte model name in UTF-8.
    options.profile.model = QString(40, QChar(0x00E9));
    TestPhone& longNamed = server->addPhone(options);
    MirrorServer longNamedMirror(longNamed);
    ScrcpyOptions mirror = mirrorOptions();
    mirror.audioEnabled = false;
    mirror.controlEnabled = false;
    mirror.maxSize = 640;
    // A launcher is built directly for the new phone, because the fixture's launcher factory
    // targets the fixture's own phone.
    ScrcpyServerLauncher mirrorLauncher(client(), longNamed.endpoint(), resources());
    ScrcpyServerLauncher::Sockets sockets = runTask(mirrorLauncher.launch(mirror));
    // 63 bytes would split the 32nd letter and make the field unreadable.
    EXPECT_EQ(sockets.deviceName, QString(31, QChar(0x00E9)));
    sockets.video.close();
    runTask(mirrorLauncher.stop());
}

TEST_F(MirrorStreamEndToEnd, WithoutAudioOrControlOnlyTheAskedSocketsConnect) {
    struct Case {
        const char* name;
        bool audio;
        bool control;
        QStringList sockets;
    } cases[] = {
        {"audio off", false, true, {"video", "control"}},
        {"control off", true, false, {"video", "audio"}},
        {"both off", false, false, {"video"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScrcpyOptions options = mirrorOptions();
        options.audioEnabled = c.audio;
        options.controlEnabled = c.control;
        options.maxSize = 640;
        ScrcpyServerLauncher mirrorLauncher = launcher();
        const auto sockets = runTask(mirrorLauncher.launch(options));
        EXPECT_EQ(sockets.audio.has_value(), c.audio);
        EXPECT_EQ(sockets.control.has_value(), c.control);
        // Waits for the server to report as many sockets as the case expects. The next check then
        // compares their names and their order.
        const auto run = runWhen(mirrorLauncher.sessionId(),
                                 [&](const MirrorServer::Run& r) { return r.sockets.size() == c.sockets.size(); });
        ASSERT_TRUE(run);
        EXPECT_EQ(run->sockets, c.sockets);
        // The server records in its options whether audio was asked for, as the text "true" or
        // "false".
        EXPECT_EQ(run->options.value(QStringLiteral("audio")), c.audio ? QStringLiteral("true") : QStringLiteral("false"));
        runTask(mirrorLauncher.stop());
    }
}

TEST_F(MirrorStreamEndToEnd, APhoneThatNeverOpensItsAudioSocketIsAudioUnavailable) {
    mirror->setSwitches({.noAudioSocket = true});
    LogCapture log("com.sarnolt.app.scrcpy");
    // With a manual clock, the launcher's 10 s socket timeouts run out only when the test advances
    // the clock.
    ManualClock clock;
    ScrcpyServerLauncher mirrorLauncher = launcher(clock);
    std::optional<SarnoltError> error;
    bool done = false;
    // QCoro tasks start at once, so the launch runs up to its first wait while the test goes on.
    // done marks when it has finished.
    auto launch = failureOf(mirrorLauncher.launch(mirrorOptions()), &error, &done);
    // The phone has connected video and the launch waits for a socket; let
    // it take the video socket and its header before time moves on.
    ASSERT_TRUE(runWhen(mirrorLauncher.sessionId(), [](const MirrorServer::Run& r) { return !r.sockets.isEmpty(); }));
    // Waits until the launcher has asked the clock for a 10 s delay, which is the socket wait it
    // is now in.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto& delays = clock.requestedDelays();
        return std::count(delays.begin(), delays.end(), Clock::Duration(10s)) >= 1;
    }));
    // A predicate that is never true simply processes events for 200 ms.
    processEventsUntil([] { return false; }, 200ms);
    // Ten seconds without an audio socket, as often as it takes for the
    // audio wait to have begun.
    for (int i = 0; i < 3 && !done; ++i) {
        clock.advance(10s);
        processEventsUntil([&] { return done; }, 2s);
    }
    // The task has already finished; awaiting it collects it, and it throws only if something
    // other than a SarnoltError ended it.
    runTask(std::move(launch));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SarnoltError::Kind::audioUnavailable);
    EXPECT_TRUE(error->description().startsWith(QStringLiteral("Audio unavailable: Audio socket did not connect within timeout.")));
    EXPECT_EQ(log.lines("warning"), QStringList{"audio socket failed — device may lack audio support: Mirror "
                                                "connection error: timeout waiting for the phone to respond"});
    // The failed launch closed the video socket, which ends the server, and
    // removed the tunnel and sent the kill command itself.
    const auto run = runWhen(mirrorLauncher.sessionId(), [](const MirrorServer::Run& r) { return !r.running; });
    ASSERT_TRUE(run);
    // The server ended because its video socket closed, not through the kill command.
    EXPECT_EQ(run->ended, QStringLiteral("video socket closed"));
    EXPECT_EQ(run->sockets, QStringList{"video"});
    // The kill command may reach the phone only after the failure has been reported, so the test
    // polls for it.
    EXPECT_TRUE(processEventsUntil([&] {
        return phone->shellCommands().contains(QStringLiteral("pkill -f 'scid=%1' || true").arg(mirrorLauncher.sessionId()));
    }));
    EXPECT_FALSE(reverseList().contains(mirrorLauncher.sessionId()));
}

// runWhen gives an empty result when its predicate stays false until the 200 ms timeout, even
// while the run itself exists.
TEST_F(MirrorStreamEndToEnd, WaitingForARunStateThatNeverComesFindsNoRun) {
    ScrcpyOptions options = mirrorOptions();
    options.audioEnabled = false;
    options.controlEnabled = false;
    options.maxSize = 320;
    ScrcpyServerLauncher mirrorLauncher = launcher();
    auto sockets = runTask(mirrorLauncher.launch(options));
    const QString id = mirrorLauncher.sessionId();
    EXPECT_TRUE(runWhen(id, [](const MirrorServer::Run& r) { return r.running; }));
    // The run exists all along, but it never reaches this state.
    EXPECT_FALSE(runWhen(id, [](const MirrorServer::Run& r) { return r.videoEncoder == QLatin1String("none"); }, 200ms));
    sockets.video.close();
    runTask(mirrorLauncher.stop());
}

TEST_F(MirrorStreamEndToEnd, AVideoStreamThatEndsMidPacketFailsTheReader) {
    // The emulated server sends the config packet and a key frame, then closes in the middle of
    // the next packet.
    mirror->setSwitches({.endVideoMidPacket = true});
    ScrcpyOptions options = mirrorOptions();
    options.audioEnabled = false;
    options.maxSize = 320;
    ScrcpyServerLauncher mirrorLauncher = launcher();
    const auto sockets = runTask(mirrorLauncher.launch(options));
    VideoStream video(sockets.video);
    EXPECT_TRUE(runTask(video.nextFrame()).isConfig);
    EXPECT_TRUE(runTask(video.nextFrame()).isKeyframe);
    // The third read hits the cut packet. The error carries the connection-error prefix, not a
    // parse error.
    const SarnoltError error = sarnoltErrorOf(video.nextFrame());
    EXPECT_EQ(error.description(), QStringLiteral("Mirror connection error: video socket closed"));
    runTask(mirrorLauncher.stop());
}

TEST_F(MirrorStreamEndToEnd, AnUnknownDeviceMessageEndsTheReaderWithALogLine) {
    // The emulated server answers getClipboard with a message of type 7, which the reader does not
    // know.
    mirror->setSwitches({.unknownDeviceMessage = true});
    LogCapture log("com.sarnolt.app.scrcpy");
    ScrcpyOptions options = mirrorOptions();
    options.audioEnabled = false;
    options.maxSize = 320;
    ScrcpyServerLauncher mirrorLauncher = launcher();
    const auto sockets = runTask(mirrorLauncher.launch(options));
    ASSERT_TRUE(sockets.control);
    ControlSocketWriter writer(*sockets.control);
    DeviceMessageReader reader(*sockets.control);
    auto messages = reader.messages();
    runTask(writer.send(ControlMessage::getClipboard(0)));
    // An unknown message ends the stream: the next element is nullopt rather than an exception,
    // the reader is closed, and one warning is logged.
    EXPECT_EQ(runTask(messages.next()), std::nullopt);
    EXPECT_TRUE(reader.isClosed());
    EXPECT_EQ(log.lines("warning"),
              QStringList{"device messages ended: Mirror connection error: unknown device message type 7"});
    runTask(mirrorLauncher.stop());
}

TEST_F(MirrorStreamEndToEnd, OpusSoundStartsWithItsHeaderPacket) {
    ScrcpyOptions options = mirrorOptions();
    options.audioCodec = QStringLiteral("opus");
    options.controlEnabled = false;
    options.maxSize = 320;
    ScrcpyServerLauncher mirrorLauncher = launcher();
    const auto sockets = runTask(mirrorLauncher.launch(options));
    ASSERT_TRUE(sockets.audio);
    AudioStream audio(*sockets.audio);
    EXPECT_EQ(runTask(audio.readCodecHeader()), AudioCodec::opus);
    // With opus, the first audio packet is a config packet that starts with the OpusHead header.
    const AudioFrame header = runTask(audio.nextFrame());
    EXPECT_TRUE(header.isConfig);
    EXPECT_TRUE(header.payload.startsWith("OpusHead"));
    const AudioFrame packet = runTask(audio.nextFrame());
    EXPECT_FALSE(packet.isConfig);
    EXPECT_GT(packet.payload.size(), 0);
    EXPECT_LT(packet.payload.size(), 1500); // compressed, unlike 3840 bytes of raw sound
    runTask(mirrorLauncher.stop());
}

TEST_F(MirrorStreamEndToEnd, TheServerRefusesToStartWithoutItsArchive) {
    // A fixed session id. The command is run in the phone's shell without pushing the archive
    // first, so the archive named with that id is missing.
    const QString id = QStringLiteral("0badf00d");
    const QString command = ScrcpyServerLauncher::buildAppProcessCommand(mirrorOptions(), id);
    const QString output = runTask(client().shell(command, serial));
    EXPECT_EQ(output, QStringLiteral("[server] ERROR: Server archive not found: /data/local/tmp/lumrick-server-0badf00d.jar\n"));
    // The server still records a run for that id. It is not running and has no sockets, since it
    // stopped before connecting any.
    const auto run = mirror->run(id);
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->running);
    EXPECT_TRUE(run->sockets.isEmpty());
}

} // namespace
} // namespace veltrane::test
