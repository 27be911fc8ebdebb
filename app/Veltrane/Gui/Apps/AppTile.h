#pragma once

#include "FusionEngine/InstalledApp.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <optional>

class QMenu;
class QToolButton;

namespace veltrane {

// One app of the launcher's grid: a rounded square with the label's first
// letter (a spinner while the app starts), the label, and the app's hotkey or
// package name; a frame when selected; on hover, outside pick mode, a
// pop-out button in place of the applications-menu badge. A click opens the
// app as the launcher's target says; a double click, outside pick mode, pops
// it out instead (the click waits for the double-click time there, so one
// gesture never does both). The right-click menu offers the windows, the
// applications-menu entry and the hotkey. Main thread only.
class AppTile : public QAbstractButton {
    Q_OBJECT
public:
    struct State {
        InstalledApp app;
        bool isSelected = false;
        bool isLaunching = false;
        bool isInSpotlight = false;
        std::optional<QString> hotkey; // the binding's display text
        bool pickMode = false;
        bool operator==(const State&) const = default;
    };

    explicit AppTile(QWidget* parent = nullptr);

    const State& state() const { return state_; }
    void setState(const State& state);
    // The right-click menu as it stands now (owned by the caller).
    QMenu* makeContextMenu(QWidget* parent);
    // The hover pop-out button (null in pick mode).
    QToolButton* popOutButton() const { return popOut_; }
    bool isHovered() const { return hovered_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The click, once it is sure no double click follows.
    void opened();
    void openInWindowRequested();
    void openInDesktopRequested();
    void exportRequested(bool revealInFileManager);
    void removeExportRequested();
    void setHotkeyRequested();
    void removeHotkeyRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect iconRect() const;
    void onClicked();
    void setHovered(bool hovered);
    void updateChildren();

    State state_;
    bool hovered_ = false;
    QToolButton* popOut_ = nullptr;
    QTimer clickDelay_;
    QElapsedTimer doubleClicked_;
    QTimer spin_;
    int spinAngle_ = 0;
};

} // namespace veltrane
