#pragma once

#include <QPointF>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace veltrane {

class GameKeymapStore;
struct GameKeyBinding;

// The game keymap's editor, laid over the phone picture while the keymap is
// being set up: it dims the picture, shows a header card (switch profile,
// play, turn off) and one round target per binding of the active profile at
// the point of the screen it touches; the user drags targets onto the game's
// controls and every move is stored at once. Coordinates are the widget's
// own (origin top-left), so a target's centre is (W·x, H·y). The host sets
// both callbacks and removes the overlay when they run.
class GameKeymapOverlayView : public QWidget {
    Q_OBJECT
public:
    explicit GameKeymapOverlayView(GameKeymapStore& store, QWidget* parent = nullptr);

    GameKeymapStore* store = nullptr;
    std::function<void()> onDismiss;
    std::function<void()> onPlayKeepActive;

    std::optional<QUuid> draggedBindingId() const { return draggedBindingId_; }

    // The geometry, for the host and for tests.
    QRectF headerCard() const;
    // Profile, play, turn off.
    std::array<QRectF, 3> headerButtons() const;
    QPointF targetCentre(const GameKeyBinding& binding) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool hasSize() const { return width() > 0 && height() > 0; }

    std::optional<QUuid> draggedBindingId_;
    QPointF dragOffset_;
};

} // namespace veltrane
