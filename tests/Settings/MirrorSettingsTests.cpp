// The Mirror tab of the Settings window and its auto-unlock PIN row.
#include "Veltrane/Gui/Settings/MirrorSettings.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/Mirror/AutoUnlockPinRow.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include "SharedModels/UserDefaults.h"
#include "TestSupport/RunTask.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;

namespace {

// Fixture for one Mirror pane over its own temporary defaults file. Members are built in
// declaration order and destroyed in reverse, so defaults exists before scope and pane and
// outlives both. scope is built from those defaults and lives as long as the fixture, across every
// HotkeyStore call a test makes.
struct Pane {
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    ShortcutDefaults::Scope scope{defaults};
    std::unique_ptr<MirrorSettings> pane;
    // The pane is created only here, so a test can write stored values first and then see how the
    // pane reads them. row stays null unless a PIN row model is handed in.
    void make(AutoUnlockPinRow* row = nullptr) {
        pane = std::make_unique<MirrorSettings>(defaults, row);
        // Showing matters: isVisible is false for a widget whose window was never shown, so the
        // visibility checks on rows depend on this call.
        pane->resize(620, 900);
        pane->show();
    }
    // Looks a widget up by object name and records a test failure naming it when it is absent,
    // still returning the null pointer.
    template <typename T>
    T* find(const QString& name) const {
        T* w = pane->findChild<T*>(name);
        EXPECT_TRUE(w) << name.toStdString();
        return w;
    }
};

// The first half reads the shown defaults while nothing is stored yet. The second half changes one
// control at a time and reads the store straight after, so each write must happen on the change
// itself.
TEST(MirrorSettings, ShowsTheDefaultsAndWritesEachChangeAtOnce) {
    Pane p;
    p.make();
    EXPECT_EQ(p.find<QComboBox>(MirrorPreferences::codec.key)->currentText(), QStringLiteral("H.265"));
    EXPECT_EQ(p.find<QLabel>(MirrorPreferences::bitrate.key + QStringLiteral(".label"))->text(), QStringLiteral("Bitrate: 4 Mbps"));
    EXPECT_EQ(p.find<QLabel>(MirrorPreferences::maxFps.key + QStringLiteral(".label"))->text(), QStringLiteral("Max FPS: 60"));
    EXPECT_EQ(p.find<QComboBox>(MirrorPreferences::audioOutput.key)->currentData().toString(), QStringLiteral("mac"));
    EXPECT_TRUE(p.find<QCheckBox>(MirrorPreferences::keepAwake.key)->isChecked());
    EXPECT_FALSE(p.find<QCheckBox>(MirrorPreferences::autoScreenOff.key)->isChecked());
    EXPECT_EQ(p.find<QLabel>(MirrorPreferences::scrollSpeed.key + QStringLiteral(".value"))->text(), QStringLiteral("1\u00d7"));
    EXPECT_TRUE(p.find<QCheckBox>(MirrorPreferences::capsSwitchesKeyboard.key)->isChecked());
    EXPECT_TRUE(p.find<QWidget>(QStringLiteral("languageSwitchRows"))->isVisible());
    EXPECT_TRUE(p.find<QCheckBox>(MirrorPreferences::clipboardSync.key)->isChecked());
    EXPECT_FALSE(p.defaults.string(MirrorPreferences::codec.key)) << "showing writes nothing";

    QComboBox* codec = p.find<QComboBox>(MirrorPreferences::codec.key);
    codec->setCurrentIndex(codec->findData(QStringLiteral("av1")));
    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice, so
    // emitting it stands in for that pick.
    emit codec->activated(codec->currentIndex());
    EXPECT_EQ(p.defaults.string(MirrorPreferences::codec.key), std::optional<QString>(QStringLiteral("av1")));

    QSpinBox* bitrate = p.find<QSpinBox>(MirrorPreferences::bitrate.key);
    // The spin box clamps out-of-range values: 0 shows as 1, and 99 shows as 50, which is the
    // value stored.
    bitrate->setValue(0);
    EXPECT_EQ(bitrate->value(), 1);
    bitrate->setValue(99);
    EXPECT_EQ(p.defaults.integer(MirrorPreferences::bitrate.key), std::optional<qint64>(50));
    QSpinBox* fps = p.find<QSpinBox>(MirrorPreferences::maxFps.key);
    EXPECT_EQ(fps->minimum(), 15);
    EXPECT_EQ(fps->maximum(), 120);
    EXPECT_EQ(fps->singleStep(), 5);
    // One step of 5 from the default 60 stores 65.
    fps->stepUp();
    EXPECT_EQ(p.defaults.integer(MirrorPreferences::maxFps.key), std::optional<qint64>(65));

    p.find<QCheckBox>(MirrorPreferences::keepAwake.key)->setChecked(false);
    EXPECT_EQ(p.defaults.boolValue(MirrorPreferences::keepAwake.key), std::optional<bool>(false));
    QSlider* scroll = p.find<QSlider>(MirrorPreferences::scrollSpeed.key);
    // The slider's lowest position maps to a factor of 0.25, stored as a double and shown as
    // 0.25×.
    scroll->setValue(scroll->minimum());
    EXPECT_EQ(p.defaults.doubleValue(MirrorPreferences::scrollSpeed.key), std::optional<double>(0.25));
    EXPECT_EQ(p.find<QLabel>(MirrorPreferences::scrollSpeed.key + QStringLiteral(".value"))->text(), QStringLiteral("0.25\u00d7"));
}

// Stored values the pane cannot use are shown as something valid while the stored value stays. vp9
// shows as H.265, 400 is shown clamped to 50, the string fast gives the default 60, and yes gives
// the default checked keepAwake.
TEST(MirrorSettings, StoredValuesOutOfRangeOrOfAnotherShape) {
    Pane p;
    p.defaults.set(MirrorPreferences::codec.key, QStringLiteral("vp9"));
    p.defaults.set(MirrorPreferences::bitrate.key, qint64(400));
    p.defaults.set(MirrorPreferences::maxFps.key, QStringLiteral("fast"));
    p.defaults.set(MirrorPreferences::keepAwake.key, QStringLiteral("yes"));
    p.make();
    // Shown as H.265, clamped, or the default; nothing rewritten until the user acts.
    EXPECT_EQ(p.find<QComboBox>(MirrorPreferences::codec.key)->currentText(), QStringLiteral("H.265"));
    EXPECT_EQ(p.defaults.string(MirrorPreferences::codec.key), std::optional<QString>(QStringLiteral("vp9")));
    EXPECT_EQ(p.find<QSpinBox>(MirrorPreferences::bitrate.key)->value(), 50);
    EXPECT_EQ(p.defaults.integer(MirrorPreferences::bitrate.key), std::optional<qint64>(400));
    EXPECT_EQ(p.find<QSpinBox>(MirrorPreferences::maxFps.key)->value(), 60);
    EXPECT_TRUE(p.find<QCheckBox>(MirrorPreferences::keepAwake.key)->isChecked());
}

// Halves round as the table pins them: 1.25 reads 1.2 while 2.75 reads 2.8. Whole factors drop the
// decimals, as in 4×.
TEST(MirrorSettings, ScrollSpeedReadsWithTwoSignificantDigits) {
    const struct {
        double factor;
        const char* text;
    } cases[] = {{0.25, "0.25\u00d7"}, {4.0, "4\u00d7"}, {1.25, "1.2\u00d7"}, {2.75, "2.8\u00d7"}, {1.0, "1\u00d7"}, {3.5, "3.5\u00d7"}};
    for (const auto& c : cases) EXPECT_EQ(MirrorSettings::scrollSpeedText(c.factor), QString::fromUtf8(c.text)) << c.factor;
}

TEST(MirrorSettings, TheLanguageSwitchRowsAndItsPresets) {
    Pane p;
    p.make();
    QCheckBox* enabled = p.find<QCheckBox>(MirrorPreferences::capsSwitchesKeyboard.key);
    // Unchecking hides the rows at once and stores false. The box is checked again so the presets
    // below act with the feature on.
    enabled->setChecked(false);
    EXPECT_FALSE(p.find<QWidget>(QStringLiteral("languageSwitchRows"))->isVisible());
    EXPECT_EQ(p.defaults.boolValue(MirrorPreferences::capsSwitchesKeyboard.key), std::optional<bool>(false));
    enabled->setChecked(true);

    // The presets bind this built-in action. Each click replaces its binding in HotkeyStore, which
    // the loop reads back.
    const HotkeyAction language = HotkeyAction::builtin(BuiltinHotkey::switchLanguage);
    // Each preset shows the desktop's name of its key, as the recorder does.
    const struct {
        const char* button;
        const char* shown;
        quint16 keyCode;
        quint64 modifiers;
        const char* label;
    } presets[] = {
        {"capsLock", "Caps Lock", 57, 0, "Caps Lock"},
        {"rightCtrl", "Right Ctrl", 54, 0, "Right \u2318"},
        {"rightAlt", "Right Alt", 61, 0, "Right \u2325"},
        {"shiftSpace", "Shift+Space", 49, 0x20000, "Space"},
        {"metaSpace", "Meta+Space", 49, 0x40000, "Space"},
    };
    for (const auto& preset : presets) {
        auto* button = p.find<QPushButton>(QStringLiteral("preset.") + QString::fromUtf8(preset.button));
        EXPECT_EQ(button->text(), QString::fromUtf8(preset.shown));
        button->click();
        const auto binding = HotkeyStore::binding(language);
        ASSERT_TRUE(binding) << preset.button;
        EXPECT_EQ(binding->combo.keyCode, preset.keyCode) << preset.button;
        EXPECT_EQ(binding->combo.modifiers, preset.modifiers) << preset.button;
        EXPECT_EQ(binding->combo.label, QString::fromUtf8(preset.label)) << preset.button;
    }
    // A combination another action holds is refused without a word.
    const HotkeyAction home = HotkeyAction::builtin(BuiltinHotkey::home);
    // Trace: shiftSpace binds the language action with modifiers 0x20000, then home takes key 49
    // with 0x40000. Clicking metaSpace asks for that taken combination and is refused, so language
    // keeps 0x20000 and home keeps 0x40000.
    p.find<QPushButton>(QStringLiteral("preset.shiftSpace"))->click();
    ASSERT_TRUE(HotkeyStore::set(KeyCombo{49, 0x40000, QStringLiteral("Space")}, home));
    p.find<QPushButton>(QStringLiteral("preset.metaSpace"))->click();
    EXPECT_EQ(HotkeyStore::binding(language)->combo.modifiers, 0x20000u);
    EXPECT_EQ(HotkeyStore::binding(home)->combo.modifiers, 0x40000u);
}

// A PIN store and owner check played by the test.
struct FakePinStore {
    // Empty means no PIN is stored. The store lambdas read and write this field directly.
    std::optional<QString> pin;
    bool canAuthenticate = true;
    // The default answer confirms the owner and carries no message text.
    AutoUnlockPinRow::OwnerCheck answer{true, std::nullopt};
    // Every reason passed to authenticate, in order, so a test can count prompts.
    QStringList reasons;

    // Each lambda captures this, so the FakePinStore must outlive the Store and the row built from
    // it. The tests declare the fake before the row.
    AutoUnlockPinRow::Store store() {
        AutoUnlockPinRow::Store s;
        s.hasPin = [this]() -> QCoro::Task<bool> { co_return pin.has_value(); };
        // Trims before storing: " 1234 " is kept as 1234, while an all-space value clears the PIN.
        // The result tells whether a PIN is held afterwards.
        s.setPin = [this](QString value) -> QCoro::Task<bool> {
            const QString trimmed = value.trimmed();
            if (trimmed.isEmpty())
                pin.reset();
            else
                pin = trimmed;
            co_return pin.has_value();
        };
        s.deletePin = [this]() -> QCoro::Task<void> {
            pin.reset();
            co_return;
        };
        s.getPin = [this]() -> QCoro::Task<std::optional<QString>> {
            const std::optional<QString> stored = pin; // co_return moves from what it is given
            co_return stored;
        };
        s.canAuthenticate = [this]() -> QCoro::Task<bool> { co_return canAuthenticate; };
        s.authenticate = [this](QString reason) -> QCoro::Task<AutoUnlockPinRow::OwnerCheck> {
            reasons << reason;
            co_return answer;
        };
        return s;
    }
};

// Walks the row through noPin, savedHidden, savedShown and replacing, checking after each step
// both the state and what the fake store holds.
TEST(AutoUnlockPinRow, TheFourStatesAndTheirTransitions) {
    using State = AutoUnlockPinRow::State;
    FakePinStore fake;
    AutoUnlockPinRow row(fake.store());
    // With no PIN in the fake, load leaves the row in noPin.
    runTask(row.load());
    EXPECT_EQ(row.state(), State::noPin);

    runTask(row.save(QStringLiteral("   ")));
    EXPECT_EQ(row.state(), State::noPin) << "a blank PIN leaves none";
    runTask(row.save(QStringLiteral(" 1234 ")));
    EXPECT_EQ(row.state(), State::savedHidden);
    EXPECT_EQ(fake.pin, std::optional<QString>(QStringLiteral("1234")));

    // show prompts once with revealReason and, on the default confirmed answer, reveals the stored
    // PIN.
    runTask(row.show());
    EXPECT_EQ(row.state(), State::savedShown);
    EXPECT_EQ(row.revealedPin(), std::optional<QString>(QStringLiteral("1234")));
    EXPECT_EQ(fake.reasons, QStringList{AutoUnlockPinRow::revealReason});
    row.hide();
    EXPECT_EQ(row.state(), State::savedHidden);

    row.change();
    EXPECT_EQ(row.state(), State::replacing);
    // cancel leaves the replacing state without touching the store, so the old PIN 1234 remains.
    row.cancel();
    EXPECT_EQ(row.state(), State::savedHidden);
    EXPECT_EQ(fake.pin, std::optional<QString>(QStringLiteral("1234")));

    row.change();
    // A save while replacing overwrites the stored PIN and hides it again.
    runTask(row.save(QStringLiteral("5678")));
    EXPECT_EQ(row.state(), State::savedHidden);
    EXPECT_EQ(fake.pin, std::optional<QString>(QStringLiteral("5678")));

    runTask(row.remove());
    EXPECT_EQ(row.state(), State::noPin);
    EXPECT_FALSE(fake.pin);
}

// A refused confirmation keeps the PIN hidden and shows the refusal's text. With no way to
// authenticate, the row reports that without prompting at all.
TEST(AutoUnlockPinRow, ThePinIsShownOnlyAfterTheOwnerConfirmed) {
    FakePinStore fake;
    fake.pin = QStringLiteral("1234");
    AutoUnlockPinRow row(fake.store());
    runTask(row.load());

    fake.answer = {false, QStringLiteral("Authentication was cancelled")};
    runTask(row.show());
    EXPECT_EQ(row.state(), AutoUnlockPinRow::State::savedHidden);
    ASSERT_TRUE(row.message());
    EXPECT_TRUE(row.message()->contains(QStringLiteral("Authentication was cancelled")));

    fake.canAuthenticate = false;
    runTask(row.show());
    EXPECT_FALSE(row.revealedPin());
    ASSERT_TRUE(row.message());
    EXPECT_TRUE(row.message()->contains(QStringLiteral("no way to confirm")));
    // Only the first show reached authenticate. The second stopped at canAuthenticate, leaving the
    // count at one.
    EXPECT_EQ(fake.reasons.size(), 1) << "no prompt without an agent";
}

// The pane's PIN widgets are checked against the model as it moves: the revealed text after show,
// then a password field with Save and Cancel after change.
TEST(MirrorSettings, ThePinRowFollowsItsModel) {
    Pane p;
    FakePinStore fake;
    fake.pin = QStringLiteral("4321");
    AutoUnlockPinRow row(fake.store());
    runTask(row.load());
    // The model is loaded before the pane is built, so the pane starts from the saved, hidden
    // state.
    p.make(&row);
    EXPECT_TRUE(p.pane->findChild<QLabel*>(QString())) ;
    QPushButton* show = p.find<QPushButton>(QStringLiteral("show"));
    ASSERT_TRUE(show);
    runTask(row.show());
    // Pending events are run before the changed row's widgets are looked up.
    QCoreApplication::processEvents();
    QLabel* revealed = p.pane->findChild<QLabel*>(QStringLiteral("revealedPin"));
    ASSERT_TRUE(revealed);
    EXPECT_EQ(revealed->text(), QStringLiteral("4321"));
    row.change();
    QCoreApplication::processEvents();
    QLineEdit* field = p.pane->findChild<QLineEdit*>(QStringLiteral("pinField"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    QPushButton* save = p.pane->findChild<QPushButton*>(QStringLiteral("save"));
    ASSERT_TRUE(save);
    // Save stays disabled on an empty field, and a single character enables it.
    EXPECT_FALSE(save->isEnabled());
    field->setText(QStringLiteral("9"));
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(p.pane->findChild<QPushButton*>(QStringLiteral("cancel")));
}

// Writes a picture of the pane for a person to look at, when asked to
// (VELTRANE_SCREENSHOT_DIR); checks only that it could be drawn.
TEST(MirrorSettings, DrawsForAPersonToLookAt) {
    Pane p;
    FakePinStore fake;
    fake.pin = QStringLiteral("4321");
    AutoUnlockPinRow row(fake.store());
    runTask(row.load());
    p.make(&row);
    // A taller size than make's lets the whole pane fit in the picture.
    p.pane->resize(640, 1400);
    QCoreApplication::processEvents();
    const QImage picture = p.pane->grab().toImage();
    EXPECT_FALSE(picture.isNull());
    // The picture is written only when the variable is set and not empty. Otherwise the test
    // checks only that grabbing produced an image.
    if (const QString dir = qEnvironmentVariable("VELTRANE_SCREENSHOT_DIR"); !dir.isEmpty())
        picture.save(dir + QStringLiteral("/mirror-settings.png"));
}

} // namespace

#include "Veltrane/Gui/Settings/ServicePanes.h"
#include "FakePrivacy.h"
#include "FakeServices.h"

namespace {

// Checks the walk-away status row both through its static helpers and through a live view over
// FakePrivacy, where each change is made by setting fields and emitting changed.
TEST(ServicePanes, TheWalkAwayStatusRow) {
    const struct {
        std::optional<int> rssi;
        bool inFront;
        const char* colour;
        const char* text;
    } rows[] = {
        {std::nullopt, false, "grey", "Scanning for phone Bluetooth LE signal\u2026"},
        {-70, false, "orange", "Phone BLE Signal: -70 dBm"},
        {-55, true, "green", "In Front of Computer (-55 dBm)"},
    };
    for (const auto& r : rows) {
        // With two arguments the helpers describe a computer that can scan: no reading is grey, a
        // reading not in front is orange, and in front is green.
        EXPECT_EQ(WalkAwayPrivacySettingsView::dotColour(r.rssi, r.inFront), QString::fromLatin1(r.colour));
        EXPECT_EQ(WalkAwayPrivacySettingsView::statusText(r.rssi, r.inFront), QString::fromUtf8(r.text));
    }
    // Without Bluetooth there is nothing to wait for: it says so; a reading
    // still shows as it is.
    EXPECT_EQ(WalkAwayPrivacySettingsView::statusText(std::nullopt, false, false),
              QStringLiteral("Bluetooth is unavailable: the phone's signal cannot be read (display sleep and screen lock "
                             "still lock the mirror)"));
    // Passing false as the third argument changes only the no-reading text, and a reading still
    // shows as dBm.
    EXPECT_EQ(WalkAwayPrivacySettingsView::statusText(-70, false, false), QStringLiteral("Phone BLE Signal: -70 dBm"));

    FakePrivacy mgr;
    WalkAwayPrivacySettingsView view(mgr);
    view.show();
    auto* more = view.findChild<QWidget*>(QStringLiteral("walkAwayMore"));
    ASSERT_TRUE(more);
    EXPECT_FALSE(more->isVisible()) << "off: only the switch and the explanation";
    // Checking the switch calls setWalkAwayLockEnabled, whose fake records evaluate and emits
    // changed, after which the extra rows show.
    view.findChild<QCheckBox*>(QStringLiteral("walkAwayLockEnabled"))->setChecked(true);
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(mgr.calls, QStringList{QStringLiteral("evaluate")});
    auto* status = view.findChild<QLabel*>(QStringLiteral("signalText"));
    EXPECT_EQ(status->text(), QStringLiteral("Scanning for phone Bluetooth LE signal\u2026"));

    mgr.scanning = false;
    // Fields set directly emit nothing, so the test emits changed to make the view re-read them.
    emit mgr.changed();
    EXPECT_EQ(status->text(), WalkAwayPrivacySettingsView::statusText(std::nullopt, false, false));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("signalDot"))->property("colour").toString(), QStringLiteral("grey"));
    mgr.scanning = true;
    emit mgr.changed();
    EXPECT_EQ(status->text(), QStringLiteral("Scanning for phone Bluetooth LE signal\u2026"));

    mgr.rssi = -55;
    mgr.inFront = true;
    emit mgr.changed();
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("signalDot"))->property("colour").toString(), QStringLiteral("green"));
    auto* button = view.findChild<QPushButton*>(QStringLiteral("privacyLockButton"));
    EXPECT_EQ(button->text(), QStringLiteral("Test Privacy Lock"));
    // The button engages a manual lock with the reason Locked manually. Its text then turns to
    // Unlock Now, and a second click asks to unlock.
    button->click();
    EXPECT_EQ(mgr.calls.last(), QStringLiteral("lock Locked manually 1"));
    EXPECT_EQ(button->text(), QStringLiteral("Unlock Now"));
    button->click();
    EXPECT_EQ(mgr.calls.last(), QStringLiteral("unlock"));
}

// Both views re-read their service on changed: the latest-photo caption and the exported-app count
// update only after the signal is emitted.
TEST(ServicePanes, PhotoDropAndAppExportFollowTheirServices) {
    FakePhotoDrop drop;
    InstantPhotoDropSettingsView view(drop);
    view.show();
    auto* latest = view.findChild<QLabel*>(QStringLiteral("latestPhoto"));
    EXPECT_EQ(latest->text(), QStringLiteral("Waiting for new photos or screenshots on phone\u2026"));
    drop.last = QStringLiteral("Screenshot_1.png");
    emit drop.changed();
    EXPECT_EQ(latest->text(), QStringLiteral("Latest: Screenshot_1.png"));
    // Unchecking the enable box hides the detail rows without touching the clipboard setting.
    view.findChild<QCheckBox*>(QStringLiteral("photoDropEnabled"))->setChecked(false);
    EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("photoDropMore"))->isVisible());
    EXPECT_TRUE(drop.clipboard) << "hiding the rows changes no setting";

    FakeExport exporter;
    SpotlightExportSettingsView exportView(exporter);
    auto* count = exportView.findChild<QLabel*>(QStringLiteral("exportedCount"));
    // The count text starts with the number of exported packages: 0 for an empty set, and 2 after
    // two are added.
    EXPECT_TRUE(count->text().startsWith(QStringLiteral("0 ")));
    exporter.packages = {QStringLiteral("com.a"), QStringLiteral("com.b")};
    emit exporter.changed();
    EXPECT_TRUE(count->text().startsWith(QStringLiteral("2 ")));
}

// A Mirror pane built from defaults alone hosts no walk-away view. Given all three services, it
// hosts each of their views.
TEST(ServicePanes, TheMirrorPaneHostsOnlyTheServicesItIsGiven) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    MirrorSettings plain(defaults);
    EXPECT_FALSE(plain.findChild<WalkAwayPrivacySettingsView*>());
    FakePrivacy mgr;
    FakePhotoDrop drop;
    FakeExport exporter;
    MirrorSettings full(defaults, nullptr, MirrorSettings::Services{&drop, &mgr, &exporter});
    EXPECT_TRUE(full.findChild<WalkAwayPrivacySettingsView*>());
    EXPECT_TRUE(full.findChild<InstantPhotoDropSettingsView*>());
    EXPECT_TRUE(full.findChild<SpotlightExportSettingsView*>());
}

} // namespace
