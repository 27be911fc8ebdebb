/*
 * Supplies the fakes that a coordinator test wires in. ActionWindows registers makers for the
 * files, logcat, camera and app-window kinds and keeps every window it makes, ActionServices hands
 * out that object's activator and launcher, and StandInPlatform builds the wireless platform.
 * Every fake writes what it is asked into one shared Journal, so a test can check the order of
 * shows, starts, launches and closes across windows and helpers. The flags refuseActivation and
 * launchFailure choose the failure paths, and each activator or launcher copies them at the moment
 * it is made.
 */
#pragma once

// Stand-ins for the windows and helpers other features provide (files,
// logcat, camera, app windows, the freeform activator and launcher), and a
// harness that gives the coordinator a scripted adb executable and platform.
#include "CoordinatorFakes.h"

#include "Veltrane/Core/Coordinator/linux/NetworkPathMonitor.h"
#include "Veltrane/Core/Coordinator/linux/WakeMonitor.h"
#include "Veltrane/Core/Coordinator/PairedDeviceStore.h"
#include "Veltrane/Core/Coordinator/ToolWindows.h"

#include "DeviceDiscovery/BLEProximityWatcher.h"
#include "DeviceDiscovery/WirelessBrowser.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/StandInExecutable.h"

namespace veltrane::test {

// Only counts its starts and never reports a path change by itself.
class FakePathMonitor : public NetworkPathMonitor {
public:
    void start() override { ++starts; }
    int starts = 0;
};

// Only counts its starts and never reports a wake by itself.
class FakeWakeMonitor : public WakeMonitor {
public:
    void start() override { ++starts; }
    int starts = 0;
};

// Finds nothing, so the proximity watcher never hears of a phone unless a test calls the stored
// handler.
class IdleScanner : public BLEScanner {
public:
    void start() override {}
    void stop() override {}
};

// The coordinator's platform made of stand-ins: network-path and wake monitors
// that only count their starts, and a Bluetooth proximity watcher on `clock`
// whose scanner never finds anything. The monitors last made and the
// watcher's handler stay here for the test to drive.
struct StandInPlatform {
    // Each maker overwrites its field, so after the coordinator rebuilds a monitor the fields name
    // the newest one. The fields do not own these objects; the returned unique_ptr does.
    SessionCoordinator::WirelessPlatform make(Clock& clock) {
        SessionCoordinator::WirelessPlatform platform;
        platform.makePathMonitor = [this] {
            auto monitor = std::make_unique<FakePathMonitor>();
            path = monitor.get();
            return monitor;
        };
        platform.makeWakeMonitor = [this] {
            auto monitor = std::make_unique<FakeWakeMonitor>();
            wake = monitor.get();
            return monitor;
        };
        // Captures `clock` by reference, so the clock must outlive the makers. The coordinator's
        // handler is kept in `proximity` so a test can report a phone's signal strength directly.
        platform.makeBleWatcher = [this, &clock](std::function<void(const QString&, int)> handler) {
            proximity = handler;
            return std::make_unique<BLEProximityWatcher>(
                std::nullopt, handler, [] { return std::make_unique<IdleScanner>(); }, clock);
        };
        return platform;
    }

    FakePathMonitor* path = nullptr;
    FakeWakeMonitor* wake = nullptr;
    std::function<void(const QString&, int)> proximity;
};

// A window that notes what it is asked and closes like a real one.
class FakeToolWindow : public LogcatWindow {
public:
    FakeToolWindow(QString label, std::shared_ptr<Journal> journal) : label_(std::move(label)), journal_(std::move(journal)) {}
    QWidget* window() const override { return widget_.get(); }
    void showWindow() override { journal_->add(label_ + QStringLiteral(" show")); }
    void makeKeyAndOrderFront() override { journal_->add(label_ + QStringLiteral(" front")); }
    void orderOut() override {}
    void close() override {
        journal_->add(label_ + QStringLiteral(" close"));
        widget_->close();
        notifyClosed();
    }
    // `running` starts true, so a new window counts as running until a test clears it. start sets
    // it, while stop only journals and leaves it unchanged.
    bool isRunning() const override { return running; }
    void start() override {
        journal_->add(label_ + QStringLiteral(" start"));
        running = true;
    }
    void stop() override { journal_->add(label_ + QStringLiteral(" stop")); }
    // The user closes it.
    void userCloses() {
        widget_->close();
        notifyClosed();
    }
    bool running = true;

private:
    QString label_;
    std::shared_ptr<Journal> journal_;
    std::unique_ptr<QWidget> widget_ = std::make_unique<QWidget>();
};

// close neither records nor hides anything; only show, front and restart reach the journal.
class FakeCameraWindow : public CameraWindow {
public:
    explicit FakeCameraWindow(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    QWidget* window() const override { return widget_.get(); }
    void showWindow() override { journal_->add(QStringLiteral("camera show")); }
    void makeKeyAndOrderFront() override { journal_->add(QStringLiteral("camera front")); }
    void orderOut() override {}
    void close() override {}
    QCoro::Task<void> restartCamera() override {
        journal_->add(QStringLiteral("camera restart"));
        co_return;
    }

private:
    std::shared_ptr<Journal> journal_;
    std::unique_ptr<QWidget> widget_ = std::make_unique<QWidget>();
};

class FakeAppWindow : public FusionAppWindow {
public:
    FakeAppWindow(QString label, QString zoomKey, std::shared_ptr<Journal> journal)
        : label_(std::move(label)), zoomKey_(std::move(zoomKey)), journal_(std::move(journal)) {}
    QWidget* window() const override { return widget_.get(); }
    // Unlike the tool window, showing really shows the widget, so isVisible follows showWindow and
    // orderOut.
    void showWindow() override {
        journal_->add(QStringLiteral("app show ") + label_);
        widget_->show();
    }
    void makeKeyAndOrderFront() override { journal_->add(QStringLiteral("app front ") + label_); }
    void orderOut() override { widget_->hide(); }
    void close() override {
        journal_->add(QStringLiteral("app close ") + label_);
        widget_->close();
        notifyClosed();
    }
    // No mirror session, so code that follows the fusion session from this window finds none.
    MirrorSession* fusionMirrorSession() const override { return nullptr; }
    QString zoomKey() const override { return zoomKey_; }
    bool isVisible() const override { return widget_->isVisible(); }
    void render(const PixelBuffer&) override {}
    QCoro::Task<void> attach(std::shared_ptr<FusionSession>) override {
        journal_->add(QStringLiteral("app attach ") + label_);
        co_return;
    }
    void userCloses() {
        widget_->close();
        notifyClosed();
    }

private:
    QString label_;
    QString zoomKey_;
    std::shared_ptr<Journal> journal_;
    std::unique_ptr<QWidget> widget_ = std::make_unique<QWidget>();
};

class FakeActivator : public FreeformActivation {
public:
    explicit FakeActivator(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    // Journals the attempt before any refusal, so a refused activation still appears in the
    // journal. The token keeps the serial, so deactivate journals the same serial.
    QCoro::Task<ActivationToken> activate(QString serial) override {
        journal_->add(QStringLiteral("activate ") + serial);
        if (refuse) throw SarnoltError::unimplemented(QStringLiteral("FreeformActivator requires Android 14+ (SDK 34); device reports SDK 33"));
        co_return ActivationToken{serial, {}};
    }
    QCoro::Task<void> deactivate(ActivationToken token) override {
        journal_->add(QStringLiteral("deactivate ") + token.serial);
        co_return;
    }
    bool refuse = false;

private:
    std::shared_ptr<Journal> journal_;
};

class FakeLauncher : public FusionLaunching {
public:
    explicit FakeLauncher(std::shared_ptr<Journal> journal, std::function<void()> failure)
        : journal_(std::move(journal)), failure_(std::move(failure)) {}
    QCoro::Task<std::shared_ptr<FusionSession>> launch(QString packageName, QString serial, QSize size, int dpi,
                                                       bool desktopStyle, bool audio, FusionFrameSink) override {
        journal_->add(QStringLiteral("launch %1 %2 %3x%4 dpi=%5 desktop=%6 audio=%7")
                          .arg(packageName, serial)
                          .arg(size.width())
                          .arg(size.height())
                          .arg(dpi)
                          .arg(desktopStyle)
                          .arg(audio));
        // Waits one event-loop turn before the failure hook and the null result, so the caller
        // stays suspended across a turn. openDesktop resolves without that wait.
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
        // Runs inside the coroutine, so anything it throws reaches whoever awaits launch.
        if (failure_) failure_();
        co_return std::shared_ptr<FusionSession>();
    }
    QCoro::Task<std::shared_ptr<FusionSession>> openDesktop(QString serial, QSize size, int dpi, bool audio,
                                                            FusionFrameSink) override {
        journal_->add(QStringLiteral("desktop %1 %2x%3 dpi=%4 audio=%5")
                          .arg(serial)
                          .arg(size.width())
                          .arg(size.height())
                          .arg(dpi)
                          .arg(audio));
        if (failure_) failure_();
        co_return std::shared_ptr<FusionSession>();
    }

private:
    std::shared_ptr<Journal> journal_;
    std::function<void()> failure_;
};

// The stand-ins of the phone tools' and phone apps' windows besides.
class ActionWindows : public FakeWindows {
public:
    // The files and logcat makers read r.device->id, so their requests must carry a device. The
    // app-window maker instead journals title, serial, zoomKey and dpi before the window exists.
    ActionWindows() {
        setMaker(WindowKind::files, [this](const WindowRequest& r) {
            auto window = std::make_shared<FakeToolWindow>(QStringLiteral("files ") + r.device->id, journal);
            files.push_back(window);
            return window;
        });
        setMaker(WindowKind::logcat, [this](const WindowRequest& r) {
            auto window = std::make_shared<FakeToolWindow>(QStringLiteral("logcat ") + r.device->id, journal);
            logcats.push_back(window);
            return window;
        });
        setMaker(WindowKind::camera, [this](const WindowRequest&) {
            auto window = std::make_shared<FakeCameraWindow>(journal);
            cameras.push_back(window);
            return window;
        });
        setMaker(WindowKind::appWindow, [this](const WindowRequest& r) {
            journal->add(QStringLiteral("app make %1 %2 %3 dpi=%4").arg(r.title, r.serial, r.zoomKey).arg(r.dpi));
            auto window = std::make_shared<FakeAppWindow>(r.title, r.zoomKey, journal);
            apps.push_back(window);
            return window;
        });
    }
    // refuseActivation is copied here, so changing it after the coordinator made its activator has
    // no effect.
    std::shared_ptr<FreeformActivation> makeFreeformActivator() {
        auto activator = std::make_shared<FakeActivator>(journal);
        activator->refuse = refuseActivation;
        return activator;
    }
    // launchFailure is copied into each launcher, so it must be set before the coordinator asks
    // for one.
    std::shared_ptr<FusionLaunching> makeFusionLauncher() { return std::make_shared<FakeLauncher>(journal, launchFailure); }

    // Every made window is kept in creation order, which also keeps it alive after the registry
    // lets go.
    std::vector<std::shared_ptr<FakeToolWindow>> files;
    std::vector<std::shared_ptr<FakeToolWindow>> logcats;
    std::vector<std::shared_ptr<FakeCameraWindow>> cameras;
    std::vector<std::shared_ptr<FakeAppWindow>> apps;
    std::function<void()> launchFailure;
    bool refuseActivation = false;
};

// The services the click flow and the hands-free lookup reach; the app
// windows' helpers come from `windows`, which records them in its journal.
class ActionServices : public FakeServices {
public:
    // With no windows given, `windows` is null, so the activator and launcher methods must not be
    // reached.
    ActionServices() = default;
    explicit ActionServices(ActionWindows* windows) : windows(windows) {}
    std::shared_ptr<FreeformActivation> makeFreeformActivator(const ADBClient&, PhoneStateLedger&) override {
        return windows->makeFreeformActivator();
    }
    std::shared_ptr<FusionLaunching> makeFusionLauncher(const ADBClient&,
                                                        const ScrcpyServerLauncher::Resources&) override {
        return windows->makeFusionLauncher();
    }
    // Names are joined with commas, e.g. {"A","B"} records "handsfree A,B".
    void handsFreeRefresh(const QStringList& names) override { calls << QStringLiteral("handsfree ") + names.join(QLatin1Char(',')); }
    bool notificationBridgeIsConnected(const QString&) override { return bridgeConnected; }
    void notificationBridgeOpenNotification(const QString& serial, const std::optional<QString>& key,
                                            const std::optional<QString>& package) override {
        // An absent key or package shows as "-", so a key K alone for serial S records "open S
        // key=K package=-".
        calls << QStringLiteral("open %1 key=%2 package=%3")
                     .arg(serial, key.value_or(QStringLiteral("-")), package.value_or(QStringLiteral("-")));
    }
    QCoro::Task<void> appCatalogLaunch(QString serial, QString packageName) override {
        calls << QStringLiteral("launch %1 %2").arg(serial, packageName);
        co_return;
    }
    // Decides what notificationBridgeIsConnected reports for any serial.
    bool bridgeConnected = false;
    ActionWindows* windows = nullptr;
};

} // namespace veltrane::test
