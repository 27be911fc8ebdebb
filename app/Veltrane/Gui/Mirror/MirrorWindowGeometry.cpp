/*
 * Sizes and places a mirror window on the desktop with pure functions that keep no state between
 * calls. A picture's width-to-height ratio picks its shape class, which in turn picks the settings
 * key where that shape's frame is remembered. A new window gets `fittedFrame`, or a frame read
 * back from a `frameEntry` map by `restoredFrame`; when the picture size changes, `resizedFrame`
 * keeps the content area and falls back to `fittedFrame` if the result leaves the screen.
 * `clearOfOthers` then moves a frame off other mirror windows. Every content size is the scaled
 * picture plus the fixed bezel and bar margins, and `frameSizeFor` turns it into a frame size.
 */
#include "Veltrane/Gui/Mirror/MirrorWindowGeometry.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include <algorithm>
#include <cmath>

namespace veltrane::MirrorWindowGeometry {

namespace {

// Heights of 1 or less return the width itself, so a zero or tiny height never divides; 1080×2400
// gives 0.45 and 2400×1080 gives about 2.22.
double aspect(QSizeF size) { return size.height() <= 1 ? size.width() : size.width() / size.height(); }

// Each side's frame margin is added to the content: 400×900 content with margins of 1 all round
// gives a 402×902 frame.
QSizeF frameSizeFor(QSizeF content, const QMarginsF& m) {
    return QSizeF(content.width() + m.left() + m.right(), content.height() + m.top() + m.bottom());
}

// A number of the entry: a double or an integer, finite.
std::optional<double> number(const QVariantMap& map, const QString& key) {
    // A missing key yields none, so `restoredFrame` rejects the entry.
    const auto found = map.constFind(key);
    if (found == map.constEnd()) return std::nullopt;
    const QMetaType type = found->metaType();
    switch (type.id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: break;
    default: return std::nullopt;
    }
    const double value = found->toDouble();
    // NaN and infinities are refused, so no saved frame can carry them into the geometry.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

QString shapeClass(QSizeF deviceSize) {
    const double a = aspect(deviceSize);
    // Bounds are exclusive: 1080×2400 (0.45) is portrait, a 0.9 picture is inner, and 2400×1080
    // (2.22) is landscape.
    if (a < 0.75) return QStringLiteral("portrait");
    if (a < 1.2) return QStringLiteral("inner");
    return QStringLiteral("landscape");
}

// Each shape class has its own remembered frame, so a landscape frame is never restored for a
// portrait picture.
QString frameKey(QSizeF deviceSize) { return MirrorPreferences::windowFrame[shapeClass(deviceSize)].key; }

GalaxyFoldDisplayMode displayMode(QSizeF deviceSize) {
    const double a = aspect(deviceSize);
    if (a > 0.95) return GalaxyFoldDisplayMode::landscape;
    if (a >= 0.5) return GalaxyFoldDisplayMode::innerFold;
    return GalaxyFoldDisplayMode::coverScreen;
}

bool isUsableSize(QSizeF s) {
    // Both bounds are exclusive: 0 or 65536 on either side makes the size unusable.
    return s.width() > 0 && s.height() > 0 && s.width() < 65536 && s.height() < 65536;
}

QRectF fittedFrame(QSizeF deviceSize, const QRectF& v, const QMarginsF& frameMargins) {
    const double w = deviceSize.width();
    const double h = deviceSize.height();
    // Takes the smaller of a width fit (90 % of the area minus the side bezels) and a height fit
    // (85 % minus the bar band and 16, together the height margin), with a floor of 0.05. For
    // 1080×2400 on 1920×1080: width (1728−16)/1080 ≈ 1.59 and height (918−68)/2400 ≈ 0.354, so the
    // scale is 0.354 and the content is 398.5×918.
    const double scale = std::max(std::min((0.9 * v.width() - widthMargin) / w, (0.85 * v.height() - barBand - 16) / h), 0.05);
    const QSizeF frame = frameSizeFor(QSizeF(w * scale + widthMargin, h * scale + heightMargin), frameMargins);
    // Centred on the visible area; at the 0.05 floor the frame can be larger than the area and
    // reach past it.
    return QRectF(QPointF(v.center().x() - frame.width() / 2, v.center().y() - frame.height() / 2), frame);
}

QRectF clearOfOthers(const QRectF& frame, const QList<QRectF>& others, const QRectF& visible) {
    // Sums each other window's intersection separately, so a spot where two others overlap each
    // other counts twice.
    auto covered = [&](const QRectF& place) {
        double area = 0;
        for (const QRectF& other : others) {
            const QRectF both = place.intersected(other);
            if (!both.isEmpty()) area += both.width() * both.height();
        }
        return area;
    };
    const double coveredHere = covered(frame);
    // A frame larger than the area is returned unchanged because the clamps below need the upper
    // bound to be at or above the lower one.
    if (coveredHere <= 0 || frame.width() > visible.width() || frame.height() > visible.height()) return frame;
    // Beside each other window, left or right of it at the same height, or
    // above or below it in the same column, and the corners those make; each
    // moved into the screen where it would leave it.
    constexpr double gap = 8;
    // Candidate corners combine the original x and y with both sides of each other window, so n
    // others give (2n+1)² places to try.
    QList<double> xs{frame.x()}, ys{frame.y()};
    for (const QRectF& other : others) {
        xs << other.right() + gap << other.left() - gap - frame.width();
        ys << other.bottom() + gap << other.top() - gap - frame.height();
    }
    QRectF best = frame;
    double bestCovered = coveredHere;
    double bestDistance = 0;
    for (double x : xs)
        for (double y : ys) {
            // Each candidate is pushed back inside the visible area before its coverage is
            // measured.
            const QRectF place(QPointF(std::clamp(x, visible.left(), visible.right() - frame.width()),
                                       std::clamp(y, visible.top(), visible.bottom() - frame.height())),
                               frame.size());
            const double area = covered(place);
            const QPointF moved = place.center() - frame.center();
            const double distance = moved.x() * moved.x() + moved.y() * moved.y();
            // Less coverage wins, and on a tie the smaller squared centre move wins. The original
            // starts at distance 0, so no tie ever replaces it.
            if (area < bestCovered || (area == bestCovered && distance < bestDistance)) {
                best = place;
                bestCovered = area;
                bestDistance = distance;
            }
        }
    return best;
}

std::optional<QRectF> restoredFrame(const QVariant& entry, QSizeF deviceSize, const QList<QRectF>& visibleAreas,
                                    const QMarginsF& m) {
    // Only a real QVariantMap is read; any other variant type gives none.
    if (entry.metaType().id() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = entry.toMap();
    const auto x = number(map, QStringLiteral("x"));
    const auto y = number(map, QStringLiteral("y"));
    const auto fw = number(map, QStringLiteral("w"));
    const auto fh = number(map, QStringLiteral("h"));
    if (!x || !y || !fw || !fh) return std::nullopt;
    const QRectF saved(*x, *y, *fw, *fh);
    // Only the saved height sets the size. The saved width serves only to find a screen, and the
    // width is re-derived below.
    const double contentHeight = saved.height() - m.top() - m.bottom();
    // A content height of 100 or less is treated as too small to restore.
    if (contentHeight <= 100) return std::nullopt;
    // Keeps the picture-plus-margins ratio: for 1080×2400 and a content height of 918, the width
    // is 1096 × 918 / 2468 ≈ 407.7.
    const double contentWidth = (deviceSize.width() + widthMargin) * contentHeight / (deviceSize.height() + heightMargin);
    const QSizeF frame = frameSizeFor(QSizeF(contentWidth, contentHeight), m);
    // The first area in list order that touches the saved frame decides; later areas are not
    // tried.
    for (const QRectF& v : visibleAreas) {
        if (!v.intersects(saved)) continue;
        // If the frame does not fit that area, the result is none rather than a search of other
        // screens.
        if (frame.height() > v.height() || frame.width() > v.width()) return std::nullopt;
        // The fit was checked just above, so the clamp always has room: the left and top edges are
        // pushed in first, then the frame is pulled back from the right and bottom.
        const double nx = std::min(std::max(saved.left(), v.left()), v.right() - frame.width());
        const double ny = std::min(std::max(saved.top(), v.top()), v.bottom() - frame.height());
        return QRectF(QPointF(nx, ny), frame);
    }
    return std::nullopt;
}

QRectF resizedFrame(const QRectF& oldFrame, QSizeF deviceSize, std::optional<QRectF> visible, const QMarginsF& m) {
    const QSizeF content(oldFrame.width() - m.left() - m.right(), oldFrame.height() - m.top() - m.bottom());
    // Floored at 1 so an old frame no larger than its margins still yields a positive scale.
    const double area = std::max(content.width() * content.height(), 1.0);
    const double W = deviceSize.width() + widthMargin;
    const double H = deviceSize.height() + heightMargin;
    // Scales the new picture-plus-margins so its area matches the old content. For 400×900 content
    // (360000) and a rotated 2400×1080 picture (2416×1148), k ≈ 0.360, giving about 870×414.
    const double k = std::sqrt(area / (W * H));
    const QSizeF frame = frameSizeFor(QSizeF(W * k, H * k), m);
    QRectF centred(QPointF(oldFrame.center().x() - frame.width() / 2, oldFrame.center().y() - frame.height() / 2), frame);
    // With no area, or one of zero width, the centred frame is returned unchecked.
    if (visible && visible->width() > 0) {
        // One pixel of slack on each side lets a frame that sits exactly on the edge, give or take
        // rounding, stay put.
        const QRectF grown = visible->adjusted(-1, -1, 1, 1);
        // The fallback centres on the area, so the old position is lost.
        if (!grown.contains(centred) || centred.height() > 0.95 * visible->height())
            centred = fittedFrame(deviceSize, *visible, m);
    }
    return centred;
}

// Writes the same four keys, as doubles, that `restoredFrame` reads back through `number`.
QVariantMap frameEntry(const QRectF& frame) {
    return QVariantMap{{QStringLiteral("x"), frame.x()},
                       {QStringLiteral("y"), frame.y()},
                       {QStringLiteral("w"), frame.width()},
                       {QStringLiteral("h"), frame.height()}};
}

} // namespace veltrane::MirrorWindowGeometry
