/*
 * Exercises the notifications settings pane against a fake bridge that records each call it gets
 * as a text in `calls` and answers statuses, names, known apps and mutes from its tables. The
 * static title and order helpers are checked on their own. The other tests build the pane over a
 * fresh defaults file, find its widgets by object name, click them, and compare the calls the fake
 * saw and the texts shown. Installs are driven through the fake's hold flag and the event loop, so
 * the pane can be read both while an install runs and after it ends.
 */
#include "SharedModels/UserDefaults.h"
#include "FakeServices.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Notifications/BridgePreferences.h"
#include "Veltrane/Gui/Settings/NotificationsSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace veltrane;
using Status = NotificationBridge::Status;
using FakeBridge = veltrane::test::FakeNotificationsBackend;

namespace {

// Gives each test its own empty defaults file; dir is declared first so it exists before defaults
// is built from its path, since members are built in declaration order.
struct Pane {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("d.json"))};
};

// Lists the serials of the phone rows in the order findChildren finds them; mid(6) drops the six
// characters of the phone: prefix.
QStringList rowOrder(QWidget& pane) {
    QStringList order;
    for (QWidget* w : pane.findChildren<QWidget*>())
        if (w->objectName().startsWith(QStringLiteral("phone:")) && w->parent()) order << w->objectName().mid(6);
    return order;
}

} // namespace

TEST(NotificationsSettings, AppGroupTitleAndOrder) {
    QMap<QString, QString> known;
    for (int i = 0; i < 15; ++i) known.insert(QStringLiteral("p%1").arg(i), QStringLiteral("App %1").arg(i));
    const QSet<QString> muted{QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3"), QStringLiteral("gone1"),
                              QStringLiteral("gone2")};
    // Fifteen apps are known and five are muted, but only p1 to p3 of the muted are known, so 15 -
    // 3 = 12 are allowed; muted apps that are not known do not lower the count.
    EXPECT_EQ(NotificationsSettings::appGroupTitle(QStringLiteral("all"), known, {}, muted), QStringLiteral("Allowed Apps (12/15)"));
    // In selected mode only chosen apps that are known count: p1 counts and gone does not, giving
    // 1 of 15.
    EXPECT_EQ(NotificationsSettings::appGroupTitle(QStringLiteral("selected"), known, {QStringLiteral("p1"), QStringLiteral("gone")}, {}),
              QStringLiteral("Chosen Apps (1/15)"));
    // With no known apps the title still shows a count of 0/0 rather than dropping it.
    EXPECT_EQ(NotificationsSettings::appGroupTitle(QStringLiteral("all"), {}, {}, {}), QStringLiteral("Allowed Apps (0/0)"));
    EXPECT_EQ(NotificationsSettings::appGroupTitle(QStringLiteral("selected"), {}, {}, {}), QStringLiteral("Chosen Apps (0/0)"));
    const QMap<QString, QString> named{{QStringLiteral("z"), QStringLiteral("zeta")},
                                       {QStringLiteral("a"), QStringLiteral("Alpha")},
                                       {QStringLiteral("b"), QStringLiteral("beta")}};
    // Here the keys and the display names give the same a, b, z order, although Alpha, beta and
    // zeta differ in case.
    EXPECT_EQ(NotificationsSettings::appOrder(named), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("z")}));
}

TEST(NotificationsSettings, PhoneRowsInSerialOrderWithTheirButtons) {
    Pane p;
    FakeBridge bridge;
    // Three phones in three states; only the first has a display name, so the others fall back to
    // their serial.
    bridge.statusTable = {{QStringLiteral("R5CT30ABCDE"), Status::of(Status::Kind::notInstalled)},
                          {QStringLiteral("192.168.1.20:5555"), Status::of(Status::Kind::needsAccess)},
                          {QStringLiteral("ZZ"), Status::of(Status::Kind::connected)}};
    bridge.names = {{QStringLiteral("R5CT30ABCDE"), QStringLiteral("Galaxy S23")}};
    NotificationsSettings pane(p.defaults, bridge);
    // Rows come in plain text order of the serial, whatever the order of the table: the serial
    // starting with a digit first, then R, then Z.
    EXPECT_EQ(rowOrder(pane), (QStringList{QStringLiteral("192.168.1.20:5555"), QStringLiteral("R5CT30ABCDE"), QStringLiteral("ZZ")}));
    auto* usb = pane.findChild<QWidget*>(QStringLiteral("phone:R5CT30ABCDE"));
    EXPECT_EQ(usb->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("Galaxy S23"));
    auto* wifi = pane.findChild<QWidget*>(QStringLiteral("phone:192.168.1.20:5555"));
    // A phone without a name shows its serial as the name.
    EXPECT_EQ(wifi->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("192.168.1.20:5555"));
    EXPECT_EQ(wifi->findChild<QLabel*>(QStringLiteral("status"))->text(), Status::of(Status::Kind::needsAccess).text());
    // A connected phone gets a green dot and, by the next check, no action buttons at all.
    EXPECT_TRUE(pane.findChild<QWidget*>(QStringLiteral("phone:ZZ"))->findChild<QLabel*>(QStringLiteral("dot"))->property("green").toBool());
    EXPECT_EQ(pane.findChild<QWidget*>(QStringLiteral("phone:ZZ"))->findChildren<QPushButton*>().size(), 0);
    // The needs-access row's button asks the bridge to open access for that serial, recorded as
    // access: followed by the serial.
    wifi->findChild<QPushButton*>(QStringLiteral("openAccess"))->click();
    EXPECT_EQ(bridge.calls, QStringList{QStringLiteral("access:192.168.1.20:5555")});
}

TEST(NotificationsSettings, InstallShowsItsProgressAndOutcome) {
    Pane p;
    FakeBridge bridge;
    bridge.statusTable = {{QStringLiteral("A"), Status::of(Status::Kind::notInstalled)},
                          {QStringLiteral("B"), Status::of(Status::Kind::notInstalled)}};
    // The fake holds the install until this flag is cleared, so the running state can be read; a
    // set installResult is shown as the outcome, and no access call follows it.
    bridge.installHeld = true;
    bridge.installResult = QStringLiteral("The companion APK isn't bundled with this build.");
    NotificationsSettings pane(p.defaults, bridge);
    auto button = [&](const QString& serial) {
        return pane.findChild<QWidget*>(QStringLiteral("phone:") + serial)->findChild<QPushButton*>(QStringLiteral("install"));
    };
    // While A installs, its button reads Installing… and is off, and B's button is off too with
    // its text unchanged, so a second install cannot start.
    button(QStringLiteral("A"))->click();
    EXPECT_EQ(button(QStringLiteral("A"))->text(), QStringLiteral("Installing\u2026"));
    EXPECT_FALSE(button(QStringLiteral("A"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("B"))->isEnabled()) << "one install at a time";
    EXPECT_EQ(button(QStringLiteral("B"))->text(), QStringLiteral("Install on Phone"));
    bridge.installHeld = false;
    // Releasing the hold lets the install finish on the event loop; the message label only exists
    // once there is an outcome.
    ASSERT_TRUE(test::processEventsUntil([&] { return pane.findChild<QLabel*>(QStringLiteral("message")) != nullptr; }));
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("message"))->text(), *bridge.installResult);
    EXPECT_TRUE(button(QStringLiteral("A"))->isEnabled());
    // An install that ends with a result text does not go on to open access on that phone.
    EXPECT_FALSE(bridge.calls.contains(QStringLiteral("access:A")));

    // With no result text the install succeeds, and the pane follows it by opening access on that
    // phone and showing a message that starts with Installed.
    bridge.installResult.reset();
    bridge.installHeld = true;
    button(QStringLiteral("B"))->click();
    // Starting an install removes the previous message label rather than emptying it.
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("message")), nullptr) << "a new install clears the old message";
    bridge.installHeld = false;
    ASSERT_TRUE(test::processEventsUntil([&] { return bridge.calls.contains(QStringLiteral("access:B")); }));
    EXPECT_TRUE(pane.findChild<QLabel*>(QStringLiteral("message"))->text().startsWith(QStringLiteral("Installed.")));
}

TEST(NotificationsSettings, FiltersAppsAndTheMainSwitch) {
    Pane p;
    FakeBridge bridge;
    bridge.known = {{QStringLiteral("com.b"), QStringLiteral("beta")}, {QStringLiteral("com.a"), QStringLiteral("Alpha")}};
    bridge.muted = {QStringLiteral("com.b")};
    NotificationsSettings pane(p.defaults, bridge);
    // With no phone statuses the pane shows the no-phones label instead of rows.
    EXPECT_NE(pane.findChild<QLabel*>(QStringLiteral("noPhones")), nullptr);
    auto* group = pane.findChild<QToolButton*>(QStringLiteral("appGroup"));
    // com.b is muted, so one of the two known apps is allowed.
    EXPECT_EQ(group->text(), QStringLiteral("Allowed Apps (1/2)"));
    // The app list starts collapsed, and the group button opens it.
    EXPECT_FALSE(pane.findChild<QWidget*>(QStringLiteral("appList"))->isVisibleTo(&pane)) << "collapsed at first";
    group->click();
    EXPECT_TRUE(pane.findChild<QWidget*>(QStringLiteral("appList"))->isVisibleTo(&pane));
    // Each app box is checked exactly when the app is not muted.
    EXPECT_TRUE(pane.findChild<QCheckBox*>(QStringLiteral("app:com.a"))->isChecked());
    EXPECT_FALSE(pane.findChild<QCheckBox*>(QStringLiteral("app:com.b"))->isChecked());
    // Each click reaches the bridge at once and is recorded in click order: the unmuted app with
    // 1, the mute-all-except switch, the three bulk buttons, then the charging choice.
    pane.findChild<QCheckBox*>(QStringLiteral("app:com.b"))->click();
    pane.findChild<QCheckBox*>(QStringLiteral("muteAllExcept"))->click();
    pane.findChild<QPushButton*>(QStringLiteral("callsAndMessagesOnly"))->click();
    pane.findChild<QPushButton*>(QStringLiteral("selectAll"))->click();
    pane.findChild<QPushButton*>(QStringLiteral("muteAll"))->click();
    auto* charging = pane.findChild<QComboBox*>(QStringLiteral("chargingNotices"));
    EXPECT_EQ(charging->currentText(), QStringLiteral("Never show (Muted)"));
    // setCurrentIndex alone does not emit activated, which Qt raises only for user picks, so the
    // test emits it by hand to make the pane act; index 1 reaches the bridge as once.
    charging->setCurrentIndex(1);
    emit charging->activated(1);
    EXPECT_EQ(bridge.calls, (QStringList{QStringLiteral("app:com.b:1"), QStringLiteral("muteExcept:1"),
                                         QStringLiteral("callsAndMessages"), QStringLiteral("allowAll"),
                                         QStringLiteral("muteAll"), QStringLiteral("charging:once")}));
    // Boxes for stored preferences are named by their key; this one starts checked, and a click
    // writes false to the defaults file.
    pane.findChild<QCheckBox*>(BridgePreferences::openAppOnClick.key)->click();
    EXPECT_EQ(p.defaults.boolValue(BridgePreferences::openAppOnClick.key), false);
    auto* enabled = pane.findChild<QCheckBox*>(BridgePreferences::enabled.key);
    // Turning the main switch off removes the controls below it rather than hiding them, so
    // findChild finds none.
    enabled->click();
    EXPECT_EQ(pane.findChild<QCheckBox*>(QStringLiteral("allowCalls")), nullptr) << "off hides everything below";
    // Turning it back on rebuilds the controls from the stored values, so the earlier false still
    // shows.
    enabled->click();
    EXPECT_FALSE(pane.findChild<QCheckBox*>(BridgePreferences::openAppOnClick.key)->isChecked()) << "values stay stored";
}
