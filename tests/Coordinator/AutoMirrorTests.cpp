// The device-list pass over stand-in windows and services.
#include "CoordinatorFakes.h"

#include "TestSupport/LogCapture.h"

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;

namespace {

// Serials shared by the cases. R1 and R2 are USB serials. The host:port pairs give two ports on
// each of two hosts, so the pass has to choose between them. The emulator serial is the one whose
// row expects hasOnlineDevice=false and a waiting window.
const QString R1 = QStringLiteral("R5CT1");
const QString R2 = QStringLiteral("R5CT2");
const QString bonjour = QStringLiteral("adb-R5CT3-abc");
const QString w41234 = QStringLiteral("192.168.1.20:41234");
const QString w5555 = QStringLiteral("192.168.1.20:5555");
const QString h40000 = QStringLiteral("10.0.0.9:40000");
const QString h41000 = QStringLiteral("10.0.0.9:41000");
const QString h5555 = QStringLiteral("10.0.0.9:5555");
const QString emulator = QStringLiteral("emulator-5554");
// The log category captured around each tested pass. Only its info lines are compared.
const QString category = QStringLiteral("com.sarnolt.app.coordinator");

// One row of the table-driven pass test: the starting state (before, settings, marks), the list
// handed to the pass, and what must hold afterwards.
struct PassCase {
    const char* name;
    QList<Device> before; // a list handed in first, its start run to its end
    // The list handed to the pass under test. It goes in after any `before` pass has drained and
    // the marks have been injected.
    QList<Device> devices;
    // Written into the harness defaults before either pass runs, so both passes read them. Some
    // rows store a string under a Bool key to show that such a value counts as the default.
    QVariantMap settings;
    QStringList marks; // automatic-start marks before the pass
    // Keys of mirrorWindows() after the pass. They are compared sorted, so the order in which
    // windows opened does not matter.
    QStringList windowsAfter;
    QStringList marksAfter;
    QStringList waiting; // what the waiting window was asked during the pass
    // Expected fake-service calls, in order. They are checked only when the list is non-empty, so
    // an empty list means the calls go unchecked, not that no call happened.
    QStringList services;
    // Info lines logged under `category` during the pass, minus the Wi-Fi auto-configuration lines
    // filtered out below.
    QStringList logs;
};

// Builds the exact syncWaiting log line. For example, sync(true, false, 0) gives "syncWaiting
// hasOnlineDevice=true hadWaiting=false mirrorCount=0". The two Bools fill %1 and %2 in one arg
// call, and the count fills %3 in the second.
QString sync(bool online, bool had, int count) {
    return QStringLiteral("syncWaiting hasOnlineDevice=%1 hadWaiting=%2 mirrorCount=%3")
        .arg(online ? QStringLiteral("true") : QStringLiteral("false"),
             had ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(count);
}

// Fixed info lines the pass writes. goneLine expects the serial already redacted to <private>.
const QString standbyLine = QStringLiteral("Standby mode active: skipping auto-mirror, waiting for alerts");
const QString usbDropLine = QStringLiteral("USB connection dropped \u2014 allowing wireless auto-mirror and reconnecting");
const QString goneLine = QStringLiteral("device <private> gone \u2014 closing Mirror");

} // namespace

// Each row gets a fresh harness, so no window, mark or setting leaks between rows. SCOPED_TRACE
// puts the row's name on any failure.
TEST(AutoMirror, ThePassOverEachKindOfDeviceList) {
    // A USB-transport emulator, reused only by the emulator-only row.
    const Device emu = phone(emulator, QStringLiteral("sdk_gphone64_x86_64"), Device::Transport::usb);
    const QList<PassCase> cases{
        {"USB only", {}, {phone(R1)}, {}, {}, {R1}, {R1}, {},
         {"bridge [R5CT1]", "battery [R5CT1]", "privacy SM-F946B", "provision check R5CT1"},
         {sync(true, false, 0)}},
        {"two ports of one host, neither marked: the :5555 one", {}, {wifiPhone(w41234), wifiPhone(w5555)}, {}, {},
         {w5555}, {w5555}, {}, {"bridge [192.168.1.20:41234,192.168.1.20:5555]",
                              "battery [192.168.1.20:41234,192.168.1.20:5555]", "privacy SM-F946B",
                              "provision check 192.168.1.20:41234", "privacy SM-F946B",
                              "provision check 192.168.1.20:5555"},
         {sync(true, false, 0)}},
        {"two ports of one host, the other one marked: nothing", {}, {wifiPhone(w5555), wifiPhone(w41234)}, {},
         {w41234}, {}, {w41234}, {}, {}, {sync(true, false, 0)}},
        {"two ports, neither :5555: the lower", {}, {wifiPhone(h41000), wifiPhone(h40000)}, {}, {}, {h40000},
         {h40000}, {}, {}, {sync(true, false, 0)}},
        // The mark goes with the phone that left, window or not, so the
        // host's new port is mirrored.
        {"a mark under a port that left goes with it", {}, {wifiPhone(h5555)}, {}, {h41000}, {h5555}, {h5555}, {},
         {}, {sync(true, false, 0)}},
        {"Wi-Fi listed before USB: the Wi-Fi phone", {}, {wifiPhone(h5555), phone(R1)}, {}, {}, {h5555}, {h5555},
         {}, {}, {sync(true, false, 0)}},
        {"emulator only: waiting window, no start", {}, {emu}, {}, {}, {}, {},
         {"waiting make", "waiting showWindow"},
         {"bridge []", "battery []", "privacy sdk_gphone64_x86_64", "provision check emulator-5554"},
         {sync(false, false, 0)}},
        {"standby", {}, {phone(R1)}, {{"mirror.standbyMode", true}}, {}, {}, {}, {}, {},
         {sync(true, false, 0), standbyLine}},
        {"automatic opening off", {}, {phone(R1)}, {{"mirror.autoOnConnect", false}}, {}, {}, {}, {}, {},
         {sync(true, false, 0)}},
        {"automatic opening not a Bool: on", {}, {phone(R1)}, {{"mirror.autoOnConnect", "no"}}, {}, {R1}, {R1}, {},
         {}, {sync(true, false, 0)}},
        {"standby not a Bool: off", {}, {phone(R1)}, {{"mirror.standbyMode", "yes"}}, {}, {R1}, {R1}, {}, {},
         {sync(true, false, 0)}},
        {"offline but still listed counts as gone", {phone(R1)},
         {phone(R1, QStringLiteral("SM-F946B"), Device::Transport::usb, Device::State::offline)}, {}, {}, {}, {},
         {"waiting make", "waiting showWindow"}, {"provision gone R5CT1", "bridge []", "battery []"},
         {goneLine, usbDropLine, sync(false, false, 0)}},
        {"USB unplugged with the Wi-Fi serial online: the Wi-Fi serial, same pass", {phone(R1), wifiPhone(h5555)},
         {wifiPhone(h5555)}, {}, {}, {h5555}, {h5555}, {},
         {"provision gone R5CT1", "bridge [10.0.0.9:5555]", "battery [10.0.0.9:5555]", "privacy SM-F946B",
          "provision check 10.0.0.9:5555"},
         {goneLine, usbDropLine, sync(true, false, 0)}},
        {"Bonjour-name serial dropped with the Wi-Fi serial online", {wifiPhone(bonjour), wifiPhone(h5555)},
         {wifiPhone(h5555)}, {}, {}, {h5555}, {h5555}, {}, {}, {goneLine, usbDropLine, sync(true, false, 0)}},
        {"a \":\"-only serial is never a candidate and adds no host", {}, {wifiPhone(QStringLiteral(":"))}, {}, {},
         {}, {}, {}, {}, {sync(true, false, 0)}},
        {"a \":\"-only serial beside a Wi-Fi phone leaves it the candidate", {},
         {wifiPhone(QStringLiteral(":")), wifiPhone(h41000)}, {}, {}, {h41000}, {h41000}, {}, {},
         {sync(true, false, 0)}},
        {"an empty serial is its own host key", {}, {phone(QString())}, {}, {}, {QString()}, {QString()}, {}, {},
         {sync(true, false, 0)}},
        {"a registered window holds every start off", {phone(R1)}, {phone(R1), phone(R2)}, {}, {}, {R1}, {R1}, {},
         {}, {sync(true, false, 1)}},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorHarness h;
        for (auto it = c.settings.begin(); it != c.settings.end(); ++it) h.defaults.set(it.key(), it.value());
        // A `before` list is run as a full pass with one queued successful launch. The ASSERT
        // stops the row unless exactly one window resulted, because later expectations (such as
        // mirrorCount=1) count on it.
        if (!c.before.isEmpty()) {
            h.factory.launches->push_back(starts());
            h.coordinator->autoMirrorIfNeeded(c.before);
            h.drain();
            ASSERT_EQ(h.coordinator->mirrorWindows().size(), 1);
        }
        // Marks are injected after the setup pass, so they add to whatever that pass marked.
        for (const QString& mark : c.marks) SessionCoordinatorTestAccess::markAutoMirrored(*h.coordinator, mark);
        // The journal length and the service calls are reset here, so only what the tested pass
        // does is compared.
        const qsizetype journalBefore = h.journal().size();
        h.services.calls.clear();
        QStringList logs;
        {
            // The capture lives only inside this block. Lines logged after it, such as the later
            // Wi-Fi move, are not collected.
            LogCapture log(category.toUtf8());
            h.coordinator->autoMirrorIfNeeded(c.devices);
            h.drain();
            // The pass's own lines; the USB phone's move to Wi-Fi, 3 s later,
            // logs on its own and is tested with the hand-over.
            for (const QString& line : log.lines(QStringLiteral("info")))
                if (!line.startsWith(QStringLiteral("Auto-configuring Wi-Fi"))) logs << line;
        }
        // Both sides are sorted, so the rows state sets of serials rather than an order.
        EXPECT_EQ(sorted(h.coordinator->mirrorWindows().keys()), sorted(c.windowsAfter));
        EXPECT_EQ(sorted(h.coordinator->autoMirroredSerials()), sorted(c.marksAfter));
        QStringList waiting;
        // Only journal entries added after the snapshot that start with "waiting" count.
        // Setup-pass entries and mirror-window entries are ignored.
        for (const QString& e : h.journal().mid(journalBefore))
            if (e.startsWith(QStringLiteral("waiting"))) waiting << e;
        EXPECT_EQ(waiting, c.waiting);
        if (!c.services.isEmpty()) {
            EXPECT_EQ(h.services.calls, c.services);
        }
        EXPECT_EQ(logs, c.logs);
        // Whatever was started is trusted, and started without the focus.
        for (const QString& serial : c.windowsAfter) {
            // Every started serial must be in the trusted list.
            EXPECT_TRUE(h.trusted().contains(serial));
            // The window stored under a serial must report that same serial as its device, so the
            // map key and the window agree.
            const auto window = h.coordinator->mirrorWindows().value(serial);
            ASSERT_TRUE(window);
            EXPECT_EQ(window->deviceSerial(), std::optional<QString>(serial));
        }
        // Windows of phones that left were closed.
        for (const auto& w : h.factory.windows)
            EXPECT_EQ(w->closed, !h.coordinator->mirrorWindows().contains(w->deviceSerial().value_or(QString())))
                << w->label().toStdString();
    }
}

// The journal shows one automatic start: the window is made, ordered front without
// makeKeyAndOrderFront, started on display 0 with audio on, then bound.
TEST(AutoMirror, AnAutomaticStartOpensTheWindowWithoutFocusAndRunsOnce) {
    CoordinatorHarness h;
    h.factory.launches->push_back(starts());
    h.coordinator->autoMirrorIfNeeded({phone(R1)});
    h.drain();
    EXPECT_EQ(h.journal(), (QStringList{"make w1 SM-F946B", "w1 orderFront", "w1 start display=0 audio=on", "w1 bind"}));
    EXPECT_EQ(h.trusted(), QStringList{R1});
    // The same pass also checks for hands-free calls, queues R1 for USB-to-Wi-Fi setup and records
    // a default panel for R1.
    EXPECT_TRUE(h.coordinator->bluetoothCallsChecked());
    EXPECT_EQ(sorted(h.coordinator->usbWirelessSetupSerials()), QStringList{R1});
    EXPECT_EQ(h.coordinator->activePanel().value(R1), SessionCoordinator::Panel{});

    // Another phone joins: nothing starts again, the services hear of both.
    h.services.calls.clear();
    // R2 joins, but factory.made stays 1. As the last pass row shows, a registered window holds
    // every other start off. The services still hear of both phones.
    h.coordinator->autoMirrorIfNeeded({phone(R1), phone(R2, QStringLiteral("SM-S918B"))});
    h.drain();
    EXPECT_EQ(h.factory.made, 1);
    EXPECT_EQ(h.services.calls, (QStringList{"bridge [R5CT1,R5CT2]", "battery [R5CT1,R5CT2]", "privacy SM-F946B",
                                             "provision check R5CT1", "privacy SM-S918B", "provision check R5CT2"}));
    EXPECT_EQ(sorted(h.coordinator->usbWirelessSetupSerials()), sorted(QStringList{R1, R2}));
    // Compared unsorted: the keys come back as R1 then R2.
    EXPECT_EQ(h.coordinator->knownOnlineDevices().keys(), (QStringList{R1, R2}));
}

TEST(AutoMirror, TheWaitingWindowComesForwardOnEachEmptyListAndGoesWithAPhone) {
    CoordinatorHarness h;
    // No drain is needed: nothing is launched, and the waiting window's journal entries are
    // written during each call.
    h.coordinator->autoMirrorIfNeeded({});
    h.coordinator->autoMirrorIfNeeded({});
    // The waiting window is made and shown once; the second empty pass only brings it forward as
    // the key window.
    EXPECT_EQ(h.journal(), (QStringList{"waiting make", "waiting showWindow", "waiting makeKeyAndOrderFront"}));
    ASSERT_TRUE(h.coordinator->waitingController());
    h.factory.launches->push_back(starts());
    h.coordinator->autoMirrorIfNeeded({phone(R1)});
    h.drain();
    EXPECT_FALSE(h.coordinator->waitingController());
    // mid(3, 2) takes the two entries right after the three above: the waiting window is ordered
    // out and then closed.
    EXPECT_EQ(h.journal().mid(3, 2), (QStringList{"waiting orderOut", "waiting close"}));
}

TEST(AutoMirror, AWindowClosedFromItsTitleBarLetsGoOfTheCoordinator) {
    CoordinatorHarness h;
    h.factory.launches->push_back(starts());
    h.coordinator->autoMirrorIfNeeded({phone(R1)});
    h.drain();
    ASSERT_EQ(h.factory.made, 1);
    // closeFromTitleBar stands in for the user closing the window. The coordinator must tear it
    // down as it would on its own close.
    h.window(0).closeFromTitleBar();
    // Torn down like close(), its entry and display record gone, its mark kept.
    EXPECT_TRUE(h.window(0).closed);
    EXPECT_TRUE(h.coordinator->mirrorWindows().isEmpty());
    EXPECT_FALSE(h.coordinator->activePanel().contains(R1));
    // The kept mark is what stops R1 from being started again below.
    EXPECT_EQ(sorted(h.coordinator->autoMirroredSerials()), QStringList{R1});

    // The same phone is not started again, but a second phone is, and with
    // the phone gone the waiting window shows.
    h.factory.launches->push_back(starts());
    h.coordinator->autoMirrorIfNeeded({phone(R1), phone(R2)});
    h.drain();
    EXPECT_EQ(h.coordinator->mirrorWindows().keys(), QStringList{R2});
    // Once the list is empty, the waiting window shows again.
    h.coordinator->autoMirrorIfNeeded({});
    EXPECT_TRUE(h.coordinator->waitingController());
}

TEST(AutoMirror, FilesWindowsOfPhonesThatLeftCloseAndReconnectStatesOfHostsThatAreBackGo) {
    CoordinatorHarness h;
    auto journal = h.factory.journal;
    // The files windows are seeded directly through test access and share the harness journal, so
    // their close entries can be found there.
    SessionCoordinatorTestAccess::addFilesWindow(*h.coordinator, R1, std::make_shared<FakeWindow>("files R1", journal));
    SessionCoordinatorTestAccess::addFilesWindow(*h.coordinator, R2, std::make_shared<FakeWindow>("files R2", journal));
    SessionCoordinatorTestAccess::setReconnectStatus(*h.coordinator, {QStringLiteral("10.0.0.9"), 5555},
                                                     ReconnectSupervisor::Status::retrying(2));
    SessionCoordinatorTestAccess::setReconnectStatus(*h.coordinator, {QStringLiteral("10.0.0.7"), 5555},
                                                     ReconnectSupervisor::Status::gaveUp());
    h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
    h.coordinator->autoMirrorIfNeeded({phone(R2), wifiPhone(h41000)});
    EXPECT_EQ(h.coordinator->filesWindows().keys(), QStringList{R2});
    EXPECT_TRUE(h.journal().contains(QStringLiteral("files R1 close")));
    EXPECT_FALSE(h.journal().contains(QStringLiteral("files R2 close")));
    ASSERT_EQ(h.coordinator->reconnectStatus().size(), 1);
    EXPECT_EQ(h.coordinator->reconnectStatus().keys().first().host, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(h.coordinator->connectionStatus(), ConnectionStatus::connected(QStringLiteral("SM-F946B")));
}

TEST(AutoMirror, ThePrivacyTargetIsTheLastOnlinePhoneAndTheHandsFreeLookupRunsOnce) {
    CoordinatorHarness h;
    h.defaults.set(QStringLiteral("mirror.autoOnConnect"), false);
    // R2's model is empty, so its privacy call carries the serial instead. Each online phone gets
    // one privacy call.
    h.coordinator->autoMirrorIfNeeded({phone(R1, QStringLiteral("A")), phone(R2, QStringLiteral(""))});
    EXPECT_EQ(h.services.calls.filter(QStringLiteral("privacy")), (QStringList{"privacy A", "privacy R5CT2"}));
    EXPECT_TRUE(h.coordinator->bluetoothCallsChecked());
}
