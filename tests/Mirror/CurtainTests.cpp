// The privacy curtain on mirror windows: laid once and taken away once, on
// every open window, with the lock's reason and owner check; and what it
// holds back while it is up: keys, typing, hotkeys, Quick Bar clicks and
// wakes (a notification's included). Owner authentication is a stand-in.
#include "ClockDriver.h"
#include "NoActivities.h"
#include "TestSupport/ShownTexts.h"

#include "ADBKit/ADBClient.h"
#include "ScrcpyClient/ControlMessage.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/StandInOwnerAuthenticator.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/MirrorMoreMenu.h"
#include "Veltrane/Gui/Mirror/MirrorPrivacyCurtain.h"
#include "Veltrane/Gui/Mirror/MirrorWakeUnlock.h"
#include "Veltrane/Gui/Privacy/PrivacyLockOverlayView.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Shortcuts/QuickBarPreferences.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// One mirror window with its controls, its notices, the control messages
// its input view hands on and the sound pauses of its curtain.
struct CurtainWindow {
    // Each window counts its curtain's sound pauses and resumes through setCurtainAudio. It also
    // collects its notices and serialized control messages, and gets a fixed device size and
    // window size.
    CurtainWindow(const QString& name, ProximityPrivacyManager& lock, Clock& clock, ActivityInhibitor& activities)
        : window(name, clock, activities) {
        controls =
            new MirrorWindowControls(window, lock, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
        controls->curtain().setCurtainAudio({[this] { ++pauses; }, [this] { ++resumes; }});
        QObject::connect(&window, &MirrorWindowController::toastRequested, [this](const QString& t) { toasts << t; });
        window.eventView().controlSink = [this](const ControlMessage& m) { sent << m.serialize(); };
        window.eventView().deviceDimensions = QSizeF(1080, 2340);
        window.resize(360, 720);
    }
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    MirrorWindowController window;
    MirrorWindowControls* controls = nullptr;
    QStringList toasts;
    QList<QByteArray> sent;
    int pauses = 0;
    int resumes = 0;
};

// The lock is given the owner authenticator and the manual clock as backends. TearDown unlocks and
// puts the standard backends back. Both hooks remove the owner-check and audio-output keys,
// because UserDefaults::standard() is shared between tests.
struct Curtain : ::testing::Test {
    ManualClock clock;
    NoActivities activities;
    StandInOwnerAuthenticator owner;
    ProximityPrivacyManager lock;
    UserDefaults& defaults = UserDefaults::standard();

    void SetUp() override {
        lock.setBackends({nullptr, &owner, &clock});
        for (const char* key : {"privacy.requireTouchID", "mirror.audioOutput"}) defaults.remove(QString::fromLatin1(key));
    }
    void TearDown() override {
        lock.disengagePrivacyLock();
        lock.setBackends(ProximityPrivacyManager::Backends::standard());
        for (const char* key : {"privacy.requireTouchID", "mirror.audioOutput"}) defaults.remove(QString::fromLatin1(key));
    }
    // The bar's button of `action` as laid out now (a rebuilt bar's old
    // buttons linger until the event loop deletes them).
    static QToolButton* barButton(MirrorOverlayBar& bar, HUDShortcutAction action) {
        // The match is on objectName against the action's raw value. It returns null when the
        // laid-out bar has no such button.
        for (QToolButton* button : bar.buttons())
            if (button->objectName() == HUDShortcutActions::rawValue(action)) return button;
        return nullptr;
    }
};

TEST_F(Curtain, LockingTwiceLaysOneCurtainOverTheMirrorAndUnlockingTakesItAwayOnce) {
    CurtainWindow w(QStringLiteral("Pixel 8"), lock, clock, activities);
    w.window.show();
    QWidget* mirror = w.window.eventView().parentWidget();
    ASSERT_NE(mirror, nullptr);

    lock.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    // A second engage while locked adds no curtain, keeps the first reason and does not pause
    // sound again, as the checks below show.
    lock.engagePrivacyLock(QStringLiteral("Mac display slept"), false);

    PrivacyLockOverlayView* curtain = w.controls->curtain().privacyLockOverlay();
    ASSERT_NE(curtain, nullptr);
    EXPECT_EQ(mirror->findChildren<PrivacyLockOverlayView*>().size(), 1);
    // The curtain's parent is the input view's parent, and it covers that widget's whole rect, not
    // just the input view.
    EXPECT_EQ(curtain->parentWidget(), mirror);
    EXPECT_EQ(curtain->geometry(), mirror->rect());
    EXPECT_TRUE(curtain->isVisible());
    EXPECT_EQ(w.pauses, 1);
    // The title is the window's name followed by " Locked".
    EXPECT_EQ(curtain->titleLabel()->text(), QStringLiteral("Pixel 8 Locked"));
    EXPECT_EQ(curtain->reasonLabel()->text(), QStringLiteral("Locked manually"));
    EXPECT_EQ(curtain->unlockButton()->text(), QStringLiteral("Unlock Screen"));
    EXPECT_EQ(curtain->badgeSymbol(), QStringLiteral("lock.shield.fill"));
    EXPECT_EQ(curtain->buttonSymbol(), QStringLiteral("lock.open.fill"));
    // It follows the mirror's size.
    w.window.resize(420, 860);
    EXPECT_EQ(curtain->geometry(), mirror->rect());

    // QPointer turns null once the widget is deleted, so it can follow the curtain after the
    // controls have let it go.
    QPointer<PrivacyLockOverlayView> fading(curtain);
    lock.disengagePrivacyLock();
    EXPECT_EQ(w.controls->curtain().privacyLockOverlay(), nullptr) << "forgotten at once, before its fade ends";
    EXPECT_EQ(w.toasts, QStringList{QStringLiteral("🔓 Privacy Lock unlocked")});
    EXPECT_EQ(w.resumes, 1);
    // Taken away while it still fades in, it only fades out.
    for (const QPropertyAnimation* animation : fading->findChildren<QPropertyAnimation*>())
        if (animation->state() == QAbstractAnimation::Running) {
            EXPECT_EQ(animation->endValue().toDouble(), 0.0);
        }
    // QTRY_VERIFY turns the event loop until the fade ends and the curtain is deleted.
    QTRY_VERIFY(fading.isNull());

    // A second unlock with nothing locked gives no second notice and no second resume.
    lock.disengagePrivacyLock();
    EXPECT_EQ(w.toasts.size(), 1);
    EXPECT_EQ(w.resumes, 1);
}

TEST_F(Curtain, SoundResumesOnlyWhenItPlaysOnTheComputer) {
    struct Case {
        std::optional<QVariant> output;
        int resumes;
    };
    // Of these cases only "phone" and "none" skip the resume. An absent key, the computer value
    // and a non-string value (3) all resume.
    const Case cases[] = {{std::nullopt, 1},
                          {QStringLiteral("mac"), 1},
                          {QStringLiteral("phone"), 0},
                          {QStringLiteral("none"), 0},
                          {QVariant(3), 1}};
    CurtainWindow w(QStringLiteral("Pixel"), lock, clock, activities);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output ? c.output->toString().toStdString() : "absent");
        if (c.output) defaults.set(QStringLiteral("mirror.audioOutput"), *c.output);
        else defaults.remove(QStringLiteral("mirror.audioOutput"));
        // The same window is reused for every case, so the counters are reset and each case is
        // locked and unlocked in full.
        w.pauses = w.resumes = 0;
        lock.engagePrivacyLock(QStringLiteral("Locked manually"), true);
        EXPECT_EQ(w.pauses, 1) << "paused whatever the output";
        lock.disengagePrivacyLock();
        EXPECT_EQ(w.resumes, c.resumes);
    }
}

TEST_F(Curtain, EveryOpenWindowIsCoveredAndUncovered) {
    CurtainWindow first(QStringLiteral("Pixel"), lock, clock, activities);
    CurtainWindow second(QStringLiteral("Galaxy Fold"), lock, clock, activities);
    lock.engagePrivacyLock(QStringLiteral("Locked from Menu Bar"), true);
    for (CurtainWindow* w : {&first, &second}) {
        ASSERT_NE(w->controls->curtain().privacyLockOverlay(), nullptr);
        // The reason "Locked from Menu Bar" is shown on every curtain as "Locked from the tray".
        EXPECT_EQ(w->controls->curtain().privacyLockOverlay()->reasonLabel()->text(), QStringLiteral("Locked from the tray"));
    }
    EXPECT_EQ(second.controls->curtain().privacyLockOverlay()->titleLabel()->text(), QStringLiteral("Galaxy Fold Locked"));
    // A window that opens under the lock is covered at once: it never shows
    // the phone.
    CurtainWindow late(QStringLiteral("Late"), lock, clock, activities);
    ASSERT_NE(late.controls->curtain().privacyLockOverlay(), nullptr);
    EXPECT_EQ(late.controls->curtain().privacyLockOverlay()->reasonLabel()->text(),
              QStringLiteral("Locked from the tray"));
    // Still one curtain once the event loop has turned.
    QCoreApplication::processEvents();
    // findChildren searches the whole widget tree of the window, so this catches a second curtain
    // laid after the window was built.
    EXPECT_EQ(late.window.findChildren<PrivacyLockOverlayView*>().size(), 1);

    lock.disengagePrivacyLock();
    for (CurtainWindow* w : {&first, &second, &late}) {
        EXPECT_EQ(w->controls->curtain().privacyLockOverlay(), nullptr);
        EXPECT_EQ(w->toasts, QStringList{QStringLiteral("🔓 Privacy Lock unlocked")});
    }
}

TEST_F(Curtain, ACurtainSaysWhyNoPasswordCanBeAskedFor) {
    // The owner check is required, but the authenticator says it cannot evaluate, so pressing
    // unlock cannot ask for the password.
    lock.setRequireTouchID(true);
    owner.evaluable = false;
    CurtainWindow w(QStringLiteral("Pixel"), lock, clock, activities);
    lock.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    PrivacyLockOverlayView* curtain = w.controls->curtain().privacyLockOverlay();
    ASSERT_NE(curtain, nullptr);
    EXPECT_TRUE(curtain->noteLabel()->isHidden());
    QTest::mouseClick(curtain->unlockButton(), Qt::LeftButton);
    // The unavailable state is set only after the event loop turns, so the test waits for it
    // instead of checking straight after the click.
    ASSERT_TRUE(processEventsUntil([&] { return lock.authenticationUnavailable(); }));
    // The lock stays, and the curtain says why.
    EXPECT_TRUE(lock.isPrivacyLocked());
    EXPECT_EQ(w.controls->curtain().privacyLockOverlay(), curtain);
    EXPECT_FALSE(curtain->noteLabel()->isHidden());
    EXPECT_EQ(curtain->noteLabel()->text(), PrivacyLockOverlayView::authenticationUnavailableNote());
    EXPECT_TRUE(curtain->noteLabel()->text().contains(QStringLiteral("polkit")));
}

TEST_F(Curtain, NotLaidWhileTheInputViewHasNoParent) {
    CurtainWindow w(QStringLiteral("Pixel"), lock, clock, activities);
    MirrorEventView& view = w.window.eventView();
    QWidget* mirror = view.parentWidget();
    // With the input view taken out of its parent there is nowhere to lay the curtain. So nothing
    // is laid, no sound is paused, and unlocking shows no notice.
    view.setParent(nullptr);
    lock.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    EXPECT_EQ(w.controls->curtain().privacyLockOverlay(), nullptr);
    EXPECT_EQ(w.pauses, 0);
    lock.disengagePrivacyLock();
    EXPECT_TRUE(w.toasts.isEmpty());
    // The view goes back under its old parent so the window ends the test as it was built.
    view.setParent(mirror);
}

TEST_F(Curtain, TheOwnerCheckShowsOnTheCurtainAndDecidesWhetherItGoes) {
    lock.setRequireTouchID(true);
    CurtainWindow w(QStringLiteral("Pixel"), lock, clock, activities);
    w.window.show();
    lock.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    PrivacyLockOverlayView* curtain = w.controls->curtain().privacyLockOverlay();
    ASSERT_NE(curtain, nullptr);
    // When the owner check is required, the badge, the button symbol and the button text change
    // together.
    EXPECT_EQ(curtain->badgeSymbol(), QStringLiteral("touchid"));
    EXPECT_EQ(curtain->buttonSymbol(), QStringLiteral("touchid"));
    EXPECT_EQ(curtain->unlockButton()->text(), QStringLiteral("Unlock with Password"));
    // A change of the setting under a curtain leaves it as it was made.
    lock.setRequireTouchID(false);
    EXPECT_EQ(curtain->unlockButton()->text(), QStringLiteral("Unlock with Password"));
    lock.setRequireTouchID(true);

    // The reply is a refusal with a message. Each click asks the owner once, as the count of
    // reasons shows.
    owner.reply = {false, QStringLiteral("cancelled")};
    QTest::mouseClick(curtain->unlockButton(), Qt::LeftButton);
    EXPECT_EQ(owner.reasons.size(), 1);
    EXPECT_TRUE(lock.isPrivacyLocked());
    EXPECT_EQ(w.controls->curtain().privacyLockOverlay(), curtain) << "a refused owner leaves the curtain";
    EXPECT_TRUE(w.toasts.isEmpty());

    // A granted reply lifts the lock, drops the curtain and shows the single unlocked notice.
    owner.reply = {true, std::nullopt};
    QTest::mouseClick(curtain->unlockButton(), Qt::LeftButton);
    EXPECT_EQ(owner.reasons.size(), 2);
    EXPECT_FALSE(lock.isPrivacyLocked());
    EXPECT_EQ(w.controls->curtain().privacyLockOverlay(), nullptr);
    EXPECT_EQ(w.toasts, QStringList{QStringLiteral("🔓 Privacy Lock unlocked")});
}

// SetUp removed the owner-check key, so the button lifts the lock without asking the owner.
TEST_F(Curtain, WithoutTheOwnerCheckTheButtonUnlocksAtOnce) {
    CurtainWindow w(QStringLiteral("Pixel"), lock, clock, activities);
    w.window.show();
    lock.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    ASSERT_NE(w.controls->curtain().privacyLockOverlay(), nullptr);
    QTest::mouseClick(w.controls->curtain().privacyLockOverlay()->unlockButton(), Qt::LeftButton);
    EXPECT_TRUE(owner.reasons.isEmpty());
    EXPECT_FALSE(lock.isPrivacyLocked());
    EXPECT_EQ(w.controls->curtain().privacyLockOverlay(), nullptr);
}

TEST_F(Curtain, KeysTypingAndHotkeysStopAtTheCurtainButThePrivacyShortcut) {
    // ⌘⌥H goes home; ⌃⌘L is the privacy lock.
    const HotkeyAction home = HotkeyAction::builtin(BuiltinHotkey::home);
    const HotkeyAction privacy = HotkeyAction::builtin(BuiltinHotkey::privacyLock);
    // The test sends Qt's Control modifier for the command flag and Meta for the control flag,
    // which is how the key presses below match these two bindings.
    ASSERT_TRUE(HotkeyStore::persist({HotkeyBinding{KeyCombo{4, ModifierFlag::command | ModifierFlag::option, "H"}, home},
                                      HotkeyBinding{KeyCombo{37, ModifierFlag::command | ModifierFlag::control, "L"}, privacy}}));
    CurtainWindow w(QStringLiteral("Pixel"), lock, clock, activities);
    w.window.show();
    std::vector<HotkeyAction> hotkeys;
    QObject::connect(&w.window, &MirrorWindowController::hotkeyPressed, [&](const HotkeyAction& a) { hotkeys.push_back(a); });
    MirrorEventView& view = w.window.eventView();
    // A key press and its release go straight to the input view, then the event loop turns so that
    // queued dispatch has run before the checks.
    auto press = [&](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(&view, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(&view, &up);
        QCoreApplication::processEvents();
    };
    // Committed input-method text is the path for composed characters such as "é", apart from key
    // presses.
    auto type = [&](const QString& text) {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(&view, &commit);
    };

    // Unlocked, all of it reaches the phone or the dispatch.
    press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    type(QStringLiteral("é"));
    press(Qt::Key_H, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("h"));
    ASSERT_FALSE(w.sent.isEmpty());
    ASSERT_EQ(hotkeys.size(), 1u);

    lock.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    // Everything collected while unlocked is cleared, so the checks below see only what got
    // through under the curtain.
    w.sent.clear();
    hotkeys.clear();
    press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    type(QStringLiteral("é"));
    press(Qt::Key_H, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("h"));
    EXPECT_TRUE(w.sent.isEmpty()) << "nothing typed reaches the phone";
    EXPECT_TRUE(hotkeys.empty()) << "no hotkey acts under the curtain";

    press(Qt::Key_L, Qt::ControlModifier | Qt::MetaModifier, QStringLiteral("l"));
    ASSERT_EQ(hotkeys.size(), 1u);
    EXPECT_EQ(hotkeys[0], privacy);
    EXPECT_TRUE(w.sent.isEmpty());
    // The window's dispatch asks to unlock; without the owner check it lifts.
    EXPECT_FALSE(lock.isPrivacyLocked());

    // Keys aimed at the curtain's own button still work it.
    lock.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    // The test waits until the window has a curtain again before aiming a key at its button.
    ASSERT_TRUE(processEventsUntil([&] { return w.controls->curtain().privacyLockOverlay() != nullptr; }));
    // Space on the focused unlock button clicks it, and with no owner check that lifts the lock.
    QTest::keyClick(w.controls->curtain().privacyLockOverlay()->unlockButton(), Qt::Key_Space);
    EXPECT_FALSE(lock.isPrivacyLocked());

    press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_FALSE(w.sent.isEmpty()) << "typing reaches the phone again once the curtain is gone";
    // The saved bindings are cleared so later tests start with none.
    HotkeyStore::persist({});
}

TEST_F(Curtain, TheQuickBarTakesOnlyItsPrivacyButtonUnderTheCurtain) {
    // The Quick Bar is set to two actions: one held under the curtain and the privacy toggle.
    ASSERT_TRUE(HUDShortcutManager::saveActions({HUDShortcutAction::screenshot, HUDShortcutAction::privacyLock}));
    CurtainWindow w(QStringLiteral("Pixel"), lock, clock, activities);
    w.window.show();
    MirrorOverlayBar* bar = w.controls->quickBar();
    ASSERT_NE(bar, nullptr);
    QToolButton* screenshot = barButton(*bar, HUDShortcutAction::screenshot);
    QToolButton* privacy = barButton(*bar, HUDShortcutAction::privacyLock);
    ASSERT_NE(screenshot, nullptr);
    ASSERT_NE(privacy, nullptr);
    ASSERT_TRUE(privacy->isEnabled()) << "the window wires its privacy toggle";
    // The spies count screenshot clicks and presses on the More button, which should both stay at
    // zero under the curtain.
    QSignalSpy shots(screenshot, &QToolButton::clicked);
    QSignalSpy more(bar->moreButton(), &QToolButton::pressed);

    // A More panel open at that moment closes with the curtain.
    w.controls->more().showMoreMenu(bar->moreButton());
    ASSERT_NE(w.controls->more().morePopover(), nullptr);
    ASSERT_TRUE(w.controls->more().morePopover()->isVisible());
    // The toggle locks by hand and says so.
    QTest::mouseClick(privacy, Qt::LeftButton);
    ASSERT_TRUE(lock.isPrivacyLocked());
    EXPECT_TRUE(lock.lockedManually());
    EXPECT_EQ(lock.lockReason(), QStringLiteral("Locked manually"));
    EXPECT_EQ(w.toasts, QStringList{QStringLiteral("🔒 Privacy Shield engaged")});
    ASSERT_NE(w.controls->curtain().privacyLockOverlay(), nullptr);
    EXPECT_TRUE(!w.controls->more().morePopover() || !w.controls->more().morePopover()->isVisible());

    EXPECT_FALSE(screenshot->isEnabled()) << "held buttons look it";
    EXPECT_TRUE(privacy->isEnabled());
    // Even a button that is on: clicks on the bar stop before it.
    screenshot->setEnabled(true);
    QTest::mouseClick(screenshot, Qt::LeftButton);
    QTest::mouseDClick(screenshot, Qt::LeftButton);
    // The More button is enabled by hand too, so a press would reach it if the bar did not stop it
    // first.
    bar->moreButton()->setEnabled(true);
    QTest::mousePress(bar->moreButton(), Qt::LeftButton);
    QTest::mouseRelease(bar->moreButton(), Qt::LeftButton);
    EXPECT_EQ(shots.count(), 0);
    EXPECT_EQ(more.count(), 0);
    // A rebuilt bar is held the same way.
    bar->rebuildButtons();
    screenshot = barButton(*bar, HUDShortcutAction::screenshot);
    privacy = barButton(*bar, HUDShortcutAction::privacyLock);
    ASSERT_NE(screenshot, nullptr);
    ASSERT_NE(privacy, nullptr);
    EXPECT_FALSE(screenshot->isEnabled());
    EXPECT_TRUE(privacy->isEnabled());
    QSignalSpy laterShots(screenshot, &QToolButton::clicked);

    // Pressed again it asks to unlock (no owner check here): no second "engaged".
    QTest::mouseClick(privacy, Qt::LeftButton);
    EXPECT_FALSE(lock.isPrivacyLocked());
    EXPECT_EQ(w.toasts, (QStringList{QStringLiteral("🔒 Privacy Shield engaged"), QStringLiteral("🔓 Privacy Lock unlocked")}));
    // Once unlocked, the rebuilt screenshot button is enabled again and one click is counted once.
    EXPECT_TRUE(screenshot->isEnabled());
    QTest::mouseClick(screenshot, Qt::LeftButton);
    EXPECT_EQ(laterShots.count(), 1);
    // The saved Quick Bar actions are removed so later tests get the default bar.
    UserDefaults::standard().remove(QuickBarPreferences::actions.key);
}

TEST_F(Curtain, TheMirrorUnderTheCurtainTakesNoClicksDropsOrDoubleClicks) {
    CurtainWindow w(QStringLiteral("Pixel"), lock, clock, activities);
    w.window.setDeviceSerial(QStringLiteral("R5CT"));
    w.window.show();
    QSignalSpy doubleClicks(&w.window, &MirrorWindowController::doubleClicked);
    lock.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    PrivacyLockOverlayView* curtain = w.controls->curtain().privacyLockOverlay();
    ASSERT_NE(curtain, nullptr);
    // A point a third of the curtain's height below its centre. childAt returns null there, so it
    // hits no button or label.
    const QPoint inMirror = curtain->rect().center() + QPoint(0, curtain->height() / 3);
    ASSERT_EQ(curtain->childAt(inMirror), nullptr) << "a bare spot of the curtain";
    // The window's childAt at the same screen point finds the curtain, which shows it is the
    // topmost widget over the mirror there.
    QWidget* hit = w.window.childAt(w.window.mapFromGlobal(curtain->mapToGlobal(inMirror)));
    EXPECT_EQ(hit, curtain) << "the curtain is on top of the mirror";
    QTest::mouseClick(curtain, Qt::LeftButton, {}, inMirror);
    QTest::mouseDClick(curtain, Qt::LeftButton, {}, inMirror);
    EXPECT_TRUE(w.sent.isEmpty());
    // Neither the click nor the double click sends a control message or raises the window's
    // doubleClicked signal.
    EXPECT_EQ(doubleClicks.count(), 0);
}

// Waking drives the phone; under the curtain nothing asks it anything.
struct CurtainWake : Curtain {
    FakeAdbServer server;
    ClockDriver driver{clock};
};

TEST_F(CurtainWake, NoWakeOfAnyKindUnderTheCurtain) {
    CurtainWindow w(QStringLiteral("Pixel"), lock, clock, activities);
    const QString serial = QStringLiteral("R5CT");
    w.window.setDeviceSerial(serial);
    // The adb client points at the fake server. The PIN access hands back a fixed PIN and a
    // verifier that always accepts.
    w.controls->setAdbClient(std::make_unique<ADBClient>(ADBClient::Config{server.host(), server.port()}));
    w.controls->wakeUnlock().setPinAccess({[]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("1234"); },
                              [](QString) -> QCoro::Task<bool> { co_return true; }});
    lock.engagePrivacyLock(QStringLiteral("Locked manually"), true);

    // A notification clicked on the computer wakes through the window's
    // own operation; so do the double click, the shortcut and the menu.
    runTask(w.window.wakeAndUnlockAsync(false));
    runTask(w.controls->wakeUnlock().wakeAndUnlockAsync(true));
    emit w.window.doubleClicked();
    emit w.window.wakeRequested(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.controls->wakeUnlock().isWaking());
    EXPECT_TRUE(w.sent.isEmpty()) << "no screen-power message";
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(server.connectionCount(), 0);

    // Once it is gone the same wake runs.
    lock.disengagePrivacyLock();
    const QByteArray unlocked = "Trust agents for user 0 (current): deviceLocked=0 trusted=0\n";
    // The scripts must be asked for in this order: the wake-and-dismiss shell command, then two
    // trust dumps that both report the device unlocked.
    server.addScript(FakeAdbServer::Script::shell(serial, QStringLiteral("input keyevent 224 && wm dismiss-keyguard"), {}));
    server.addScript(FakeAdbServer::Script::shell(serial, QStringLiteral("dumpsys trust"), unlocked));
    server.addScript(FakeAdbServer::Script::shell(serial, QStringLiteral("dumpsys trust"), unlocked));
    runTask(w.controls->wakeUnlock().wakeAndUnlockAsync(true));
    EXPECT_EQ(w.sent, QList<QByteArray>{ControlMessage::setScreenPowerMode(2).serialize()});
    // No scripts are left, so the wake ran its shell command and read the trust state twice.
    EXPECT_EQ(server.pendingScripts(), 0);
    EXPECT_TRUE(w.toasts.contains(QStringLiteral("🔓 Phone unlocked")));
}

} // namespace
TEST(PrivacyCurtain, EveryLanguageShowsTheCurtainInItsOwnWords) {
    // Each translated language must have a table, and every text on the curtain must come from
    // that table, for both button modes.
    for (const QString& code : test::translatedLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        ASSERT_TRUE(language.hasTable()) << code.toStdString();
        for (const bool askOwner : {false, true}) {
            PrivacyLockOverlayView curtain(QStringLiteral("Galaxy S24"), QStringLiteral("Locked from Menu Bar"), askOwner, [] {});
            EXPECT_EQ(test::untranslatedTexts(curtain, language.table()), QStringList()) << code.toStdString();
            // The title comes from the table's "%1 Locked" entry with the device name filled in.
            EXPECT_EQ(curtain.titleLabel()->text(),
                      language.table().value(QStringLiteral("%1 Locked")).arg(QStringLiteral("Galaxy S24")))
                << code.toStdString();
            EXPECT_EQ(curtain.unlockButton()->text(),
                      language.table().value(askOwner ? QStringLiteral("Unlock with Password")
                                                      : QStringLiteral("Unlock Screen")))
                << code.toStdString();
            EXPECT_EQ(curtain.reasonLabel()->text(), language.table().value(QStringLiteral("Locked from the tray")))
                << code.toStdString();
        }
        // The program's own reasons are read in the language, a walk-away
        // reason with its reading; any other reason is shown as it came.
        const struct {
            QString given;
            QString shown;
        } reasons[] = {
            {QStringLiteral("Locked manually"), language.table().value(QStringLiteral("Locked manually"))},
            {QStringLiteral("Locked for Privacy"), language.table().value(QStringLiteral("Locked for Privacy"))},
            {QStringLiteral("Computer screen locked"), language.table().value(QStringLiteral("Computer screen locked"))},
            {QStringLiteral("Phone walked away (-90 dBm)"),
             language.table().value(QStringLiteral("Phone walked away (%1 dBm)")).arg(-90)},
            {QStringLiteral("Phone walked away (near)"), QStringLiteral("Phone walked away (near)")},
            {QStringLiteral("Locked by a script"), QStringLiteral("Locked by a script")},
        };
        for (const auto& reason : reasons) {
            PrivacyLockOverlayView curtain(QStringLiteral("Galaxy S24"), reason.given, false, [] {});
            // An expected text that is not empty stops a reason with no table entry from passing
            // by matching an empty label.
            EXPECT_FALSE(reason.shown.isEmpty()) << reason.given.toStdString();
            EXPECT_EQ(curtain.reasonLabel()->text(), reason.shown) << code.toStdString() << " " << reason.given.toStdString();
        }
    }
}

} // namespace veltrane::test
