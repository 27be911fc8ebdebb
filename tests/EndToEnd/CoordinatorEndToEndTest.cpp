// The session coordinator against the real adb server and the emulated
// phone: the device monitor's lists drive it, its windows stream for real.
#include "CoordinatorPhoneFixture.h"
#include "ServerLedgerShell.h"

#include "Veltrane/Core/Common/PhoneChanges.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/MirrorResumer.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include "ADBKit/PhoneStateLedger.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "MirrorEngine/MirrorSession.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QWidget>

#include <atomic>
#include <memory>
#include <vector>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

const QByteArray category = "com.sarnolt.app.coordinator";

// A mirror window whose real session counts the pictures it decodes.
class StreamWindow : public MirrorWindow {
public:
    StreamWindow() : session_([this](const PixelBuffer&, MediaTime) { ++frames; }) {}

    std::optional<QString> deviceSerial() const override { return serial_; }
    void setDeviceSerial(const QString& serial) override { serial_ = serial; }
    QWidget* window() const override { return widget_.get(); }
    bool isWindowVisible() const override { return widget_->isVisible(); }
    bool isKeyWindow() const override { return widget_->isActiveWindow(); }
    void showWindow() override { widget_->show(); }
    void makeKeyAndOrderFront() override { widget_->raise(); }
    void orderFront() override {
        widget_->setAttribute(Qt::WA_ShowWithoutActivating);
        widget_->show();
        widget_->raise();
    }
    MirrorSession* session() override { return &session_; }
    QCoro::Task<void> bindControl() override {
        ++binds;
        restarting_ = false;
        co_return;
    }
    bool isRestarting() const override { return restarting_; }
    void setIsRestarting(bool r) override { restarting_ = r; }
    // As the mirror window does: the stream stops in a task of its own.
    void close() override {
        closed = true;
        widget_->hide();
        stopping.emplace(session_.stop());
    }
    void showToast(const QString&) override {}
    QCoro::Task<void> wakeAndUnlockAsync(bool) override { co_return; }
    void presentPanel(const QString&, const QString&, QSize, QWidget* content) override { delete content; }

    std::atomic<int> frames{0};
    int binds = 0;
    bool closed = false;
    std::optional<QCoro::Task<void>> stopping;

private:
    MirrorSession session_;
    std::unique_ptr<QWidget> widget_ = std::make_unique<QWidget>();
    std::optional<QString> serial_;
    bool restarting_ = false;
};

class RecordingWaiting : public WindowHandle {
public:
    QWidget* window() const override { return widget_.get(); }
    void showWindow() override { ++shown; }
    void makeKeyAndOrderFront() override { ++shown; }
    void orderOut() override {}
    void close() override { closed = true; }
    int shown = 0;
    bool closed = false;

private:
    std::unique_ptr<QWidget> widget_ = std::make_unique<QWidget>();
};

// Keeps every window it made for the whole test, so that a closed window's
// stop can finish after the coordinator let go of it.
class StreamWindows : public WindowRegistry {
public:
    StreamWindows() {
        setMaker(WindowKind::mirror, [this](const WindowRequest& request) {
            names << request.title;
            windows.push_back(std::make_shared<StreamWindow>());
            return windows.back();
        });
        setMaker(WindowKind::waiting, [this](const WindowRequest&) {
            waiting.push_back(std::make_shared<RecordingWaiting>());
            return waiting.back();
        });
    }
    QStringList names;
    std::vector<std::shared_ptr<StreamWindow>> windows;
    std::vector<std::shared_ptr<RecordingWaiting>> waiting;
};

class CoordinatorEndToEnd : public CoordinatorPhoneFixture {
protected:
    void SetUp() override {
        CoordinatorPhoneFixture::SetUp();
        // The unfolded phone, at sizes a loaded test machine decodes without
        // falling behind: the cover display dark, the inner one lit.
        phone->shell().setDisplays({{0, QStringLiteral("OFF"), 320, 720, 0}, {1, QStringLiteral("ON"), 640, 768, 0}});
    }

    void TearDown() override {
        monitor.reset();
        if (coordinator) endMirrorWork(*coordinator);
        for (const auto& w : factory.windows) {
            if (w->stopping) runTask(std::move(*w->stopping));
            runTask(w->session()->stop());
        }
        CoordinatorPhoneFixture::TearDown();
    }

    // A coordinator over the private server, fed by a started device monitor.
    void startCoordinator() {
        makeCoordinator(factory);
        monitor->start();
    }

    // The phone's current mirror-server run (the newest).
    std::optional<MirrorServer::Run> latestRun() const {
        const auto runs = mirror->runs();
        if (runs.isEmpty()) return std::nullopt;
        return runs.last();
    }

    static bool streaming(StreamWindow& w, int atLeast = 3) {
        return w.frames.load() >= atLeast && w.session()->state().kind == MirrorSession::State::Kind::streaming;
    }

    StreamWindows factory;
};

TEST_F(CoordinatorEndToEnd, APhoneIsMirroredByItselfAndItsRemovalBringsTheWaitingWindow) {
    defaults->set(QStringLiteral("mirror.bitrate"), 6);
    defaults->set(QStringLiteral("mirror.maxFps"), 30);
    defaults->set(QStringLiteral("mirror.codec"), QStringLiteral("h264"));
    startCoordinator();
    ASSERT_TRUE(processEventsUntil([&] { return !factory.windows.empty() && streaming(*factory.windows[0]); }, 20s));
    StreamWindow& window = *factory.windows[0];
    EXPECT_EQ(factory.names, QStringList{"SM F946B"});
    EXPECT_EQ(window.deviceSerial(), std::optional<QString>(serial));
    EXPECT_EQ(window.binds, 1);
    EXPECT_EQ(coordinator->autoMirroredSerials(), QSet<QString>{serial});
    EXPECT_TRUE(phone->shellCommands().contains(QStringLiteral("cmd device_state state reset")));
    // The unfolded phone's lit inner display, from the settings as stored.
    const auto run = latestRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->options.value("display_id"), "1");
    EXPECT_EQ(run->options.value("video_codec"), "h264");
    EXPECT_EQ(run->options.value("video_bit_rate"), "6000000");
    EXPECT_EQ(run->options.value("max_fps"), "30");
    EXPECT_EQ(run->options.value("audio"), "true");
    EXPECT_EQ(run->options.value("stay_awake"), "true");
    EXPECT_EQ(coordinator->activePanel().value(serial), (SessionCoordinator::Panel{1, 640, 768, 0}));
    EXPECT_TRUE(factory.waiting.empty());

    // Unplugged: the window closes, its stream ends on the phone, and the
    // waiting window shows.
    server->detach(serial);
    ASSERT_TRUE(processEventsUntil([&] { return window.closed && !factory.waiting.empty(); }, 20s));
    EXPECT_TRUE(coordinator->mirrorWindows().isEmpty());
    EXPECT_TRUE(coordinator->autoMirroredSerials().isEmpty());
    EXPECT_EQ(factory.waiting[0]->shown, 1);
    ASSERT_TRUE(window.stopping);
    runTask(std::move(*window.stopping));
    window.stopping.reset();
    EXPECT_EQ(window.session()->state().kind, MirrorSession::State::Kind::stopped);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(CoordinatorEndToEnd, AutomaticOpeningOffOrStandbyStartsNothing) {
    for (const char* key : {"mirror.autoOnConnect", "mirror.standbyMode"}) {
        SCOPED_TRACE(key);
        defaults->remove(QStringLiteral("mirror.autoOnConnect"));
        defaults->remove(QStringLiteral("mirror.standbyMode"));
        defaults->set(QString::fromLatin1(key), QString::fromLatin1(key) == QStringLiteral("mirror.standbyMode"));
        monitor.reset();
        coordinator.reset();
        lists = 0;
        startCoordinator();
        ASSERT_TRUE(processEventsUntil([&] { return coordinator->knownOnlineDevices().contains(serial); }, 20s));
        EXPECT_TRUE(factory.windows.empty());
        EXPECT_TRUE(coordinator->mirrorWindows().isEmpty());
        EXPECT_FALSE(coordinator->waitingController());
        EXPECT_TRUE(mirror->runs().isEmpty());
        EXPECT_EQ(coordinator->connectionStatus(), ConnectionStatus::connected(QStringLiteral("SM F946B")));
    }
}

TEST_F(CoordinatorEndToEnd, APhoneWithoutAnAudioSocketIsRetriedOnceWithoutSoundInTheSameWindow) {
    mirror->setSwitches({.noAudioSocket = true});
    LogCapture log(category);
    startCoordinator();
    // The first launch has its video socket and waits for sound; the
    // launcher's wait runs on the manual clock.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto run = latestRun();
        const auto& delays = clock.requestedDelays();
        return run && run->sockets.contains(QStringLiteral("video"))
               && std::count(delays.begin(), delays.end(), Clock::Duration(10s)) >= 1;
    }, 20s));
    ASSERT_EQ(factory.windows.size(), 1u);
    StreamWindow& window = *factory.windows[0];
    // The second launch asks for no sound, so it needs no time-out.
    for (int i = 0; i < 5 && mirror->runs().size() < 2; ++i) {
        clock.advance(10s);
        processEventsUntil([&] { return mirror->runs().size() >= 2; }, 2s);
    }
    ASSERT_TRUE(processEventsUntil([&] { return streaming(window); }, 20s))
        << "frames " << window.frames.load() << ", state " << int(window.session()->state().kind) << " "
        << window.session()->state().message.toStdString();
    EXPECT_EQ(factory.windows.size(), 1u);
    const auto runs = mirror->runs();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].options.value("audio"), "true");
    EXPECT_EQ(runs[1].options.value("audio"), "false");
    EXPECT_FALSE(window.session()->audioEnabled());
    EXPECT_TRUE(log.lines("warning").contains(QStringLiteral("<private> for <private> \u2014 retrying without audio")));
    EXPECT_TRUE(log.lines("info").contains(QStringLiteral("mirror started without audio for <private>")));
    EXPECT_TRUE(alerts.isEmpty());
}

// A phone whose window its user closed from the title bar, unplugged and
// plugged in again, is mirrored on its own again: its automatic-start mark
// went with it although no window was left to drop.
TEST_F(CoordinatorEndToEnd, APhoneWhoseWindowWasClosedIsMirroredAgainWhenItComesBack) {
    startCoordinator();
    ASSERT_TRUE(processEventsUntil([&] { return !factory.windows.empty() && streaming(*factory.windows[0]); }, 20s));
    StreamWindow& first = *factory.windows[0];
    ASSERT_TRUE(first.onClosedByUser);
    first.onClosedByUser();
    EXPECT_TRUE(first.closed);
    EXPECT_TRUE(coordinator->mirrorWindows().isEmpty());

    server->detach(serial);
    ASSERT_TRUE(processEventsUntil([&] { return !coordinator->knownOnlineDevices().contains(serial); }, 20s));
    EXPECT_TRUE(coordinator->autoMirroredSerials().isEmpty());
    server->attach(*phone);
    ASSERT_TRUE(processEventsUntil([&] { return factory.windows.size() == 2 && streaming(*factory.windows[1]); }, 30s))
        << "windows " << factory.windows.size();
    EXPECT_EQ(coordinator->autoMirroredSerials(), QSet<QString>{serial});
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

// A stream that ends by itself while the phone stays listed (here the
// phone's server closes the video socket mid-picture) closes the window with
// the dead picture, and mirroring starts again after a pause.
TEST_F(CoordinatorEndToEnd, AMirrorWhoseStreamEndsIsClosedAndStartedAgain) {
    mirror->setSwitches({.endVideoMidPacket = true});
    LogCapture log(category);
    startCoordinator();
    ASSERT_TRUE(processEventsUntil([&] { return !factory.windows.empty() && factory.windows[0]->closed; }, 30s));
    EXPECT_TRUE(log.lines("info").contains(
        QStringLiteral("session of <private> ended by itself (<private>) \u2014 closing its window")));
    EXPECT_TRUE(coordinator->mirrorWindows().isEmpty());
    EXPECT_TRUE(coordinator->knownOnlineDevices().contains(serial));
    EXPECT_EQ(mirror->runs().size(), 1);

    // The phone's server works again; a second later the mirror is back.
    mirror->setSwitches({});
    clock.advance(999ms);
    EXPECT_EQ(factory.windows.size(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(processEventsUntil([&] { return factory.windows.size() == 2 && streaming(*factory.windows[1]); }, 30s));
    EXPECT_EQ(coordinator->mirrorWindows().value(serial), factory.windows[1]);
    EXPECT_TRUE(log.lines("info").contains(QStringLiteral("starting the mirror of <private> again (1 in a row)")));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

// A stream that keeps ending is started again a few times, each after a
// longer pause, and then left alone.
TEST_F(CoordinatorEndToEnd, AMirrorThatKeepsEndingIsStartedAgainAFewTimesOnly) {
    mirror->setSwitches({.endVideoMidPacket = true});
    startCoordinator();
    for (std::size_t i = 0; i <= MirrorResumer::delays.size(); ++i) {
        ASSERT_TRUE(processEventsUntil([&] { return factory.windows.size() == i + 1 && factory.windows[i]->closed; }, 30s))
            << "window " << i;
        if (i < MirrorResumer::delays.size()) clock.advance(MirrorResumer::delays[i]);
    }
    clock.advance(5min);
    processEventsUntil([&] { return factory.windows.size() > MirrorResumer::delays.size() + 1; }, 2s);
    EXPECT_EQ(factory.windows.size(), MirrorResumer::delays.size() + 1);
    EXPECT_TRUE(coordinator->mirrorWindows().isEmpty());
    EXPECT_EQ(mirror->runs().size(), static_cast<qsizetype>(MirrorResumer::delays.size() + 1));
}

TEST_F(CoordinatorEndToEnd, ARefreshWithAnotherDisplayLitRelaunchesOnIt) {
    startCoordinator();
    ASSERT_TRUE(processEventsUntil([&] { return !factory.windows.empty() && streaming(*factory.windows[0]); }, 20s));
    StreamWindow& window = *factory.windows[0];
    const QString firstScid = latestRun()->scid;
    // Folded: the cover display lights up, the inner one goes dark.
    phone->shell().setDisplays({{0, QStringLiteral("ON"), 320, 720, 0}, {1, QStringLiteral("OFF"), 640, 768, 0}});
    runTask(coordinator->refreshActiveDisplay(coordinator->knownOnlineDevices().value(serial)));
    const auto run = latestRun();
    ASSERT_TRUE(run);
    EXPECT_NE(run->scid, firstScid);
    EXPECT_EQ(run->options.value("display_id"), "0");
    EXPECT_EQ(coordinator->activePanel().value(serial), (SessionCoordinator::Panel{0, 320, 720, 0}));
    // The old server is gone, the same window streams again.
    ASSERT_TRUE(mirror->run(firstScid));
    EXPECT_FALSE(mirror->run(firstScid)->running);
    const int before = window.frames.load();
    ASSERT_TRUE(processEventsUntil([&] { return window.frames.load() >= before + 3 && streaming(window); }, 20s));
    EXPECT_EQ(window.binds, 2);
    EXPECT_EQ(factory.windows.size(), 1u);
}

class CoordinatorLeftovers : public CoordinatorEndToEnd {
protected:
    // A run that changed the phone's settings through the ledger and never
    // undid them (as when it crashed): its ledger goes, its file stays.
    int crashedRunChanges(const QString& underSerial) {
        PhoneStateLedger crashed(ledgerPath, serverShell());
        runTask(PhoneChanges::holdAwake(underSerial, crashed));
        runTask(PhoneChanges::suppressSensorRotation(underSerial, crashed));
        return crashed.allPending().size();
    }
    std::optional<QString> stayOn(TestPhone& p) { return p.shell().setting("global", "stay_on_while_plugged_in"); }
};

TEST_F(CoordinatorLeftovers, SettingsLeftChangedAreUndoneAtTheNextRunsFirstList) {
    defaults->set(QStringLiteral("mirror.autoOnConnect"), false);
    phone->shell().setSetting("global", "stay_on_while_plugged_in", "0");
    phone->shell().setSetting("system", "accelerometer_rotation", "1");
    const int changed = crashedRunChanges(serial);
    ASSERT_GE(changed, 2);
    ASSERT_EQ(stayOn(*phone), std::optional<QString>("7"));
    LogCapture log(category);
    startCoordinator();
    const QString line = QStringLiteral("undid %1 leftover phone change(s) from a previous session").arg(changed);
    ASSERT_TRUE(processEventsUntil([&] { return log.lines("info").contains(line); }, 20s));
    EXPECT_EQ(stayOn(*phone), std::optional<QString>("0"));
    EXPECT_EQ(phone->shell().setting("system", "accelerometer_rotation"), std::optional<QString>("1"));
    EXPECT_TRUE(ledger->allPending().isEmpty());
}

TEST_F(CoordinatorLeftovers, UnderASecondSerialOfTheSamePhoneToo) {
    defaults->set(QStringLiteral("mirror.autoOnConnect"), false);
    phone->shell().setSetting("global", "stay_on_while_plugged_in", "0");
    const int changed = crashedRunChanges(serial);
    // The same phone (same ro.serialno) now answers at another address,
    // with the same settings store standing in for the same phone.
    TestPhone::Options options;
    options.address = QHostAddress(QStringLiteral("127.0.0.3"));
    TestPhone& again = server->addPhone(options);
    again.shell().setSetting("global", "stay_on_while_plugged_in", "7");
    server->detach(serial);
    LogCapture log(category);
    startCoordinator();
    const QString line = QStringLiteral("undid %1 leftover phone change(s) from a previous session").arg(changed);
    ASSERT_TRUE(processEventsUntil([&] { return log.lines("info").contains(line); }, 20s));
    EXPECT_EQ(stayOn(again), std::optional<QString>("0"));
    EXPECT_TRUE(ledger->allPending().isEmpty());
}

TEST_F(CoordinatorLeftovers, NotUnderASecondSerialWhileTheFirstHasAWindow) {
    defaults->set(QStringLiteral("mirror.autoOnConnect"), false);
    phone->shell().setSetting("global", "stay_on_while_plugged_in", "0");
    startCoordinator();
    ASSERT_TRUE(processEventsUntil([&] { return coordinator->ledgerChecked().contains(serial); }, 20s));
    runTask(coordinator->startMirror(coordinator->knownOnlineDevices().value(serial), true));
    ASSERT_EQ(coordinator->mirrorWindows().size(), 1);
    // The running session keeps the phone awake, journalled under its serial.
    runTask(PhoneChanges::holdAwake(serial, *ledger));
    const int pending = ledger->allPending().size();
    ASSERT_GE(pending, 1);
    LogCapture log(category);
    TestPhone::Options options;
    options.address = QHostAddress(QStringLiteral("127.0.0.3"));
    TestPhone& again = server->addPhone(options);
    ASSERT_TRUE(processEventsUntil([&] {
        return log.lines("info").contains(
            QStringLiteral("leftover phone changes of <private> wait: the phone is in use under another serial"));
    }, 20s));
    EXPECT_TRUE(coordinator->ledgerChecked().contains(again.endpoint()));
    EXPECT_EQ(ledger->allPending().size(), pending);
    EXPECT_EQ(stayOn(*phone), std::optional<QString>("7"));
}

// Copies a run left on the phone (it ended, or the phone stayed away too
// long) take their names at the first device list that shows the phone, and
// at each list that shows it again; never while it is away.
TEST_F(CoordinatorLeftovers, CopiesLeftOnAPhoneAreSettledByEachListThatShowsIt) {
    defaults->set(QStringLiteral("mirror.autoOnConnect"), false);
    const QString dcim = phone->filesRoot() + QStringLiteral("/sdcard/DCIM");
    ASSERT_TRUE(QDir().mkpath(dcim));
    const auto copyName = [](int n) { return QStringLiteral(".veltrane-upload-%1").arg(n, 32, 16, QLatin1Char('0')); };
    // A whole copy, remembered and held by no work.
    const auto leave = [&](int n, const QString& name) {
        QFile file(dcim + QLatin1Char('/') + copyName(n));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name.toUtf8());
        file.close();
        const QString path = QStringLiteral("/sdcard/DCIM/") + copyName(n);
        copies.record({{serial, path, PhoneCopyJournal::Copy::Kind::upload, QStringLiteral("/sdcard/DCIM/") + name, false,
                        quint64(name.toUtf8().size()), false, {}}});
        copies.release(serial, {path});
    };
    const auto held = [&] {
        return QDir(dcim).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    leave(1, QStringLiteral("first.jpg"));
    startCoordinator();
    ASSERT_TRUE(processEventsUntil([&] { return copies.copies(serial).isEmpty(); }, 20s));
    runTask(copies.settled(), 60s);
    EXPECT_EQ(held(), QStringList{QStringLiteral("first.jpg")});

    const int before = lists;
    server->detach(serial);
    ASSERT_TRUE(processEventsUntil([&] { return lists > before && !coordinator->knownOnlineDevices().contains(serial); }, 20s));
    leave(2, QStringLiteral("second.jpg"));
    runTask(copies.settled(), 60s);
    EXPECT_EQ(held(), (QStringList{copyName(2), QStringLiteral("first.jpg")})) << "not settled while the phone is away";

    server->attach(*phone);
    ASSERT_TRUE(processEventsUntil([&] { return copies.copies(serial).isEmpty(); }, 20s));
    runTask(copies.settled(), 60s);
    EXPECT_EQ(held(), (QStringList{QStringLiteral("first.jpg"), QStringLiteral("second.jpg")}));
    QFile second(dcim + QStringLiteral("/second.jpg"));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(second.readAll(), QByteArray("second.jpg"));
}

} // namespace
} // namespace veltrane::test
