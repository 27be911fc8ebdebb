/*
 * Draws and handles the game keymap editor. headerCard, headerButtons and targetCentre give the
 * geometry, and paintEvent and mousePressEvent share it, so what is drawn is what is hit. A press
 * either acts on a header button or grabs the topmost target within catchRadius. Each move while a
 * button is held writes the target's clamped, normalised position to the store and repaints;
 * release drops the grab. Nothing is drawn or handled beyond the dimming while the widget has no
 * size or no store.
 */
#include "Veltrane/Gui/Shortcuts/GameKeymapOverlayView.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {

// This is the hit radius for grabbing a target. It is larger than the drawn radius of 24, so a
// press up to 4 px outside the circle still grabs it.
constexpr double catchRadius = 28;

// Sizes are in the overlay's own units (pixels), as its geometry is.
QFont systemFont(double size, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

// Returns a grey of the given level (0 black, 1 white) with the given opacity.
QColor white(double level, double alpha) {
    QColor c = QColor::fromRgbF(level, level, level);
    c.setAlphaF(alpha);
    return c;
}

} // namespace

GameKeymapOverlayView::GameKeymapOverlayView(GameKeymapStore& store, QWidget* parent)
    : QWidget(parent), store(&store) {
    setAttribute(Qt::WA_TranslucentBackground, false);
    setMouseTracking(false);
}

// The card spans the width less 12 px on each side, starting at y 14 and 72 high; for a 400 px
// wide overlay it is 376 × 72 at (12, 14), with its bottom at 86.
QRectF GameKeymapOverlayView::headerCard() const { return QRectF(12, 14, width() - 24, 72); }

std::array<QRectF, 3> GameKeymapOverlayView::headerButtons() const {
    const QRectF card = headerCard();
    // Three equal buttons share the card's width, less 14 px of padding on each side and two 8 px
    // gaps. For a 376 wide card, w = (376 − 44) / 3 ≈ 110.7, so the buttons start at x 26, 144.7
    // and 263.3 and the last ends at 374, 14 px inside the card; their top is 86 − 36 = 50.
    const double w = (card.width() - 28 - 16) / 3;
    // Ten points above the card's bottom edge, 26 high.
    const double top = card.bottom() - 10 - 26;
    std::array<QRectF, 3> buttons;
    double x = card.left() + 14;
    for (QRectF& button : buttons) {
        button = QRectF(x, top, w, 26);
        x += w + 8;
    }
    return buttons;
}

QPointF GameKeymapOverlayView::targetCentre(const GameKeyBinding& binding) const {
    // Bindings hold positions as fractions of the screen, so a target follows the overlay's size:
    // x 0.5 in a 400 px wide overlay lands at 200.
    return QPointF(width() * binding.normalizedX, height() * binding.normalizedY);
}

void GameKeymapOverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The dimming over the phone picture.
    painter.fillRect(rect(), QColor(0, 0, 0, 64));
    // Without a size or a store, only the dimming above is drawn.
    if (!hasSize() || !store) return;

    const QRectF card = headerCard();
    painter.setPen(QPen(white(1, 0.22), 1));
    painter.setBrush(white(0.08, 0.92));
    painter.drawRoundedRect(card, 12, 12);

    painter.setPen(Qt::white);
    painter.setFont(systemFont(12, QFont::Bold));
    painter.drawText(QRectF(card.left() + 14, card.top() + 8, card.width() - 28, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     L10n(QStringLiteral("🎮 Gaming Mode · Drag targets over on-screen controls")));

    const auto buttons = headerButtons();
    // The first button names the active profile and the third names the hotkey that also turns the
    // mode off; titles match the buttons by index.
    const QString titles[3] = {QStringLiteral("🔄 ") + store->activeProfileIndexLabel(),
                               L10n(QStringLiteral("▶ Play (Keep ON)")), L10n(QStringLiteral("✕ Turn Off (%1)")).arg(HUDShortcutActions::gameKeymapCombo().display())};
    // Indigo for profile, green for play and red for turn off, in button order; each is drawn at
    // 85% opacity.
    QColor colours[3] = {QColor(75, 0, 130), QColor(52, 199, 89), QColor(255, 59, 48)};
    painter.setFont(systemFont(10.5, QFont::DemiBold));
    for (int i = 0; i < 3; ++i) {
        colours[i].setAlphaF(0.85);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours[i]);
        painter.drawRoundedRect(buttons[i], 7, 7);
        painter.setPen(Qt::white);
        painter.drawText(buttons[i], Qt::AlignCenter, titles[i]);
    }

    const GameProfile profile = store->activeProfile();
    // Targets are drawn in list order, so later bindings lie on top; mousePressEvent searches in
    // reverse to grab the one the user sees.
    for (const GameKeyBinding& binding : profile.bindings) {
        const bool dragged = draggedBindingId_ && *draggedBindingId_ == binding.id;
        // The grabbed target is drawn larger (28 against 24) with a thicker, fully opaque outline.
        const double r = dragged ? 28 : 24;
        const QPointF centre = targetCentre(binding);
        QColor fill = QColor::fromRgbF(0.15, 0.45, 0.95);
        fill.setAlphaF(0.75);
        QColor outline(Qt::cyan);
        outline.setAlphaF(dragged ? 1.0 : 0.8);
        painter.setBrush(fill);
        painter.setPen(QPen(outline, dragged ? 3 : 2));
        painter.drawEllipse(centre, r, r);

        painter.setPen(Qt::white);
        // Key labels of one or two characters get 13 px and longer ones 10 px, so they fit the
        // circle.
        painter.setFont(systemFont(binding.keyLabel.size() < 3 ? 13 : 10, QFont::ExtraBold));
        painter.drawText(QRectF(centre.x() - r, centre.y() - r - 1, 2 * r, 2 * r), Qt::AlignCenter, binding.keyLabel);

        const QFont captionFont = systemFont(9, QFont::DemiBold);
        painter.setFont(captionFont);
        const double t = QFontMetricsF(captionFont).horizontalAdvance(binding.label);
        // The caption plate sits 2 px below the circle and is centred on the target; it is as wide
        // as the caption text plus 4 px on each side.
        const QRectF plate(centre.x() - t / 2 - 4, centre.y() + r + 2, t + 8, 14);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 153));
        painter.drawRoundedRect(plate, 4, 4);
        painter.setPen(white(1, 0.85));
        painter.drawText(plate.adjusted(4, 0, -4, -1), Qt::AlignLeft | Qt::AlignVCenter, binding.label);
    }
}

void GameKeymapOverlayView::mousePressEvent(QMouseEvent* event) {
    if (!hasSize() || !store) return;
    const QPointF point = event->position();
    // The card takes every press inside it, even between buttons, so a target lying under the card
    // can't be grabbed there.
    if (headerCard().contains(point)) {
        const auto buttons = headerButtons();
        if (buttons[0].contains(point)) {
            // After switching the profile only a repaint is needed; paintEvent reads the new
            // active profile's targets and label from the store.
            store->cycleProfile();
            update();
        } else if (buttons[1].contains(point)) {
            // Play turns on both the session and the active profile, saves them, and then lets the
            // host remove the overlay with the keymap still active.
            store->setIsSessionActive(true);
            GameProfile profile = store->activeProfile();
            profile.isEnabled = true;
            store->setActiveProfile(profile);
            store->save();
            if (onPlayKeepActive) onPlayKeepActive();
        } else if (buttons[2].contains(point)) {
            // Turn Off mirrors Play: the session and the profile are turned off and saved, then
            // the host's onDismiss runs.
            store->setIsSessionActive(false);
            GameProfile profile = store->activeProfile();
            profile.isEnabled = false;
            store->setActiveProfile(profile);
            store->save();
            if (onDismiss) onDismiss();
        }
        return;
    }
    const GameProfile profile = store->activeProfile();
    // Reverse order finds the topmost drawn target first when targets overlap.
    for (auto it = profile.bindings.crbegin(); it != profile.bindings.crend(); ++it) {
        const QPointF centre = targetCentre(*it);
        if (std::hypot(point.x() - centre.x(), point.y() - centre.y()) <= catchRadius) {
            draggedBindingId_ = it->id;
            // The offset from the centre stops the target jumping to the pointer; mouseMoveEvent
            // subtracts it again.
            dragOffset_ = point - centre;
            update();
            return;
        }
    }
}

void GameKeymapOverlayView::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking is off, so move events arrive only while a button is held; without a grab
    // they do nothing.
    if (!draggedBindingId_ || !hasSize() || !store) return;
    const QPointF p = event->position();
    // Positions stay between 0.02 and 0.98 of the overlay, so a target can't be dragged off it. In
    // a 400 px wide overlay, a pointer at x −50 with no offset stores 0.02, a centre at 8 px.
    const double x = std::clamp((p.x() - dragOffset_.x()) / width(), 0.02, 0.98);
    const double y = std::clamp((p.y() - dragOffset_.y()) / height(), 0.02, 0.98);
    // Each move goes to the store at once; release does not save anything further.
    store->updatePosition(*draggedBindingId_, x, y);
    update();
}

void GameKeymapOverlayView::mouseReleaseEvent(QMouseEvent*) {
    // Any release ends the drag, whichever button it was.
    draggedBindingId_.reset();
    update();
}

} // namespace veltrane
