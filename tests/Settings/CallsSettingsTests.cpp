/*
 * Checks the Calls settings pane against FakeCalls, a backend that answers state queries from
 * plain fields and records every action as one string in calls. Each case builds its own temporary
 * UserDefaults file, backend and pane. It then reads widgets by object name: the hands-free
 * caption, the buttons under handsFreeRow, the dot's green property and whether a dialRow exists.
 * Clicks and key presses are compared against the ordered list of recorded calls, so the tests
 * check both which backend methods run and in what order. A null backend is also covered, and
 * there the pane still writes its settings.
 */
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Calls/CallPreferences.h"
#include "Veltrane/Gui/Settings/CallsSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

// Setting current, online or blocked changes what the pane reads when it is built. Every action
// appends exactly one string, so a test compares the whole sequence, and an empty list shows that
// no action ran.
class FakeCalls final : public CallsBackend {
public:
    HandsFreeState current;
    bool online = false;
    std::optional<QString> blocked;
    QStringList calls;
    HandsFreeState state() const override { return current; }
    void connectHandsFree() override { calls << QStringLiteral("connect"); }
    void disconnectHandsFree() override { calls << QStringLiteral("disconnect"); }
    // Names are joined with commas, so an empty list records just refresh:, as the switch-off case
    // expects.
    void refresh(const QStringList& names) override { calls << QStringLiteral("refresh:") + names.join(QLatin1Char(',')); }
    void refreshBluetoothCalls() override { calls << QStringLiteral("refreshBluetooth"); }
    void requestMicrophoneAccess() override { calls << QStringLiteral("microphone"); }
    void openBluetoothSettings() override { calls << QStringLiteral("bluetoothSettings"); }
    bool hasOnlinePhone() const override { return online; }
    std::optional<QString> connectBlocked() const override { return blocked; }
    // The speaker flag goes through arg as a number, so a call without speakerphone reads dial:+1
    // 555:0.
    void dial(const QString& number, bool speaker) override { calls << QStringLiteral("dial:%1:%2").arg(number).arg(speaker); }
    void simulate(const QString& name, const QString& detail, bool active) override {
        calls << QStringLiteral("simulate:%1:%2:%3").arg(name, detail).arg(active);
    }
};

// Returns the object names of every QPushButton anywhere under handsFreeRow, in findChildren
// order, without checking visibility. An absent row gives an empty list, which the Connecting and
// Off cases expect.
QStringList visibleButtons(QWidget& pane) {
    QStringList names;
    auto* row = pane.findChild<QWidget*>(QStringLiteral("handsFreeRow"));
    if (!row) return names;
    for (QPushButton* b : row->findChildren<QPushButton*>()) names << b->objectName();
    return names;
}

} // namespace

TEST(CallsSettings, ButtonsPerState) {
    using K = HandsFreeState::Kind;
    // One expected rendering. green stands for both the dot's property and, since the backend
    // reports no online phone, whether a dial row is built.
    struct Case {
        HandsFreeState state;
        QString text;
        QStringList buttons;
        bool green;
    };
    const QList<Case> cases{
        {{K::ready, QStringLiteral("Pixel")}, QStringLiteral("Pixel is paired \u2014 not connected"), {QStringLiteral("connect")}, false},
        {{K::connecting, QStringLiteral("Pixel")}, QStringLiteral("Connecting to Pixel\u2026"), {}, false},
        {{K::connected, QStringLiteral("Pixel")}, QStringLiteral("Connected to Pixel"), {QStringLiteral("disconnect")}, true},
        {{K::failed, QStringLiteral("Couldn't connect")}, QStringLiteral("Couldn't connect"), {QStringLiteral("connect")}, false},
        {{K::off, {}}, QStringLiteral("Off"), {}, false},
        {{K::needsPairing, {}}, QStringLiteral("Pair your phone in Bluetooth settings first"),
         {QStringLiteral("openBluetooth"), QStringLiteral("checkAgain")}, false},
    };
    // Each case gets a fresh folder, defaults and backend, so no stored setting or recorded call
    // carries over from one case into the next.
    for (const Case& c : cases) {
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
        FakeCalls backend;
        backend.current = c.state;
        CallsSettings pane(defaults, &backend);
        EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("handsFreeText"))->text(), c.text);
        EXPECT_EQ(visibleButtons(pane), c.buttons) << c.text.toStdString();
        EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("dot"))->property("green").toBool(), c.green);
        EXPECT_TRUE(backend.calls.isEmpty()) << "showing the pane runs nothing";
        EXPECT_EQ(pane.findChild<QWidget*>(QStringLiteral("dialRow")) != nullptr, c.green) << "no phone online: only a connected link dials";
    }
    // The two needsPairing buttons are clicked in the reverse of their listed order, and the calls
    // list shows each one forwarding to its own backend method at once.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
    FakeCalls backend;
    backend.current = {K::needsPairing, {}};
    CallsSettings pane(defaults, &backend);
    pane.findChild<QPushButton*>(QStringLiteral("checkAgain"))->click();
    pane.findChild<QPushButton*>(QStringLiteral("openBluetooth"))->click();
    EXPECT_EQ(backend.calls, (QStringList{QStringLiteral("refreshBluetooth"), QStringLiteral("bluetoothSettings")}));
}

// The connect button's enabled state and tooltip follow connectBlocked alone. The same ready state
// is enabled or not depending only on blocked, and a blocked failure whose text equals the reason
// is still disabled.
TEST(CallsSettings, ConnectIsOffWithItsReasonWhileTheLinkCannotBeMade) {
    using K = HandsFreeState::Kind;
    const QString why = QStringLiteral("Bluetooth hands-free calls need the system bus, which cannot be reached");
    const struct {
        HandsFreeState state;
        std::optional<QString> blocked;
        bool enabled;
    } cases[] = {
        {{K::failed, why}, why, false},
        {{K::ready, QStringLiteral("Pixel")}, why, false},
        {{K::failed, QStringLiteral("Couldn't connect")}, std::nullopt, true},
        {{K::ready, QStringLiteral("Pixel")}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
        FakeCalls backend;
        backend.current = c.state;
        backend.blocked = c.blocked;
        CallsSettings pane(defaults, &backend);
        auto* connectButton = pane.findChild<QPushButton*>(QStringLiteral("connect"));
        ASSERT_NE(connectButton, nullptr) << c.state.text.toStdString();
        EXPECT_EQ(connectButton->isEnabled(), c.enabled) << c.state.text.toStdString();
        // value_or(QString()) makes an unblocked case expect an empty tooltip rather than a
        // leftover reason.
        EXPECT_EQ(connectButton->toolTip(), c.blocked.value_or(QString())) << c.state.text.toStdString();
    }
}

// online true lets the dial controls exist even though the hands-free state is left
// default-constructed.
TEST(CallsSettings, SwitchDialRowAndSimulations) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
    FakeCalls backend;
    backend.online = true;
    CallsSettings pane(defaults, &backend);
    auto* field = pane.findChild<QLineEdit*>(QStringLiteral("number"));
    auto* call = pane.findChild<QPushButton*>(QStringLiteral("call"));
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(call->isEnabled());
    // An empty field keeps Call disabled, and typing a single letter enables it, so the pane does
    // not require digits before enabling.
    QTest::keyClicks(field, QStringLiteral("x"));
    EXPECT_TRUE(call->isEnabled()) << "letters count";
    field->setText(QStringLiteral("+1 555"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(backend.calls.isEmpty()) << "Return places no call";
    // One click on the auto-speakerphone box leaves speaker false for the next dial, as the 0 in
    // the recorded string shows. The field keeps its number after dialing.
    pane.findChild<QCheckBox*>(CallPreferences::autoSpeakerphone.key)->click();
    call->click();
    EXPECT_EQ(backend.calls, QStringList{QStringLiteral("dial:+1 555:0")});
    EXPECT_EQ(field->text(), QStringLiteral("+1 555"));
    backend.calls.clear();
    pane.findChild<QPushButton*>(QStringLiteral("simulateIncoming"))->click();
    pane.findChild<QPushButton*>(QStringLiteral("simulateActive"))->click();
    EXPECT_EQ(backend.calls, (QStringList{QStringLiteral("simulate:Alex Sample:+1 (555) 019-2834 \u00b7 Mobile:0"),
                                          QStringLiteral("simulate:Alex Sample:+1 (555) 019-2834 \u00b7 In Call:1")}));
    backend.calls.clear();
    auto* enabled = pane.findChild<QCheckBox*>(CallPreferences::handsFreeEnabled.key);
    // Switching hands-free off stores false, then disconnects and refreshes with no names, in that
    // order. findChild also finds hidden widgets, so a null result means handsFreeRow no longer
    // exists under the pane.
    enabled->click();
    EXPECT_EQ(defaults.boolValue(CallPreferences::handsFreeEnabled.key), false);
    EXPECT_EQ(backend.calls, (QStringList{QStringLiteral("disconnect"), QStringLiteral("refresh:")}));
    EXPECT_EQ(pane.findChild<QWidget*>(QStringLiteral("handsFreeRow")), nullptr) << "everything below the caption hides";
    backend.calls.clear();
    // Switching back on asks for microphone access before refreshing Bluetooth.
    enabled->click();
    EXPECT_EQ(backend.calls, (QStringList{QStringLiteral("microphone"), QStringLiteral("refreshBluetooth")}));
}

TEST(CallsSettings, WithoutTheCallsFeatureTheControlsSaySo) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
    // A null backend leaves simulation disabled and makes the caption say the feature is not
    // available, while the speakerphone box still writes false after one click.
    CallsSettings pane(defaults, nullptr);
    EXPECT_FALSE(pane.findChild<QPushButton*>(QStringLiteral("simulateIncoming"))->isEnabled());
    EXPECT_TRUE(pane.findChild<QLabel*>(QStringLiteral("handsFreeText"))->text().contains(QStringLiteral("not available")));
    pane.findChild<QCheckBox*>(CallPreferences::autoSpeakerphone.key)->click();
    EXPECT_EQ(defaults.boolValue(CallPreferences::autoSpeakerphone.key), false) << "the settings still apply";
}
