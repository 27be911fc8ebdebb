/*
 * Tests the menu bar's text rules, its panel, device cards and tray icon against FakeBackend,
 * which serves devices, status, batteries and lock state from public fields and records each
 * action as a tag in calls. A test sets those fields, builds a MenuBarPanel, MenuDeviceCard or
 * MenuBarIcon on the backend, and then either emits changed() or builds a new widget so the code
 * reads the fields again. It finds parts by object name, clicks them and compares calls with an
 * exact list. StandInTray and ManualClock let MenuBarIcon tests decide when a tray exists and when
 * timers fire, while settle, TypingWindow and reachAndClick check focus, placement and scrolling
 * through the window system.
 */
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/AppPreferences.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"
#include "TestSupport/ShownTexts.h"
#include "Veltrane/Core/MenuBar/MenuBarBackend.h"
#include "Veltrane/Gui/MenuBar/MenuBarIcon.h"
#include "Veltrane/Gui/MenuBar/MenuBarPanel.h"
#include "Veltrane/Gui/MenuBar/TrayHost.h"
#include "TestSupport/DesktopInput.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Coordinator/PairedDeviceStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace std::chrono_literals;

namespace {

// Builds a device whose model is a fixed prefix plus the id, with a fixed maker and SDK 34, so
// expectations can spell out the name and maker line; online over USB unless told otherwise.
Device phone(const QString& id, Device::State state = Device::State::online,
             Device::Transport transport = Device::Transport::usb) {
    Device d;
    d.id = id;
    d.model = QStringLiteral("Galaxy ") + id;
    d.manufacturer = QStringLiteral("samsung");
    d.androidSDK = 34;
    d.transport = transport;
    d.state = state;
    return d;
}

// The power source follows the charging flag, AC while charging and battery otherwise; a test that
// needs USB or wireless overwrites it afterwards.
PhoneBatteryMonitor::BatteryInfo battery(int level, bool charging,
                                         std::optional<double> temperature = std::nullopt) {
    PhoneBatteryMonitor::BatteryInfo info;
    info.level = level;
    info.isCharging = charging;
    info.powerSource = charging ? PhoneBatteryMonitor::BatteryInfo::PowerSource::ac
                                : PhoneBatteryMonitor::BatteryInfo::PowerSource::battery;
    info.temperatureC = temperature;
    return info;
}

// Queries read straight from the public fields; every action override appends one tag, usually
// with the device id, so a test compares calls against an exact ordered list.
class FakeBackend final : public MenuBarBackend {
public:
    QList<Device> list;
    ConnectionStatus status = ConnectionStatus::idle();
    QMap<QString, PhoneBatteryMonitor::BatteryInfo> batteries;
    QSet<QString> ringing;
    bool locked = false;
    QSet<Service> missing;
    QStringList calls;
    // restartAdbServer returns whatever this factory makes, so a test can swap in a task that
    // throws.
    std::function<QCoro::Task<void>()> restart = []() -> QCoro::Task<void> { co_return; };
    // A hotspot switch stays open until released.
    bool hotspotHeld = false;

    bool has(Service service) const override { return !missing.contains(service); }
    QList<Device> devices() const override { return list; }
    ConnectionStatus connectionStatus() const override { return status; }
    std::optional<PhoneBatteryMonitor::BatteryInfo> battery(const QString& serial) const override {
        // Returns nullopt when no reading was inserted for the serial, which is how a card's
        // battery capsule is hidden.
        if (batteries.contains(serial)) return batteries.value(serial);
        return std::nullopt;
    }
    std::optional<PhoneBatteryMonitor::BatteryInfo> primaryBattery() const override {
        // QMap is ordered by key, so the primary battery is the one with the smallest serial.
        if (batteries.isEmpty()) return std::nullopt;
        return batteries.first();
    }
    bool isRinging(const QString& serial) const override { return ringing.contains(serial); }
    bool isHotspotActive(const QString&) const override { return false; }
    bool isPrivacyLocked() const override { return locked; }
    void reconnectNow() override { calls << QStringLiteral("reconnectNow"); }
    void restartServer() override { calls << QStringLiteral("restartServer"); }
    QCoro::Task<void> restartAdbServer() override { return restart(); }
    void openLogcat(const Device& d) override { calls << QStringLiteral("logcat:") + d.id; }
    bool rotateFirstMirrorWindow() override {
        calls << QStringLiteral("rotate");
        return true;
    }
    void showDialer() override { calls << QStringLiteral("dialer"); }
    void checkForUpdates() override { calls << QStringLiteral("updates"); }
    void clearAllNotifications() override { calls << QStringLiteral("clear"); }
    void copyDiagnostics() override { calls << QStringLiteral("diagnostics"); }
    void openWindow(WindowKind kind) override { calls << QStringLiteral("open:") + windowKindId(kind); }
    void openSettings() override { calls << QStringLiteral("settings"); }
    void quit() override { calls << QStringLiteral("quit"); }
    void toggleRing(const QString& serial, const QString& name) override { calls << QStringLiteral("ring:%1:%2").arg(serial, name); }
    // Records the call at once, then stays unfinished while hotspotHeld is true, so a test can
    // look at cards while a switch is still running.
    QCoro::Task<void> toggleHotspot(QString serial) override {
        calls << QStringLiteral("hotspot:") + serial;
        while (hotspotHeld) co_await Clock::system().sleep(5ms); // polls the flag the test clears
    }
    void engagePrivacyLock(const QString& reason, bool manual) override {
        calls << QStringLiteral("lock:%1:%2").arg(reason).arg(manual);
    }
    void requestUnlock() override { calls << QStringLiteral("unlock"); }
    QCoro::Task<void> startMirror(Device d, bool user) override {
        calls << QStringLiteral("mirror:%1:%2").arg(d.id).arg(user);
        co_return;
    }
    QCoro::Task<void> enterSeamlessMode(Device d) override {
        calls << QStringLiteral("popup:") + d.id;
        co_return;
    }
    QCoro::Task<void> openDesktop(Device d, QSize size, std::optional<int> dpi) override {
        // Logs the size as WIDTHxHEIGHT and only whether a dpi was passed, as 0 or 1, not its
        // value.
        calls << QStringLiteral("desktop:%1:%2x%3:%4").arg(d.id).arg(size.width()).arg(size.height()).arg(dpi.has_value());
        co_return;
    }
    QCoro::Task<void> openCamera(Device d) override {
        calls << QStringLiteral("camera:") + d.id;
        co_return;
    }
    void openFiles(const Device& d) override { calls << QStringLiteral("files:") + d.id; }
    QCoro::Task<void> switchToWireless(Device d) override {
        calls << QStringLiteral("toWifi:") + d.id;
        co_return;
    }
    QCoro::Task<void> disconnectWirelessDevice(Device d) override {
        calls << QStringLiteral("eject:") + d.id;
        co_return;
    }
};

// Searches all descendants by object name; gives null when nothing of that name and type exists.
template <typename T = QWidget>
T* find(QWidget& root, const QString& name) {
    return root.findChild<T*>(name);
}

// Whether the named part is shown when `root` is.
bool shown(QWidget& root, const QString& name) {
    auto* widget = find(root, name);
    // isVisibleTo looks at hidden flags between the widget and root, so it works while root itself
    // has never been shown.
    return widget && widget->isVisibleTo(&root);
}

QString text(QWidget& root, const QString& name) {
    auto* label = find<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("<none>");
}

// The desktop's tray as the test says it is: there, gone, back.
class StandInTray final : public TrayHost {
public:
    // Unavailable unless told otherwise, matching a desktop without a tray.
    explicit StandInTray(bool available = false) : available_(available) {}
    bool isAvailable() const override { return available_; }
    void set(bool available) {
        // An unchanged value emits nothing, so MenuBarIcon only hears of real changes.
        if (available == available_) return;
        available_ = available;
        emit availabilityChanged(available);
    }

private:
    bool available_;
};

} // namespace

TEST(MenuBarModel, TextsAndRules) {
    EXPECT_EQ(MenuBarModel::countLine(0), QStringLiteral("No phone connected"));
    EXPECT_EQ(MenuBarModel::countLine(1), QStringLiteral("1 device online"));
    EXPECT_EQ(MenuBarModel::countLine(3), QStringLiteral("3 devices online"));
    EXPECT_EQ(MenuBarModel::tooltip(std::nullopt), QStringLiteral("Lumrick Mirror \u2014 Android Desktop & Continuity"));
    EXPECT_EQ(MenuBarModel::tooltip(battery(87, false)), QStringLiteral("Lumrick Mirror \u2014 Android Desktop & Continuity\n87%"));
    // 34% maps to the 25 symbol, and charging at 90% maps to the 100 symbol with a bolt.
    EXPECT_EQ(battery(34, false).sfSymbol(), QStringLiteral("battery.25"));
    EXPECT_EQ(battery(90, true).sfSymbol(), QStringLiteral("battery.100.bolt"));

    struct FirstRun {
        bool completed, paired, prompt;
    };
    // The prompt appears only when setup was never completed and no phone was paired; either one
    // alone suppresses it.
    for (const FirstRun c : {FirstRun{false, false, true}, FirstRun{false, true, false}, FirstRun{true, false, false},
                             FirstRun{true, true, false}})
        EXPECT_EQ(MenuBarModel::needsFirstRunPrompt(c.completed, c.paired), c.prompt) << c.completed << c.paired;

    Device unknownMaker = phone(QStringLiteral("A"));
    unknownMaker.manufacturer.clear();
    EXPECT_EQ(MenuBarModel::makerLine(unknownMaker), QStringLiteral("SDK 34")) << "no made-up maker";
    EXPECT_EQ(MenuBarModel::makerLine(phone(QStringLiteral("A"))), QStringLiteral("samsung \u00b7 SDK 34"));
    // An SDK level not yet known is left out, never shown as 0.
    Device unanswered = phone(QStringLiteral("A"));
    unanswered.androidSDK = 0;
    EXPECT_EQ(MenuBarModel::makerLine(unanswered), QStringLiteral("samsung"));
    unanswered.manufacturer.clear();
    EXPECT_EQ(MenuBarModel::makerLine(unanswered), QString());
    Device noModel = phone(QStringLiteral("serial-9"));
    noModel.model.clear();
    EXPECT_EQ(MenuBarModel::deviceName(noModel), QStringLiteral("serial-9"));

    // 20% is still red while 21% is already primary, and charging wins over a low level: 5% while
    // charging is green.
    EXPECT_EQ(MenuBarModel::batteryTint(battery(20, false)), MenuBarModel::BatteryTint::red);
    EXPECT_EQ(MenuBarModel::batteryTint(battery(21, false)), MenuBarModel::BatteryTint::primary);
    EXPECT_EQ(MenuBarModel::batteryTint(battery(5, true)), MenuBarModel::BatteryTint::green);

    // Only fragments are checked: with a serial the text names it, and without one a generic
    // phrase takes its place.
    EXPECT_TRUE(MenuBarModel::reProvisionText(QStringLiteral("R5C"))
                    .startsWith(QStringLiteral("Lumrick Mirror lost its background permission on R5C \u2014 this usually")));
    EXPECT_TRUE(MenuBarModel::reProvisionText(std::nullopt).contains(QStringLiteral("on your phone \u2014")));
    EXPECT_TRUE(MenuBarModel::reProvisionText(std::nullopt).contains(QStringLiteral("Android update.\n\nRe-running")));
}

TEST(MenuBarPanel, CountLineCardsAndEmptyState) {
    FakeBackend backend;
    MenuBarPanel panel(backend);
    EXPECT_EQ(text(panel, QStringLiteral("countLine")), QStringLiteral("No phone connected"));
    EXPECT_TRUE(shown(panel, QStringLiteral("emptyState")));
    EXPECT_TRUE(panel.findChildren<MenuDeviceCard*>().isEmpty());

    backend.list = {phone(QStringLiteral("A"))};
    // refresh() rebuilds at once, so the count is read straight away.
    panel.refresh();
    EXPECT_EQ(text(panel, QStringLiteral("countLine")), QStringLiteral("1 device online"));

    // The unauthorized phone is neither counted nor given a visible card, and the cards keep the
    // list's order, A before B.
    backend.list = {phone(QStringLiteral("A")), phone(QStringLiteral("U"), Device::State::unauthorized), phone(QStringLiteral("B"))};
    // After a changed() signal the panel's update is waited for rather than assumed to be
    // synchronous.
    emit backend.changed();
    ASSERT_TRUE(test::processEventsUntil([&] { return text(panel, QStringLiteral("countLine")) == QStringLiteral("2 devices online"); }));
    QList<MenuDeviceCard*> cards;
    // Only cards visible to the panel are kept, so hidden child cards do not affect the count.
    for (MenuDeviceCard* card : panel.findChildren<MenuDeviceCard*>())
        if (card->isVisibleTo(&panel)) cards << card;
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->device().id, QStringLiteral("A"));
    EXPECT_EQ(cards[1]->device().id, QStringLiteral("B"));
    EXPECT_FALSE(shown(panel, QStringLiteral("emptyState")));
}

TEST(MenuBarPanel, StatusRowPerCase) {
    struct Case {
        ConnectionStatus status;
        bool box;
        QString title;
        QString detail;
        bool buttons;
    };
    const QList<Case> cases{
        {ConnectionStatus::connected(QStringLiteral("Pixel")), false, {}, {}, false},
        {ConnectionStatus::idle(), false, {}, {}, false},
        {ConnectionStatus::reconnecting(QStringLiteral("192.168.1.5")), true, QStringLiteral("Reconnecting to 192.168.1.5\u2026"), {}, false},
        {ConnectionStatus::adbRestarting(), true, QStringLiteral("Restarting the connection service\u2026"), {}, false},
        {ConnectionStatus::needsCable(QStringLiteral("192.168.1.5")), true, QStringLiteral("Phone not reachable"),
         QStringLiteral("Wake the phone and join the same Wi-Fi. If it was restarted, plug it in with USB once."), true},
        {ConnectionStatus::adbProblem(QStringLiteral("boom")), true, QStringLiteral("Connection service isn't responding"),
         QStringLiteral("boom"), true},
    };
    for (const Case& c : cases) {
        FakeBackend backend;
        backend.status = c.status;
        MenuBarPanel panel(backend);
        // The status title labels each case in failure messages.
        const std::string name = c.status.title().toStdString();
        EXPECT_EQ(shown(panel, QStringLiteral("statusBox")), c.box) << name;
        // Connected and idle show no box, so their title, detail and buttons are not checked.
        if (!c.box) continue;
        EXPECT_EQ(text(panel, QStringLiteral("statusTitle")), c.title) << name;
        // A hidden detail counts as empty, so cases with no detail expect an empty string.
        EXPECT_EQ(shown(panel, QStringLiteral("statusDetail")) ? text(panel, QStringLiteral("statusDetail")) : QString(),
                  c.detail)
            << name;
        EXPECT_EQ(shown(panel, QStringLiteral("tryAgain")), c.buttons) << name;
        EXPECT_EQ(shown(panel, QStringLiteral("setUpPhone")), c.buttons) << name;
    }
}

TEST(MenuBarPanel, TryAgainRetriesOnlyWhatIsBroken) {
    // Try Again retries only the broken part: a phone that needs the cable is reconnected, while
    // an adb problem restarts the server.
    for (const auto& [status, expected] :
         {std::pair{ConnectionStatus::needsCable(QStringLiteral("10.0.0.2")), QStringLiteral("reconnectNow")},
          std::pair{ConnectionStatus::adbProblem(QStringLiteral("x")), QStringLiteral("restartServer")}}) {
        FakeBackend backend;
        backend.status = status;
        MenuBarPanel panel(backend);
        QTest::mouseClick(find<QPushButton>(panel, QStringLiteral("tryAgain")), Qt::LeftButton);
        EXPECT_EQ(backend.calls, QStringList{expected});
    }
}

TEST(MenuBarPanel, ActionsAndMissingServices) {
    FakeBackend backend;
    backend.missing = {MenuBarBackend::Service::calls, MenuBarBackend::Service::updates};
    // The offline phone X comes first, yet logcat is opened for B, the online one.
    backend.list = {phone(QStringLiteral("X"), Device::State::offline), phone(QStringLiteral("B"))};
    MenuBarPanel panel(backend);
    // Clicks each row in turn; calls must hold one tag for each click, in the same order.
    for (const QString& name : {QStringLiteral("rotate"), QStringLiteral("settings"), QStringLiteral("logcat"),
                                QStringLiteral("clearNotifications"), QStringLiteral("quit"), QStringLiteral("quickSetup")})
        QTest::mouseClick(find<QPushButton>(panel, name), Qt::LeftButton);
    EXPECT_EQ(backend.calls, (QStringList{QStringLiteral("rotate"), QStringLiteral("settings"), QStringLiteral("logcat:B"),
                                          QStringLiteral("clear"), QStringLiteral("quit"), QStringLiteral("open:sarnolt.setup")}));
    // A missing service leaves its row in place but disabled, and the dialer also explains itself
    // with a tooltip.
    auto* dial = find<QPushButton>(panel, QStringLiteral("dial"));
    EXPECT_FALSE(dial->isEnabled());
    EXPECT_FALSE(dial->toolTip().isEmpty());
    EXPECT_FALSE(find<QPushButton>(panel, QStringLiteral("updates"))->isEnabled());
    EXPECT_EQ(find<QPushButton>(panel, QStringLiteral("quit"))->text(), QStringLiteral("Quit Lumrick Mirror"));
    // In Qt button text && stands for a literal ampersand, so the visible text has a single one.
    EXPECT_EQ(find<QPushButton>(panel, QStringLiteral("restartAdb"))->text(), QStringLiteral("Restart ADB Server && Clean Ports"));
}

// A row that opens a window closes the popup under the tray icon, the
// dialer's too; a row that acts in place leaves it open.
TEST(MenuBarPanel, ARowThatOpensAWindowClosesThePopup) {
    // Each row's click must produce exactly its tag; closes says whether the popup must be gone
    // afterwards.
    const struct {
        const char* row;
        const char* call;
        bool closes;
    } cases[] = {
        {"dial", "dialer", true},          {"quickSetup", "open:sarnolt.setup", true},
        {"pairing", "open:sarnolt.pairing", true}, {"settings", "settings", true},
        {"updates", "updates", true},      {"logcat", "logcat:B", true},
        {"rotate", "rotate", false},       {"clearNotifications", "clear", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        FakeBackend backend;
        backend.list = {phone(QStringLiteral("B"))};
        MenuBarPanel panel(backend);
        // The panel must be open under an icon rect before the click, or closing could not be
        // observed.
        panel.popUp(QRect(1001, 1, 22, 22), QPoint(1010, 10));
        ASSERT_TRUE(test::processEventsUntil([&] { return panel.isVisible(); }));
        test::click(find<QPushButton>(panel, QString::fromLatin1(c.row)));
        EXPECT_EQ(backend.calls, QStringList{QString::fromLatin1(c.call)});
        EXPECT_EQ(panel.isVisible(), !c.closes);
        // Hidden by hand so the next case starts from a closed popup.
        panel.hide();
    }
}

TEST(MenuBarPanel, QuickSetupShowsOneLightningBolt) {
    FakeBackend backend;
    MenuBarPanel panel(backend);
    // Both buttons' texts begin with "⚡": no bolt symbol is drawn beside them.
    for (const QString& name : {QStringLiteral("quickSetup"), QStringLiteral("emptyQuickSetup")}) {
        SCOPED_TRACE(name.toStdString());
        auto* button = find<QPushButton>(panel, name);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->text().startsWith(QStringLiteral("\u26a1")));
        // Renders the icon at 16x16 and counts pixels with any alpha; zero means the icon exists
        // but draws nothing beside the bolt already in the text.
        const QImage icon = button->icon().pixmap(QSize(16, 16)).toImage();
        int drawn = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) drawn += qAlpha(icon.pixel(x, y)) > 0;
        EXPECT_EQ(drawn, 0);
    }
    // The list's row keeps a symbol's place, so its text lines up with the others'.
    EXPECT_EQ(find<QPushButton>(panel, QStringLiteral("quickSetup"))->icon().isNull(), false);
}

TEST(MenuBarPanel, RestartErrorIsShown) {
    FakeBackend backend;
    // Throws before any co_return, so the task fails and the panel must surface the exception's
    // message in restartError.
    backend.restart = []() -> QCoro::Task<void> {
        throw std::runtime_error("adb did not start");
        co_return;
    };
    MenuBarPanel panel(backend);
    QTest::mouseClick(find<QPushButton>(panel, QStringLiteral("restartAdb")), Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil([&] { return shown(panel, QStringLiteral("restartError")); }));
    EXPECT_TRUE(text(panel, QStringLiteral("restartError")).contains(QStringLiteral("adb did not start")));
}

TEST(MenuDeviceCard, IdentityBatteryAndTransport) {
    struct Case {
        const char* name;
        Device device;
        std::optional<PhoneBatteryMonitor::BatteryInfo> battery;
        QString tint;
        bool wifiSwitches;
        QString transportSymbol;
    };
    const QList<Case> cases{
        {"usb, low battery", phone(QStringLiteral("A")), battery(20, false), QStringLiteral("red"), true, QStringLiteral("cable.connector")},
        {"wifi at 21 %", phone(QStringLiteral("10.0.0.2:5555"), Device::State::online, Device::Transport::wifi), battery(21, false, 31.24),
         QStringLiteral("primary"), false, QStringLiteral("wifi")},
        {"unknown transport, charging", phone(QStringLiteral("C"), Device::State::online, Device::Transport::unknown),
         battery(5, true), QStringLiteral("green"), false, QStringLiteral("cable.connector")},
        {"no battery", phone(QStringLiteral("D")), std::nullopt, QString(), true, QStringLiteral("cable.connector")},
    };
    for (const Case& c : cases) {
        FakeBackend backend;
        // With no inserted reading battery() returns nullopt, and both the battery capsule and the
        // power source must be hidden.
        if (c.battery) backend.batteries.insert(c.device.id, *c.battery);
        MenuDeviceCard card(c.device, backend);
        EXPECT_EQ(text(card, QStringLiteral("name")), c.device.model) << c.name;
        EXPECT_EQ(text(card, QStringLiteral("maker")), QStringLiteral("samsung \u00b7 SDK 34")) << c.name;
        EXPECT_NE(find(card, QStringLiteral("symbol:") + c.transportSymbol), nullptr) << c.name;
        auto* capsule = find(card, QStringLiteral("battery"));
        EXPECT_EQ(shown(card, QStringLiteral("battery")), c.battery.has_value()) << c.name;
        EXPECT_EQ(shown(card, QStringLiteral("powerSource")), c.battery.has_value()) << c.name;
        if (c.battery) {
            EXPECT_EQ(text(card, QStringLiteral("level")), QString::number(c.battery->level) + QStringLiteral("%")) << c.name;
            // The symbol label is looked up inside the capsule by the reading's own sfSymbol, so
            // its tint belongs to that reading.
            auto* symbol = find<QLabel>(*capsule, QStringLiteral("symbol:") + c.battery->sfSymbol());
            ASSERT_NE(symbol, nullptr) << c.name;
            EXPECT_EQ(symbol->property("tint").toString(), c.tint) << c.name;
            // Every charging case here is AC, because battery() sets AC whenever charging is true.
            EXPECT_EQ(capsule->toolTip(), c.battery->isCharging ? QStringLiteral("Charging (AC Fast Charger)")
                                                                : QStringLiteral("On Battery (%1%)").arg(c.battery->level))
                << c.name;
            EXPECT_EQ(shown(card, QStringLiteral("temperature")), c.battery->temperatureC.has_value()) << c.name;
            if (c.battery->temperatureC) {
                EXPECT_EQ(text(card, QStringLiteral("temperature")), QStringLiteral("\u00b7 31.2\u00b0C")) << c.name;
            }
        }
        auto* wifi = find<QToolButton>(card, QStringLiteral("wifiButton"));
        EXPECT_EQ(wifi->property("symbol").toString(), c.wifiSwitches ? QStringLiteral("wifi") : QStringLiteral("eject.circle"));
        QTest::mouseClick(wifi, Qt::LeftButton);
        EXPECT_EQ(backend.calls.last(), (c.wifiSwitches ? QStringLiteral("toWifi:") : QStringLiteral("eject:")) + c.device.id)
            << c.name;
    }
}

// The battery symbol is tinted green while charging and red when low; a
// resources folder without the symbol leaves the card without a picture
// there, and no painter is started on nothing (Qt would warn at every refresh).
TEST(MenuDeviceCard, TheBatterySymbolIsTintedWhenItLoadedAndLeftAloneWhenItDidNot) {
    // The folder stays empty for the whole test; it is only used when the icons are meant to be
    // missing.
    QTemporaryDir empty;
    for (const bool withIcons : {true, false}) {
        SCOPED_TRACE(withIcons ? "with icons" : "without icons");
        std::optional<test::ScopedEnvironmentVariable> resources;
        // While set, this variable points the resources at the empty folder, so the battery symbol
        // cannot load.
        if (!withIcons) resources.emplace("VELTRANE_RESOURCES", QFile::encodeName(empty.path()));
        for (const auto& [reading, colour] : {std::pair{battery(5, true), QColor(0x34, 0xc7, 0x59)},
                                              std::pair{battery(12, false), QColor(0xff, 0x3b, 0x30)}}) {
            // Captures the "default" category, where a painter started on a null pixmap would
            // warn.
            test::LogCapture painterWarnings("default");
            FakeBackend backend;
            backend.batteries.insert(QStringLiteral("A"), reading);
            MenuDeviceCard card(phone(QStringLiteral("A")), backend);
            // A second refresh repeats the tinting; it must warn no more than the first did.
            card.refresh(phone(QStringLiteral("A")));
            auto* symbol = find<QLabel>(card, QStringLiteral("symbol:") + reading.sfSymbol());
            ASSERT_NE(symbol, nullptr);
            EXPECT_EQ(painterWarnings.lines(), QStringList());
            if (!withIcons) {
                EXPECT_TRUE(symbol->pixmap().isNull());
                continue;
            }
            const QImage drawn = symbol->pixmap().toImage();
            ASSERT_FALSE(drawn.isNull());
            // Only nearly opaque pixels, with alpha above 200, are compared, so antialiased edges
            // do not count; each must be within a summed channel distance of 3 from the expected
            // tint.
            int tinted = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    if (const QColor pixel = drawn.pixelColor(x, y); pixel.alpha() > 200) {
                        EXPECT_LE(std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                                      + std::abs(pixel.blue() - colour.blue()), 3)
                            << x << "," << y << ": " << pixel.name().toStdString();
                        ++tinted;
                    }
            EXPECT_GT(tinted, 0) << "the symbol is drawn";
        }
    }
}

TEST(MenuDeviceCard, TheBatteryReadingsAreShownWholeInThePanelInTheChosenLanguage) {
    using Source = PhoneBatteryMonitor::BatteryInfo::PowerSource;
    struct Case {
        Source source;
        const char* english;
        const char* german;
    };
    const Case cases[] = {{Source::usb, "Computer USB", "USB am Computer"},
                          {Source::ac, "AC Fast Charger", "Schnellladeger\u00e4t"},
                          {Source::wireless, "Wireless", "Kabellos"},
                          {Source::battery, "On Battery", "Akkubetrieb"}};
    for (const bool german : {false, true}) {
        std::optional<test::ChosenLanguage> language;
        // The German table is loaded only for the second pass; the first pass runs in English with
        // no table.
        if (german) language.emplace(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QStringLiteral("de"));
        for (const Case& c : cases) {
            FakeBackend backend;
            backend.list = {phone(QStringLiteral("A"))};
            // Charging is on for every source except battery; the source is then overwritten, so
            // each of the four names is shown.
            auto info = battery(64, c.source != Source::battery, 30.5);
            info.powerSource = c.source;
            backend.batteries.insert(QStringLiteral("A"), info);
            MenuBarPanel panel(backend);
            panel.show();
            QApplication::processEvents();
            for (const QString& name : {QStringLiteral("powerSource"), QStringLiteral("temperature")}) {
                auto* label = find<QLabel>(panel, name);
                ASSERT_NE(label, nullptr) << name.toStdString();
                SCOPED_TRACE(label->text().toStdString());
                EXPECT_TRUE(label->isVisible());
                // A label at least as wide as its text's advance is not clipped, whatever the
                // language.
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
            }
            EXPECT_EQ(text(panel, QStringLiteral("powerSource")), QString::fromUtf8(german ? c.german : c.english));
            // One line, its number written as the chosen language writes it.
            EXPECT_EQ(text(panel, QStringLiteral("temperature")),
                      german ? QStringLiteral("\u00b7 30,5\u00b0C") : QStringLiteral("\u00b7 30.5\u00b0C"));
            // Both rects are taken in panel coordinates: the same top and a reading left edge at
            // or beyond the source's right edge mean one line, side by side.
            const QRect source(find(panel, QStringLiteral("powerSource"))->mapTo(&panel, QPoint()),
                               find(panel, QStringLiteral("powerSource"))->size());
            const QRect reading(find(panel, QStringLiteral("temperature"))->mapTo(&panel, QPoint()),
                                find(panel, QStringLiteral("temperature"))->size());
            EXPECT_EQ(reading.top(), source.top()) << "side by side";
            EXPECT_GE(reading.left(), source.right()) << "side by side";
        }
    }
}

TEST(MenuDeviceCard, ButtonsCallTheirServices) {
    FakeBackend backend;
    Device device = phone(QStringLiteral("S1"));
    // With no model the card's name falls back to the serial, which is why the ring tag reads
    // S1:S1.
    device.model.clear();
    backend.ringing = {QStringLiteral("S1")};
    MenuDeviceCard card(device, backend);
    // The serial is already ringing, so the button offers to stop.
    EXPECT_EQ(find<QToolButton>(card, QStringLiteral("ringButton"))->text(), QStringLiteral("Stop Ring"));
    for (const QString& name : {QStringLiteral("ringButton"), QStringLiteral("modeMirror"), QStringLiteral("modePopup"),
                                QStringLiteral("modeDesktop"), QStringLiteral("cameraButton"), QStringLiteral("filesButton"),
                                QStringLiteral("lockButton")})
        QTest::mouseClick(find<QToolButton>(card, name), Qt::LeftButton);
    // Mirror is marked user-started (1), the desktop opens at 1920x1080 with no dpi, and lock
    // passes a fixed reason with manual set to 1.
    EXPECT_EQ(backend.calls, (QStringList{QStringLiteral("ring:S1:S1"), QStringLiteral("mirror:S1:1"), QStringLiteral("popup:S1"),
                                          QStringLiteral("desktop:S1:1920x1080:0"), QStringLiteral("camera:S1"),
                                          QStringLiteral("files:S1"), QStringLiteral("lock:Locked from Menu Bar:1")}));
    backend.locked = true;
    // A new card is built after locking, and its lock button now asks for unlock, both in the call
    // it makes and in its tooltip.
    MenuDeviceCard lockedCard(device, backend);
    QTest::mouseClick(find<QToolButton>(lockedCard, QStringLiteral("lockButton")), Qt::LeftButton);
    EXPECT_EQ(backend.calls.last(), QStringLiteral("unlock"));
    EXPECT_EQ(find<QToolButton>(lockedCard, QStringLiteral("lockButton"))->toolTip(), QStringLiteral("Unlock Mirror (Password)"));
}

TEST(MenuDeviceCard, HotspotRunsOneSwitchAtATime) {
    FakeBackend backend;
    backend.hotspotHeld = true;
    MenuDeviceCard card(phone(QStringLiteral("H")), backend);
    auto* hotspot = find<QToolButton>(card, QStringLiteral("hotspotButton"));
    QTest::mouseClick(hotspot, Qt::LeftButton);
    // The second click finds the switch still running: the button is disabled and no second call
    // is recorded.
    QTest::mouseClick(hotspot, Qt::LeftButton);
    EXPECT_FALSE(hotspot->isEnabled());
    EXPECT_EQ(backend.calls, QStringList{QStringLiteral("hotspot:H")});
    // A card rebuilt meanwhile shows the switch still running.
    MenuDeviceCard rebuilt(phone(QStringLiteral("H")), backend);
    EXPECT_FALSE(find<QToolButton>(rebuilt, QStringLiteral("hotspotButton"))->isEnabled());
    bool changed = false;
    // changed() is expected once the held task ends, and a card built after that gets an enabled
    // button again.
    QObject::connect(&backend, &MenuBarBackend::changed, [&] { changed = true; });
    backend.hotspotHeld = false;
    ASSERT_TRUE(test::processEventsUntil([&] { return changed; }));
    MenuDeviceCard after(phone(QStringLiteral("H")), backend);
    EXPECT_TRUE(find<QToolButton>(after, QStringLiteral("hotspotButton"))->isEnabled());
}

namespace {

// How far the capsule's label stands out from its background: the largest
// luminance step between a pixel of its text (the icon left out) and the
// capsule's own most common colour.
int labelContrast(QToolButton& button) {
    const QImage image = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Text columns are taken to begin after a 5 px margin, the icon and a 2 px gap; only pixels
    // from there on are counted.
    const int textLeft = 5 + button.iconSize().width() + 2;
    QHash<int, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = textLeft; x < image.width(); ++x) ++counts[qGray(image.pixel(x, y))];
    int background = 0;
    // The background is the grey level with the most pixels; level 0 is only the starting guess,
    // with a count of zero when absent.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(background)) background = it.key();
    int contrast = 0;
    // Contrast is the largest distance from the background among all grey levels found; with a
    // background of 240 and darkest text at 40 it is 200.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) contrast = std::max(contrast, std::abs(it.key() - background));
    return contrast;
}

} // namespace

TEST(MenuDeviceCard, RingAndHotspotLookAsWorkingAsTheyAre) {
    // A working capsule reads like text; only one whose service is missing is greyed.
    FakeBackend backend;
    MenuDeviceCard card(phone(QStringLiteral("A")), backend);
    FakeBackend without;
    without.missing = {MenuBarBackend::Service::findMyPhone, MenuBarBackend::Service::hotspot};
    MenuDeviceCard greyed(phone(QStringLiteral("A")), without);
    const QPalette palette = card.palette();
    // The palette's full step from button text to window is the reference that an enabled label
    // must reach half of.
    const int textContrast = std::abs(qGray(palette.color(QPalette::Active, QPalette::ButtonText).rgb()) -
                                      qGray(palette.color(QPalette::Active, QPalette::Window).rgb()));
    for (const QString& name : {QStringLiteral("ringButton"), QStringLiteral("hotspotButton")}) {
        SCOPED_TRACE(name.toStdString());
        auto* working = find<QToolButton>(card, name);
        auto* missing = find<QToolButton>(greyed, name);
        ASSERT_TRUE(working->isEnabled());
        ASSERT_FALSE(missing->isEnabled());
        const int enabledContrast = labelContrast(*working);
        const int disabledContrast = labelContrast(*missing);
        // Small antialiased text never reaches the full step.
        EXPECT_GE(enabledContrast, textContrast / 2) << "reads like the window's text";
        // The enabled label must also be at least 40 grey levels stronger than the disabled one.
        EXPECT_GE(enabledContrast - disabledContrast, 40) << "and plainly stronger than a greyed capsule";
    }
}

TEST(MenuBarIcon, TooltipFirstRunAndSetupNotice) {
    QTemporaryDir folder;
    for (const auto& [completed, paired, prompt] : {std::tuple{false, false, true}, std::tuple{true, false, false},
                                                    std::tuple{false, true, false}}) {
        // Each case gets its own file named by its two flags, for example d10.json for completed
        // but not paired, so no setting carries over.
        UserDefaults defaults(folder.filePath(QStringLiteral("d%1%2.json").arg(completed).arg(paired)));
        if (completed) defaults.setValue(AppPreferences::setupCompleted, true);
        if (paired) PairedDeviceStore::recordPairing(QStringLiteral("10.0.0.2:5555"), QStringLiteral("adb-x"),
                                                     QStringLiteral("10.0.0.2"), 5555, defaults);
        ManualClock clock;
        FakeBackend backend;
        backend.batteries.insert(QStringLiteral("A"), battery(34, false));
        MenuBarPanel panel(backend);
        StandInTray noTray;
        MenuBarIcon icon(backend, panel, nullptr, defaults, clock, noTray);
        EXPECT_EQ(icon.trayIcon()->toolTip(), QStringLiteral("Lumrick Mirror \u2014 Android Desktop & Continuity\n34%"));
        EXPECT_FALSE(icon.trayIcon()->icon().isNull());
        icon.start();
        // The first-run check fires exactly 2500 ms after start: nothing at 2499 ms, and the setup
        // window one millisecond later only when prompt is true.
        clock.advance(2499ms);
        EXPECT_TRUE(backend.calls.isEmpty());
        clock.advance(1ms);
        EXPECT_EQ(backend.calls, prompt ? QStringList{QStringLiteral("open:sarnolt.setup")} : QStringList())
            << completed << paired;
        backend.calls.clear();
        // Posting this notification opens setup in every case, whether or not the first-run prompt
        // fired.
        NotificationCenter::shared().post(QStringLiteral("VLTOpenSetupWizard"));
        EXPECT_EQ(backend.calls, QStringList{QStringLiteral("open:sarnolt.setup")});
    }
}

TEST(MenuBarIcon, SetupRefreshAlertNamesThePhoneAndOpensSetup) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("d.json")));
    ManualClock clock;
    FakeBackend backend;
    MenuBarPanel panel(backend);
    StandInTray noTray;
    MenuBarIcon icon(backend, panel, nullptr, defaults, clock, noTray);
    // A window to carry the alert, so that it opens without a nested loop.
    QWidget host;
    host.show();
    QApplication::setActiveWindow(&host);
    for (const auto& [info, named, answer] :
         {std::tuple{QVariantMap{{QStringLiteral("serial"), QStringLiteral("R5CT30ABCDE")}}, QStringLiteral("R5CT30ABCDE"), 0},
          std::tuple{QVariantMap{}, QStringLiteral("your phone"), 1}}) {
        backend.calls.clear();
        // Info with a serial names that phone; empty info falls back to "your phone".
        NotificationCenter::shared().post(QStringLiteral("ProvisionGuard.needsReProvision"), nullptr, info);
        QPointer<QMessageBox> alert;
        // The alert is searched among host's children by object name, so it must be parented to
        // the active window; a visible one is kept in a QPointer.
        ASSERT_TRUE(test::processEventsUntil([&] {
            for (QMessageBox* box : host.findChildren<QMessageBox*>(QStringLiteral("reProvisionAlert")))
                if (box->isVisible()) alert = box;
            return !alert.isNull();
        }));
        EXPECT_EQ(alert->text(), QStringLiteral("Phone Setup Needs Refreshing"));
        EXPECT_EQ(alert->icon(), QMessageBox::Warning);
        EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("permission on ") + named + QStringLiteral(" \u2014")));
        const auto buttons = alert->buttons();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* b : buttons)
            if (b->text() == (answer == 0 ? QStringLiteral("Set Up Again") : QStringLiteral("Later"))) chosen = b;
        ASSERT_NE(chosen, nullptr);
        // Set Up Again is the default in both cases, but only choosing it opens setup.
        EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Set Up Again"));
        chosen->click();
        // The QPointer becomes null if the box deletes itself on closing, which also counts as
        // closed.
        ASSERT_TRUE(test::processEventsUntil([&] { return !alert || !alert->isVisible(); }));
        EXPECT_EQ(backend.calls, answer == 0 ? QStringList{QStringLiteral("open:sarnolt.setup")} : QStringList()) << named.toStdString();
    }
}

TEST(MenuBarPanel, EveryLanguageShowsThePanelInItsOwnWords) {
    for (const QString& code : test::translatedLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        ASSERT_TRUE(language.hasTable()) << code.toStdString();
        FakeBackend empty;
        MenuBarPanel bare(empty);
        // The bare panel covers the empty state; the second panel covers cards, a charging battery
        // and the locked state.
        EXPECT_EQ(test::untranslatedTexts(bare, language.table()), QStringList()) << code.toStdString();

        FakeBackend backend;
        backend.list = {phone(QStringLiteral("A")), phone(QStringLiteral("B"))};
        backend.batteries.insert(QStringLiteral("A"), battery(40, true));
        backend.locked = true;
        MenuBarPanel panel(backend);
        EXPECT_EQ(test::untranslatedTexts(panel, language.table()), QStringList()) << code.toStdString();
        // Long words still fit the panel's width: nothing is cut off or elided
        // (the phone's own power-source name is the card's concern, not a text of ours).
        FakeBackend unplugged;
        unplugged.list = backend.list;
        unplugged.locked = true;
        // The same phones, locked but with no battery readings, are shown on screen to check for
        // clipped texts.
        MenuBarPanel shown(unplugged);
        shown.show();
        QApplication::processEvents();
        const QStringList cut = test::clippedTexts(shown);
        EXPECT_EQ(cut, QStringList()) << code.toStdString() << ": " << cut.join(QStringLiteral("\n")).toStdString();
        // The count line must be the table's translation of the plural form, filled in with 2.
        EXPECT_EQ(text(panel, QStringLiteral("countLine")), language.table().value(QStringLiteral("%1 devices online")).arg(2))
            << code.toStdString();
    }
}

namespace {

// Lets everything queued run: the panel's update, and the activation and
// focus events a window system would send in answer to it.
void settle() {
    // Several rounds are needed because handling one event can post more, such as activation in
    // answer to a show.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // On a real platform an extra 400 ms lets the window manager's answers arrive; offscreen has
    // none to wait for.
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) QTest::qWait(400);
}

// The program's other window, where a person is typing.
struct TypingWindow {
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);

    // Shown, activated and focused at once, yet activation may arrive later, so tests still wait
    // for hasTheKeys.
    TypingWindow() {
        window.setObjectName(QStringLiteral("typingWindow"));
        window.resize(300, 200);
        window.move(500, 300);
        window.show();
        window.activateWindow();
        field->setFocus();
    }
    // Both must match: this window active and its field holding focus.
    bool hasTheKeys() const { return QApplication::activeWindow() == &window && QApplication::focusWidget() == field; }
};

} // namespace

TEST(MenuBarPanel, AChangeOfStateLeavesTheKeyboardFocusAndThePanelWhereTheyAre) {
    FakeBackend backend;
    backend.list = {phone(QStringLiteral("A"))};
    backend.batteries.insert(QStringLiteral("A"), battery(64, false, 30.5));
    // Without a tray the panel is an ordinary window beside the others.
    MenuBarPanel panel(backend);
    // Replacing the flags with Qt::Window makes the panel a normal top-level window.
    panel.setWindowFlags(Qt::Window);
    panel.move(120, 80);
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(test::processEventsUntil([&] { return QApplication::activeWindow() == &panel; }));
    // A person used the panel before turning to the other window: its last
    // focused control is the lock button that the lock change redraws.
    find<QToolButton>(panel, QStringLiteral("lockButton"))->setFocus(Qt::MouseFocusReason);
    settle();

    TypingWindow typing;
    ASSERT_TRUE(test::processEventsUntil([&] { return typing.hasTheKeys(); }));
    settle();
    ASSERT_TRUE(typing.hasTheKeys());
    // Taken once the typing window holds the keys; every change afterwards must leave the panel's
    // top-left here.
    const QRect where = panel.frameGeometry();

    struct Change {
        const char* name;
        std::function<void()> apply;
        std::function<bool()> shown;
    };
    // Each change is one edit of a backend field plus a predicate telling when the panel has drawn
    // it.
    const QList<Change> changes{
        {"battery poll", [&] { backend.batteries.insert(QStringLiteral("A"), battery(63, false, 30.9)); },
         [&] { return text(panel, QStringLiteral("level")) == QStringLiteral("63%"); }},
        {"privacy lock", [&] { backend.locked = true; },
         [&] { return find(panel, QStringLiteral("lockButton"))->property("locked").toBool(); }},
        {"charger plugged in", [&] { backend.batteries.insert(QStringLiteral("A"), battery(63, true, 31.0)); },
         [&] { return find(panel, QStringLiteral("symbol:") + battery(63, true).sfSymbol()) != nullptr; }},
        {"ringing", [&] { backend.ringing = {QStringLiteral("A")}; },
         [&] { return find<QToolButton>(panel, QStringLiteral("ringButton"))->text() == QStringLiteral("Stop Ring"); }},
        {"privacy unlock", [&] { backend.locked = false; },
         [&] { return !find(panel, QStringLiteral("lockButton"))->property("locked").toBool(); }},
        {"connection status", [&] { backend.status = ConnectionStatus::adbProblem(QStringLiteral("boom")); },
         [&] { return text(panel, QStringLiteral("statusDetail")) == QStringLiteral("boom"); }},
        {"second phone", [&] { backend.list.append(phone(QStringLiteral("B"))); },
         [&] { return text(panel, QStringLiteral("countLine")) == QStringLiteral("2 devices online"); }},
        {"phones gone", [&] { backend.list.clear(); },
         [&] { return text(panel, QStringLiteral("countLine")) == QStringLiteral("No phone connected"); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // The field is edited first and changed() sent afterwards, so the panel reads the new
        // value when it reacts.
        change.apply();
        emit backend.changed();
        ASSERT_TRUE(test::processEventsUntil(change.shown));
        settle();
        // After each redraw the typing window must still hold both activation and focus, and the
        // panel must not have moved.
        EXPECT_EQ(QApplication::activeWindow(), &typing.window);
        EXPECT_EQ(QApplication::focusWidget(), typing.field);
        EXPECT_FALSE(panel.isActiveWindow());
        EXPECT_EQ(panel.frameGeometry().topLeft(), where.topLeft());
    }
}

// Without a tray, a second start of the program (a reopen) brings back a
// minimised panel: the only way to Settings and Quit there.
TEST(MenuBarIcon, AReopenBringsBackTheMinimisedPanelInFrontWithTheKeyboard) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("d.json")));
    ManualClock clock;
    FakeBackend backend;
    MenuBarPanel panel(backend);
    StandInTray noTray;
    MenuBarIcon icon(backend, panel, nullptr, defaults, clock, noTray);
    // reopen is checked first on a panel that is not minimised: it must open and activate the
    // window.
    ASSERT_FALSE(icon.usesTray()) << "the panel is a window of its own here";
    icon.reopen();
    ASSERT_TRUE(test::processEventsUntil([&] { return QApplication::activeWindow() == &panel; }));

    // Minimised, and then another window takes the keys, which is the state a reopen must undo.
    panel.showMinimized();
    TypingWindow typing;
    ASSERT_TRUE(test::processEventsUntil([&] { return panel.isMinimized() && typing.hasTheKeys(); }));
    icon.reopen();
    settle();
    EXPECT_FALSE(panel.isMinimized());
    // The QWindow's own state is checked as well as the widget's.
    EXPECT_FALSE(panel.windowHandle()->windowStates() & Qt::WindowMinimized) << "the window system's window too";
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(test::processEventsUntil([&] { return QApplication::activeWindow() == &panel; }));
    EXPECT_FALSE(typing.hasTheKeys());
}

TEST(MenuBarIcon, OnlyAPersonOpeningThePanelGivesItTheKeyboard) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("d.json")));
    ManualClock clock;
    FakeBackend backend;
    backend.list = {phone(QStringLiteral("A"))};
    backend.batteries.insert(QStringLiteral("A"), battery(80, false));
    MenuBarPanel panel(backend);
    StandInTray noTray;
    MenuBarIcon icon(backend, panel, nullptr, defaults, clock, noTray);
    ASSERT_FALSE(icon.usesTray()) << "the panel is a window of its own here";
    icon.reopen();
    ASSERT_TRUE(test::processEventsUntil([&] { return QApplication::activeWindow() == &panel; }));

    TypingWindow typing;
    ASSERT_TRUE(test::processEventsUntil([&] { return typing.hasTheKeys(); }));
    // The icon and the panel both follow the change; neither takes the keys.
    backend.batteries.insert(QStringLiteral("A"), battery(79, false));
    backend.locked = true;
    emit backend.changed();
    ASSERT_TRUE(test::processEventsUntil([&] { return text(panel, QStringLiteral("level")) == QStringLiteral("79%"); }));
    settle();
    EXPECT_TRUE(typing.hasTheKeys());
    // The tray icon's tooltip follows the new level even though no tray is in use.
    EXPECT_EQ(icon.trayIcon()->toolTip(), QStringLiteral("Lumrick Mirror \u2014 Android Desktop & Continuity\n79%"));

    // Opened again by a person, the panel is in front and has the keyboard.
    icon.reopen();
    EXPECT_TRUE(test::processEventsUntil([&] { return QApplication::activeWindow() == &panel; }));
    EXPECT_TRUE(panel.isVisible());
}

// Without a tray, on a small screen with two phones and a status to show, the
// panel is a window no taller than the screen: its content scrolls, by the
// wheel as well, and every row of the action list and Quit can be brought
// into view and clicked.
TEST(MenuBarPanel, OnASmallScreenThePanelStaysOnItAndItsRowsScrollIntoReach) {
    FakeBackend backend;
    backend.list = {phone(QStringLiteral("A")), phone(QStringLiteral("B")), phone(QStringLiteral("C"))};
    for (const Device& device : backend.list) backend.batteries.insert(device.id, battery(64, false, 30.5));
    backend.status = ConnectionStatus::needsCable(QStringLiteral("192.168.1.20:5555"));
    MenuBarPanel panel(backend);
    panel.setWindowFlags(Qt::Window);
    panel.show();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    const QRect screen = panel.screen()->availableGeometry();
    auto* content = find(panel, QStringLiteral("panelContent"));
    ASSERT_NE(content, nullptr);
    // Three phones and a needsCable status make the content taller than the test screen, which
    // this case relies on.
    ASSERT_GT(content->height(), screen.height()) << "the case needs content taller than the screen";
    EXPECT_LE(panel.frameGeometry().height(), screen.height());
    // The scroll bar must widen the panel, not narrow the content below panelWidth.
    EXPECT_GE(content->width(), MenuBarPanel::panelWidth) << "the scroll bar takes no width from the content";

    auto* scroll = find<QScrollArea>(panel, QStringLiteral("panelScroll"));
    ASSERT_NE(scroll, nullptr);
    // The panel is widened by its scroll bar: the viewport shows the content's
    // whole width, nothing of its right side under the bar.
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    // The viewport must be at least as wide as the content, so nothing on its right lies under the
    // bar.
    EXPECT_GE(scroll->viewport()->width(), content->width())
        << "viewport " << scroll->viewport()->width() << ", content " << content->width();
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    // The wheel over a card scrolls the panel (a card passes the wheel on to
    // the panel's viewport, where it arrives here).
    auto* card = find(panel, QStringLiteral("card:A"));
    const QPointF at = QPointF(card->mapTo(scroll->viewport(), card->rect().center()));
    // -120 is one notch downwards in Qt's angleDelta units, sent straight to the viewport at the
    // card's centre.
    QWheelEvent wheel(at, scroll->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);

    for (const char* name : {"rotate", "dial", "quickSetup", "pairing", "settings", "updates", "restartAdb",
                             "clearNotifications", "diagnostics", "logcat", "quit"}) {
        SCOPED_TRACE(name);
        auto* button = find<QPushButton>(panel, QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        // Each row is scrolled into view and must then lie wholly inside the panel's rect.
        scroll->ensureWidgetVisible(button);
        QApplication::processEvents();
        const QRect shownAt(button->mapTo(&panel, QPoint()), button->size());
        EXPECT_TRUE(panel.rect().contains(shownAt)) << shownAt.y() << "+" << shownAt.height() << " in " << panel.height();
    }
    backend.calls.clear();
    QTest::mouseClick(find<QPushButton>(panel, QStringLiteral("quit")), Qt::LeftButton);
    EXPECT_EQ(backend.calls, QStringList{QStringLiteral("quit")});
}

namespace {

// Content taller than the small screen: three phones and a status to explain.
void fillThePanel(FakeBackend& backend) {
    backend.list = {phone(QStringLiteral("A")), phone(QStringLiteral("B")), phone(QStringLiteral("C"))};
    for (const Device& device : backend.list) backend.batteries.insert(device.id, battery(64, false, 30.5));
    backend.status = ConnectionStatus::needsCable(QStringLiteral("192.168.1.20:5555"));
}

// Brings the named action into the panel's view with the wheel, as a person
// would, and clicks it through the window system; false when it cannot be
// brought whole into view.
bool reachAndClick(MenuBarPanel& panel, const QString& name) {
    // Without the button or the scroll area the row counts as unreachable.
    auto* button = find<QPushButton>(panel, name);
    auto* scroll = find<QScrollArea>(panel, QStringLiteral("panelScroll"));
    if (!button || !scroll) return false;
    // Up to 40 wheel turns; a click is made only once the button lies inside both the panel and
    // the viewport.
    for (int turn = 0; turn < 40; ++turn) {
        const QRect at(button->mapTo(&panel, QPoint()), button->size());
        const QRect view(scroll->viewport()->mapTo(&panel, QPoint()), scroll->viewport()->size());
        if (panel.rect().contains(at) && view.contains(at)) {
            test::click(button);
            return true;
        }
        test::turnWheel(scroll->viewport());
    }
    return false;
}

// The popup opens at its top every time: left scrolled, it would put other
// rows under a click aimed where a row stood at its last opening.
TEST(MenuBarPanel, ThePopupOpensAtItsTop) {
    FakeBackend backend;
    fillThePanel(backend);
    MenuBarPanel panel(backend);
    auto* scroll = find<QScrollArea>(panel, QStringLiteral("panelScroll"));
    ASSERT_NE(scroll, nullptr);
    const QRect icon(1001, 1, 22, 22);
    // Two openings: the second must start at the top although the first was scrolled down before
    // it was hidden.
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        panel.popUp(icon, icon.center());
        ASSERT_TRUE(test::processEventsUntil([&] { return panel.isVisible(); }));
        settle();
        // Checked before scrolling, with a maximum above 0 so the scroll test means something.
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
        ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the case needs rows to scroll";
        test::turnWheel(scroll->viewport());
        settle();
        ASSERT_GT(scroll->verticalScrollBar()->value(), 0);
        panel.hide();
        settle();
    }
}

// The panel as a window of its own: framed, whole within the work area below
// the screen's top panel, and Settings and Quit within a person's reach.
void expectAWholeWindowWithItsActionsInReach(MenuBarPanel& panel, FakeBackend& backend) {
    ASSERT_TRUE(test::processEventsUntil([&] { return panel.isVisible(); }));
    settle();
    EXPECT_FALSE(panel.isPopup());
    EXPECT_FALSE(panel.windowFlags() & Qt::FramelessWindowHint);
    const QRect area = panel.screen()->availableGeometry();
    // The test screen's work area is 1024 by 576 starting at y 24, below a 24 px top panel.
    ASSERT_EQ(area, QRect(0, 24, 1024, 576)) << "the test screen has its top panel";
    EXPECT_TRUE(area.contains(panel.frameGeometry()))
        << "frame at " << panel.frameGeometry().x() << "," << panel.frameGeometry().y() << " "
        << panel.frameGeometry().width() << "x" << panel.frameGeometry().height();
    // Its content is taller than the screen: the window takes the work
    // area's whole height once its frame is known, and no more.
    EXPECT_EQ(panel.frameGeometry().height(), area.height());
    backend.calls.clear();
    // Reached with the wheel, as a person would, and each click must record its tag.
    EXPECT_TRUE(reachAndClick(panel, QStringLiteral("settings")));
    EXPECT_TRUE(reachAndClick(panel, QStringLiteral("quit")));
    EXPECT_EQ(backend.calls, (QStringList{QStringLiteral("settings"), QStringLiteral("quit")}));
}

} // namespace

// Started where there is no tray (a second start opens it again), the panel
// is a window whole within the work area, its last rows within reach.
TEST(MenuBarIcon, WithoutATrayThePanelWindowOpensWholeWithinTheWorkArea) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("d.json")));
    ManualClock clock;
    FakeBackend backend;
    fillThePanel(backend);
    MenuBarPanel panel(backend);
    StandInTray noTray;
    MenuBarIcon icon(backend, panel, nullptr, defaults, clock, noTray);
    // With no tray, start shows the panel as a window at once.
    icon.start();
    {
        SCOPED_TRACE("at the start");
        expectAWholeWindowWithItsActionsInReach(panel, backend);
    }
    // Closing and then reopening is the second start; the panel must come back as the same whole
    // window.
    panel.close();
    ASSERT_TRUE(test::processEventsUntil([&] { return !panel.isVisible(); }));
    icon.reopen();
    {
        SCOPED_TRACE("at a second start");
        expectAWholeWindowWithItsActionsInReach(panel, backend);
    }
    EXPECT_FALSE(icon.trayIcon()->isVisible());
}

// A tray that goes while the program runs (its panel crashed or was removed)
// leaves the panel as a window in the icon's place, whether the panel was
// closed or open under the icon; when the tray comes back the icon takes
// over again and the window goes.
TEST(MenuBarIcon, ThePanelWindowStandsInForATrayThatGoesAndGoesWhenTheTrayComesBack) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("d.json")));
    ManualClock clock;
    FakeBackend backend;
    fillThePanel(backend);
    MenuBarPanel panel(backend);
    // The tray starts available, so the icon is used and the panel waits for a click.
    StandInTray tray(true);
    MenuBarIcon icon(backend, panel, nullptr, defaults, clock, tray);
    icon.start();
    settle();
    ASSERT_TRUE(icon.usesTray());
    EXPECT_TRUE(icon.trayIcon()->isVisible());
    EXPECT_FALSE(panel.isVisible()) << "with a tray the panel waits for a click on the icon";

    for (const bool openUnderTheIcon : {false, true}) {
        SCOPED_TRACE(openUnderTheIcon ? "the panel open under the icon" : "the panel closed");
        if (openUnderTheIcon) {
            // Emitting activated with Trigger stands in for a click on the icon.
            emit icon.trayIcon()->activated(QSystemTrayIcon::Trigger);
            ASSERT_TRUE(test::processEventsUntil([&] { return panel.isVisible() && panel.isPopup(); }));
        }

        // Losing the tray turns the panel, whether open or closed, into a framed window.
        tray.set(false);
        ASSERT_TRUE(test::processEventsUntil([&] { return panel.isVisible() && !panel.isPopup(); }));
        EXPECT_FALSE(icon.usesTray());
        EXPECT_FALSE(icon.trayIcon()->isVisible());
        expectAWholeWindowWithItsActionsInReach(panel, backend);

        // Once the tray is back the window is hidden and the icon shown again.
        tray.set(true);
        ASSERT_TRUE(test::processEventsUntil([&] { return !panel.isVisible(); }));
        EXPECT_TRUE(icon.usesTray());
        EXPECT_TRUE(icon.trayIcon()->isVisible());
    }

    // With the icon switched off the window stays when the tray comes back.
    defaults.setValue(AppPreferences::showMenuBarIcon, false);
    ASSERT_TRUE(test::processEventsUntil([&] { return panel.isVisible(); }));
    // The tray going and coming back must now leave the window open and the icon hidden.
    tray.set(false);
    tray.set(true);
    settle();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(icon.trayIcon()->isVisible());
}

// Opened under the icon, the panel lies within the work area and off the
// icon, with the tray in the screen's top panel and with one at the bottom
// of the screen, where it opens above the icon.
TEST(MenuBarPanel, UnderTheIconThePanelStaysOffTheTrayAndWithinTheWorkArea) {
    struct Case {
        const char* name;
        QRect icon;
        bool tall;
    };
    // The bottom case's icon spans y 577 to 598, at the work area's lower edge, so the panel has
    // to open above it.
    for (const Case& c : {Case{"tray in the top panel", QRect(1001, 1, 22, 22), true},
                          Case{"tray in the top panel, few rows", QRect(1001, 1, 22, 22), false},
                          Case{"tray at the bottom", QRect(1001, 577, 22, 22), false}}) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        if (c.tall) fillThePanel(backend);
        MenuBarPanel panel(backend);
        panel.popUp(c.icon, c.icon.center());
        ASSERT_TRUE(test::processEventsUntil([&] { return panel.isVisible(); }));
        settle();
        const QRect area = panel.screen()->availableGeometry();
        const QRect shown = panel.frameGeometry();
        EXPECT_TRUE(area.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        EXPECT_FALSE(shown.intersects(c.icon));
        // With the work area ending at x 1023, the panel starts at 1024 minus its width whenever
        // that is left of 1001, the icon's left edge.
        EXPECT_EQ(shown.left(), std::min(c.icon.left(), area.right() + 1 - shown.width()))
            << "it starts at the icon's left edge, or ends at the work area's right one";
        panel.hide();
    }
}
