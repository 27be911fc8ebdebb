#pragma once

#include "SharedModels/Device.h"

#include <QFrame>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QVBoxLayout;
class QPushButton;

namespace veltrane {

class MenuBarBackend;

// One online phone in the panel: identity, battery, ring and hotspot, the
// three operating modes, camera, files, the privacy lock and the Wi-Fi switch.
class MenuDeviceCard : public QFrame {
    Q_OBJECT
public:
    MenuDeviceCard(const Device& device, MenuBarBackend& backend, QWidget* parent = nullptr);
    const Device& device() const { return device_; }

private:
    Device device_;
    MenuBarBackend& backend_;
    // A hotspot switch runs: a second click would read the state again
    // before the first switch is done and undo it.
    static QSet<QString>& hotspotRunning();
};

// The tray's panel: the program and its phone count, the connection status
// with a retry, a card per online phone or the set-up prompt, the program's
// actions and Quit. Rebuilt whenever the backend reports a change.
class MenuBarPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 320;

    explicit MenuBarPanel(MenuBarBackend& backend, QWidget* parent = nullptr);

    // Shown as a frameless popup below (or above) the rectangle of the tray
    // icon, or near `cursor` when the tray gives no geometry.
    void popUp(const QRect& trayGeometry, const QPoint& cursor);
    void rebuild();

private:
    QWidget* header();
    QWidget* statusRow();
    QWidget* emptyState();
    QWidget* actionList();
    QPushButton* actionButton(const QString& symbol, const QString& text, const QString& name);

    MenuBarBackend& backend_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> content_;
};

} // namespace veltrane
