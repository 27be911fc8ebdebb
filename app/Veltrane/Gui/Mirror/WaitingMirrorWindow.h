#pragma once

#include "Veltrane/Core/Common/WindowKind.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace veltrane {

class WindowRegistry;

// What the waiting window shows: a dark screen with the phone symbol, "No
// Device Connected" and the two ways to connect a phone, each opening its
// window (setup, pairing) through the window registry, and disabled while
// that window is not in this build.
class WaitingPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit WaitingPlaceholderView(WindowRegistry* registry, QWidget* parent = nullptr);

    QPushButton* quickSetupButton() const { return quickSetup_; }
    QPushButton* wirelessButton() const { return wireless_; }
    // The screen width the buttons' words need, in the chosen language.
    int neededWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void retranslate();
    void updateButtons();
    void openWindow(WindowKind kind);

    WindowRegistry* registry_;

    QLabel* symbol_;
    QLabel* title_;
    QLabel* subtitle_;
    QPushButton* quickSetup_;
    QPushButton* wireless_;
};

// The one phone-shaped placeholder shown while no phone is online and no
// mirror window is open: frameless and see-through round a drawn phone body,
// moved by dragging its background, keeping the screen's 1096:1968 shape
// when resized from its lower corner.
class WaitingMirrorWindowController : public WindowHandle {
public:
    static constexpr double screenFraction = 0.6;
    static constexpr double referenceWidth = 1080;
    static constexpr double referenceHeight = 1920;
    static constexpr double chassisInset = 8;
    static constexpr double chassisCornerRadius = 34;
    static constexpr double screenCornerRadius = 26;
    static constexpr double topMargin = 32;
    static constexpr double aspectWidth = 1096;
    static constexpr double aspectHeight = 1968;
    // The scale used when there is no screen to measure (or one too small
    // for the formula).
    static constexpr double minimumScale = 0.15;

    // Built, sized and centred; not yet on screen. Its buttons open the
    // registry's setup and pairing windows (none without a registry).
    explicit WaitingMirrorWindowController(WindowRegistry* registry = nullptr);
    ~WaitingMirrorWindowController() override;

    // Registers this window as the registry's waiting window, which the
    // coordinator asks for.
    static void install(WindowRegistry& registry);

    // The content size for a screen's visible frame: 0.6 of its shorter side high,
    // or larger with the same shape to be at least `minimumWidth` wide, but
    // never taller than the frame.
    static QSizeF contentSize(const std::optional<QRect>& visibleFrame, double minimumWidth = 0);

    QWidget* window() const override;
    void showWindow() override;
    void makeKeyAndOrderFront() override;
    void orderOut() override;
    void close() override;

    WaitingPlaceholderView* placeholder() const { return placeholder_; }

private:
    QPointer<QWidget> window_;
    WaitingPlaceholderView* placeholder_ = nullptr;
};

} // namespace veltrane
