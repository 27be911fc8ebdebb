/*
 * Drives HotkeyRecorder widgets with synthetic X11-style key events and mouse clicks. It checks
 * what they record into HotkeyStore, what their button, message label and clear button show, and
 * how often their change callback runs. The fixture builds a fresh top-level window around one
 * recorder per call, and key() sends events to that window rather than to the recorder, so the
 * recorder has to pick keys up from its window. Each test starts recording by clicking the record
 * button, then feeds presses and releases with the modifier state X11 reports. The last test puts
 * a recorder in a dialog to check that the dialog's button shortcut and QShortcut stay quiet while
 * it records.
 */
#include "TestSupport/QtPrinters.h"
#include "ShortcutSettings.h"
#include "Veltrane/Gui/Shortcuts/HotkeyRecorder.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;

namespace {

// Qt's Ctrl is recorded as the command flag and Alt as the option flag, as the combos expected
// after Ctrl+J and Ctrl+Alt+M show.
constexpr quint64 cmd = ModifierFlag::command;
constexpr quint64 opt = ModifierFlag::option;

// Evdev codes of the keys the tests press (scan code = evdev + 8).
constexpr quint32 rightCtrl = 97, leftCtrl = 29, rightShift = 54, capsLock = 58, keyJ = 36, keyQ = 16, keyM = 50,
                  backspace = 14, escape = 1;

// Holds the window under test and counts calls of the recorder's change callback.
class HotkeyRecorderTest : public ShortcutSettingsTest {
protected:
    // Each call replaces the previous window, which deletes its recorder too, so only the pointer
    // returned last stays usable.
    HotkeyRecorder* recorderFor(const HotkeyAction& action) {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        // Passing false leaves the recorder idle until its button is clicked; the dialog test
        // passes true and is recording as soon as it is shown.
        auto* recorder = new HotkeyRecorder(action, false, [this] { ++changes_; }, window_.get());
        layout->addWidget(recorder);
        window_->show();
        return recorder;
    }
    // Found by object name, so renaming the button inside the recorder breaks every test here.
    static QPushButton* button(HotkeyRecorder* recorder) {
        return recorder->findChild<QPushButton*>(QStringLiteral("recordButton"));
    }
    static void startRecording(HotkeyRecorder* recorder) {
        QTest::mouseClick(button(recorder), Qt::LeftButton);
        ASSERT_TRUE(recorder->isRecording());
    }
    // A key as X11 delivers it, sent to the window that has it.
    void key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers, quint32 evdev,
             const QString& text = QString()) {
        // Native virtual key and native modifiers stay zero, so for two Key_Control events with
        // equal modifiers only the scan code tells right Ctrl from left Ctrl.
        QKeyEvent event(type, qtKey, modifiers, evdev + 8, 0, 0, text);
        // sendEvent delivers synchronously, so a check right after a key already sees its effect.
        QApplication::sendEvent(window_.get(), &event);
    }
    // Press and release carry the same modifiers, which suits ordinary keys; modifier taps are
    // written out with key() so that each event carries X11's state from before it.
    void tap(int qtKey, Qt::KeyboardModifiers modifiers, quint32 evdev, const QString& text = QString()) {
        key(QEvent::KeyPress, qtKey, modifiers, evdev, text);
        key(QEvent::KeyRelease, qtKey, modifiers, evdev, text);
    }

    std::unique_ptr<QWidget> window_;
    // Counts stored changes only: it stays 0 after cancels and rejections.
    int changes_ = 0;
};

} // namespace

// A lone right Ctrl tap is saved on its release as the Right ⌘ solo combo (code 54, no modifiers),
// shown as "Right Ctrl"; after the press alone recording continues, since another key could still
// follow. The same tap for Home is rejected and Home keeps its ⌘H default.
TEST_F(HotkeyRecorderTest, ARightCtrlTapRecordsRightCommandForTheLanguageSwitchOnly) {
    const auto language = HotkeyAction::builtin(BuiltinHotkey::switchLanguage);
    HotkeyRecorder* recorder = recorderFor(language);
    EXPECT_EQ(button(recorder)->text(), "Caps Lock");
    startRecording(recorder);
    EXPECT_EQ(button(recorder)->text(), "Press key…");
    // X11 reports the modifiers from before the event: no Ctrl on the press, Ctrl on the release.
    key(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, rightCtrl);
    EXPECT_TRUE(recorder->isRecording());
    key(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, rightCtrl);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(HotkeyStore::binding(language)->combo, (KeyCombo{54, 0, "Right ⌘"}));
    EXPECT_EQ(button(recorder)->text(), "Right Ctrl");
    EXPECT_EQ(changes_, 1);

    // This replaces window_ and deletes the first recorder, which is not touched after this point.
    HotkeyRecorder* home = recorderFor(HotkeyAction::builtin(BuiltinHotkey::home));
    startRecording(home);
    key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, rightCtrl);
    key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, rightCtrl);
    EXPECT_TRUE(home->isRecording());
    // Home is still recording with the needsModifier text, which also shows in the message label.
    EXPECT_EQ(home->message(), "Include Ctrl, Meta or Alt so it doesn't clash with typing on the phone.");
    auto* message = home->findChild<QLabel*>(QStringLiteral("messageLabel"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), *home->message());
    EXPECT_EQ(HotkeyStore::binding(HotkeyAction::builtin(BuiltinHotkey::home))->combo.label, "H");
}

TEST_F(HotkeyRecorderTest, LoneLeftModifiersAndTwoSoloModifiersRecordNothing) {
    const auto language = HotkeyAction::builtin(BuiltinHotkey::switchLanguage);
    HotkeyRecorder* recorder = recorderFor(language);
    startRecording(recorder);
    // Left Ctrl is not a solo key, so its tap is ignored and recording goes on.
    key(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, leftCtrl);
    key(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, leftCtrl);
    EXPECT_TRUE(recorder->isRecording());

    // Right Ctrl and right Shift together, released in either order.
    for (bool ctrlFirst : {true, false}) {
        // Two solo keys held together record nothing, whichever goes up first.
        key(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, rightCtrl);
        key(QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier, rightShift);
        if (ctrlFirst) {
            key(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier | Qt::ShiftModifier, rightCtrl);
            key(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, rightShift);
        } else {
            key(QEvent::KeyRelease, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier, rightShift);
            key(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, rightCtrl);
        }
        EXPECT_TRUE(recorder->isRecording()) << ctrlFirst;
    }
    // Caps Lock is the seeded language default and is still in place.
    EXPECT_EQ(HotkeyStore::binding(language)->combo.label, "Caps Lock");
    EXPECT_EQ(changes_, 0);

    // Holding right Ctrl and pressing a letter records the letter with ⌘.
    key(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, rightCtrl);
    // The letter is taken on its press, before Ctrl goes up, with Ctrl recorded as ⌘; the later
    // Ctrl release no longer counts because recording has already ended.
    key(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier, keyJ);
    EXPECT_FALSE(recorder->isRecording());
    key(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, rightCtrl);
    EXPECT_EQ(HotkeyStore::binding(language)->combo, (KeyCombo{38, cmd, "J"}));
}

// Caps Lock is judged on its press, not its release: for pin it is rejected and recording
// continues, while the language switch accepts it.
TEST_F(HotkeyRecorderTest, CapsLockIsTakenOnItsPress) {
    const auto pin = HotkeyAction::builtin(BuiltinHotkey::pin);
    HotkeyRecorder* recorder = recorderFor(pin);
    startRecording(recorder);
    key(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, capsLock);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(recorder->message().has_value());

    // Cleared first, so current() coming back as Caps Lock shows that the press was recorded
    // rather than left over from the default.
    ASSERT_TRUE(HotkeyStore::clear(HotkeyAction::builtin(BuiltinHotkey::switchLanguage)));
    HotkeyRecorder* language = recorderFor(HotkeyAction::builtin(BuiltinHotkey::switchLanguage));
    startRecording(language);
    key(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, capsLock);
    EXPECT_FALSE(language->isRecording());
    EXPECT_EQ(language->current(), (KeyCombo{57, 0, "Caps Lock"}));
}

// Escape cancels even with Alt held: nothing is written, no callback runs and ⌘H stays.
TEST_F(HotkeyRecorderTest, DeleteClearsAndEscapeCancelsWhateverTheModifiers) {
    const auto home = HotkeyAction::builtin(BuiltinHotkey::home);
    HotkeyRecorder* recorder = recorderFor(home);
    startRecording(recorder);
    tap(Qt::Key_Escape, Qt::AltModifier, escape);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(HotkeyStore::binding(home)->combo, (KeyCombo{4, cmd, "H"}));
    EXPECT_EQ(changes_, 0);

    // A rejection shown before stays through the clear.
    startRecording(recorder);
    // Ctrl+Q arrives as ⌘Q, which validation rejects as reserved.
    tap(Qt::Key_Q, Qt::ControlModifier, keyQ);
    ASSERT_EQ(recorder->message(), "That shortcut is already used by the program or the desktop.");
    // Backspace with Ctrl still clears: the binding goes, the button falls back to its
    // empty-binding text and the clear button hides.
    tap(Qt::Key_Backspace, Qt::ControlModifier, backspace);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(HotkeyStore::binding(home), std::nullopt);
    EXPECT_EQ(recorder->current(), std::nullopt);
    EXPECT_EQ(button(recorder)->text(), "Record Shortcut");
    EXPECT_EQ(changes_, 1);
    EXPECT_TRUE(recorder->message().has_value());
    EXPECT_FALSE(recorder->findChild<QToolButton*>(QStringLiteral("clearButton"))->isVisible());
}

TEST_F(HotkeyRecorderTest, ARejectionKeepsRecordingUntilAnAcceptedKey) {
    const auto home = HotkeyAction::builtin(BuiltinHotkey::home);
    HotkeyRecorder* recorder = recorderFor(home);
    startRecording(recorder);
    // Ctrl+K is ⌘K, which the Stay Awake default holds, so Home is refused and recording
    // continues.
    tap(Qt::Key_K, Qt::ControlModifier, 37);
    EXPECT_EQ(recorder->message(), "Already assigned to “Stay Awake”.");
    EXPECT_TRUE(recorder->isRecording());
    // An accepted key ends recording and removes the earlier rejection message.
    tap(Qt::Key_M, Qt::ControlModifier | Qt::AltModifier, keyM);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->message(), std::nullopt);
    EXPECT_EQ(HotkeyStore::binding(home)->combo, (KeyCombo{46, cmd | opt, "M"}));
    EXPECT_EQ(button(recorder)->text(), "Ctrl+Alt+M");
    EXPECT_EQ(changes_, 1);
    // The clear button is back and clears.
    auto* clear = recorder->findChild<QToolButton*>(QStringLiteral("clearButton"));
    ASSERT_TRUE(clear->isVisible());
    // The clear button removes the binding and fires the callback a second time.
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(HotkeyStore::binding(home), std::nullopt);
    EXPECT_EQ(changes_, 2);
}

// An idle recorder follows store writes made elsewhere. A recording one keeps "Press key…" and its
// old current() until it finishes, and hiding its window stops the recording.
TEST_F(HotkeyRecorderTest, AStoreChangeUpdatesRecordersThatAreNotRecording) {
    const auto dialer = HotkeyAction::builtin(BuiltinHotkey::quickDialer);
    HotkeyRecorder* recorder = recorderFor(dialer);
    EXPECT_EQ(button(recorder)->text(), "Record Shortcut");
    EXPECT_FALSE(recorder->findChild<QToolButton*>(QStringLiteral("clearButton"))->isVisible());
    ASSERT_TRUE(HotkeyStore::set(KeyCombo{35, cmd | opt, "P"}, dialer));
    EXPECT_EQ(button(recorder)->text(), "Ctrl+Alt+P");

    startRecording(recorder);
    ASSERT_TRUE(HotkeyStore::clear(dialer));
    EXPECT_EQ(button(recorder)->text(), "Press key…");
    EXPECT_EQ(recorder->current(), (KeyCombo{35, cmd | opt, "P"}));

    // Leaving the screen ends the recording: keys reach the window again.
    window_->hide();
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(HotkeyRecorderTest, ADialogsEscapeButtonAndShortcutsDoNotFireWhileRecording) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    int cancelled = 0, shortcutFired = 0;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancelled; });
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_M), &dialog);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcutFired; });
    const auto app = HotkeyAction::launchApp("com.maps", "Maps");
    // The empty function object means no change callback for this recorder.
    auto* recorder = new HotkeyRecorder(app, true, {}, &dialog);
    layout->addWidget(recorder);
    layout->addWidget(cancel);
    dialog.show();
    // Window shortcuts and button shortcuts fire only in the active window, so without this the
    // checks that they stay quiet would prove nothing.
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(recorder->isRecording());

    // Recorded as ⌘⌥M and consumed, so the Ctrl+Alt+M QShortcut never sees it.
    QTest::keyClick(&dialog, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(shortcutFired, 0);
    EXPECT_EQ(HotkeyStore::binding(app)->combo, (KeyCombo{46, cmd | opt, "M"}));
    EXPECT_FALSE(recorder->isRecording());

    QTest::mouseClick(button(recorder), Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    // Escape while recording only cancels the recording; the Cancel button's Escape shortcut is
    // not triggered.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 0);
    // A shortcut would have pushed the button down at once.
    EXPECT_FALSE(cancel->isDown());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(recorder->isRecording());
    // Not recording, the keys are the dialog's again.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // A button's shortcut clicks it a moment later, as a click would show.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancelled > 0; }));
    EXPECT_EQ(cancelled, 1);
    // Once recording has ended, Ctrl+Alt+M reaches the QShortcut again.
    QTest::keyClick(&dialog, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(shortcutFired, 1);
}
