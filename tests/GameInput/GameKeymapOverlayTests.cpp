/*
 * Widget tests for GameKeymapOverlayView, which draws each binding of the active keymap profile as
 * a target over a 400×800 overlay, under a header card with three buttons. Each test sends
 * synthesized mouse events straight to the widget. It then checks the binding being dragged, the
 * in-memory store, and the JSON that the store writes into the test settings under the profiles
 * key. Because nothing is stored beforehand, the store starts from the built-in profiles, with the
 * racing profile active.
 */
#include "TestSupport/QtPrinters.h"
#include "Shortcuts/ShortcutSettings.h"
#include "Veltrane/Gui/Shortcuts/GameKeymapOverlayView.h"
#include "Veltrane/Core/GameInput/GameInputPreferences.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;

namespace {

// The fixture wires the overlay to store_ and shows it before every test, so hit-testing and
// painting work on a visible 400×800 widget.
class OverlayTest : public ShortcutSettingsTest {
protected:
    void SetUp() override {
        overlay_.store = &store_;
        overlay_.resize(400, 800);
        overlay_.show();
    }
    void mouse(QEvent::Type type, QPointF at) {
        // A release carries no held buttons while a press or a move carries the left one, matching
        // Qt's rule that buttons() reports the state after the event.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, overlay_.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(&overlay_, &event);
    }
    // Reads the live store rather than the settings, so it sees changes that have not been written
    // yet.
    GameKeyBinding binding(int index) { return store_.activeProfile().bindings.at(index); }
    // Parses the raw stored bytes. An absent key or index gives an empty object, so a lookup then
    // reads as 0 instead of failing.
    QJsonObject storedBinding(int profile, int index) const {
        return QJsonDocument::fromJson(defaults_.data(GameInputPreferences::profiles.key).value_or(QByteArray()))
            .array()
            .at(profile)
            .toObject()
            .value("bindings")
            .toArray()
            .at(index)
            .toObject();
    }

    // store_ is declared before overlay_, so it is built first and outlives the overlay that
    // refers to it. defaults_ comes from the base fixture, so it exists before both.
    GameKeymapStore store_{defaults_};
    GameKeymapOverlayView overlay_{store_};
};

} // namespace

// The target centre is the normalized position times the overlay size: 0.15×400 = 60 and 0.75×800
// = 600. The card is inset 12 px from each side, so it is 376 wide. Its buttons share 376 − 2×14
// padding − 2×8 gaps, which is about 110.67 each.
TEST_F(OverlayTest, TargetsSitWhereTheyTouchThePhone) {
    EXPECT_EQ(overlay_.targetCentre(binding(0)), QPointF(60, 600));
    EXPECT_EQ(overlay_.headerCard(), QRectF(12, 14, 376, 72));
    const auto buttons = overlay_.headerButtons();
    const double w = (376.0 - 28 - 16) / 3;
    EXPECT_EQ(buttons[0], QRectF(26, 50, w, 26));
    EXPECT_DOUBLE_EQ(buttons[1].left(), 26 + w + 8);
    EXPECT_DOUBLE_EQ(buttons[2].right(), 388 - 14);

    // What a person sees: the dimmed picture, the blue target and the card.
    const QImage picture = overlay_.grab().toImage();
    // Twelve pixels above the centre still falls inside the drawn target, so the sample shows the
    // target's colour and not the dimmed background.
    const QColor target = picture.pixelColor(60, 588);
    EXPECT_GT(target.blue(), 150);
    EXPECT_LT(target.red(), 100);
    const QColor card = picture.pixelColor(200, 45);
    EXPECT_LT(card.red(), 60);
    // Sampled a few pixels inside the play button's corner, to stay clear of its edge.
    const QColor play = picture.pixelColor(static_cast<int>(buttons[1].left() + 4), static_cast<int>(buttons[1].top() + 3));
    EXPECT_GT(play.green(), play.red());
}

TEST_F(OverlayTest, APressPicksTheLastTargetWithinTwentyEightPoints) {
    const QPointF centre = overlay_.targetCentre(binding(2)); // Nitro Boost, alone at (340, 440)
    // 27 px lies just inside the 28-point reach and 29 px lies just outside it. Together they pin
    // the hit radius from both sides.
    mouse(QEvent::MouseButtonPress, centre + QPointF(27, 0));
    ASSERT_TRUE(overlay_.draggedBindingId());
    EXPECT_EQ(*overlay_.draggedBindingId(), binding(2).id);
    mouse(QEvent::MouseButtonRelease, centre + QPointF(27, 0));
    EXPECT_FALSE(overlay_.draggedBindingId());

    mouse(QEvent::MouseButtonPress, centre + QPointF(0, 29));
    EXPECT_FALSE(overlay_.draggedBindingId());
    // Nothing is dragged after the missed press, so this release changes no binding.
    mouse(QEvent::MouseButtonRelease, centre);

    // "Steer Left" and "Steer Left (Alt)" share a point: the later one is taken.
    mouse(QEvent::MouseButtonPress, overlay_.targetCentre(binding(0)));
    EXPECT_EQ(*overlay_.draggedBindingId(), binding(4).id);
    mouse(QEvent::MouseButtonRelease, overlay_.targetCentre(binding(0)));
}

// The grab offset is kept. With the press 5 px off centre, moving the pointer to (205, 205) puts
// the centre at (200, 200), which is 0.5 of 400 and 0.25 of 800.
TEST_F(OverlayTest, DraggingStoresClampedPositions) {
    const GameKeyBinding nitro = binding(2);
    const QPointF centre = overlay_.targetCentre(nitro);
    mouse(QEvent::MouseButtonPress, centre + QPointF(5, 5));
    mouse(QEvent::MouseMove, QPointF(200 + 5, 200 + 5));
    EXPECT_DOUBLE_EQ(binding(2).normalizedX, 0.5);
    EXPECT_DOUBLE_EQ(binding(2).normalizedY, 0.25);
    // The settings already hold the new position before the release, so each move is saved as it
    // happens.
    EXPECT_DOUBLE_EQ(storedBinding(0, 2).value("normalizedY").toDouble(), 0.25);
    mouse(QEvent::MouseMove, QPointF(900, -300));
    mouse(QEvent::MouseButtonRelease, QPointF(900, -300));
    // Far outside the overlay, the position clamps to the 0.02–0.98 band, not to the edges.
    EXPECT_DOUBLE_EQ(storedBinding(0, 2).value("normalizedX").toDouble(), 0.98);
    EXPECT_DOUBLE_EQ(storedBinding(0, 2).value("normalizedY").toDouble(), 0.02);
    // Released, moves drag nothing.
    mouse(QEvent::MouseMove, QPointF(100, 400));
    EXPECT_DOUBLE_EQ(binding(2).normalizedX, 0.98);
}

TEST_F(OverlayTest, TheCardTakesPressesOverTargets) {
    // A target dragged up under the card.
    store_.updatePosition(binding(2).id, 0.5, 0.03);
    const QPointF under = overlay_.targetCentre(binding(2));
    ASSERT_TRUE(overlay_.headerCard().contains(under));
    mouse(QEvent::MouseButtonPress, under);
    EXPECT_FALSE(overlay_.draggedBindingId());
    mouse(QEvent::MouseButtonRelease, under);

    // The profile button switches and turns the next profile on.
    mouse(QEvent::MouseButtonPress, overlay_.headerButtons()[0].center());
    EXPECT_EQ(store_.currentProfileIndex(), 1);
    EXPECT_TRUE(store_.isEnabled());
    EXPECT_EQ(store_.activeProfileIndexLabel(), "Action/FPS");
}

TEST_F(OverlayTest, PlayAndTurnOffStoreBothFlagsBeforeCallingTheHost) {
    bool storedWhenCalled = false;
    int played = 0, dismissed = 0;
    overlay_.onPlayKeepActive = [&] {
        ++played;
        // A fresh store read from defaults_ shows what was already written, so the check proves
        // the save happened before the callback ran.
        GameKeymapStore reread(defaults_);
        storedWhenCalled = reread.activeProfile().isEnabled;
    };
    overlay_.onDismiss = [&] {
        ++dismissed;
        GameKeymapStore reread(defaults_);
        storedWhenCalled = !reread.activeProfile().isEnabled;
    };
    mouse(QEvent::MouseButtonPress, overlay_.headerButtons()[1].center());
    EXPECT_EQ(played, 1);
    EXPECT_TRUE(storedWhenCalled);
    EXPECT_TRUE(store_.isSessionActive());
    EXPECT_TRUE(store_.isEnabled());

    storedWhenCalled = false;
    mouse(QEvent::MouseButtonPress, overlay_.headerButtons()[2].center());
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(storedWhenCalled);
    EXPECT_FALSE(store_.isSessionActive());
    EXPECT_FALSE(store_.activeProfile().isEnabled);

    // Without callbacks the store still changes.
    overlay_.onPlayKeepActive = {};
    mouse(QEvent::MouseButtonPress, overlay_.headerButtons()[1].center());
    EXPECT_TRUE(store_.isEnabled());
}

TEST_F(OverlayTest, AZeroSizedOverlayIgnoresTheMouse) {
    // At zero size no point can be on the overlay, so the press at the origin must neither start a
    // drag nor move a binding.
    overlay_.resize(0, 0);
    const GameProfile before = store_.activeProfile();
    mouse(QEvent::MouseButtonPress, QPointF(0, 0));
    EXPECT_FALSE(overlay_.draggedBindingId());
    EXPECT_EQ(store_.activeProfile(), before);
}
