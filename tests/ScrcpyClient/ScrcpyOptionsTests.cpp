/*
 * Checks how ScrcpyOptions turns settings into scrcpy server arguments, and how validate() refuses
 * values that do not fit their patterns. It also checks the ScrcpyServerLauncher helpers built
 * from a session id: the app_process command, archive path, tunnel name and kill command. The
 * random ids and the parsing of the video socket's header are checked as well. Every case starts
 * from mirrorOptions() and changes only the fields it names, so each expected list differs from
 * commonHead only where that change shows.
 */
#include "ScrcpyClient/ScrcpyOptions.h"
#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "SharedModels/SarnoltError.h"
#include "MirrorOptions.h"
#include "ServerPeer.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace veltrane;
using veltrane::test::mirrorOptions;
using veltrane::test::ServerPeer;

namespace {

// These are the arguments every case shares, in the order serverArgs emits them for session id
// 1234abcd under mirrorOptions(). Only the tail after raw_stream varies, except where the camera
// rewrites audio and control.
const QStringList commonHead = {
    "scid=1234abcd",       "log_level=info", "video_codec=h264",   "video_bit_rate=8000000", "max_fps=60",
    "audio=true",          "audio_codec=raw", "control=true",      "tunnel_forward=false",   "cleanup=true",
    "raw_stream=false",
};

} // namespace

// The tail follows fixed rules. new_display replaces display_id, vd_system_decorations is sent
// only when false, stay_awake only when true, max_size only when above 0, and turnScreenOff never.
// A videoSource of exactly "camera" forces audio and control to false, drops both display
// arguments and adds each camera field only if it is set.
TEST(ScrcpyOptions, ServerArgsFollowTheServersOrder) {
    struct Case {
        const char* name;
        std::function<void(ScrcpyOptions&)> change;
        QStringList expected;
    } cases[] = {
        {"an existing display", [](ScrcpyOptions& o) { o.displayId = 2; }, commonHead + QStringList{"display_id=2"}},
        {"a new display with decorations",
         [](ScrcpyOptions& o) {
             o.newDisplay = QStringLiteral("1080x2340/420");
             // displayId 7 is ignored once a new display is set, so no display_id appears.
             o.displayId = 7;
         },
         commonHead + QStringList{"new_display=1080x2340/420"}},
        {"a new display without decorations",
         [](ScrcpyOptions& o) {
             o.newDisplay = QStringLiteral("1920x1080/240");
             o.vdSystemDecorations = false;
         },
         commonHead + QStringList{"new_display=1920x1080/240", "vd_system_decorations=false"}},
        {"stay awake and a size limit",
         [](ScrcpyOptions& o) {
             o.stayAwake = true;
             o.maxSize = 1920;
         },
         commonHead + QStringList{"display_id=0", "stay_awake=true", "max_size=1920"}},
        {"the smallest size limit", [](ScrcpyOptions& o) { o.maxSize = 1; },
         commonHead + QStringList{"display_id=0", "max_size=1"}},
        {"a negative size limit sends none", [](ScrcpyOptions& o) { o.maxSize = -5; },
         commonHead + QStringList{"display_id=0"}},
        {"screen off is never sent", [](ScrcpyOptions& o) { o.turnScreenOff = true; },
         commonHead + QStringList{"display_id=0"}},
        {"a capital C is no camera", [](ScrcpyOptions& o) { o.videoSource = QStringLiteral("Camera"); },
         commonHead + QStringList{"display_id=0"}},
        {"the camera turns audio and control off",
         [](ScrcpyOptions& o) {
             o.videoSource = QStringLiteral("camera");
             o.cameraFacing = QStringLiteral("back");
             o.cameraSize = QStringLiteral("1920x1080");
             o.cameraFps = 30;
             o.newDisplay = QStringLiteral("1x1/1");
             o.maxSize = 1280;
         },
         QStringList{"scid=1234abcd", "log_level=info", "video_codec=h264", "video_bit_rate=8000000", "max_fps=60",
                     "audio=false", "audio_codec=raw", "control=false", "tunnel_forward=false", "cleanup=true",
                     "raw_stream=false", "video_source=camera", "camera_facing=back", "camera_size=1920x1080",
                     "camera_fps=30", "max_size=1280"}},
        {"a camera with none of its fields",
         [](ScrcpyOptions& o) {
             o.videoSource = QStringLiteral("camera");
             o.audioEnabled = false;
         },
         QStringList{"scid=1234abcd", "log_level=info", "video_codec=h264", "video_bit_rate=8000000", "max_fps=60",
                     "audio=false", "audio_codec=raw", "control=false", "tunnel_forward=false", "cleanup=true",
                     "raw_stream=false", "video_source=camera"}},
        {"audio and control off, H.265 and negative numbers",
         [](ScrcpyOptions& o) {
             o.audioEnabled = false;
             o.controlEnabled = false;
             o.videoCodec = QStringLiteral("h265");
             // Negative values pass through unchanged, because serverArgs does not range-check bit
             // rate or display id.
             o.videoBitRate = -1;
             o.displayId = -3;
         },
         QStringList{"scid=1234abcd", "log_level=info", "video_codec=h265", "video_bit_rate=-1", "max_fps=60",
                     "audio=false", "audio_codec=raw", "control=false", "tunnel_forward=false", "cleanup=true",
                     "raw_stream=false", "display_id=-3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScrcpyOptions options = mirrorOptions();
        c.change(options);
        // The session id given here becomes the scid argument at the head of the list.
        EXPECT_EQ(options.serverArgs(QStringLiteral("1234abcd")), c.expected);
    }
}

// validate() throws a scrcpyProtocol SarnoltError that names the refused option as name=value.
// Codecs must be non-empty and lower-case, and new_display must have the form WxH/D with no
// spaces. Camera fields are judged only when the camera is the source, and new_display only when
// it is not, matching which arguments serverArgs sends.
TEST(ScrcpyOptions, ValidateRefusesValuesOutsideTheirPatterns) {
    struct Case {
        const char* name;
        std::function<void(ScrcpyOptions&)> change;
        QString refused; // empty: accepted
    } cases[] = {
        {"the usual settings", [](ScrcpyOptions&) {}, {}},
        {"a command after the codec", [](ScrcpyOptions& o) { o.videoCodec = QStringLiteral("h264;reboot"); },
         "refusing server option video_codec=h264;reboot"},
        {"a substitution in the audio codec", [](ScrcpyOptions& o) { o.audioCodec = QStringLiteral("$(id)"); },
         "refusing server option audio_codec=$(id)"},
        {"an upper-case codec", [](ScrcpyOptions& o) { o.videoCodec = QStringLiteral("H264"); },
         "refusing server option video_codec=H264"},
        {"an empty codec", [](ScrcpyOptions& o) { o.audioCodec = QString(); }, "refusing server option audio_codec="},
        {"a new display with a space",
         [](ScrcpyOptions& o) { o.newDisplay = QStringLiteral("1080x2340/420 x=1"); },
         "refusing server option new_display=1080x2340/420 x=1"},
        {"a new display without density", [](ScrcpyOptions& o) { o.newDisplay = QStringLiteral("1080x2340"); },
         "refusing server option new_display=1080x2340"},
        {"a well-formed new display", [](ScrcpyOptions& o) { o.newDisplay = QStringLiteral("2208x1840/420"); }, {}},
        {"a quote in the camera facing",
         [](ScrcpyOptions& o) {
             o.videoSource = QStringLiteral("camera");
             o.cameraFacing = QStringLiteral("back'");
         },
         "refusing server option camera_facing=back'"},
        {"a camera size with a new line",
         [](ScrcpyOptions& o) {
             o.videoSource = QStringLiteral("camera");
             o.cameraSize = QStringLiteral("640x480\nreboot");
         },
         "refusing server option camera_size=640x480\nreboot"},
        {"camera fields that are not sent are not judged",
         [](ScrcpyOptions& o) { o.cameraFacing = QStringLiteral("; reboot"); }, {}},
        {"a new display that is not sent is not judged",
         [](ScrcpyOptions& o) {
             o.videoSource = QStringLiteral("camera");
             o.newDisplay = QStringLiteral("; reboot");
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScrcpyOptions options = mirrorOptions();
        c.change(options);
        if (c.refused.isEmpty()) {
            EXPECT_NO_THROW(options.validate());
            continue;
        }
        // If validate() returns normally, the test reaches ADD_FAILURE. An exception of any type
        // other than SarnoltError escapes the loop and fails the test.
        try {
            options.validate();
            ADD_FAILURE() << "accepted";
        } catch (const SarnoltError& error) {
            EXPECT_EQ(error.kind(), SarnoltError::Kind::scrcpyProtocol);
            EXPECT_EQ(error.message(), c.refused);
        }
    }
}

// The command sets CLASSPATH to the session's archive on the phone, then runs app_process with the
// server class and version. serverArgs follows, joined by spaces in the same order.
TEST(ScrcpyServerLauncher, CommandLineNamesTheArchiveTheVersionAndTheArguments) {
    EXPECT_EQ(ScrcpyServerLauncher::buildAppProcessCommand(mirrorOptions(), QStringLiteral("0badf00d")),
              QStringLiteral("CLASSPATH=/data/local/tmp/lumrick-server-0badf00d.jar app_process / "
                             "com.genymobile.scrcpy.Server 3.3.4 scid=0badf00d log_level=info video_codec=h264 "
                             "video_bit_rate=8000000 max_fps=60 audio=true audio_codec=raw control=true "
                             "tunnel_forward=false cleanup=true raw_stream=false display_id=0"));
}

TEST(ScrcpyServerLauncher, SessionIdNamesArchiveTunnelAndKillCommand) {
    // formatSessionId zero-pads to eight lower-case hex digits, so 0xABC gives 00000abc.
    const QString zeros = ScrcpyServerLauncher::formatSessionId(0);
    EXPECT_EQ(zeros, QStringLiteral("00000000"));
    EXPECT_EQ(ScrcpyServerLauncher::formatSessionId(0x7FFFFFFE), QStringLiteral("7ffffffe"));
    EXPECT_EQ(ScrcpyServerLauncher::formatSessionId(0xABC), QStringLiteral("00000abc"));
    EXPECT_EQ(ScrcpyServerLauncher::serverArchivePath(zeros), QStringLiteral("/data/local/tmp/lumrick-server-00000000.jar"));
    EXPECT_EQ(ScrcpyServerLauncher::tunnelName(zeros), QStringLiteral("scrcpy_00000000"));
    // The kill command matches on the scid argument and ends in || true, so the shell does not
    // fail when no such process exists.
    EXPECT_EQ(ScrcpyServerLauncher::killCommand(zeros), QStringLiteral("pkill -f 'scid=00000000' || true"));
    EXPECT_TRUE(mirrorOptions().serverArgs(zeros).startsWith(QStringLiteral("scid=00000000")));
}

// Fifty launchers each draw an id. The pattern limits the first digit to 0-7, so every id is below
// 0x80000000. More than 45 distinct values among 50 shows the ids are neither fixed nor reused.
TEST(ScrcpyServerLauncher, EachLauncherDrawsAnIdOfEightHexDigitsBelow80000000) {
    const QRegularExpression pattern(QStringLiteral("^[0-7][0-9a-f]{7}$"));
    QSet<QString> ids;
    for (int i = 0; i < 50; ++i) {
        // The launcher is only constructed here; its sessionId is read without a launch.
        ScrcpyServerLauncher launcher(ADBClient(ADBClient::Config{QStringLiteral("127.0.0.1"), 1}), QStringLiteral("s"),
                                      {QStringLiteral("/x.jar"), std::nullopt});
        EXPECT_TRUE(pattern.match(launcher.sessionId()).hasMatch()) << launcher.sessionId().toStdString();
        ids.insert(launcher.sessionId());
    }
    EXPECT_GT(ids.size(), 45); // random, not fixed
}

// The device name field holds 64 bytes. Leading and trailing zero bytes are dropped and the rest
// is decoded as UTF-8. If the last byte starts an incomplete UTF-8 sequence, the name comes back
// empty rather than truncated. Codec id, width and height come back unchanged.
TEST(ScrcpyServerLauncher, VideoHeaderGivesNameAndSize) {
    struct Case {
        const char* name;
        QByteArray field;
        QString deviceName;
    } cases[] = {
        {"a name followed by zeros", "SM-F946B", QStringLiteral("SM-F946B")},
        {"leading zeros too", QByteArray("\0\0Pixel 8", 9), QStringLiteral("Pixel 8")},
        {"64 zero bytes", QByteArray(), QString()},
        {"a multi-byte letter", "Galaxy Z Fold5 \xc3\xa9", QStringLiteral("Galaxy Z Fold5 é")},
        {"cut inside a multi-byte letter", QByteArray(63, 'a') + "\xc3", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto metadata = ScrcpyServerLauncher::VideoMetadata::parse(ServerPeer::videoHeader(c.field, 0x68323634, 1080, 2340));
        EXPECT_EQ(metadata.deviceName, c.deviceName);
        EXPECT_EQ(metadata.codecId, 0x68323634u);
        EXPECT_EQ(metadata.width, 1080u);
        EXPECT_EQ(metadata.height, 2340u);
    }
}
