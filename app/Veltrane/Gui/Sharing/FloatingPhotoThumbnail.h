#pragma once

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Sharing/PhotoThumbnailPresenter.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class QLabel;
class QScreen;
class QToolButton;

namespace veltrane {

// The thumbnail's content: the photo (dragged out as its file), what it is,
// whether it is on the clipboard, and Copy, Show in Folder and close.
class PhotoThumbnailView : public QWidget {
    Q_OBJECT
public:
    PhotoThumbnailView(const PhotoThumbnailPresenter::Photo& photo, QWidget* parent = nullptr);

    QLabel* statusLabel() const { return status_; }
    QToolButton* copyButton() const { return copy_; }
    QToolButton* revealButton() const { return reveal_; }
    QToolButton* closeButton() const { return close_; }
    QLabel* picture() const { return picture_; }

signals:
    void hoverChanged(bool hovering);
    void revealRequested();
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString path_;
    QLabel* picture_ = nullptr;
    QLabel* status_ = nullptr;
    QToolButton* copy_ = nullptr;
    QToolButton* reveal_ = nullptr;
    QToolButton* close_ = nullptr;
    QPoint pressedAt_;
    bool pressed_ = false;
};

// The corner thumbnail of each new phone photo: it slides in at the bottom
// right of the primary screen without taking the focus, closes itself 6.5 s
// later (3.5 s after the pointer leaves it; never while the pointer rests on
// it), and a newer photo replaces it at once.
class FloatingPhotoThumbnail final : public QObject, public PhotoThumbnailPresenter {
    Q_OBJECT
public:
    static constexpr QSize panelSize{290, 112};
    static constexpr int margin = 20;
    static constexpr int slideMs = 280;
    static constexpr int fadeMs = 200;
    static constexpr Clock::Duration shownFor{6500};
    static constexpr Clock::Duration afterLeaving{3500};

    explicit FloatingPhotoThumbnail(Clock& clock, std::function<void(const QString& path)> reveal = {},
                                    QObject* parent = nullptr);
    ~FloatingPhotoThumbnail() override;

    void present(const Photo& photo) override;
    // Fades the panel out; a new photo makes a new one.
    void dismiss();

    QWidget* panel() const { return panel_; }
    bool isHovering() const { return hovering_; }

    // The screen's free area; 1440 × 900 at the origin without a screen.
    static QRect screenArea(const QScreen* screen);
    // Just beyond the area's right edge, and 20 px in from its right and bottom.
    static QPoint startPosition(const QRect& area);
    static QPoint restingPosition(const QRect& area);

private:
    void closeNow();
    void scheduleDismiss(Clock::Duration delay);
    void setHovering(bool hovering);

    Clock& clock_;
    std::function<void(const QString& path)> reveal_;
    QPointer<QWidget> panel_;
    bool hovering_ = false;
    // Only the newest timer may close the panel.
    quint64 timerGeneration_ = 0;
};

} // namespace veltrane
