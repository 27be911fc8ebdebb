// Settings to options, the display order, the archive lookup, restarts and
// display refreshes, the status, the online test, trust, quit and leftovers.
#include "CoordinatorFakes.h"

#include "Veltrane/Core/Common/LanguageBundle.h"
#include "Veltrane/Core/Common/ResourceLocator.h"

#include "SharedModels/SarnoltError.h"
#include "TestSupport/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace veltrane;
using namespace veltrane::test;
using Script = FakeAdbServer::Script;

namespace {

const QString R1 = QStringLiteral("R5CT1");
const QString category = QStringLiteral("com.sarnolt.app.coordinator");

// Builds a fake "dumpsys window" answer: one header line, then each given Display line indented by
// two spaces and ended by a newline. For example, dump({"Display{#1 ...}"}) yields the header
// followed by "  Display{#1 ...}\n".
QString dump(const QStringList& lines) {
    QString text = QStringLiteral("WINDOW MANAGER DISPLAY CONTENTS (dumpsys window displays)\n");
    for (const QString& line : lines) text += QStringLiteral("  ") + line + QLatin1Char('\n');
    return text;
}

// Freeform activation stub. activate hands back a token that carries only the serial and empty
// settings. deactivate records each serial it receives, so the quit test can check which
// activations were handed back.
class RecordingActivation : public FreeformActivation {
public:
    QCoro::Task<ActivationToken> activate(QString serial) override { co_return ActivationToken{serial, {}}; }
    QCoro::Task<void> deactivate(ActivationToken token) override {
        deactivated << token.serial;
        co_return;
    }
    // Serials in the order deactivate received them.
    QStringList deactivated;
};

} // namespace

// Table-driven check of mirrorOptions. Each row stores some settings and builds options for its
// serial with display 3 and its sound request. It then checks the fields that vary; the fields
// checked after them must hold for every row.
TEST(LaunchSettings, EachSettingBecomesItsOption) {
    struct Case {
        const char* name;
        QVariantMap settings;
        QString serial;
        bool audioAsked;
        qint64 bitRate;
        qint64 maxFps;
        QString codec;
        bool audio;
        bool stayAwake;
        bool screenOff;
    };
    const QString real = R1;
    const QString emulator = QStringLiteral("emulator-5554");
    // Stored bit rates are scaled by a million ("bit rate 8" gives 8'000'000). max/1000 still fits
    // in a qint64, but scaling it by a million does not, so the two overflow rows expect the
    // 4'000'000 default in either direction.
    const qint64 huge = std::numeric_limits<qint64>::max() / 1000;
    // Rows read: name, stored settings, serial, sound asked, then the expected bit rate, frame
    // rate, video codec, sound, stay awake and screen off. A value of the wrong type ("8" as text,
    // 264 as codec, "no" and 1 as bools) or an unknown codec gives the default, not a conversion.
    // In these rows sound stays on only with the default output and sound asked.
    const QList<Case> cases{
        {"nothing stored", {}, real, true, 4'000'000, 60, "h265", true, true, false},
        {"bit rate 8", {{"mirror.bitrate", 8}}, real, true, 8'000'000, 60, "h265", true, true, false},
        {"bit rate as text", {{"mirror.bitrate", "8"}}, real, true, 4'000'000, 60, "h265", true, true, false},
        {"bit rate that overflows", {{"mirror.bitrate", huge}}, real, true, 4'000'000, 60, "h265", true, true, false},
        {"bit rate that overflows below", {{"mirror.bitrate", -huge}}, real, true, 4'000'000, 60, "h265", true, true,
         false},
        {"frame rate 30, codec h264", {{"mirror.maxFps", 30}, {"mirror.codec", "h264"}}, real, true, 4'000'000, 30,
         "h264", true, true, false},
        {"codec av1", {{"mirror.codec", "av1"}}, real, true, 4'000'000, 60, "av1", true, true, false},
        {"unknown codec", {{"mirror.codec", "vp9"}}, real, true, 4'000'000, 60, "h265", true, true, false},
        {"codec of another type", {{"mirror.codec", 264}}, real, true, 4'000'000, 60, "h265", true, true, false},
        {"frame rate as text", {{"mirror.maxFps", "fast"}}, real, true, 4'000'000, 60, "h265", true, true, false},
        {"sound on the phone", {{"mirror.audioOutput", "phone"}}, real, true, 4'000'000, 60, "h265", false, true, false},
        {"no sound", {{"mirror.audioOutput", "none"}}, real, true, 4'000'000, 60, "h265", false, true, false},
        {"sound here but not asked", {{"mirror.audioOutput", "mac"}}, real, false, 4'000'000, 60, "h265", false, true,
         false},
        {"awake off, screen off", {{"mirror.keepAwake", false}, {"mirror.autoScreenOff", true}}, real, true,
         4'000'000, 60, "h265", true, false, true},
        {"screen off never for an emulator", {{"mirror.autoScreenOff", true}}, emulator, true, 4'000'000, 60, "h265",
         true, true, false},
        {"Bools of another type", {{"mirror.keepAwake", "no"}, {"mirror.autoScreenOff", 1}}, real, true, 4'000'000,
         60, "h265", true, true, false},
    };
    // Each row gets a fresh defaults file in its own temporary folder, so a setting stored for one
    // row never reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
        for (auto it = c.settings.begin(); it != c.settings.end(); ++it) defaults.set(it.key(), it.value());
        // The 3 passed here is the display id and must come back unchanged in displayId.
        const ScrcpyOptions o = MirrorLauncher::mirrorOptions(defaults, phone(c.serial), 3, c.audioAsked);
        EXPECT_EQ(o.videoBitRate, c.bitRate);
        EXPECT_EQ(o.maxFps, c.maxFps);
        EXPECT_EQ(o.videoCodec, c.codec);
        // Raw audio, control on, maxSize 0, the given display, system decorations and the display
        // source do not depend on any setting in the table.
        EXPECT_EQ(o.audioCodec, QStringLiteral("raw"));
        EXPECT_EQ(o.audioEnabled, c.audio);
        EXPECT_TRUE(o.controlEnabled);
        EXPECT_EQ(o.maxSize, 0);
        EXPECT_EQ(o.displayId, 3);
        EXPECT_FALSE(o.newDisplay);
        EXPECT_TRUE(o.vdSystemDecorations);
        EXPECT_EQ(o.stayAwake, c.stayAwake);
        EXPECT_EQ(o.turnScreenOff, c.screenOff);
        EXPECT_EQ(o.videoSource, QStringLiteral("display"));
        // A display mirror must leave every camera field unset.
        EXPECT_FALSE(o.cameraFacing || o.cameraSize || o.cameraFps);
    }
}

// Shows that the defaults are read again at each launch: the first start uses the 4'000'000
// default; then 12 is stored, and the restart of the same window uses 12'000'000.
TEST(LaunchSettings, SettingsAreReadAtEachLaunch) {
    CoordinatorHarness h;
    // Each launch takes one scripted outcome from this queue, so one starts() is pushed per start
    // the test expects.
    h.factory.launches->push_back(starts());
    runTask(h.coordinator->startMirror(phone(R1), true));
    h.defaults.set(QStringLiteral("mirror.bitrate"), 12);
    h.factory.launches->push_back(starts());
    runTask(h.coordinator->restartMirror(R1));
    // Both launches land on window(0), because a restart reuses the existing window instead of
    // opening another.
    ASSERT_EQ(h.window(0).started.size(), 2u);
    EXPECT_EQ(h.window(0).started[0].videoBitRate, 4'000'000);
    EXPECT_EQ(h.window(0).started[1].videoBitRate, 12'000'000);
}

// orderDisplays puts the best display first. In these rows a lit display beats suspended and
// dozing ones whatever their size, dozing beats off, and within one state the larger width×height
// wins. For equal state and area the rows expect the display listed first.
TEST(Displays, OrderedByStateThenAreaThenId) {
    using S = DisplayInfo::State;
    // Only id, state and size vary between rows; the two trailing fields are the same for every
    // display built here.
    auto d = [](qint64 id, S state, qint64 w, qint64 h) { return DisplayInfo{id, w, h, state, true, 0}; };
    struct Case {
        const char* name;
        QList<DisplayInfo> displays;
        qint64 best;
    };
    const QList<Case> cases{
        {"two lit: the larger", {d(0, S::on, 904, 2316), d(1, S::on, 1812, 2176)}, 1},
        {"lit beats suspended and dozing whatever the size",
         {d(0, S::onSuspend, 3000, 3000), d(1, S::doze, 3000, 3000), d(2, S::on, 10, 10)}, 2},
        {"equal state and area: the lower id", {d(3, S::on, 100, 100), d(2, S::on, 100, 100)}, 3},
        {"all off: the first of equals", {d(0, S::off, 1, 1), d(1, S::off, 1, 1)}, 0},
        {"dozing beats off", {d(0, S::off, 900, 900), d(1, S::dozeSuspend, 1, 1)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ordering keeps every display; only the one placed first is checked.
        const auto ordered = MirrorLauncher::orderDisplays(c.displays);
        ASSERT_EQ(ordered.size(), c.displays.size());
        EXPECT_EQ(ordered.first().id, c.best);
    }
    // An empty list orders to an empty list.
    EXPECT_TRUE(MirrorLauncher::orderDisplays({}).isEmpty());
}

// Each row creates empty files in a temporary resources folder and/or in "veltrane" under the
// second data folder. It then checks which jar scrcpyResources picks, or that it throws the
// missing-server error.
TEST(ServerArchive, LookedUpInTheResourcesFolderThenTheDataFolders) {
    struct Case {
        const char* name;
        QStringList inResources;
        QStringList inData; // in the second data folder's "veltrane"
        QString found;      // "resources/<name>" or "data/<name>"; empty: missing
    };
    // The plain name wins over the versioned one when both exist. Only the 3.3.4 versioned name
    // counts, and a name without ".jar" never does. The resources folder is tried before the data
    // folders.
    const QList<Case> cases{
        {"plain name", {"scrcpy-server.jar"}, {"scrcpy-server.jar"}, "resources/scrcpy-server.jar"},
        {"versioned name", {"scrcpy-server-v3.3.4.jar"}, {}, "resources/scrcpy-server-v3.3.4.jar"},
        {"both: the plain name", {"scrcpy-server.jar", "scrcpy-server-v3.3.4.jar"}, {}, "resources/scrcpy-server.jar"},
        {"another version does not count", {"scrcpy-server-v2.0.jar"}, {}, ""},
        {"none in the resources: a data folder's", {}, {"scrcpy-server-v3.3.4.jar"}, "data/scrcpy-server-v3.3.4.jar"},
        {"a name without its extension does not count", {"scrcpy-server"}, {"scrcpy-server"}, ""},
        {"nowhere", {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir resources;
        QTemporaryDir userData;
        QTemporaryDir systemData;
        // Only the system data folder gets a "veltrane" subfolder; the user data folder still
        // appears in the folder list.
        ASSERT_TRUE(QDir(systemData.path()).mkpath(QStringLiteral("veltrane")));
        // Creates an empty file and reports whether it could be opened for writing; only the
        // file's name matters to the lookup.
        const auto touch = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly);
        };
        for (const QString& name : c.inResources) ASSERT_TRUE(touch(QDir(resources.path()).filePath(name)));
        for (const QString& name : c.inData) ASSERT_TRUE(touch(systemData.filePath(QStringLiteral("veltrane/") + name)));
        // The resources folder first; the user's data folder has no
        // "veltrane" (it is still named), a relative entry is passed over.
        const QStringList folders = ResourceLocator::serverFolders(
            resources.path(), {userData.path(), QStringLiteral("relative/share"), systemData.path()});
        EXPECT_EQ(folders, (QStringList{resources.path(), userData.filePath(QStringLiteral("veltrane")),
                                        systemData.filePath(QStringLiteral("veltrane"))}));
        // For the missing rows, the lookup must throw a SarnoltError. Its description names the
        // file and version and lists every searched folder joined by ", ", and isMissingServer
        // must recognise that same text.
        if (c.found.isEmpty()) {
            try {
                ResourceLocator::scrcpyResources(folders);
                // Reached only when no exception was thrown, which these rows count as a failure.
                ADD_FAILURE() << "found an archive";
            } catch (const SarnoltError& e) {
                // The file, its version and every folder searched.
                EXPECT_EQ(e.description(),
                          QStringLiteral("Mirror connection error: The mirror server scrcpy-server-v3.3.4.jar (version "
                                         "3.3.4) is not installed. Put it in one of these folders: %1")
                              .arg(folders.join(QStringLiteral(", "))));
                EXPECT_TRUE(ResourceLocator::isMissingServer(e.description()));
            }
            // Nothing was found, so the path checks below do not apply.
            continue;
        }
        const auto found = ResourceLocator::scrcpyResources(folders);
        // Turns the row's label into a real path: section('/', 1) keeps what follows the first
        // slash. For example, "data/scrcpy-server-v3.3.4.jar" becomes "scrcpy-server-v3.3.4.jar"
        // under systemData's "veltrane".
        const QString expected = c.found.startsWith(QLatin1String("resources/"))
                                     ? QDir(resources.path()).filePath(c.found.section('/', 1))
                                     : systemData.filePath(QStringLiteral("veltrane/") + c.found.section('/', 1));
        EXPECT_EQ(found.serverJar, expected);
        // Whichever folder held the jar, the adb binary comes back as adbBinaryURL.
        EXPECT_EQ(found.adbBinary, std::optional<QString>(ResourceLocator::adbBinaryURL()));
    }
    // The same folder named twice is searched once.
    EXPECT_EQ(ResourceLocator::serverFolders(QStringLiteral("/a/veltrane"), {QStringLiteral("/a")}),
              QStringList{QStringLiteral("/a/veltrane")});
}

// With VELTRANE_RESOURCES pointing at an empty folder, a start finds no jar. It must raise exactly
// one alert that names the file and version and lists every search folder, including that empty
// one.
TEST(ServerArchive, AMissingArchiveFailsTheStartWithAnAlertThatSaysWhereToPutIt) {
    CoordinatorHarness h;
    QTemporaryDir empty;
    // The empty folder is the resources folder for this test; the coordinator finds it through
    // this environment variable.
    ScopedEnvironmentVariable resources("VELTRANE_RESOURCES", empty.path().toUtf8());
    Device device = phone(R1);
    device.androidSDK = 0; // not yet known
    runTask(h.coordinator->startMirror(device, true));
    ASSERT_EQ(h.alerts.size(), 1);
    const QString& alert = h.alerts[0];
    EXPECT_TRUE(alert.contains(QStringLiteral("scrcpy-server-v3.3.4.jar (version 3.3.4) is not installed")))
        << alert.toStdString();
    for (const QString& folder : ResourceLocator::serverFolders())
        EXPECT_TRUE(alert.contains(folder)) << folder.toStdString();
    EXPECT_TRUE(alert.contains(empty.path()));
    // With the SDK unknown, the alert must carry only the missing-server text: no SDK, app bundle
    // or cleanup advice.
    EXPECT_FALSE(alert.contains(QStringLiteral("SDK"))) << alert.toStdString();
    EXPECT_FALSE(alert.contains(QStringLiteral("app bundle")));
    EXPECT_FALSE(alert.contains(QStringLiteral("Clean up old helper files")));
    // Nothing reached the session: the retry without sound failed the same way.
    EXPECT_TRUE(h.window(0).started.empty());
}

// Installs the German table as a translator, so the coordinator's texts come out in German. An
// automatic start, a manual start and a camera open must then raise identical alerts.
TEST(ServerArchive, EveryStartThatLacksItShowsTheSameAlertInTheChosenLanguage) {
    auto table = LanguageBundle::load(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QStringLiteral("de"));
    // The test stops here if the German table could not be loaded from the resources folder.
    ASSERT_TRUE(table);
    LanguageBundle german(table);
    QCoreApplication::installTranslator(&german);
    CoordinatorHarness h;
    QTemporaryDir empty;
    ScopedEnvironmentVariable resources("VELTRANE_RESOURCES", empty.path().toUtf8());
    // An automatic start of a phone that came while the program ran, a
    // start the user asked for and the camera of another phone.
    h.coordinator->autoMirrorIfNeeded({phone(R1)});
    // Lets the automatic start scheduled by autoMirrorIfNeeded run to its end before the two
    // direct starts.
    h.drain();
    runTask(h.coordinator->startMirror(phone(QStringLiteral("R7")), true));
    runTask(h.coordinator->openCamera(phone(QStringLiteral("R8"))));
    // The alerts are already stored as text, so removing the translator before the checks does not
    // change them.
    QCoreApplication::removeTranslator(&german);
    ASSERT_EQ(h.alerts.size(), 3) << h.alerts.join('\n').toStdString();
    // The folders one a line, then where the file comes from.
    const QString expected =
        QStringLiteral("Der Spiegelungsserver fehlt | Der Spiegelungsserver scrcpy-server-v3.3.4.jar (Version 3.3.4) "
                       "ist nicht installiert. Legen Sie ihn in einen dieser Ordner:\n%1\n\nDie Datei gehört zu "
                       "scrcpy 3.3.4; dessen Release-Seite bietet sie als Datei scrcpy-server-v3.3.4 an:\n"
                       "https://github.com/Genymobile/scrcpy/releases/tag/v3.3.4\n"
                       "Speichern Sie sie unter diesem Namen:\nscrcpy-server-v3.3.4.jar")
            .arg(ResourceLocator::serverFolders().join(QLatin1Char('\n')));
    // Unlike the untranslated description, the alert lists the folders one per line (joined by
    // '\n'), and the three alerts must match it exactly.
    for (const QString& alert : h.alerts) EXPECT_EQ(alert, expected);
    // A start that fails for lack of the jar leaves no mirror or camera window behind.
    EXPECT_TRUE(h.coordinator->mirrorWindows().isEmpty());
    EXPECT_TRUE(h.coordinator->cameraWindows().isEmpty());
}

// A window first started without sound must, on restart, launch again on display 0 with sound
// asked for, then clear its restarting flag.
TEST(Restart, RelaunchesOnTheRecordedDisplayWithSoundAskedAgain) {
    CoordinatorHarness h;
    LogCapture log(category.toUtf8());
    runTask(h.coordinator->restartMirror(R1)); // no window: nothing
    EXPECT_EQ(h.journal(), QStringList{});
    *h.factory.launches = {throws(SarnoltError::audioUnavailable("none")), starts(), starts()};
    // The first queued launch throws audioUnavailable, so the start retries without sound and uses
    // the second starts(). The third is left for the restart.
    runTask(h.coordinator->startMirror(phone(R1), true));
    // Set so the test can see restartMirror clear it again once it ends.
    h.window(0).setIsRestarting(true);
    // Journal entries before this index belong to the first start; mid(before) isolates the
    // restart's stop, start and bind.
    const qsizetype before = h.journal().size();
    runTask(h.coordinator->restartMirror(R1));
    EXPECT_EQ(h.journal().mid(before), (QStringList{"w1 stop", "w1 start display=0 audio=on", "w1 bind"}));
    EXPECT_FALSE(h.window(0).isRestarting());
    // The serial is logged as "<private>", never in plain text.
    EXPECT_TRUE(log.lines(QStringLiteral("info")).contains(QStringLiteral("session restarted for <private>")));
}

// The second launch throws, so the restart fails. The window must close and drop out of the window
// and panel tables, with no alert and exactly one warning.
TEST(Restart, AFailedRestartEndsTheWindow) {
    CoordinatorHarness h;
    *h.factory.launches = {starts(), throws(SarnoltError::scrcpyProtocol("gone"))};
    runTask(h.coordinator->startMirror(phone(R1), true));
    h.window(0).setIsRestarting(true);
    // Captured only after the start, so the single warning checked below comes from the restart.
    LogCapture log(category.toUtf8());
    runTask(h.coordinator->restartMirror(R1));
    EXPECT_TRUE(h.window(0).closed);
    EXPECT_FALSE(h.window(0).isRestarting());
    EXPECT_FALSE(h.coordinator->mirrorWindows().contains(R1));
    EXPECT_FALSE(h.coordinator->activePanel().contains(R1));
    EXPECT_TRUE(h.alerts.isEmpty());
    EXPECT_EQ(log.lines(QStringLiteral("warning")), QStringList{"restart failed for <private>: <private>"});
}

// Fixture whose harness sends its adb requests to a FakeAdbServer. Each test adds scripts for the
// shell answers it needs.
class DisplayRefresh : public ::testing::Test {
protected:
    // A window for R1 started on display 0 against a scripted adb server
    // that answers nothing (fold reset and display pick fail).
    void SetUp() override {
        // Built on the fake server's port, so the coordinator's adb traffic reaches the scripted
        // server.
        h = std::make_unique<CoordinatorHarness>(server.port());
        h->factory.launches->push_back(starts());
        runTask(h->coordinator->startMirror(phone(R1), true));
        ASSERT_TRUE(h->coordinator->mirrorWindows().contains(R1));
    }
    // A refresh or restart that the test left waiting on the scripted server
    // (it went wrong before the server answered) ends before the coordinator
    // it runs in goes: the server's connections close, as those of a phone
    // that went away, and so do those its retries open.
    void TearDown() override {
        // SetUp may have stopped before h was created.
        if (!h) return;
        // Closes every open connection on each pass, not just once. Retries can open new
        // connections after a pass, and the wait ends only when no serial is relaunching.
        EXPECT_TRUE(processEventsUntil([this] {
            for (int i = 0; i < server.connectionCount(); ++i) server.closeLater(i);
            return h->coordinator->relaunchingSerials().isEmpty();
        })) << "a relaunch did not end";
    }
    // Adds one scripted "dumpsys window" answer for R1. Each query the test triggers needs its own
    // call.
    void displays(const QStringList& lines) {
        server.addScript(Script::shell(R1, QStringLiteral("dumpsys window"), dump(lines).toUtf8()));
    }
    FakeAdbServer server;
    std::unique_ptr<CoordinatorHarness> h;
};

// The first refresh picks lit display #1 over off #0 and relaunches on it. A second, forced
// refresh relaunches again even though #1 is already recorded.
TEST_F(DisplayRefresh, RelaunchesOnTheBestDisplayEvenWhenItIsTheRecordedOne) {
    LogCapture log(category.toUtf8());
    displays({"Display{#0 state=OFF size=904x2316 ROTATION_0}", "Display{#1 state=ON size=1812x2176 ROTATION_90}"});
    h->factory.launches->push_back(starts());
    const qsizetype before = h->journal().size();
    runTask(h->coordinator->refreshActiveDisplay(phone(R1)));
    EXPECT_EQ(h->journal().mid(before), (QStringList{"w1 stop", "w1 start display=1 audio=on", "w1 bind"}));
    // The 1812x2176 display with ROTATION_90 is recorded with rotation 1, matching "rot=1" in the
    // log.
    EXPECT_EQ(h->coordinator->activePanel().value(R1), (SessionCoordinator::Panel{1, 1812, 2176, 1}));
    EXPECT_EQ(log.lines(QStringLiteral("info")),
              (QStringList{"manual refresh for <private>", "PANEL CHANGED -> id=1 1812x2176 rot=1",
                           "relaunch OK id=1 1812x2176"}));
    // Forced: the same display relaunches again.
    displays({"Display{#1 state=ON size=1812x2176 ROTATION_90}"});
    h->factory.launches->push_back(starts());
    runTask(h->coordinator->refreshActiveDisplay(phone(R1)));
    // Three starts: SetUp's, the first refresh and the forced one.
    EXPECT_EQ(h->window(0).started.size(), 3u);
    // Unforced and unchanged: nothing.
    displays({"Display{#1 state=ON size=1812x2176 ROTATION_90}"});
    // An unforced check against the display already recorded finds no change, so no start follows.
    runTask(h->coordinator->checkActiveDisplay(phone(R1), 4, false));
    EXPECT_EQ(h->window(0).started.size(), 3u);
}

// A relaunch that throws must close the window and clear its table entries rather than leave it
// stopped, and must raise no alert.
TEST_F(DisplayRefresh, AFailedRelaunchEndsTheWindowInsteadOfLeavingItFrozen) {
    displays({"Display{#1 state=ON size=1812x2176 ROTATION_0}"});
    h->factory.launches->push_back(throws(SarnoltError::scrcpyProtocol("no")));
    LogCapture log(category.toUtf8());
    runTask(h->coordinator->refreshActiveDisplay(phone(R1)));
    EXPECT_EQ(log.lines(QStringLiteral("warning")), QStringList{"relaunch failed: <private>"});
    EXPECT_TRUE(h->window(0).closed);
    EXPECT_FALSE(h->coordinator->mirrorWindows().contains(R1));
    EXPECT_FALSE(h->coordinator->activePanel().contains(R1));
    EXPECT_TRUE(h->alerts.isEmpty());
}

// duringNextStop runs while the relaunch is stopping the session. The empty device list there
// means R1 left, which closes the window mid-relaunch, so the relaunch must then give up quietly.
TEST_F(DisplayRefresh, APhoneThatLeavesWhileTheRelaunchStopsItsSessionStartsNothingOnTheClosedWindow) {
    displays({"Display{#1 state=ON size=1812x2176 ROTATION_0}"});
    h->window(0).duringNextStop = [this] { h->coordinator->autoMirrorIfNeeded({}); };
    LogCapture log(category.toUtf8());
    runTask(h->coordinator->refreshActiveDisplay(phone(R1)));
    EXPECT_TRUE(h->window(0).closed);
    // That journal entry would appear if a start reached the window after it closed.
    EXPECT_FALSE(h->journal().contains(QStringLiteral("w1 start after close"))) << h->journal().join('\n').toStdString();
    // Only SetUp's start remains.
    EXPECT_EQ(h->window(0).started.size(), 1u);
    EXPECT_TRUE(h->alerts.isEmpty());
    EXPECT_TRUE(log.lines(QStringLiteral("warning")).isEmpty()) << log.lines(QStringLiteral("warning")).join('\n').toStdString();
    EXPECT_TRUE(log.lines(QStringLiteral("info")).contains(QStringLiteral("relaunch of <private> ended: its window went away")));
}

// The phone leaves while the launcher waits for its displays: the answer that
// comes after moves nothing. No display is recorded for the gone window and
// its session is not stopped a second time.
TEST_F(DisplayRefresh, APhoneThatLeavesDuringTheDisplayQueryIsLeftAlone) {
    // This script accepts the transport and the dumpsys request but holds back the answer, so the
    // refresh waits on the query.
    server.addScript(Script::transport(R1).expectRequest(QStringLiteral("shell:dumpsys window")).okay().hold());
    LogCapture log(category.toUtf8());
    auto refresh = h->coordinator->refreshActiveDisplay(phone(R1));
    int query = -1;
    // Waits until the query arrives and remembers which connection carried it, so the answer can
    // be sent on that connection.
    ASSERT_TRUE(processEventsUntil([&] {
        const QList<QByteArray> received = server.received();
        for (int i = 0; i < received.size(); ++i)
            if (received[i].contains("shell:dumpsys window")) query = i;
        return query >= 0;
    }));
    // R1 leaves while the query is still open, which closes its window.
    h->coordinator->autoMirrorIfNeeded({});
    ASSERT_TRUE(h->window(0).closed);
    // Any journal entry after this index would be something asked of the closed window.
    const qsizetype before = h->journal().size();
    // Sends a lit display and closes the connection, so the waiting refresh can resume and end.
    server.sendLater(query, dump({"Display{#1 state=ON size=1812x2176 ROTATION_90}"}).toUtf8());
    server.closeLater(query);
    runTask(std::move(refresh));
    EXPECT_EQ(h->journal().mid(before), QStringList()) << "nothing more asked of the closed window";
    EXPECT_FALSE(h->coordinator->activePanel().contains(R1));
    EXPECT_TRUE(log.lines(QStringLiteral("info")).contains(QStringLiteral("tick -1: the window went away — stopping poll")))
        << log.lines(QStringLiteral("info")).join('\n').toStdString();
}

// The first refresh meets "device offline" from the queued transport scripts. The second gets an
// answer with no displays. Both must leave the stream running, and only the failure may warn.
TEST_F(DisplayRefresh, AQueryThatFailsOrFindsNothingLeavesTheStreamRunning) {
    LogCapture log(category.toUtf8());
    server.addScript(Script().expectRequest(QStringLiteral("host:transport:") + R1).fail("device offline"));
    server.addScript(Script().expectRequest(QStringLiteral("host:transport:") + R1).fail("device offline"));
    server.addScript(Script().expectRequest(QStringLiteral("host:transport:") + R1).fail("device offline"));
    // Three failing scripts are queued for this refresh's transport attempts, so its display query
    // fails.
    runTask(h->coordinator->refreshActiveDisplay(phone(R1)));
    displays({});
    runTask(h->coordinator->refreshActiveDisplay(phone(R1)));
    EXPECT_EQ(h->window(0).started.size(), 1u);
    EXPECT_FALSE(h->window(0).closed);
    // An answer listing no displays ends without any warning, unlike the failed query.
    EXPECT_EQ(log.lines(QStringLiteral("warning")), QStringList{"tick -1: physicalDisplays error: <private>"});
    // R9 has no window, so the refresh logs that there is no controller and stops.
    runTask(h->coordinator->refreshActiveDisplay(phone(QStringLiteral("R9"))));
    EXPECT_TRUE(log.lines(QStringLiteral("info")).contains(QStringLiteral("tick -1: no controller \u2014 stopping poll")));
}

// A restart issued during a refresh waits for it: the journal must show two whole stop-start-bind
// runs in order, and the restart uses the display the refresh moved to.
TEST_F(DisplayRefresh, ARestartDuringARefreshWaitsForIt) {
    displays({"Display{#1 state=ON size=1812x2176 ROTATION_0}"});
    *h->factory.launches = {starts(), starts()};
    const qsizetype before = h->journal().size();
    auto refresh = h->coordinator->refreshActiveDisplay(phone(R1));
    // Requested before the refresh has been run to its end, so both are in flight at once.
    auto restart = h->coordinator->restartMirror(R1);
    runTask(std::move(refresh));
    runTask(std::move(restart));
    // One stop and start after the other, never interleaved; the restart
    // uses the display the refresh moved to.
    EXPECT_EQ(h->journal().mid(before), (QStringList{"w1 stop", "w1 start display=1 audio=on", "w1 bind", "w1 stop",
                                                     "w1 start display=1 audio=on", "w1 bind"}));
}

// Counts connectionStatusChanged emissions. Idle to connected, connected to another phone, and the
// adb restart give three. The repeated list and refreshConnectionStatus emit nothing, because the
// status did not change.
TEST(Status, PublishedOnlyWhenItChanges) {
    CoordinatorHarness h;
    int published = 0;
    QObject::connect(h.coordinator.get(), &SessionCoordinator::connectionStatusChanged, [&published] { ++published; });
    // With automatic mirroring off, autoMirrorIfNeeded only updates the status and starts no
    // session.
    h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
    EXPECT_EQ(h.coordinator->connectionStatus(), ConnectionStatus::idle());
    h.coordinator->autoMirrorIfNeeded({phone(R1, QStringLiteral("Galaxy_Z_Fold5"))});
    // The model's underscores are shown as spaces.
    EXPECT_EQ(h.coordinator->connectionStatus(), ConnectionStatus::connected(QStringLiteral("Galaxy Z Fold5")));
    h.coordinator->refreshConnectionStatus();
    h.coordinator->autoMirrorIfNeeded({phone(R1, QStringLiteral("Galaxy_Z_Fold5"))});
    EXPECT_EQ(published, 1);
    h.coordinator->autoMirrorIfNeeded({phone(QStringLiteral("R7"), QString())});
    // A phone listed with an empty model is shown by its serial.
    EXPECT_EQ(h.coordinator->connectionStatus(), ConnectionStatus::connected(QStringLiteral("R7")));
    // A restarting adb server outranks the connected phone in the status.
    h.coordinator->setServerHealth(DeviceMonitor::ServerHealth::restarting());
    EXPECT_EQ(h.coordinator->connectionStatus(), ConnectionStatus::adbRestarting());
    EXPECT_EQ(published, 3);
    // With no phones listed and the server healthy again, the status falls back to idle.
    h.coordinator->autoMirrorIfNeeded({});
    h.coordinator->setServerHealth(DeviceMonitor::ServerHealth::ok());
    EXPECT_EQ(h.coordinator->connectionStatus(), ConnectionStatus::idle());
}

// isOnline matches a whole host: the host of a listed Wi-Fi address, a listed serial, or the host
// of an open window. Prefixes, a shorter address, the port alone and an auto-mirrored-only address
// do not match.
TEST(Status, IsOnlineCountsListedPhonesAndWindowsOnly) {
    CoordinatorHarness h;
    h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
    h.coordinator->autoMirrorIfNeeded({wifiPhone(QStringLiteral("192.168.1.20:5555")), phone(R1)});
    h.factory.launches->push_back(starts());
    runTask(h.coordinator->startMirror(wifiPhone(QStringLiteral("10.0.0.7:37000")), true));
    // Adds the address only to the auto-mirrored set, which the cases show is not enough to count
    // as online.
    SessionCoordinatorTestAccess::markAutoMirrored(*h.coordinator, QStringLiteral("10.0.0.9:5555"));
    const QList<std::pair<QString, bool>> cases{
        {"192.168.1.20", true},  {"192.168.1.2", false}, {"192.168.1", false}, {"R5CT1", true}, {"R5CT", false},
        {"10.0.0.7", true},      {"10.0.0.9", false},    {"5555", false},
    };
    for (const auto& [host, online] : cases) EXPECT_EQ(h.coordinator->isOnline(host), online) << host.toStdString();
}

// didReconnect stores "host:port" as trusted and logs it. In the background it also sends the
// phone one shell command turning the wireless debugging setting on; the fake server rejects any
// other request as a mismatch.
TEST(Status, DidReconnectTrustsTheAddressAndSwitchesWirelessDebuggingOnForGood) {
    FakeAdbServer server;
    server.addScript(Script::shell(QStringLiteral("10.0.0.9:37099"), QStringLiteral("settings put global adb_wifi_enabled 1"), ""));
    CoordinatorHarness h(server.port());
    LogCapture log(category.toUtf8());
    h.coordinator->didReconnect({QStringLiteral("10.0.0.9"), 37099});
    EXPECT_EQ(h.trusted(), QStringList{"10.0.0.9:37099"});
    EXPECT_EQ(log.lines(QStringLiteral("info")), QStringList{"Reconnected 10.0.0.9:37099"});
    // The command is sent asynchronously, so the test waits until exactly one connection has
    // carried it.
    ASSERT_TRUE(processEventsUntil([&] {
        return server.connectionCount() == 1
               && server.received().value(0).contains("shell:settings put global adb_wifi_enabled 1");
    }));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join('\n').toStdString();
}

// trustDevice keeps a list of strings. It adds a new serial at the end, collapses duplicates, and
// replaces a stored value that is not a list, or holds a non-string, with just the new serial.
TEST(Trust, KeepsASetOfStringsAndReplacesAnythingElse) {
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        QString serial;
        QStringList after;
    };
    const QList<Case> cases{
        {"nothing stored", std::nullopt, "A", {"A"}},
        {"already there", QVariantList{"A"}, "A", {"A"}},
        {"another", QVariantList{"A"}, "B", {"A", "B"}},
        {"duplicates stored", QVariantList{"A", "A"}, "B", {"A", "B"}},
        {"not an array", QVariant("A"), "B", {"B"}},
        {"an array with a number", QVariantList{"A", 3}, "B", {"B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        // Rows with nullopt store nothing, so the key is absent before the call.
        if (c.stored) h.defaults.set(MirrorPreferences::trustedDeviceSerials.key, *c.stored);
        h.coordinator->trustDevice(c.serial);
        const auto stored = h.defaults.array(MirrorPreferences::trustedDeviceSerials.key);
        ASSERT_TRUE(stored);
        // Whatever was stored before, every element afterwards is a string.
        for (const QVariant& v : *stored) EXPECT_EQ(v.typeId(), QMetaType::QString);
        EXPECT_EQ(h.trusted(), c.after);
    }
}

// shutdownEverything stops the mirror sessions side by side and hands back the activation. It
// empties the mirror, fusion, token and activator tables, but closes no window and leaves the
// files windows and auto-mirrored serials alone.
TEST(Quit, StopsEverySessionAndHandsBackTheActivationsThenEmptiesItsTables) {
    CoordinatorHarness h;
    // Nothing to do: returns at once.
    runTask(h.coordinator->shutdownEverything());
    *h.factory.launches = {starts(), starts()};
    runTask(h.coordinator->startMirror(phone(R1), true));
    runTask(h.coordinator->startMirror(phone(QStringLiteral("R2")), true));
    SessionCoordinatorTestAccess::markAutoMirrored(*h.coordinator, R1);
    // A real session with a no-op frame callback, attached to one fusion window, so the test can
    // see that quitting stops its session.
    MirrorSession appSession([](const PixelBuffer&, MediaTime) {});
    auto running = std::make_shared<FakeWindow>("app", h.factory.journal);
    running->session = &appSession;
    // Fusion windows are keyed "serial|name"; one has a session and the other has none.
    SessionCoordinatorTestAccess::addFusionWindow(*h.coordinator, "R1|com.app", running);
    SessionCoordinatorTestAccess::addFusionWindow(*h.coordinator, "R1|desktop",
                                                  std::make_shared<FakeWindow>("desk", h.factory.journal));
    auto activation = std::make_shared<RecordingActivation>();
    SessionCoordinatorTestAccess::addActivator(*h.coordinator, R1, activation);
    // Both phones have tokens but only R1 has an activator, so only R1 can appear among the
    // deactivations.
    SessionCoordinatorTestAccess::addToken(*h.coordinator, R1, {R1, {{"enable_taskbar", "0"}}});
    SessionCoordinatorTestAccess::addToken(*h.coordinator, "R2", {"R2", {}});
    // A files window, which must survive the shutdown.
    SessionCoordinatorTestAccess::addFilesWindow(*h.coordinator, R1, std::make_shared<FakeWindow>("files", h.factory.journal));
    const qsizetype before = h.journal().size();
    runTask(h.coordinator->shutdownEverything());
    // Only the two mirror windows journal a stop.
    EXPECT_EQ(h.journal().mid(before), (QStringList{"w1 stop", "w2 stop"}));
    // Side by side, not one after the other.
    EXPECT_EQ(h.factory.journal->maxStopsAtOnce, 2);
    // Every stop had finished by the time shutdownEverything returned.
    EXPECT_EQ(h.factory.journal->stopsRunning, 0);
    EXPECT_EQ(activation->deactivated, QStringList{R1});
    EXPECT_TRUE(h.coordinator->mirrorWindows().isEmpty());
    EXPECT_TRUE(h.coordinator->fusionWindows().isEmpty());
    EXPECT_TRUE(h.coordinator->freeformTokens().isEmpty());
    EXPECT_TRUE(h.coordinator->freeformActivators().isEmpty());
    // Closes nothing and leaves the rest as it was.
    EXPECT_FALSE(h.window(0).closed);
    EXPECT_EQ(h.coordinator->filesWindows().size(), 1);
    EXPECT_TRUE(h.coordinator->autoMirroredSerials().contains(R1));
    EXPECT_EQ(appSession.state().kind, MirrorSession::State::Kind::stopped);
}

// The replay waits for the phone's turn (a change or an undo of this run
// holds it); a mirror window that opened meanwhile owns the entries, so the
// replay leaves them to it and sends nothing.
TEST(Leftovers, AReplayThatWaitedForThePhoneLeavesItsEntriesToAWindowOpenedMeanwhile) {
    CoordinatorHarness h;
    h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
    const auto hw = std::optional<QString>(QStringLiteral("HW1"));
    runTask(h.ledger.record(R1, hw, QStringLiteral("system.a"), QStringLiteral("settings put system a 1")));
    // Holding the Turn keeps R1 busy; resetting the optional releases it.
    std::optional<PhoneStateLedger::Turn> busy(runTask(h.ledger.turn(R1)));
    LogCapture log(category.toUtf8());
    h.coordinator->autoMirrorIfNeeded({phone(R1)});
    // Waits until the replay is queued behind the held turn.
    ASSERT_TRUE(processEventsUntil([&] { return h.ledger.waiting(R1) == 1; }));
    h.factory.launches->push_back(starts());
    runTask(h.coordinator->startMirror(phone(R1), true));
    // Releasing the turn lets the queued replay go on; it now finds the window open.
    busy.reset();
    ASSERT_TRUE(processEventsUntil([&] {
        return log.lines(QStringLiteral("info")).filter(QStringLiteral("wait: the phone is in use")).size() == 1;
    }));
    EXPECT_TRUE(h.ledgerCommands.filter(QStringLiteral("settings put system")).isEmpty());
    EXPECT_EQ(h.ledger.pending(R1, hw).size(), 1);
    // The replay no longer waits once it has given way to the window.
    EXPECT_EQ(h.ledger.waiting(R1), 0);
}

// Entries are recorded for R1 (two, with a hardware id), R2 and the emulator. R2 already has a
// window, so it is only marked as checked; the emulator is neither replayed nor marked; R1's two
// commands are replayed in recording order.
TEST(Leftovers, ReplayedOncePerSerialForPhonesNotInUse) {
    CoordinatorHarness h;
    h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
    const auto hw = std::optional<QString>(QStringLiteral("HW1"));
    runTask(h.ledger.record(R1, hw, QStringLiteral("system.a"), QStringLiteral("settings put system a 1")));
    runTask(h.ledger.record(R1, hw, QStringLiteral("system.b"), QStringLiteral("settings put system b 1")));
    runTask(h.ledger.record(QStringLiteral("R2"), std::nullopt, QStringLiteral("system.c"), QStringLiteral("undo c")));
    runTask(h.ledger.record(QStringLiteral("emulator-5554"), std::nullopt, QStringLiteral("system.d"), QStringLiteral("undo d")));
    // R2 is first seen with its window open: marked, not replayed.
    h.factory.launches->push_back(starts());
    runTask(h.coordinator->startMirror(phone(QStringLiteral("R2")), true));
    LogCapture log(category.toUtf8());
    h.coordinator->autoMirrorIfNeeded({phone(R1), phone(QStringLiteral("R2")), phone(QStringLiteral("emulator-5554"), "sdk")});
    // The replay runs in the background; the log line counting R1's two undone entries marks its
    // end.
    ASSERT_TRUE(processEventsUntil([&] {
        return log.lines(QStringLiteral("info")).contains(
            QStringLiteral("undid 2 leftover phone change(s) from a previous session"));
    }));
    EXPECT_TRUE(h.ledger.pending(R1, hw).isEmpty());
    EXPECT_EQ(h.ledger.pending(QStringLiteral("R2"), std::nullopt).size(), 1);
    EXPECT_EQ(h.ledger.pending(QStringLiteral("emulator-5554"), std::nullopt).size(), 1);
    EXPECT_EQ(h.ledgerCommands.filter(QStringLiteral("settings put system")),
              (QStringList{"R5CT1 settings put system a 1", "R5CT1 settings put system b 1"}));
    // ledgerChecked holds R1 and R2 but not the emulator serial.
    EXPECT_EQ(sorted(h.coordinator->ledgerChecked()), (QStringList{"R2", "R5CT1"}));
    // Once per serial and run: a new entry waits for the next run.
    runTask(h.ledger.record(R1, hw, QStringLiteral("system.e"), QStringLiteral("undo e")));
    // R1 leaves and returns within the same run, which does not trigger a second replay.
    h.coordinator->autoMirrorIfNeeded({phone(R1)});
    h.coordinator->autoMirrorIfNeeded({});
    h.coordinator->autoMirrorIfNeeded({phone(R1)});
    // Gives any replay that was queued a chance to run before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.ledger.pending(R1, hw).size(), 1);
}
