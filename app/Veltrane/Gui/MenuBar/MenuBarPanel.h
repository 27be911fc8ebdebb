#pragma once

#include "SharedModels/Device.h"

#include <QFrame>
#include <QSet>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class QPushButton;
class QScreen;
class QScrollArea;
class QToolButton;

namespace veltrane {

class MenuBarBackend;

// One online phone in the panel: identity, battery, ring and hotspot, the
// three operating modes, camera, files, the privacy lock and the Wi-Fi switch.
class MenuDeviceCard : public QFrame {
    Q_OBJECT
public:
    MenuDeviceCard(const Device& device, MenuBarBackend& backend, QWidget* parent = nullptr);
    const Device& device() const { return device_; }
    // Shows the phone's and the services' present state in the card's own
    // controls: nothing is recreated, so the keyboard focus stays put.
    void refresh(const Device& device);

private:
    Device device_;
    MenuBarBackend& backend_;
    QLabel* transport_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* maker_ = nullptr;
    QFrame* batteryBox_ = nullptr;
    QLabel* batterySymbol_ = nullptr;
    QLabel* level_ = nullptr;
    QWidget* readings_ = nullptr;
    QLabel* powerSource_ = nullptr;
    QLabel* temperature_ = nullptr;
    QToolButton* ring_ = nullptr;
    QToolButton* hotspot_ = nullptr;
    QToolButton* lock_ = nullptr;
    QToolButton* wifi_ = nullptr;
    // A hotspot switch runs: a second click would read the state again
    // before the first switch is done and undo it.
    static QSet<QString>& hotspotRunning();
};

// The tray's panel: the program and its phone count, the connection status
// with a retry, a card per online phone or the set-up prompt, the program's
// actions and Quit. A change the backend reports is shown in the panel's
// own widgets: it never shows, raises, activates, moves or focuses the panel;
// only a person opening it (popUp, or the window without a tray) does.
class MenuBarPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 320;

    explicit MenuBarPanel(MenuBarBackend& backend, QWidget* parent = nullptr);

    // Shown as a frameless popup below (or above) the rectangle of the tray
    // icon, or near `cursor` when the tray gives no geometry.
    void popUp(const QRect& trayGeometry, const QPoint& cursor);
    // Shown as a window of its own, where there is no tray: out of a popup
    // or hiding it is as tall as its content, no taller than the work area
    // with the title bar, and centred in it; a window already up keeps its
    // place and only comes back from being minimised. `activate`: it takes
    // the keyboard.
    void showAsWindow(bool activate);
    bool isPopup() const { return windowType() == Qt::Popup; }
    void refresh();

private:
    QWidget* header();
    QWidget* statusRow();
    QWidget* emptyState();
    QWidget* actionList();
    QPushButton* actionButton(const QString& symbol, const QString& text, const QString& name);
    void refreshStatus();
    void refreshCards();
    void showRestartError(const QString& text);
    // The window keeps its top left corner; only its height follows the
    // content, up to the height of the screen. Taller content scrolls, and
    // the window grows by the scroll bar so the content keeps its width.
    void fitHeight();
    QSize fittedSize(const QScreen* screen) const;
    // The frame around the panel: none for a popup, the window manager's
    // (assumed until it has framed the window) for a window.
    QMargins frameAround() const;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:

    MenuBarBackend& backend_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* countLine_ = nullptr;
    QFrame* statusBox_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* statusTitle_ = nullptr;
    QLabel* statusDetail_ = nullptr;
    QList<QPushButton*> statusButtons_;
    bool statusNeedsCable_ = false;
    QWidget* cardsBox_ = nullptr;
    QVBoxLayout* cardsLayout_ = nullptr;
    QList<MenuDeviceCard*> cards_;
    QWidget* emptyState_ = nullptr;
    QLabel* restartError_ = nullptr;
    // The frame the present height was made for.
    QMargins sizedForFrame_;
};

} // namespace veltrane
