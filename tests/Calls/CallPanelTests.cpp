/*
 * Tests for the call model's status text and for the floating call panel, driven through a CallRig
 * that starts calls via its manager and moves a fake clock forward. Each test builds a fresh rig,
 * triggers a call, then finds the panel through rig.panel() and its CallPillView child through
 * pillOf. It then checks window flags, geometry, button tooltips and status text as the phase,
 * route, mute and keypad state change. The geometry checks expect a default panel 380 wide,
 * centred at x 960 with its top at y 42.
 */
#include "CallFakes.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Gui/Calls/linux/AllDesktops.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace veltrane;
using namespace veltrane::test;
using Phase = CallModel::Phase;

namespace {

// Yields nullptr when no panel exists, so callers can assert on the result rather than dereference
// a closed panel.
CallPillView* pillOf(const CallWindows& windows) {
    return windows.panel() ? windows.panel()->findChild<CallPillView*>() : nullptr;
}

// Tooltips are gathered in phaseButtons order, so one comparison checks which buttons exist and
// their positions.
QStringList buttonTips(CallPillView* pill) {
    QStringList tips;
    for (QToolButton* button : pill->phaseButtons()) tips << button->toolTip();
    return tips;
}

} // namespace

// Before any detail is set the line reads "Incoming call"; a detail replaces it until the phase
// becomes active.
TEST(CallModelText, TheStatusLineTellsTimeRouteAndMute) {
    CallModel model;
    EXPECT_EQ(model.statusLine(), QStringLiteral("Incoming call"));
    model.setDetail(QStringLiteral("+1 555"));
    EXPECT_EQ(model.statusLine(), QStringLiteral("+1 555"));
    model.setPhase(Phase::active);
    // 40.9 seconds shows as 0:40, so the elapsed time is truncated, not rounded.
    model.setElapsed(40.9);
    EXPECT_EQ(model.statusLine(), QStringLiteral("0:40  ·  Computer Speakers"));
    model.setMuted(true);
    EXPECT_EQ(model.statusLine(), QStringLiteral("0:40  ·  Computer Speakers  ·  Muted"));
    model.setMuted(false);
    // 4500 seconds shows as 75:00; minutes keep counting with no hour field.
    model.setElapsed(75 * 60);
    const struct {
        QString route;
        QString text;
    } routes[] = {{"speaker", "Speakerphone"}, {"bluetooth", "Galaxy Buds / Headset"}, {"headset", "Headset"},
                  {"earpiece", "Phone Audio"}, {"usb", "Phone Audio"}};
    // With no route set, the model reads "Computer Speakers"; earpiece and usb both map to "Phone
    // Audio".
    for (const auto& r : routes) {
        model.setAudioRoute(r.route);
        EXPECT_EQ(model.statusLine(), QStringLiteral("75:00  ·  ") + r.text);
    }
    // The ended phase drops time, route and mute from the line.
    model.setPhase(Phase::ended);
    EXPECT_EQ(model.statusLine(), QStringLiteral("Call ended"));
}

TEST(CallPanel, ThePanelIsAFramelessToolOnTopThatNeverTakesFocusPlacedTopCentre) {
    CallRig rig;
    rig.manager->simulate(QStringLiteral("Alex Sample"), QString(), false);
    QWidget* panel = rig.panel();
    ASSERT_NE(panel, nullptr);
    const Qt::WindowFlags flags = panel->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    // Left edge 770 is 960 minus half of 380, so the panel's centre sits at x 960; its top is at
    // 42.
    EXPECT_EQ(panel->geometry(), QRect(960 - 190, 30 + 12, 380, 96));
    // Without X11 (here: offscreen) "on every desktop" is not asked and nothing breaks.
    EXPECT_FALSE(AllDesktops::keep(panel));
    EXPECT_TRUE(panel->isVisible());

    CallPillView* pill = pillOf(*rig.windows);
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->nameText(), QStringLiteral("Alex Sample"));
    EXPECT_EQ(pill->statusText(), QStringLiteral("Incoming call"));
    EXPECT_EQ(buttonTips(pill), (QStringList{QStringLiteral("Decline"), QStringLiteral("Accept")}));

    // Accept through the button itself.
    QTest::mouseClick(pill->phaseButtons().at(1), Qt::LeftButton);
    // Button 1 was Accept; once active, the row becomes four buttons with Mute first and End call
    // last.
    EXPECT_EQ(rig.model().phase(), Phase::active);
    EXPECT_EQ(buttonTips(pill), (QStringList{QStringLiteral("Mute"),
                                             QStringLiteral("Audio: Computer Speakers (click for phone speaker)"),
                                             QStringLiteral("Keypad"), QStringLiteral("End call")}));
    // Moving the fake clock 40 seconds is enough for the shown status to tick to 0:40.
    rig.clock.advance(std::chrono::seconds(40));
    EXPECT_TRUE(pill->statusText().startsWith(QStringLiteral("0:40  ·  ")));
    // The Mute button's tooltip flips to Unmute after the click.
    QTest::mouseClick(pill->phaseButtons().at(0), Qt::LeftButton);
    EXPECT_EQ(pill->phaseButtons().at(0)->toolTip(), QStringLiteral("Unmute"));
}

TEST(CallPanel, TheStatusLineIsNeverCutShort) {
    const struct {
        const char* route;
        bool speaker;
        bool muted;
    } cases[] = {{"mac", false, false}, {"mac", false, true}, {"speaker", true, false}, {"speaker", true, true},
                 {"bluetooth", true, true}, {"earpiece", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.route) + (c.muted ? ", muted" : ""));
        // A fresh rig per case keeps one case's width or mute state from carrying into the next.
        CallRig rig;
        rig.manager->simulate(QStringLiteral("Alex Sample"), QString(), true);
        rig.model().setAudioRoute(QString::fromLatin1(c.route));
        rig.model().setSpeakerphone(c.speaker);
        rig.model().setMuted(c.muted);
        rig.clock.advance(std::chrono::seconds(65));
        QWidget* panel = rig.panel();
        CallPillView* pill = pillOf(*rig.windows);
        ASSERT_TRUE(panel && pill);
        // The label is found by object name; its fullText property holds the unelided text, while
        // text() may stay shortened until layout settles, hence the event polling below.
        auto* status = pill->findChild<QLabel*>(QStringLiteral("statusLine"));
        ASSERT_NE(status, nullptr);
        ASSERT_EQ(status->property("fullText").toString(), rig.model().statusLine());
        // Shown whole, not ending in "…"; the panel keeps its middle under the screen's.
        EXPECT_TRUE(test::processEventsUntil([&] { return status->text() == rig.model().statusLine(); }))
            << status->text().toStdString() << " for " << rig.model().statusLine().toStdString();
        // Wider text may grow the panel past 380, but it must stay centred within 2 pixels of x
        // 960 and keep height 96.
        EXPECT_GE(panel->width(), 380);
        EXPECT_LE(std::abs(panel->geometry().center().x() - 960), 2);
        EXPECT_EQ(panel->height(), 96);
    }
}

TEST(CallPanel, TheKeypadGrowsThePanelDownwardsAndANewRingCloses) {
    CallRig rig;
    rig.manager->simulate(QStringLiteral("Alex Sample"), QString(), true);
    QWidget* panel = rig.panel();
    ASSERT_NE(panel, nullptr);
    QCoreApplication::processEvents();
    // Events are processed first so pending layout cannot undo this simulated user drag.
    panel->move(100, 200); // dragged by the user
    // As wide as the status line needs ("Computer Speakers" beside four buttons), and no narrower than usual.
    const int width = panel->width();
    EXPECT_GE(width, 380);
    CallPillView* pill = pillOf(*rig.windows);
    EXPECT_FALSE(pill->keypad()->isVisibleTo(pill));
    QTest::mouseClick(pill->phaseButtons().at(2), Qt::LeftButton);
    EXPECT_TRUE(rig.model().showKeypad());
    // Opening the keypad grows the height from 96 to 292 and keeps the dragged top-left corner and
    // width.
    EXPECT_EQ(panel->geometry(), QRect(100, 200, width, 292));
    EXPECT_TRUE(pill->keypad()->isVisibleTo(pill));
    // The empty digits label holds a single space and a fixed height of 24.
    EXPECT_EQ(pill->digitsLabel()->text(), QStringLiteral(" "));
    EXPECT_EQ(pill->digitsLabel()->height(), 24);

    QToolButton* five = nullptr;
    for (QToolButton* key : pill->keypad()->findChildren<QToolButton*>())
        if (key->text() == QLatin1String("5")) five = key;
    ASSERT_NE(five, nullptr);
    QTest::mouseClick(five, Qt::LeftButton);
    EXPECT_EQ(pill->digitsLabel()->text(), QStringLiteral("5"));

    // Shown and hidden again and again, the keypad never moves the panel sideways.
    QTest::mouseClick(pill->phaseButtons().at(2), Qt::LeftButton);
    QCoreApplication::processEvents();
    // Closing the keypad returns to height 96 with the same position and width.
    EXPECT_EQ(panel->geometry(), QRect(100, 200, width, 96));
    QTest::mouseClick(pill->phaseButtons().at(2), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->geometry(), QRect(100, 200, width, 292));

    // A new incoming ring closes the keypad, clears typed digits and resets the width to 380, but
    // keeps the dragged position.
    rig.manager->handleBluetoothIncomingCall(QStringLiteral("+1"));
    EXPECT_FALSE(rig.model().showKeypad());
    EXPECT_EQ(rig.model().digits(), QString());
    EXPECT_EQ(panel->geometry(), QRect(100, 200, 380, 96));
}

TEST(CallPanel, AnEndedCallHidesTwoSecondsLaterUnlessShownAgain) {
    CallRig rig;
    // Starts a call from posted data with a key and a call type, then ends it at once.
    rig.manager->handlePosted({{"key", "k"}, {"callType", 2}}, QStringLiteral("phone-1"));
    rig.manager->endCall();
    ASSERT_NE(rig.panel(), nullptr);
    // After ending, either there are no buttons or the first is hidden.
    EXPECT_TRUE(pillOf(*rig.windows)->phaseButtons().isEmpty() ||
                !pillOf(*rig.windows)->phaseButtons().first()->isVisibleTo(pillOf(*rig.windows)));
    // At 1900 ms the two-second hide has not yet fired.
    rig.clock.advance(std::chrono::milliseconds(1900));
    ASSERT_NE(rig.panel(), nullptr);
    rig.manager->showPanel(); // cancels the pending hide
    rig.clock.advance(std::chrono::seconds(5));
    ASSERT_NE(rig.panel(), nullptr);

    rig.manager->endCall();
    // Exactly 2000 ms after ending, the panel is gone and the stored call keys are cleared.
    rig.clock.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(rig.panel(), nullptr);
    EXPECT_FALSE(rig.manager->hasCurrentCallKeys());

    // The next call makes a new panel, placed again.
    rig.manager->simulate(QStringLiteral("A"), QString(), false);
    ASSERT_NE(rig.panel(), nullptr);
    // The new panel gets the default position 770, 42, not the earlier one.
    EXPECT_EQ(rig.panel()->pos(), QPoint(770, 42));
}

TEST(CallPanel, TheAudioButtonFollowsTheRoute) {
    CallRig rig;
    rig.manager->simulate(QStringLiteral("A"), QString(), true);
    CallPillView* pill = pillOf(*rig.windows);
    const struct {
        QString route;
        bool speaker;
        QString tip;
    } cases[] = {{"mac", false, "Audio: Computer Speakers (click for phone speaker)"},
                 {"bluetooth", true, "Audio: Galaxy Buds / Headset"},
                 {"speaker", true, "Audio: Phone Speaker (click for computer)"},
                 {"earpiece", false, "Audio: Phone Earpiece (click for computer)"}};
    // The tooltip depends on route and speakerphone flag; only the bluetooth route has no click
    // hint.
    for (const auto& c : cases) {
        rig.model().setAudioRoute(c.route);
        rig.model().setSpeakerphone(c.speaker);
        EXPECT_EQ(pill->phaseButtons().at(1)->toolTip(), c.tip) << c.route.toStdString();
    }
}
