// The window's notice, recording badge and the reaction to the phone being
// used by hand, on the offscreen platform with a hand-driven clock.
#include "NoActivities.h"

#include "ScrcpyClient/ControlMessage.h"
#include "SharedModels/Clock.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/ShownTexts.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/RecordingBadgeView.h"
#include "Veltrane/Gui/Mirror/ToastView.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// The toast pads its text with two spaces on each side, sits 24 px above the window's bottom edge
// and is 28 px high. The centring check works because 2x + width − window width is zero exactly
// when the left margin x equals the right margin. For example, with width 100 in a 360 px window,
// x = 130 gives 260 + 100 − 360 = 0.
TEST(ToastView, ANewNoticeReplacesTheTextAndRestartsTheCount) {
    ManualClock clock;
    QWidget window;
    window.resize(360, 720);
    ToastView toast(&window, clock);
    EXPECT_FALSE(toast.isVisible());
    window.show();

    toast.show(QStringLiteral("first"));
    EXPECT_EQ(toast.text(), QStringLiteral("  first  "));
    EXPECT_TRUE(toast.isVisible());
    EXPECT_EQ(toast.targetOpacity(), 1.0);
    EXPECT_EQ(toast.geometry().bottom() + 1, 720 - 24);
    EXPECT_EQ(toast.height(), 28);
    // Centred: equal margins, give or take the odd pixel.
    EXPECT_LE(std::abs(2 * toast.x() + toast.width() - 360), 1);

    // The second notice comes 2 s into the first, so the next check falls 3.5 s after the first
    // notice. Any count left over from the first would be over by then, so a target of 1.0 shows
    // the count restarted with the second notice.
    clock.advance(2s);
    toast.show(QStringLiteral("second"));
    EXPECT_EQ(toast.text(), QStringLiteral("  second  "));
    // The first notice's count ends without fading the second.
    clock.advance(1500ms);
    EXPECT_EQ(toast.targetOpacity(), 1.0);
    clock.advance(1500ms);
    // This reads 3 s after the second notice, straight after the clock moves and with no turn of
    // the event loop. So the clock's own timer sets the target to 0.
    EXPECT_EQ(toast.targetOpacity(), 0.0);
    // The label stays for the next notice.
    toast.show(QStringLiteral("third"));
    EXPECT_EQ(toast.targetOpacity(), 1.0);

    // It follows its window's size.
    window.resize(500, 800);
    // After the resize the same 24 px bottom margin and the centring hold against the new 500 ×
    // 800 size.
    EXPECT_EQ(toast.geometry().bottom() + 1, 800 - 24);
    EXPECT_LE(std::abs(2 * toast.x() + toast.width() - 500), 1);
}

// A notice that is no longer true goes at once, and only while it is the
// one shown: a newer notice stays, and an old count does not end it.
TEST(ToastView, AWithdrawnNoticeGoesAtOnceButNotANewerOne) {
    ManualClock clock;
    QWidget window;
    window.resize(360, 720);
    // With hideWhenFaded set, the widget itself goes hidden, so isVisible can show whether a
    // notice is gone.
    ToastView toast(&window, clock, ToastView::Timing{.hideWhenFaded = true});
    window.show();

    const quint64 busy = toast.show(QStringLiteral("busy"));
    EXPECT_TRUE(toast.isVisible());
    // withdraw takes the id that show returned, so it names one notice and not whatever happens to
    // be on screen.
    toast.withdraw(busy);
    EXPECT_FALSE(toast.isVisible());
    EXPECT_EQ(toast.targetOpacity(), 0.0);

    const quint64 again = toast.show(QStringLiteral("busy again"));
    toast.show(QStringLiteral("saved"));
    // The id given here is no longer the shown notice, so the withdrawal changes nothing and
    // "saved" keeps its text and its full opacity target.
    toast.withdraw(again);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_EQ(toast.text(), QStringLiteral("  saved  "));
    EXPECT_EQ(toast.targetOpacity(), 1.0);

    // A notice shown after a withdrawal keeps its full count.
    const quint64 third = toast.show(QStringLiteral("third"));
    clock.advance(1s);
    toast.withdraw(third);
    toast.show(QStringLiteral("fourth"));
    // "third" started at 0 s and was withdrawn at 1 s, when "fourth" was shown. At 3.5 s, 2.5 s
    // after "fourth", it is still fully opaque. It falls to 0 only at 4 s, a full 3 s after
    // "fourth".
    clock.advance(2500ms);
    EXPECT_EQ(toast.targetOpacity(), 1.0) << "the withdrawn notice's count does not end the next";
    clock.advance(500ms);
    EXPECT_EQ(toast.targetOpacity(), 0.0);
}

// A held notice has no count: it stays, however long, until it is withdrawn
// or a newer notice takes its place with a count of its own.
TEST(ToastView, AHeldNoticeStaysUntilWithdrawnOrReplaced) {
    ManualClock clock;
    QWidget window;
    window.resize(360, 720);
    ToastView toast(&window, clock, ToastView::Timing{.hideWhenFaded = true});
    window.show();

    const quint64 busy = toast.hold(QStringLiteral("busy"));
    // Ten times the normal showing time passes and the held notice is still up, which shows that
    // hold starts no count.
    clock.advance(ToastView::showFor * 10);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_EQ(toast.text(), QStringLiteral("  busy  "));
    EXPECT_EQ(toast.targetOpacity(), 1.0);
    toast.withdraw(busy);
    EXPECT_FALSE(toast.isVisible());

    toast.hold(QStringLiteral("busy again"));
    toast.show(QStringLiteral("saved"));
    clock.advance(ToastView::showFor);
    EXPECT_EQ(toast.targetOpacity(), 0.0) << "the newer notice keeps its count";
    // After showFor the target is already 0, and once fadeOutMs more has passed the fade is over,
    // so hideWhenFaded hides the toast.
    clock.advance(std::chrono::milliseconds(ToastView::fadeOutMs));
    EXPECT_FALSE(toast.isVisible());
}


// narrow phone window: it wraps within the window instead of running past
// both of its edges.
TEST(ToastView, ALongNoticeWrapsWithinTheWindowInEveryLanguage) {
    // A fresh window, clock and toast are built for each language, so no layout is carried over
    // from the language before.
    for (const QString& code : offeredLanguages()) {
        ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        ManualClock clock;
        QWidget window;
        window.resize(320, 520);
        ToastView toast(&window, clock);
        window.show();
        toast.show(L10n(QStringLiteral("No sound output on this computer: the phone's sound is not played here")));
        // faultsOnScreen must come back empty, and the two bounds keep the left edge inside the
        // window and the bottom edge above the 24 px margin of this 320 × 520 window.
        EXPECT_EQ(faultsOnScreen(window), QStringList()) << code.toStdString();
        EXPECT_GE(toast.x(), 0) << code.toStdString();
        EXPECT_LE(toast.geometry().bottom() + 1, 520 - 24) << code.toStdString();
    }
}

// Minutes are not capped at 59 and can have more than two digits: 3600 s gives 60:00, and 6001 =
// 100 × 60 + 1 gives 100:01.
TEST(RecordingBadgeView, TimeText) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "REC 00:00"}, {59, "REC 00:59"}, {61, "REC 01:01"}, {3600, "REC 60:00"}, {6001, "REC 100:01"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(RecordingBadgeView::timeText(seconds), QLatin1String(text));
}

TEST(RecordingBadgeView, LevelRule) {
    const QColor green(52, 199, 89), yellow(255, 204, 0), red(255, 59, 48);
    struct Case {
        float level;
        int lit;
    };
    // The cases fit lit = level × 4 rounded half up and clamped to 0–4. For example, 0.374 × 4 =
    // 1.496 lights 1 bar, 0.375 × 4 = 1.5 lights 2, 2.0 lights all 4 and −1 lights none.
    const Case cases[] = {{0.f, 0}, {0.124f, 0}, {0.125f, 1}, {0.374f, 1}, {0.375f, 2}, {0.5f, 2},
                          {0.75f, 3}, {1.f, 4}, {2.f, 4}, {-1.f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const auto looks = RecordingBadgeView::barsForLevel(c.level);
        ASSERT_TRUE(looks.has_value());
        for (int i = 0; i < 4; ++i) {
            const bool on = i < c.lit;
            EXPECT_EQ((*looks)[i].opacity, on ? 1.0 : 0.25) << i;
            // Lit bars run green, green, yellow, red from the left. Every unlit bar is green at
            // 0.25 opacity.
            const QColor expected = !on ? green : i == 3 ? red : i == 2 ? yellow : green;
            EXPECT_EQ((*looks)[i].color, expected) << i;
        }
    }
    // A NaN or infinite level gives no bar looks at all, rather than a clamped value.
    EXPECT_FALSE(RecordingBadgeView::barsForLevel(std::numeric_limits<float>::quiet_NaN()).has_value());
    EXPECT_FALSE(RecordingBadgeView::barsForLevel(std::numeric_limits<float>::infinity()).has_value());
}

TEST(RecordingBadgeView, CountsSecondsQueuesLevelsAndStops) {
    ManualClock clock;
    int stops = 0;
    RecordingBadgeView badge([&] { ++stops; }, clock);
    EXPECT_EQ(badge.text(), QStringLiteral("REC 00:00"));
    EXPECT_EQ(badge.height(), 32);
    // The seconds come from the hand-driven clock. 61 s reads 01:01, and 3539 s more makes 3600 s
    // in all, which reads 60:00.
    clock.advance(61s);
    EXPECT_EQ(badge.text(), QStringLiteral("REC 01:01"));
    clock.advance(3539s);
    EXPECT_EQ(badge.text(), QStringLiteral("REC 60:00"));

    badge.updateAudioLevel(0.75f);
    // Queued to the badge's thread: nothing changes until the loop turns.
    EXPECT_EQ(badge.bars()[0].opacity, 0.25);
    ASSERT_TRUE(processEventsUntil([&] { return badge.bars()[2].opacity == 1.0; }));
    EXPECT_EQ(badge.bars()[3].opacity, 0.25);
    // barsForLevel gives nothing for NaN, so after the loop turns the bars keep the 0.75 picture
    // from before.
    badge.updateAudioLevel(std::numeric_limits<float>::quiet_NaN());
    QCoreApplication::processEvents();
    EXPECT_EQ(badge.bars()[2].opacity, 1.0);

    QTest::mouseClick(badge.stopButton(), Qt::LeftButton);
    QTest::mouseClick(badge.stopButton(), Qt::LeftButton);
    // Each click calls the stop callback, so two clicks make two calls.
    EXPECT_EQ(stops, 2);
}

// The fixture keeps every control message the input view serializes in sent, and every requested
// notice text in toasts.
struct HandUse : ::testing::Test {
    ManualClock clock;
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    NoActivities activities;
    MirrorWindowController window{QStringLiteral("Pixel"), clock, activities};
    MirrorWindowControls* controls = nullptr;
    QList<QByteArray> sent;
    QStringList toasts;

    void SetUp() override {
        controls = new MirrorWindowControls(window, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
        window.eventView().controlSink = [this](const ControlMessage& message) { sent << message.serialize(); };
        QObject::connect(&window, &MirrorWindowController::toastRequested, [this](const QString& t) { toasts << t; });
    }
};

TEST_F(HandUse, PowerTurnsTheScreenOffAndAnyUseRestoresItAfterTheGuard) {
    // A key other than power, or a touch, while the screen is on: nothing.
    controls->phoneUsedPhysically(PhysicalButton::home);
    controls->phoneUsedPhysically(std::nullopt);
    EXPECT_FALSE(window.isScreenOff());
    EXPECT_TRUE(sent.isEmpty());

    controls->phoneUsedPhysically(PhysicalButton::power);
    EXPECT_TRUE(window.isScreenOff());
    EXPECT_EQ(toasts, QStringList{QStringLiteral("📵 Phone screen turned off")});
    // Power sends one screen-power message with mode 0, and the same text shows on the window's
    // toast, padded.
    EXPECT_EQ(sent, QList<QByteArray>{ControlMessage::setScreenPowerMode(0).serialize()});
    EXPECT_EQ(controls->toast()->text(), QStringLiteral("  📵 Phone screen turned off  "));

    // Within 1.5 s of the change every report is dropped.
    clock.advance(1500ms);
    controls->phoneUsedPhysically(std::nullopt);
    EXPECT_TRUE(window.isScreenOff());
    // At exactly 1500 ms the report was still dropped, and one millisecond later it counts. So the
    // guard covers the change itself plus 1.5 s, end included.
    clock.advance(1ms);
    controls->phoneUsedPhysically(std::nullopt);
    EXPECT_FALSE(window.isScreenOff());
    EXPECT_EQ(toasts.last(), QStringLiteral("📱 Phone in use — screen restored"));
    EXPECT_EQ(sent.last(), ControlMessage::setScreenPowerMode(2).serialize());
}

TEST_F(HandUse, TheWatcherNeedsASerialAndStopsWithTheWindowsStep) {
    ASSERT_TRUE(window.controlSteps.startPhysicalInputWatcher);
    window.controlSteps.startPhysicalInputWatcher();
    // Without a device serial the start step makes no watcher.
    EXPECT_EQ(controls->physicalWatcher(), nullptr);
    window.setDeviceSerial(QStringLiteral("SER"));
    window.controlSteps.startPhysicalInputWatcher();
    ASSERT_NE(controls->physicalWatcher(), nullptr);
    const auto* first = controls->physicalWatcher();
    // Kept across session restarts.
    window.controlSteps.startPhysicalInputWatcher();
    EXPECT_EQ(controls->physicalWatcher(), first);
    window.controlSteps.stopPhysicalInputWatcher();
    // Stopping through the window's step clears the watcher, so a later start would build a new
    // one.
    EXPECT_EQ(controls->physicalWatcher(), nullptr);
}

TEST_F(HandUse, TheBadgeComesAndGoesWithTheRecording) {
    window.show();
    // The badge is made when the recording starts and is parented to the window. When the
    // recording stops it is dropped at once, so the accessor returns null.
    emit window.recordingChanged(true);
    ASSERT_NE(controls->recordingBadge(), nullptr);
    EXPECT_TRUE(controls->recordingBadge()->isVisible());
    EXPECT_EQ(controls->recordingBadge()->parentWidget(), &window);
    emit window.recordingChanged(false);
    EXPECT_EQ(controls->recordingBadge(), nullptr);
}

} // namespace
} // namespace veltrane::test
