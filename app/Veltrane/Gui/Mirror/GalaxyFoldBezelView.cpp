/*
 * Draws a phone body behind a content widget that is reparented into it and kept `inset` inside
 * each edge. The setters store a mode or a foldable flag and call updateBezelAppearance, which
 * writes every look field from that pair and repaints. paintEvent only reads those fields, plus
 * the drop-target flag, which repaints without recomputing the look. The mode table turns each
 * mode into its text and back.
 */
#include "Veltrane/Gui/Mirror/GalaxyFoldBezelView.h"

#include "SharedModels/EnumTable.h"

#include <QPainter>
#include <QPainterPath>

namespace veltrane {

namespace {

// Components run from 0 to 1; white gives a grey with all three channels equal.
QColor rgba(double r, double g, double b, double a) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
QColor white(double w, double a) { return rgba(w, w, w, a); }

// rawValue and galaxyFoldDisplayMode both convert through this one table, so text and mode stay
// paired in both directions.
constexpr auto displayModes = enumTable<GalaxyFoldDisplayMode>({
    {GalaxyFoldDisplayMode::coverScreen, "Cover Screen"},
    {GalaxyFoldDisplayMode::innerFold, "Inner Fold"},
    {GalaxyFoldDisplayMode::landscape, "Landscape"},
    {GalaxyFoldDisplayMode::dexDesktop, "Samsung DeX"},
    {GalaxyFoldDisplayMode::frameless, "Minimalist"},
});
} // namespace

// A mode the table has no text for comes back as an empty string.
QString rawValue(GalaxyFoldDisplayMode mode) { return displayModes.toText(mode).value_or(QString()); }

std::optional<GalaxyFoldDisplayMode> galaxyFoldDisplayMode(const QString& value) { return displayModes.fromText(value); }

// The colours set here are overwritten at once by updateBezelAppearance, which has the last word
// on every look field.
GalaxyFoldBezelView::GalaxyFoldBezelView(QWidget* content, double inset, double cornerRadius, QWidget* parent)
    : QWidget(parent), contentView_(content), inset_(inset), defaultCornerRadius_(cornerRadius),
      cornerRadius_(cornerRadius), borderColor_(white(0.28, 0.8)), backgroundColor_(rgba(0.08, 0.09, 0.10, 1.0)) {
    // Lets the corners outside the rounded chassis show what lies behind the widget.
    setAttribute(Qt::WA_TranslucentBackground);
    if (contentView_) {
        contentView_->setParent(this);
        contentView_->raise();
    }
    updateBezelAppearance();
}

void GalaxyFoldBezelView::setDisplayMode(GalaxyFoldDisplayMode mode) {
    displayMode_ = mode;
    updateBezelAppearance();
}

void GalaxyFoldBezelView::setFoldableDevice(bool foldable) {
    isFoldableDevice_ = foldable;
    updateBezelAppearance();
}

// The ring is drawn straight from this flag, so only a repaint is needed, not a new look.
void GalaxyFoldBezelView::setDropTargetActive(bool active) {
    isDropTargetActive_ = active;
    update();
}

void GalaxyFoldBezelView::updateBezelAppearance() {
    // Each case sets all seven look fields, so nothing from the previous mode carries over. The
    // cover screen is the only mode that reads defaultCornerRadius_ and isFoldableDevice_.
    switch (displayMode_) {
    case GalaxyFoldDisplayMode::coverScreen:
        punchHoleShown_ = speakerShown_ = true;
        hingeShown_ = isFoldableDevice_;
        cornerRadius_ = defaultCornerRadius_;
        borderWidth_ = isFoldableDevice_ ? 1.5 : 1.2;
        borderColor_ = isFoldableDevice_ ? rgba(0.32, 0.35, 0.38, 0.9) : white(0.28, 0.85);
        backgroundColor_ = rgba(0.08, 0.09, 0.10, 1.0);
        break;
    case GalaxyFoldDisplayMode::innerFold:
        punchHoleShown_ = true;
        speakerShown_ = hingeShown_ = false;
        cornerRadius_ = 20;
        borderWidth_ = 1.8;
        borderColor_ = rgba(0.25, 0.28, 0.30, 0.85);
        backgroundColor_ = rgba(0.06, 0.07, 0.08, 1.0);
        break;
    case GalaxyFoldDisplayMode::landscape:
        punchHoleShown_ = speakerShown_ = hingeShown_ = false;
        cornerRadius_ = 14;
        borderWidth_ = 1.0;
        borderColor_ = white(0.22, 0.75);
        backgroundColor_ = rgba(0.08, 0.08, 0.10, 1.0);
        break;
    case GalaxyFoldDisplayMode::dexDesktop:
        punchHoleShown_ = speakerShown_ = hingeShown_ = false;
        cornerRadius_ = 12;
        borderWidth_ = 1.0;
        borderColor_ = white(0.25, 0.7);
        backgroundColor_ = rgba(0.10, 0.10, 0.12, 1.0);
        break;
    case GalaxyFoldDisplayMode::frameless:
        punchHoleShown_ = speakerShown_ = hingeShown_ = false;
        cornerRadius_ = 8;
        borderWidth_ = 0.5;
        borderColor_ = white(0.2, 0.5);
        backgroundColor_ = QColor(Qt::black);
        break;
    }
    update();
}

// A 10 by 10 circle centred across the width, 5 below the inset: at width 400 it spans x 195 to
// 205. The slit sits in the top bezel and the hinge at the left edge, centred in height.
QRectF GalaxyFoldBezelView::punchHoleRect() const { return QRectF(width() / 2.0 - 5, inset_ + 5, 10, 10); }
QRectF GalaxyFoldBezelView::speakerSlitRect() const { return QRectF(width() / 2.0 - 18, 3, 36, 2); }
QRectF GalaxyFoldBezelView::hingeRect() const { return QRectF(1, height() / 2.0 - 24, 2, 48); }

void GalaxyFoldBezelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (contentView_) {
        // The inset is truncated to whole pixels: 12.7 places the content 12 in from each edge.
        const int i = static_cast<int>(inset_);
        contentView_->setGeometry(rect().adjusted(i, i, -i, -i));
    }
}

void GalaxyFoldBezelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The chassis with its rim; the rim is drawn inside the bounds.
    const double half = borderWidth_ / 2.0;
    // Shrinking by half the pen width keeps the whole stroke inside: a 1.5 rim is drawn 0.75 in
    // from each edge.
    const QRectF body = QRectF(rect()).adjusted(half, half, -half, -half);
    painter.setPen(QPen(borderColor_, borderWidth_));
    painter.setBrush(backgroundColor_);
    painter.drawRoundedRect(body, cornerRadius_, cornerRadius_);

    painter.setPen(Qt::NoPen);
    if (punchHoleShown_) {
        const QRectF hole = punchHoleRect();
        painter.setPen(QPen(rgba(0.15, 0.25, 0.40, 0.6), 0.8));
        painter.setBrush(rgba(0.05, 0.05, 0.06, 0.95));
        painter.drawRoundedRect(hole, 5, 5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(rgba(0.10, 0.20, 0.35, 0.8));
        painter.drawRoundedRect(QRectF(hole.center() - QPointF(2, 2), QSizeF(4, 4)), 2, 2);
    }
    if (speakerShown_) {
        painter.setBrush(white(0.18, 0.9));
        painter.drawRoundedRect(speakerSlitRect(), 1, 1);
    }
    if (hingeShown_) {
        painter.setBrush(white(0.22, 0.7));
        painter.drawRoundedRect(hingeRect(), 1, 1);
    }
    if (isDropTargetActive_) {
        // Saving and restoring keeps the ring's pen and brush from leaking into later painting.
        painter.save();
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), cornerRadius_, cornerRadius_);
        painter.setPen(QPen(rgba(0.25, 0.65, 1.0, 0.9), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(ring);
        // The path is filled after it is stroked, so the faint tint also lies over the inner half
        // of the stroke.
        painter.fillPath(ring, rgba(0.25, 0.65, 1.0, 0.12));
        painter.restore();
    }
}

} // namespace veltrane
