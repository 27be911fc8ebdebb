#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace veltrane {

// The look of the drawn phone body.
enum class GalaxyFoldDisplayMode { coverScreen, innerFold, landscape, dexDesktop, frameless };

QString rawValue(GalaxyFoldDisplayMode mode);
std::optional<GalaxyFoldDisplayMode> galaxyFoldDisplayMode(const QString& rawValue);

// A phone body drawn round the mirrored screen: a dark rounded chassis with
// a thin rim, a camera punch-hole, a speaker slit and, for folding phones, a
// hinge mark; and a blue ring while a file drag hovers over the window. The
// content view sits `inset` inside every edge.
class GalaxyFoldBezelView : public QWidget {
    Q_OBJECT
public:
    GalaxyFoldBezelView(QWidget* content, double inset, double cornerRadius, QWidget* parent = nullptr);

    GalaxyFoldDisplayMode displayMode() const { return displayMode_; }
    void setDisplayMode(GalaxyFoldDisplayMode mode);
    bool isFoldableDevice() const { return isFoldableDevice_; }
    void setFoldableDevice(bool foldable);
    bool isDropTargetActive() const { return isDropTargetActive_; }
    void setDropTargetActive(bool active);

    QWidget* contentView() const { return contentView_; }
    double inset() const { return inset_; }
    double defaultCornerRadius() const { return defaultCornerRadius_; }

    // Applies the current mode's look.
    void updateBezelAppearance();

    // The look as applied.
    double cornerRadius() const { return cornerRadius_; }
    double borderWidth() const { return borderWidth_; }
    QColor borderColor() const { return borderColor_; }
    QColor backgroundColor() const { return backgroundColor_; }
    bool isPunchHoleShown() const { return punchHoleShown_; }
    bool isSpeakerSlitShown() const { return speakerShown_; }
    bool isHingeShown() const { return hingeShown_; }

    // Where the accents are drawn.
    QRectF punchHoleRect() const;
    QRectF speakerSlitRect() const;
    QRectF hingeRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    GalaxyFoldDisplayMode displayMode_ = GalaxyFoldDisplayMode::coverScreen;
    bool isFoldableDevice_ = true;
    bool isDropTargetActive_ = false;
    QPointer<QWidget> contentView_;
    double inset_;
    double defaultCornerRadius_;

    double cornerRadius_;
    double borderWidth_ = 1.5;
    QColor borderColor_;
    QColor backgroundColor_;
    bool punchHoleShown_ = true;
    bool speakerShown_ = true;
    bool hingeShown_ = true;
};

} // namespace veltrane
