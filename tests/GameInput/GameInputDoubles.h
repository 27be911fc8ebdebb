/*
 * Test doubles for the game-input bridges. RecordingMirrorWindow is a mirror window backed by a
 * real QWidget, so visibility and focus come from Qt. Its device size is fixed, and its sink
 * appends each serialized ControlMessage to `messages`. A test can drop that sink with hasSink or
 * replace it with customSink. touchBytes builds the bytes a test compares against those
 * recordings. ListedMirrorWindows hands a bridge whatever windows and online serials the test puts
 * in its public lists, and ScriptedControllerSource only counts starts, leaving the test to emit
 * the pad's signals itself.
 */
#pragma once

#include "ScrcpyClient/ControlMessage.h"
#include "Veltrane/Core/GameInput/ControllerSource.h"
#include "Veltrane/Core/GameInput/MirrorWindowSource.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"

#include <QSizeF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <stdexcept>

namespace veltrane::test {

// A mirror window as the bridges see it: a real top-level widget (visible or
// not, active or not), a screen size and a sink that keeps what it is given.
class RecordingMirrorWindow : public MirrorWindow {
public:
    explicit RecordingMirrorWindow(QString serial, QSizeF dimensions = QSizeF(1080, 2340))
        : serial_(std::move(serial)), dimensions_(dimensions) {
        widget_.resize(200, 400);
    }

    std::optional<QString> deviceSerial() const override { return serial_; }
    void setDeviceSerial(const QString& serial) override { serial_ = serial; }
    // The const_cast lets a const query hand out a mutable pointer to the widget the double owns;
    // the pointer is valid only while the double lives.
    QWidget* window() const override { return const_cast<QWidget*>(&widget_); }
    bool isWindowVisible() const override { return widget_.isVisible(); }
    // Key status follows Qt's idea of the active window, so a hidden widget never counts as key.
    bool isKeyWindow() const override { return widget_.isActiveWindow(); }
    void showWindow() override { widget_.show(); }
    // Both ordering calls only show the widget; they neither raise nor activate it.
    void makeKeyAndOrderFront() override { widget_.show(); }
    void orderFront() override { widget_.show(); }
    MirrorSession* session() override { return nullptr; }
    QCoro::Task<void> bindControl() override { co_return; }
    bool isRestarting() const override { return false; }
    void setIsRestarting(bool) override {}
    void close() override { widget_.hide(); }
    void showToast(const QString& text) override { toasts << text; }
    QCoro::Task<void> wakeAndUnlockAsync(bool) override { co_return; }
    // The panel's content is deleted at once, so nothing presented here is ever shown.
    void presentPanel(const QString&, const QString&, QSize, QWidget* content) override { delete content; }

    QSizeF deviceDimensions() const override { return dimensions_; }
    // A custom sink wins over everything. Without one, clearing hasSink yields an empty function,
    // which callers can test as false, like a window with no session bound.
    std::function<void(const ControlMessage&)> controlSink() const override {
        if (customSink) return customSink;
        if (!hasSink) return {};
        // The lambda keeps a raw pointer to the double, so a sink obtained here must not be called
        // after the double is gone.
        auto* self = const_cast<RecordingMirrorWindow*>(this);
        return [self](const ControlMessage& message) { self->messages << message.serialize(); };
    }

    QWidget widget_;
    std::optional<QString> serial_;
    QSizeF dimensions_;
    bool hasSink = true;
    std::function<void(const ControlMessage&)> customSink;
    // Messages are kept as serialized bytes, so a comparison with touchBytes is byte for byte.
    QList<QByteArray> messages;
    QStringList toasts;
};

// The touch a window received, in the program's own terms.
inline QByteArray touchBytes(TouchAction action, qint32 x, qint32 y, quint16 w, quint16 h, quint64 pointer) {
    // Pressure is fixed at 1.0, the action button is primary and no other buttons are held. A
    // recording equals this only if it was sent with those same values.
    return ControlMessage::touch(action, x, y, w, h, 1.0, pointer, MotionButton::primary, MotionButton()).serialize();
}

class ListedMirrorWindows : public MirrorWindowSource {
public:
    // Returns the public lists as the test last filled them; nothing is filtered.
    QList<std::shared_ptr<MirrorWindow>> mirrorWindows() const override { return windows; }
    QStringList knownOnlineSerials() const override { return online; }

    QList<std::shared_ptr<MirrorWindow>> windows;
    QStringList online;
};

// A controller source the test drives by hand.
class ScriptedControllerSource : public ControllerSource {
public:
    // Starting never fails and only counts, so a test can check how often a bridge started its
    // source.
    bool start() override {
        ++starts;
        return true;
    }
    int starts = 0;
};

} // namespace veltrane::test
