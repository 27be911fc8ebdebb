/*
 * Tests HFPController, which picks the phone among paired Bluetooth devices, keeps a hands-free
 * link to it and turns the link's reports into calls on a call manager, plus the Linux
 * BluezHandsFreeStack it runs on. Most tests use a FakeStack and FakeDevice that write every
 * request as text into a shared StackLog, and a HandsFreeRig that ties the controller to a
 * CallRig's fake clock, call manager and online phone. Tests advance that clock to fire time-outs
 * and retries, call the controller's delegate methods as the link would, and call settle() because
 * the controller handles those reports on a later event-loop pass. The Linux tests run the real
 * stack on a private D-Bus against FakeBluetoothServices, which answers as BlueZ and oFono and
 * sends their signals.
 */
#include "CallFakes.h"

#include "TestSupport/LogCapture.h"
#include "TestSupport/PrivateDbus.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Gui/Settings/CallsSettings.h"
#include "Veltrane/Core/Calls/linux/BluezHandsFreeStack.h"
#include "Veltrane/Core/Calls/CallsPaneBackend.h"
#include "Veltrane/Core/Calls/HFPController.h"
#include "Veltrane/Core/Common/LanguageBundle.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;
using Kind = HandsFreeState::Kind;

namespace {

// Shared between FakeStack and each FakeDevice it makes: calls records requests in order, devices
// and missing are what the stack returns, and the two callbacks are kept so a test can fire
// connect and service-change notifications by hand.
struct StackLog {
    QStringList calls;
    std::vector<BluetoothDevice> devices;
    std::optional<QString> missing;
    std::function<void(const QString&)> onConnect;
    std::function<void()> onServices;
    // A link taken down reports its end to its delegate, as a real one does.
    bool reportOnDisconnect = false;
};

// Records each request in the shared log under its device name; the delegate is kept only so
// disconnect can report the link's end.
class FakeDevice : public HandsFreeDevice {
public:
    FakeDevice(StackLog& log, QString name, HandsFreeDelegate* delegate)
        : log_(log), name_(std::move(name)), delegate_(delegate) {}
    void connect() override { log_.calls << QStringLiteral("connect ") + name_; }
    void disconnect() override {
        log_.calls << QStringLiteral("disconnect ") + name_;
        if (log_.reportOnDisconnect && delegate_) {
            // Reported synchronously, inside the controller's own call to disconnect, with the
            // call ended before the link, so tests can check that reports from a link being taken
            // down are ignored.
            delegate_->handsFreeCallActive(0);
            delegate_->handsFreeDisconnected(0);
        }
    }
    void dialNumber(const QString& number) override { log_.calls << QStringLiteral("dial ") + number; }
    void acceptCall() override { log_.calls << QStringLiteral("accept"); }
    void endCall() override { log_.calls << QStringLiteral("end"); }
    void sendDTMF(QChar digit) override { log_.calls << QStringLiteral("dtmf ") + digit; }
    void setInputMuted(bool muted) override { log_.calls << QStringLiteral("muted %1").arg(muted); }

private:
    StackLog& log_;
    QString name_;
    HandsFreeDelegate* delegate_;
};

// Holds the log by reference; HandsFreeRig declares the log before the controller, so the log is
// destroyed after the controller and this stack.
class FakeStack : public HandsFreeStack {
public:
    explicit FakeStack(StackLog& log) : log_(log) {}
    std::optional<QString> unavailable() override { return log_.missing; }
    std::vector<BluetoothDevice> pairedDevices() override { return log_.devices; }
    void openConnection(const BluetoothDevice& device) override { log_.calls << QStringLiteral("open ") + device.name; }
    void registerForConnectNotifications(std::function<void(const QString&)> onConnect) override {
        // The log shows "register" only when the controller gets this far, which is how tests see
        // it skipped while the stack is unavailable.
        log_.calls << QStringLiteral("register");
        log_.onConnect = std::move(onConnect);
    }
    void watchServices(std::function<void()> onChange) override { log_.onServices = std::move(onChange); }
    std::unique_ptr<HandsFreeDevice> makeHandsFree(const BluetoothDevice& device, HandsFreeDelegate* delegate) override {
        return std::make_unique<FakeDevice>(log_, device.name, delegate);
    }

private:
    StackLog& log_;
};

// With no address given, one is made from the name: "Pixel Phone" gets "AA:BB:Pi". Every device is
// marked paired.
BluetoothDevice device(const QString& name, int major = 0, const QString& address = {}) {
    BluetoothDevice d;
    d.name = name;
    d.majorClass = major;
    d.address = address.isEmpty() ? QStringLiteral("AA:BB:") + name.left(2) : address;
    d.paired = true;
    return d;
}

// Runs events already posted, which is when the controller acts on the delegate reports the tests
// send it.
void settle() { QCoreApplication::processEvents(); }

// The controller over a fake stack, with the call rig's call manager.
struct HandsFreeRig {
    // The log is declared first so it outlives the controller holding a FakeStack that refers to
    // it.
    StackLog stack;
    bool enabled = true;
    CallRig calls;
    std::unique_ptr<HFPController> controller;

    HandsFreeRig() {
        stack.devices = {device(QStringLiteral("Pixel Phone"), 2, QStringLiteral("11:22:33:44:55:66"))};
        HFPController::Environment env;
        env.stack = std::make_unique<FakeStack>(stack);
        env.clock = &calls.clock;
        // Read on each call, so flipping enabled takes effect at the controller's next refresh
        // without rebuilding it.
        env.enabled = [this] { return enabled; };
        env.callManager = [this] { return calls.manager.get(); };
        // Returns the CallRig's online phone at call time, so resetting it in a test means no
        // mirror window is asked for afterwards.
        env.firstOnlinePhone = [this] { return calls.onlinePhone; };
        env.incomingCall = [this](const QString& serial) { calls.incomingCalls << serial; };
        controller = std::make_unique<HFPController>(std::move(env));
    }
    HFPController& hfp() { return *controller; }
    // Returns the requests recorded since the last take and empties the log, so each check sees
    // only the steps since the previous one.
    QStringList take() {
        QStringList taken = stack.calls;
        stack.calls.clear();
        return taken;
    }
};

} // namespace

TEST(HandsFree, ThePhoneIsChosenByHintThenNameFragmentThenDeviceClass) {
    const std::vector<BluetoothDevice> budsThenFold{device(QStringLiteral("Buds Pro"), 4), device(QStringLiteral("My Fold Phone"), 0)};
    const std::vector<BluetoothDevice> office{device(QStringLiteral("Keyboard"), 5), device(QStringLiteral("Office phone"), 0)};
    const std::vector<BluetoothDevice> work{device(QStringLiteral("Work Phone"), 0)};
    const std::vector<BluetoothDevice> foldThenHinted{device(QStringLiteral("Galaxy Fold"), 2), device(QStringLiteral("Kitchen"), 0)};
    // The second device has no name, so the byClass case can be chosen only by its device class 2.
    const std::vector<BluetoothDevice> byClass{device(QStringLiteral("Mouse"), 5), device(QString(), 2)};
    const std::vector<BluetoothDevice> none{device(QStringLiteral("Mouse"), 5), device(QStringLiteral("Speaker"), 4)};
    struct Case {
        const char* what;
        const std::vector<BluetoothDevice>& devices;
        QStringList hints;
        std::optional<QString> chosen;
    };
    // Each case names the rule it shows: a hint match beats a name fragment, a fragment beats an
    // earlier device, and class 2 is the last resort; with none of these, nothing is chosen.
    const Case cases[] = {
        {"fragment beats an earlier headset", budsThenFold, {}, QStringLiteral("My Fold Phone")},
        {"name contains the hint, any case", office, {QStringLiteral("OFFICE")}, QStringLiteral("Office phone")},
        {"hint contains the name", work, {QStringLiteral("Work Phone (Dual SIM)")}, QStringLiteral("Work Phone")},
        {"a hint match beats an earlier fragment", foldThenHinted, {QStringLiteral("kitchen")}, QStringLiteral("Kitchen")},
        {"device class 2 without a name", byClass, {QStringLiteral("nothing alike")}, QString()},
        {"nothing qualifies", none, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<BluetoothDevice> found = HFPController::choosePhone(c.devices, c.hints);
        // Compares presence first so a missing result fails with the case's name rather than
        // dereferencing an empty optional.
        ASSERT_EQ(found.has_value(), c.chosen.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(found->name, *c.chosen) << c.what;
        }
    }
}

TEST(HandsFree, RefreshConnectsTimesOutRetriesAndConnects) {
    HandsFreeRig rig;
    // Two empty hints are passed and hintNames() comes back empty, so blank hints are dropped
    // rather than kept as matches for every name.
    rig.hfp().refresh({QString(), QString()});
    EXPECT_TRUE(rig.hfp().hintNames().isEmpty());
    EXPECT_EQ(rig.hfp().state(), (HandsFreeState{Kind::connecting, QStringLiteral("Pixel Phone")}));
    EXPECT_EQ(rig.take(), (QStringList{QStringLiteral("register"), QStringLiteral("open Pixel Phone"),
                                       QStringLiteral("connect Pixel Phone")}));

    // The connect time-out is 6000 ms: at 5999 ms the link is still connecting, at 6000 ms it
    // falls back to ready with no request sent.
    rig.calls.clock.advance(std::chrono::milliseconds(5999));
    EXPECT_EQ(rig.hfp().state().kind, Kind::connecting);
    rig.calls.clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(rig.hfp().state(), (HandsFreeState{Kind::ready, QStringLiteral("Pixel Phone")}));
    EXPECT_TRUE(rig.take().isEmpty());
    // 3000 ms after the time-out a retry runs; its log shows the old device disconnected before
    // the new one connects.
    rig.calls.clock.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(rig.hfp().state().kind, Kind::connecting);
    EXPECT_EQ(rig.take(), (QStringList{QStringLiteral("open Pixel Phone"), QStringLiteral("disconnect Pixel Phone"),
                                       QStringLiteral("connect Pixel Phone")}));

    rig.hfp().handsFreeConnected(0);
    // The report is queued, so until settle() runs the state still reads connecting.
    EXPECT_EQ(rig.hfp().state().kind, Kind::connecting); // handled a moment later
    settle();
    EXPECT_EQ(rig.hfp().state(), (HandsFreeState{Kind::connected, QStringLiteral("Pixel Phone")}));
    EXPECT_TRUE(rig.hfp().isConnected());
    rig.calls.clock.advance(std::chrono::seconds(60)); // the time-out was cancelled
    EXPECT_EQ(rig.hfp().state().kind, Kind::connected);

    // A refresh while connected only replaces the phone.
    rig.stack.devices.insert(rig.stack.devices.begin(), device(QStringLiteral("Second Fold")));
    // The hint "second" matches the inserted device, which is chosen as the phone while the open
    // link and the state text stay with Pixel Phone.
    rig.hfp().refresh({QStringLiteral("second")});
    EXPECT_EQ(rig.hfp().phone()->name, QStringLiteral("Second Fold"));
    EXPECT_EQ(rig.hfp().state(), (HandsFreeState{Kind::connected, QStringLiteral("Pixel Phone")}));
    EXPECT_TRUE(rig.take().isEmpty());

    // The call manager's routes reach the hands-free device.
    rig.hfp().acceptCall();
    rig.hfp().sendDTMF(QLatin1Char('5'));
    rig.hfp().setInputMuted(true);
    rig.hfp().endCall();
    // The dial keeps only + and digits: "+44 (20) 7946-0018" reaches the device as
    // "+442079460018", and "abc", left with nothing, sends no dial at all.
    rig.hfp().dial(QStringLiteral("+44 (20) 7946-0018"));
    rig.hfp().dial(QStringLiteral("abc"));
    EXPECT_EQ(rig.take(), (QStringList{QStringLiteral("accept"), QStringLiteral("dtmf 5"), QStringLiteral("muted 1"),
                                       QStringLiteral("end"), QStringLiteral("dial +442079460018")}));

    rig.hfp().disconnect();
    EXPECT_EQ(rig.hfp().state(), (HandsFreeState{Kind::ready, QStringLiteral("Pixel Phone")}));
    EXPECT_FALSE(rig.hfp().hasDevice());
    rig.hfp().dial(QStringLiteral("123")); // no device: nothing
    EXPECT_EQ(rig.take(), QStringList{QStringLiteral("disconnect Pixel Phone")});
}

// A link that is replaced or dropped reports its own end; those reports, and
// any of its reports still on their way, are not about the current link: they
// neither end the call nor start a reconnect (which would replace the link
// again, and so on for ever).
TEST(HandsFree, ReportsOfAReplacedOrDroppedLinkAreIgnored) {
    HandsFreeRig rig;
    // Each device taken down now reports its call ended and its link closed, as a real link would.
    rig.stack.reportOnDisconnect = true;
    rig.hfp().refresh({});
    rig.hfp().handsFreeConnected(0);
    settle();
    ASSERT_EQ(rig.hfp().state().kind, Kind::connected);
    rig.take();

    // Queued before connect() replaces the link, so when it is handled it belongs to the replaced
    // link and must not mark a call active.
    rig.hfp().handsFreeCallActive(1); // on its way when the link is replaced
    rig.hfp().connect();
    settle();
    EXPECT_EQ(rig.hfp().state().kind, Kind::connecting);
    EXPECT_FALSE(rig.hfp().callActive());
    EXPECT_EQ(rig.take(), (QStringList{QStringLiteral("open Pixel Phone"), QStringLiteral("disconnect Pixel Phone"),
                                       QStringLiteral("connect Pixel Phone")}));
    rig.hfp().handsFreeConnected(0);
    settle();
    EXPECT_EQ(rig.hfp().state().kind, Kind::connected);
    // Had the replaced link's disconnect report counted, a reconnect would have been scheduled; 30
    // s pass with no new requests.
    rig.calls.clock.advance(std::chrono::seconds(30)); // no reconnect was scheduled
    EXPECT_EQ(rig.hfp().state().kind, Kind::connected);
    EXPECT_TRUE(rig.take().isEmpty());

    // The current link's own reports still count.
    rig.hfp().handsFreeCallActive(1);
    settle();
    EXPECT_TRUE(rig.hfp().callActive());
    EXPECT_EQ(rig.calls.model().phase(), CallModel::Phase::active);

    // Disconnected here: the link's report of its end changes nothing more.
    rig.hfp().disconnect();
    settle();
    EXPECT_EQ(rig.hfp().state(), (HandsFreeState{Kind::ready, QStringLiteral("Pixel Phone")}));
    rig.calls.clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(rig.hfp().state().kind, Kind::ready);
    EXPECT_EQ(rig.take(), QStringList{QStringLiteral("disconnect Pixel Phone")});
}

TEST(HandsFree, FailuresDropsAndTheSwitch) {
    HandsFreeRig rig;
    rig.hfp().refresh({});
    rig.take();
    // A connect result with no code is shown as code -1 in the failed text.
    rig.hfp().handsFreeConnected(std::nullopt);
    settle();
    EXPECT_EQ(rig.hfp().state(), (HandsFreeState{Kind::failed, QStringLiteral("Couldn't connect to Pixel Phone (code -1)")}));
    // After a failure a retry follows in 3000 ms, the same delay as after a time-out.
    rig.calls.clock.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(rig.hfp().state().kind, Kind::connecting);
    rig.hfp().handsFreeConnected(0);
    rig.hfp().handsFreeCallActive(1);
    rig.hfp().handsFreeAudioOpened(0);
    settle();
    EXPECT_TRUE(rig.hfp().callActive());
    EXPECT_TRUE(rig.hfp().audioOnMac());
    EXPECT_EQ(rig.calls.model().phase(), CallModel::Phase::active);

    // The link drops during the call: flags cleared, ready, a retry; the call goes on.
    rig.hfp().handsFreeDisconnected(0);
    settle();
    EXPECT_FALSE(rig.hfp().callActive());
    EXPECT_FALSE(rig.hfp().audioOnMac());
    EXPECT_EQ(rig.hfp().callSetup(), 0);
    EXPECT_EQ(rig.hfp().state(), (HandsFreeState{Kind::ready, QStringLiteral("Pixel Phone")}));
    EXPECT_EQ(rig.calls.model().phase(), CallModel::Phase::active);
    rig.take();
    rig.calls.clock.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(rig.hfp().state().kind, Kind::connecting);

    // Switched off: refresh gives off and closes the link; nothing reconnects.
    rig.enabled = false;
    rig.hfp().refresh({});
    EXPECT_EQ(rig.hfp().state().kind, Kind::off);
    EXPECT_FALSE(rig.hfp().hasDevice());
    rig.hfp().connect();
    rig.hfp().phoneBluetoothConnected(QStringLiteral("11:22:33:44:55:66"));
    settle();
    rig.calls.clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(rig.hfp().state().kind, Kind::off);

    // No phone among the paired devices.
    rig.enabled = true;
    // With no paired device qualifying as a phone, refresh asks for pairing instead of failing.
    rig.stack.devices.clear();
    rig.hfp().refresh({});
    EXPECT_EQ(rig.hfp().state().kind, Kind::needsPairing);
}

TEST(HandsFree, CallReportsDriveTheCallManager) {
    HandsFreeRig rig;
    rig.hfp().refresh({});
    rig.hfp().handsFreeConnected(0);
    // No number comes with the call, so the call manager shows its placeholder name, and the
    // online phone's serial is passed on to open its mirror window.
    rig.hfp().handsFreeIncomingCallFrom(std::nullopt);
    settle();
    EXPECT_EQ(rig.calls.model().phase(), CallModel::Phase::ringing);
    EXPECT_EQ(rig.calls.model().name(), QStringLiteral("Incoming Call"));
    EXPECT_EQ(rig.calls.incomingCalls, QStringList{QStringLiteral("phone-1")});

    // A current-call report with a name replaces the placeholder with that name.
    rig.hfp().handsFreeCurrentCall(QVariantMap{{HandsFreeDevice::callNumberKey, QStringLiteral("+15550100")},
                                               {HandsFreeDevice::callNameKey, QStringLiteral("Dana")}});
    settle();
    EXPECT_EQ(rig.calls.model().name(), QStringLiteral("Dana"));

    rig.hfp().handsFreeCallActive(1);
    // A setup value sent while a call is active does not change the call's phase; the later value
    // 5 is the one kept.
    rig.hfp().handsFreeCallSetupMode(0); // only recorded while the call is active
    rig.hfp().handsFreeCallSetupMode(5);
    settle();
    EXPECT_EQ(rig.hfp().callSetup(), 5);
    EXPECT_EQ(rig.calls.model().phase(), CallModel::Phase::active);

    rig.hfp().handsFreeCallActive(0);
    settle();
    EXPECT_EQ(rig.calls.model().phase(), CallModel::Phase::ended);

    // Without an online phone no mirror window is asked for.
    rig.calls.onlinePhone.reset();
    // The setup value 1 starts a ringing call even with no online phone, but incomingCalls still
    // holds only the earlier serial.
    rig.hfp().handsFreeCallSetupMode(1);
    settle();
    EXPECT_EQ(rig.calls.incomingCalls, QStringList{QStringLiteral("phone-1")});
    EXPECT_EQ(rig.calls.model().phase(), CallModel::Phase::ringing);
}

TEST(HandsFree, ConnectNotificationsReconnectOnceIn20SecondsAndOnlyForThePhone) {
    HandsFreeRig rig;
    rig.hfp().refresh({});
    // Disconnecting right after refresh leaves the link ready with no time-out or retry pending,
    // so the connect below starts from a clean state.
    rig.hfp().disconnect(); // ready, nothing pending
    // A non-zero connect code fails the link; the second disconnect cancels the retry, so only
    // connect notifications can start a new attempt.
    rig.hfp().handsFreeConnected(3);
    settle();
    rig.hfp().disconnect();
    rig.take();
    ASSERT_EQ(rig.hfp().state().kind, Kind::failed);

    // Notifications from any address other than the phone's are ignored.
    rig.stack.onConnect(QStringLiteral("99:99:99:99:99:99"));
    settle();
    EXPECT_EQ(rig.hfp().state().kind, Kind::failed);
    rig.stack.onConnect(QStringLiteral("11:22:33:44:55:66"));
    settle();
    EXPECT_EQ(rig.hfp().state().kind, Kind::connecting);
    rig.hfp().handsFreeConnected(3);
    settle();
    rig.hfp().disconnect(); // failed, and the retry is cancelled
    ASSERT_EQ(rig.hfp().state().kind, Kind::failed);
    // Notification-driven reconnects are at least 20 s apart: one came 20000 ms ago, so this one
    // is refused, and one 20001 ms after it is taken.
    rig.calls.clock.advance(std::chrono::seconds(20));
    rig.stack.onConnect(QStringLiteral("11:22:33:44:55:66"));
    settle();
    EXPECT_NE(rig.hfp().state().kind, Kind::connecting); // 20 s exactly is too soon
    rig.calls.clock.advance(std::chrono::milliseconds(1));
    rig.stack.onConnect(QStringLiteral("11:22:33:44:55:66"));
    settle();
    EXPECT_EQ(rig.hfp().state().kind, Kind::connecting);
}

TEST(HandsFree, WithoutBluezOrOfonoTheStateSaysSoOnceAndNothingRetriesUntilTheyAppear) {
    HandsFreeRig rig;
    // A non-empty reason from unavailable() marks the stack as missing a system service.
    rig.stack.missing = QStringLiteral("Bluetooth hands-free calls need oFono, which is not running");
    LogCapture log("com.sarnolt.app.hfp");
    rig.hfp().refresh({});
    rig.hfp().connect();
    EXPECT_EQ(rig.hfp().state(), (HandsFreeState{Kind::failed, *rig.stack.missing}));
    // Two attempts, refresh and connect, log the reason only once.
    EXPECT_EQ(log.lines(QStringLiteral("info")).filter(QStringLiteral("oFono")).size(), 1);
    // No timer is left pending: while a service is missing, nothing retries on its own.
    EXPECT_EQ(rig.calls.clock.pendingTimers(), 0u);
    EXPECT_TRUE(rig.take().isEmpty());

    rig.stack.missing.reset();
    // The controller still watched for service changes while failing, which is what lets it
    // recover once the reason clears.
    ASSERT_TRUE(rig.stack.onServices);
    rig.stack.onServices();
    EXPECT_EQ(rig.hfp().state(), (HandsFreeState{Kind::connecting, QStringLiteral("Pixel Phone")}));
}

TEST(HandsFree, WithoutTheSystemsBluetoothPiecesThePanesConnectIsOffAndSaysWhy) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    HandsFreeRig rig;
    // The last argument is the refresh hook, unused here; the controller comes from the rig, so
    // connectBlocked() follows its state.
    CallsPaneBackend backend(*rig.calls.manager, [] { return false; }, rig.controller.get(), [] {});
    const QString why = QStringLiteral("Bluetooth hands-free calls need the system bus, which cannot be reached");
    rig.stack.missing = why;
    rig.hfp().refresh({});
    EXPECT_EQ(backend.connectBlocked(), why);
    {
        CallsSettings pane(defaults, &backend);
        auto* connectButton = pane.findChild<QPushButton*>(QStringLiteral("connect"));
        ASSERT_NE(connectButton, nullptr);
        // Connect is disabled with the reason as its tooltip, and the status line shows the same
        // text.
        EXPECT_FALSE(connectButton->isEnabled()) << "a click could only fail again";
        EXPECT_EQ(connectButton->toolTip(), why);
        EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("handsFreeText"))->text(), why);
    }

    // The pieces come up: Connect works again, on the pane as it is rebuilt.
    rig.stack.missing.reset();
    rig.hfp().refresh({});
    rig.hfp().handsFreeConnected(0);
    settle();
    // Connecting and then disconnecting leaves the link ready, a state in which Connect is not
    // blocked.
    rig.hfp().disconnect(); // ready
    settle();
    EXPECT_EQ(backend.connectBlocked(), std::nullopt);
    CallsSettings pane(defaults, &backend);
    auto* connectButton = pane.findChild<QPushButton*>(QStringLiteral("connect"));
    ASSERT_NE(connectButton, nullptr);
    EXPECT_TRUE(connectButton->isEnabled());

    // A build without the link says so on the button too.
    CallsPaneBackend without(*rig.calls.manager, [] { return false; });
    EXPECT_EQ(without.connectBlocked(), CallsPaneBackend::handsFreeMissing);
}

TEST(HandsFree, TheCallsPaneShowsTheLinkAndItsButtonsDriveIt) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    HandsFreeRig rig;
    int refreshes = 0;
    // The refresh hook counts calls so the test can see refreshBluetoothCalls() reach it.
    CallsPaneBackend backend(*rig.calls.manager, [] { return true; }, rig.controller.get(), [&refreshes] { ++refreshes; });
    rig.hfp().refresh({});
    rig.hfp().handsFreeConnected(0);
    settle();
    CallsSettings pane(defaults, &backend);
    pane.show();
    auto* text = pane.findChild<QLabel*>(QStringLiteral("handsFreeText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), HandsFreeState({Kind::connected, QStringLiteral("Pixel Phone")}).display());
    auto* disconnect = pane.findChild<QPushButton*>(QStringLiteral("disconnect"));
    ASSERT_NE(disconnect, nullptr);
    QTest::mouseClick(disconnect, Qt::LeftButton);
    settle();
    EXPECT_EQ(rig.hfp().state().kind, Kind::ready);
    // Looked up again after the click, so the check does not rely on the earlier label object
    // surviving the state change.
    text = pane.findChild<QLabel*>(QStringLiteral("handsFreeText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), HandsFreeState({Kind::ready, QStringLiteral("Pixel Phone")}).display());
    auto* connect = pane.findChild<QPushButton*>(QStringLiteral("connect"));
    ASSERT_NE(connect, nullptr);
    QTest::mouseClick(connect, Qt::LeftButton);
    settle();
    EXPECT_EQ(rig.hfp().state().kind, Kind::connecting);
    // The backend passes this straight to its refresh hook: one call, one count.
    backend.refreshBluetoothCalls();
    EXPECT_EQ(refreshes, 1);
}

TEST(HandsFree, TheLinuxStackNamesTheMissingServiceOnABusWithoutThem) {
    PrivateDbus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
    // The private bus runs neither BlueZ nor oFono, so the stack must report BlueZ as the missing
    // one and list no devices.
    BluezHandsFreeStack stack(bus.connect(QStringLiteral("hfp-stack")));
    const std::optional<QString> why = stack.unavailable();
    ASSERT_TRUE(why.has_value());
    EXPECT_TRUE(why->contains(QStringLiteral("BlueZ"))) << why->toStdString();
    EXPECT_TRUE(stack.pairedDevices().empty());
}

namespace {

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;
// One entry of oFono's GetModems reply: a modem's object path and its properties.
struct ModemEntry {
    QDBusObjectPath path;
    QVariantMap properties;
};
using ModemList = QList<ModemEntry>;

} // namespace

// Registers ModemEntry with Qt's meta-type system so it can be packed into a QVariant and a D-Bus
// reply; the macro specializes a Qt template, which is why it is written outside the namespace.
Q_DECLARE_METATYPE(ModemEntry)

namespace {

// Both operators stream the path and then the properties inside one structure; the order must
// match on both sides so replies and reads agree.
QDBusArgument& operator<<(QDBusArgument& argument, const ModemEntry& value) {
    argument.beginStructure();
    argument << value.path << value.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ModemEntry& value) {
    argument.beginStructure();
    argument >> value.path >> value.properties;
    argument.endStructure();
    return argument;
}

// The modem path the fake reports in GetModems; the expected call paths and signal senders below
// are built from it.
const QString modemPath = QStringLiteral("/hfp/org/bluez/hci0/dev_11_22_33_44_55_66");

// BlueZ and oFono as far as the hands-free stack uses them: one paired phone,
// its hands-free modem, and the calls the test adds.
class FakeBluetoothServices : public QDBusVirtualObject {
public:
    // Each message received, logged as "interface.member path arguments", in arrival order.
    QStringList calls;
    QDBusConnection bus;

    // The map, struct and list types used in replies are registered once here, before any reply is
    // built.
    explicit FakeBluetoothServices(QDBusConnection connection) : bus(std::move(connection)) {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        qDBusRegisterMetaType<ModemEntry>();
        qDBusRegisterMetaType<ModemList>();
    }

    QString introspect(const QString&) const override { return {}; }

    // Every message is logged and answered; only GetManagedObjects and GetModems get content, any
    // other method gets an empty reply.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        calls << message.interface() + QLatin1Char('.') + member + QLatin1Char(' ') + message.path() +
                     (message.arguments().isEmpty() ? QString() : QLatin1Char(' ') + argumentsText(message));
        QDBusMessage reply = message.createReply();
        if (member == QLatin1String("GetManagedObjects")) {
            ManagedObjects objects;
            objects.insert(QDBusObjectPath(QStringLiteral("/org/bluez/hci0/dev_11_22_33_44_55_66")),
                           InterfaceMap{{QStringLiteral("org.bluez.Device1"),
                                         QVariantMap{{QStringLiteral("Name"), QStringLiteral("Pixel Phone")},
                                                     {QStringLiteral("Address"), QStringLiteral("11:22:33:44:55:66")},
                                                     {QStringLiteral("Class"), quint32(0x5a020c)},
                                                     {QStringLiteral("Paired"), true},
                                                     {QStringLiteral("Connected"), false}}}});
            // An unpaired device is listed next to the paired phone, so the stack meets a device
            // that is not paired.
            objects.insert(QDBusObjectPath(QStringLiteral("/org/bluez/hci0/dev_AA")),
                           InterfaceMap{{QStringLiteral("org.bluez.Device1"),
                                         QVariantMap{{QStringLiteral("Name"), QStringLiteral("Unpaired")},
                                                     {QStringLiteral("Paired"), false}}}});
            reply << QVariant::fromValue(objects);
        } else if (member == QLatin1String("GetModems")) {
            // The modem's Serial is the phone's Bluetooth address, linking the modem to the BlueZ
            // device.
            reply << QVariant::fromValue(ModemList{{QDBusObjectPath(modemPath),
                                                    QVariantMap{{QStringLiteral("Type"), QStringLiteral("hfp")},
                                                                {QStringLiteral("Serial"), QStringLiteral("11:22:33:44:55:66")}}}});
        }
        connection.send(reply);
        return true;
    }

    // Sent on the fake's own connection, so the stack's separate connection receives it as a
    // signal from another peer.
    void signal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        bus.send(message);
    }

private:
    static QString argumentsText(const QDBusMessage& message) {
        QStringList parts;
        for (const QVariant& argument : message.arguments()) {
            // Property values arrive wrapped in QDBusVariant and are unwrapped so they log as
            // plain text, e.g. "Powered true".
            const QVariant plain = argument.canConvert<QDBusVariant>() ? argument.value<QDBusVariant>().variant() : argument;
            parts << plain.toString();
        }
        return parts.join(QLatin1Char(' '));
    }
};

// Waits for the bus traffic that makes the condition true.
template <typename Condition>
bool waitFor(Condition condition) {
    // The condition is polled while events are processed, for up to 20000 ms; on time-out false is
    // returned and the ASSERT fails.
    return QTest::qWaitFor(condition, 20000);
}

} // namespace

TEST(HandsFree, TheLinuxStackConnectsThroughOfonoAndReportsItsCalls) {
    PrivateDbus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
    QDBusConnection service = bus.connect(QStringLiteral("hfp-services"));
    FakeBluetoothServices fake(service);
    // SubPath routes every object path under "/" to the fake, so the BlueZ device path and the
    // oFono modem path both reach handleMessage.
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/"), &fake, QDBusConnection::SubPath));

    CallRig calls;
    HFPController::Environment env;
    env.stack = std::make_unique<BluezHandsFreeStack>(bus.connect(QStringLiteral("hfp-stack")));
    env.clock = &calls.clock;
    env.enabled = [] { return true; };
    env.callManager = [&calls] { return calls.manager.get(); };
    env.firstOnlinePhone = [&calls] { return calls.onlinePhone; };
    env.incomingCall = [&calls](const QString& serial) { calls.incomingCalls << serial; };
    HFPController hfp(std::move(env));

    // Before BlueZ and oFono run: failed, naming the missing one, with no retry.
    hfp.refresh({QStringLiteral("pixel")});
    EXPECT_EQ(hfp.state().kind, Kind::failed);
    EXPECT_TRUE(hfp.state().text.contains(QStringLiteral("BlueZ"))) << hfp.state().text.toStdString();
    EXPECT_EQ(calls.clock.pendingTimers(), 0u);

    // They appear: the watcher refreshes with the same hints and the link connects.
    ASSERT_TRUE(service.registerService(BluezHandsFreeStack::ofonoService));
    ASSERT_TRUE(service.registerService(BluezHandsFreeStack::bluezService));
    ASSERT_TRUE(waitFor([&] { return hfp.state().kind == Kind::connected; })) << hfp.state().display().toStdString();
    EXPECT_EQ(hfp.state().text, QStringLiteral("Pixel Phone"));
    EXPECT_EQ(hfp.phone()->majorClass, 2);
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("org.bluez.Device1.Connect /org/bluez/hci0/dev_11_22_33_44_55_66")));
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("org.ofono.Modem.SetProperty ") + modemPath + QStringLiteral(" Powered true")));
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("org.ofono.Modem.SetProperty ") + modemPath + QStringLiteral(" Online true")));

    const QString callPath = modemPath + QStringLiteral("/voicecall01");
    // An incoming call with a line identification should make the call manager ring with the
    // number as the name, and set the setup value to 1.
    fake.signal(modemPath, QStringLiteral("org.ofono.VoiceCallManager"), QStringLiteral("CallAdded"),
                {QVariant::fromValue(QDBusObjectPath(callPath)),
                 QVariantMap{{QStringLiteral("State"), QStringLiteral("incoming")},
                             {QStringLiteral("LineIdentification"), QStringLiteral("+15550100")}}});
    ASSERT_TRUE(waitFor([&] { return calls.model().phase() == CallModel::Phase::ringing; }));
    ASSERT_TRUE(waitFor([&] { return calls.model().name() == QStringLiteral("+15550100"); }));
    EXPECT_EQ(hfp.callSetup(), 1);

    fake.calls.clear();
    hfp.acceptCall();
    hfp.setInputMuted(true);
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() >= 2; }));
    // Answer goes to the call's own object, while mute goes to the modem's CallVolume interface.
    EXPECT_EQ(fake.calls, (QStringList{QStringLiteral("org.ofono.VoiceCall.Answer ") + callPath,
                                       QStringLiteral("org.ofono.CallVolume.SetProperty ") + modemPath + QStringLiteral(" Muted true")}));

    fake.signal(callPath, QStringLiteral("org.ofono.VoiceCall"), QStringLiteral("PropertyChanged"),
                {QStringLiteral("State"), QVariant::fromValue(QDBusVariant(QStringLiteral("active")))});
    ASSERT_TRUE(waitFor([&] { return hfp.callActive(); }));
    EXPECT_EQ(calls.model().phase(), CallModel::Phase::active);

    fake.signal(modemPath, QStringLiteral("org.ofono.VoiceCallManager"), QStringLiteral("CallRemoved"),
                {QVariant::fromValue(QDBusObjectPath(callPath))});
    ASSERT_TRUE(waitFor([&] { return !hfp.callActive(); }));
    EXPECT_EQ(calls.model().phase(), CallModel::Phase::ended);

    fake.calls.clear();
    hfp.dial(QStringLiteral("0800 123"));
    hfp.endCall();
    ASSERT_TRUE(waitFor([&] { return fake.calls.size() >= 2; }));
    // The Dial arguments are the number with its space removed and a second, empty string, which
    // is why the logged text ends in a space.
    EXPECT_EQ(fake.calls, (QStringList{QStringLiteral("org.ofono.VoiceCallManager.Dial ") + modemPath + QStringLiteral(" 0800123 "),
                                       QStringLiteral("org.ofono.VoiceCallManager.HangupAll ") + modemPath}));
    // Unregistered before fake is destroyed, because locals go out of scope in reverse order and
    // fake would otherwise go before service while still registered.
    service.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
}

namespace {

// A German table answering the two placeholders, installed for one test.
struct GermanPlaceholders {
    // Two entries only, so any other text stays untranslated; the translator is installed for the
    // object's lifetime and removed in the destructor.
    GermanPlaceholders()
        : bundle(std::make_shared<const LanguageBundle::Table>(LanguageBundle::Table{
              {QStringLiteral("Incoming Call"), QStringLiteral("Eingehender Anruf")},
              {QStringLiteral("Outgoing Call"), QStringLiteral("Ausgehender Anruf")}})) {
        QCoreApplication::installTranslator(&bundle);
    }
    ~GermanPlaceholders() { QCoreApplication::removeTranslator(&bundle); }
    LanguageBundle bundle;
};

} // namespace

TEST(HandsFree, ATranslatedPlaceholderGivesWayToANumberThatArrivesLater) {
    GermanPlaceholders german;
    // Over the hands-free link: first the call without a number, then the number.
    HandsFreeRig rig;
    rig.hfp().refresh({});
    rig.hfp().handsFreeConnected(0);
    // A setup value of 1 opens a ringing call with no number, so the call manager shows the
    // translated placeholder.
    rig.hfp().handsFreeCallSetupMode(1);
    settle();
    EXPECT_EQ(rig.calls.model().name(), QStringLiteral("Eingehender Anruf"));
    EXPECT_TRUE(rig.calls.model().nameIsPlaceholder());
    // The number that follows replaces the placeholder because the name was flagged as one, not
    // because of its text.
    rig.hfp().handsFreeIncomingCallFrom(QStringLiteral("+4930123"));
    settle();
    EXPECT_EQ(rig.calls.model().name(), QStringLiteral("+4930123"));
    EXPECT_FALSE(rig.calls.model().nameIsPlaceholder());

    // The companion's report opens the call without a number; the number
    // follows over the companion, or for a ringing call over the hands-free link.
    const struct {
        const char* state;
        const char* placeholder;
    } cases[] = {{"ringing", "Eingehender Anruf"}, {"dialing", "Ausgehender Anruf"}};
    for (const auto& c : cases) {
        CallRig companion;
        // A companion event with no number opens the call with the placeholder for its direction:
        // Incoming for ringing, Outgoing for dialing.
        companion.manager->handleCompanionCallEvent({{"state", c.state}}, QStringLiteral("phone-1"));
        EXPECT_EQ(companion.model().name(), QString::fromUtf8(c.placeholder)) << c.state;
        EXPECT_TRUE(companion.model().nameIsPlaceholder()) << c.state;
        companion.manager->handleCompanionCallEvent({{"state", c.state}, {"number", "+4940666"}}, QStringLiteral("phone-1"));
        EXPECT_EQ(companion.model().name(), QStringLiteral("+4940666")) << c.state;
        EXPECT_FALSE(companion.model().nameIsPlaceholder()) << c.state;
    }
    CallRig mixed;
    mixed.manager->handleCompanionCallEvent({{"state", "ringing"}}, QStringLiteral("phone-1"));
    // A number over the hands-free link also replaces a placeholder that the companion set.
    mixed.manager->handleBluetoothIncomingCall(QStringLiteral("+4940555"));
    EXPECT_EQ(mixed.model().name(), QStringLiteral("+4940555"));

    // A caller's real name is never taken for a placeholder, whatever it reads.
    CallRig named;
    // handleCallIdentified sets a real name that happens to read like the placeholder; because it
    // is not flagged as one, the later number leaves it in place.
    named.manager->handleCallIdentified(QStringLiteral("Eingehender Anruf"), QString());
    named.manager->handleBluetoothIncomingCall(QStringLiteral("+4911"));
    EXPECT_EQ(named.model().name(), QStringLiteral("Eingehender Anruf"));
}
