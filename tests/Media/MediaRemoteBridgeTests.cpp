/*
 * Drives MediaRemoteBridge over a private D-Bus. The fixture builds a bridge whose MPRIS command
 * center connects as "player" and whose adb runner only records each argument list and timeout,
 * while a separate "client" connection sends raw MPRIS calls and property reads. The tests check
 * that each player command becomes one keyevent run on a serial chosen from the active mirror
 * window, or else the first online phone. They also check that the player's properties follow
 * online state, that unsupported methods come back as errors, that the passthrough preference
 * claims and releases the bus name, and that an unreachable bus only logs a warning.
 */
#include "TestSupport/LogCapture.h"
#include "TestSupport/PrivateDbus.h"
#include "TestSupport/QtPrinters.h"
#include "GameInput/GameInputDoubles.h"
#include "Shortcuts/ShortcutSettings.h"
#include "Veltrane/Core/Media/linux/MprisRemoteCommandCenter.h"
#include "Veltrane/Core/Media/MediaPreferences.h"
#include "Veltrane/Core/Media/MediaRemoteBridge.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;

namespace {

// Reuses defaults_ from ShortcutSettingsTest; runs and timeouts collect what the fake adb runner
// was asked to do, so each check clears runs before the call it judges.
class MediaRemoteBridgeTest : public ShortcutSettingsTest {
protected:
    // Every test needs the private bus daemon; stopping here with its error keeps later D-Bus
    // failures from hiding the real cause.
    void SetUp() override { ASSERT_TRUE(bus_.isRunning()) << bus_.error().toStdString(); }

    // The injected runner is a coroutine that finishes at once with exit code 0, so a command's
    // adb step completes inside the event loop without starting any process; the bridge owns the
    // command center and its "player" connection.
    std::unique_ptr<MediaRemoteBridge> makeBridge() {
        return std::make_unique<MediaRemoteBridge>(
            defaults_, windows_, std::make_unique<MprisRemoteCommandCenter>(bus_.connect("player")),
            [this](QStringList args, double timeout) -> QCoro::Task<AdbProcess::Result> {
                // Joined with spaces, so a run reads as "-s SERIAL shell input keyevent N" in the
                // expectations.
                runs << args.join(' ');
                timeouts << timeout;
                co_return AdbProcess::Result{0, {}, {}, false};
            });
    }
    // Builds the message by hand instead of using an interface proxy, so methods the player does
    // not export can be sent too; returns the reply or the error message, after flagging a failed
    // 10 s wait.
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(MprisRemoteCommandCenter::serviceName,
                                                              MprisRemoteCommandCenter::objectPath, interface, method);
        message.setArguments(args);
        // The player answers on this thread: wait for the reply without blocking it.
        QDBusPendingCall pending = client_.asyncCall(message);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 10000)) << method.toStdString();
        return pending.reply();
    }
    // Reads one Player property through the standard Properties.Get call; an error reply yields an
    // invalid QVariant, and the QDBusVariant is unwrapped one level only, so Metadata still
    // arrives as a QDBusArgument the caller must cast.
    QVariant property(const QString& name) {
        const QDBusMessage reply = call("org.freedesktop.DBus.Properties", "Get",
                                        {QStringLiteral("org.mpris.MediaPlayer2.Player"), name});
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // Asks the bus daemon through the client connection, not the player's, whether any connection
    // owns the MPRIS service name.
    bool nameOwned() { return client_.interface()->isServiceRegistered(MprisRemoteCommandCenter::serviceName); }

    PrivateDbus bus_;
    // Declared after bus_, so the daemon exists before this connection is opened.
    QDBusConnection client_ = bus_.connect("client");
    ListedMirrorWindows windows_;
    QStringList runs;
    QList<double> timeouts;
};

} // namespace

TEST_F(MediaRemoteBridgeTest, EachCommandBecomesOneKeyEventOnTheKeyWindowsPhone) {
    auto key = std::make_shared<RecordingMirrorWindow>("R5CT-key");
    auto other = std::make_shared<RecordingMirrorWindow>("other-phone");
    other->showWindow();
    key->showWindow();
    // The key window decides, not list order: other comes first in windows_ and is shown too, yet
    // every run must target R5CT-key.
    QApplication::setActiveWindow(key->window());
    windows_.windows = {other, key};
    // online-1 is listed first, so it is the phone chosen once no mirror window is in front.
    windows_.online = {"online-1", "R5CT-key"};
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->isRegistered());
    struct Case {
        const char* method;
        int code;
    };
    const Case cases[] = {{"Play", 126}, {"Pause", 127}, {"PlayPause", 85}, {"Next", 87}, {"Previous", 88}};
    for (const Case& c : cases) {
        runs.clear();
        const QDBusMessage reply = call("org.mpris.MediaPlayer2.Player", c.method);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << c.method << " " << reply.errorMessage().toStdString();
        // The D-Bus reply can arrive before the runner is called, so the run is waited for instead
        // of checked at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !runs.isEmpty(); })) << c.method;
        EXPECT_EQ(runs, QStringList{QStringLiteral("-s R5CT-key shell input keyevent %1").arg(c.code)});
    }
    // Only the last run's timeout is checked; it must be 30 seconds.
    EXPECT_EQ(timeouts.last(), 30);

    // No mirror window in front: the first online phone.
    QApplication::setActiveWindow(nullptr);
    // Clearing the active window alone is not relied on: both widgets are hidden too, so no mirror
    // window can count as in front.
    key->widget_.hide();
    other->widget_.hide();
    runs.clear();
    call("org.mpris.MediaPlayer2.Player", "Next");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs.isEmpty(); }));
    EXPECT_EQ(runs, QStringList{"-s online-1 shell input keyevent 87"});

    // No phone at all: no adb run, and no log line.
    windows_.online.clear();
    runs.clear();
    LogCapture log("com.sarnolt.app.media-bridge");
    call("org.mpris.MediaPlayer2.Player", "PlayPause");
    // One pass of event processing gives any scheduled run the chance to happen before the
    // emptiness checks.
    QApplication::processEvents();
    EXPECT_TRUE(runs.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(MediaRemoteBridgeTest, ThePlayerTellsItsDetailsAndPlaysOnlyWhileAPhoneIsOnline) {
    // With one online phone the player reports Playing, a rate of 1.0 and fixed title and artist
    // metadata.
    windows_.online = {"phone"};
    auto bridge = makeBridge();
    EXPECT_TRUE(nameOwned());
    EXPECT_EQ(property("PlaybackStatus").toString(), "Playing");
    EXPECT_EQ(property("Rate").toDouble(), 1.0);
    // Metadata is an a{sv} map, so it comes back as a QDBusArgument that qdbus_cast turns into a
    // QVariantMap.
    const QVariantMap metadata = qdbus_cast<QVariantMap>(property("Metadata").value<QDBusArgument>());
    EXPECT_EQ(metadata.value("xesam:title").toString(), "Galaxy Audio");
    EXPECT_EQ(metadata.value("xesam:artist").toStringList(), QStringList{"Android Companion"});

    // The status is checked again only after refreshPlaybackStatus is called explicitly with no
    // phone online.
    windows_.online.clear();
    bridge->refreshPlaybackStatus();
    EXPECT_EQ(property("PlaybackStatus").toString(), "Stopped");

    // What the player does not do is refused, not silently taken.
    for (const auto& [interface, method, args] :
         {std::tuple<QString, QString, QVariantList>{"org.mpris.MediaPlayer2.Player", "Stop", {}},
          {"org.mpris.MediaPlayer2.Player", "Seek", {QVariant::fromValue(qlonglong(5))}},
          {"org.mpris.MediaPlayer2.Player", "OpenUri", {QStringLiteral("file:///x.mp3")}},
          {"org.mpris.MediaPlayer2", "Raise", {}},
          {"org.mpris.MediaPlayer2", "Quit", {}},
          {"org.mpris.MediaPlayer2.Player", "Teleport", {}}}) {
        // Covers Player methods, root-interface methods and an unknown name; every one must answer
        // with a D-Bus error, and none may reach the adb runner.
        const QDBusMessage reply = call(interface, method, args);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << method.toStdString();
    }
    EXPECT_TRUE(runs.isEmpty());
}

TEST_F(MediaRemoteBridgeTest, PassthroughOffUnregistersAndTurningItOnRegistersOnce) {
    // Stored before the bridge exists, so the constructor reads passthrough as off and never
    // claims the bus name.
    defaults_.set(MediaPreferences::passthroughEnabled.key, false);
    auto bridge = makeBridge();
    EXPECT_FALSE(bridge->isEnabled());
    EXPECT_FALSE(bridge->isRegistered());
    EXPECT_FALSE(nameOwned());

    bridge->setIsEnabled(true);
    // Enabling twice must be harmless: the name stays owned once and the preference is written
    // back as true.
    bridge->setIsEnabled(true);
    EXPECT_TRUE(bridge->isRegistered());
    EXPECT_TRUE(nameOwned());
    EXPECT_EQ(defaults_.boolValue(MediaPreferences::passthroughEnabled.key), true);

    bridge->setIsEnabled(false);
    EXPECT_FALSE(bridge->isRegistered());
    // Releasing the name is polled because the daemon learns of it asynchronously, while
    // isRegistered is expected false at once; afterwards calls to the player fail.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !nameOwned(); }));
    EXPECT_EQ(call("org.mpris.MediaPlayer2.Player", "PlayPause").type(), QDBusMessage::ErrorMessage);

    // A stored value of another type reads as on.
    defaults_.set(MediaPreferences::passthroughEnabled.key, QStringLiteral("no"));
    // The old bridge is destroyed first, releasing the name, before a fresh one reads the
    // string-typed preference.
    bridge.reset();
    EXPECT_TRUE(makeBridge()->isRegistered());
}

TEST_F(MediaRemoteBridgeTest, WithoutASessionBusItSaysSoAndIsNotRegistered) {
    LogCapture log("com.sarnolt.app.media-bridge");
    // Built with the three-argument constructor on a connection to a socket path that does not
    // exist: the bridge still reads itself as enabled, stays unregistered, and logs a warning
    // under its category.
    MediaRemoteBridge bridge(defaults_, windows_,
                             std::make_unique<MprisRemoteCommandCenter>(
                                 QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none")));
    EXPECT_TRUE(bridge.isEnabled());
    EXPECT_FALSE(bridge.isRegistered());
    EXPECT_FALSE(log.lines("warning").isEmpty());
    // Qt keeps named connections in a process-wide registry, so the failed "none" entry is removed
    // before other tests run.
    QDBusConnection::disconnectFromBus("none");
}
