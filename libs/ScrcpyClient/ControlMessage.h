#pragma once

#include "ScrcpyClient/MotionButton.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace veltrane {

// The first byte of every message on the control socket, numbered as the
// server 3.3.4 numbers them.
enum class ControlMessageType : quint8 {
    injectKeycode = 0,
    injectText = 1,
    injectTouchEvent = 2,
    injectScrollEvent = 3,
    backOrScreenOn = 4,
    expandNotificationPanel = 5,
    expandSettingsPanel = 6,
    collapsePanels = 7,
    getClipboard = 8,
    setClipboard = 9,
    setScreenPowerMode = 10,
    rotateDevice = 11,
    uhidCreate = 12,
    uhidInput = 13,
    uhidDestroy = 14,
    openHardKeyboardSettings = 15,
    startApp = 16,
    resetVideo = 17,
};

// No type for a byte outside the table.
std::optional<ControlMessageType> controlMessageType(quint8 raw);

// Android key actions.
enum class KeyEventAction : quint8 { down = 0, up = 1 };

// Android motion actions.
enum class TouchAction : quint8 {
    down = 0,
    up = 1,
    move = 2,
    cancel = 3,
    outside = 4,
    pointerDown = 5,
    pointerUp = 6,
    hoverMove = 7,
    scroll = 8,
    hoverEnter = 9,
    hoverExit = 10,
    buttonPress = 11,
    buttonRelease = 12,
};

// One computer-to-phone control message: a type byte and its payload, all
// integers big-endian. Made only by the factories below. Lengths written in
// 32-bit fields (text, clipboard) and 16-bit fields (HID descriptor and
// report) must fit them; callers keep to that.
class ControlMessage {
public:
    ControlMessageType type() const { return type_; }
    const QByteArray& payload() const { return payload_; }
    // The type byte followed by the payload.
    QByteArray serialize() const;

    static ControlMessage keycode(qint32 keycode, KeyEventAction action, quint32 repeatCount, quint32 metaState);
    static ControlMessage text(const QString& text);
    // Pressure is clamped into 0…1 and scaled by 65535.
    static ControlMessage touch(TouchAction action, qint32 x, qint32 y, quint16 screenWidth, quint16 screenHeight,
                                double pressure, quint64 pointerId, MotionButton actionButton, MotionButton buttons);
    // Scroll amounts are clamped into -1…1 and scaled by 32767.
    static ControlMessage scroll(qint32 x, qint32 y, quint16 screenWidth, quint16 screenHeight, double hscroll,
                                 double vscroll, MotionButton buttons);
    static ControlMessage backOrScreenOn(KeyEventAction action);
    static ControlMessage getClipboard(quint8 copyKey);
    // The phone acknowledges `sequence` with an ackClipboard device message.
    static ControlMessage setClipboard(const QString& text, quint64 sequence, bool paste);
    // 0 turns the phone's display off, 2 back on.
    static ControlMessage setScreenPowerMode(quint8 mode);
    static ControlMessage rotateDevice();
    static ControlMessage uhidCreate(quint16 id, const QByteArray& descriptor);
    static ControlMessage uhidInput(quint16 id, const QByteArray& data);
    static ControlMessage uhidDestroy(quint16 id);

private:
    // The fixed-point forms of the touch pressure and the scroll amounts.
    static quint16 pressureValue(double pressure);
    static qint16 scrollValue(double amount);

    ControlMessage(ControlMessageType type, QByteArray payload) : type_(type), payload_(std::move(payload)) {}

    ControlMessageType type_;
    QByteArray payload_;
};

} // namespace veltrane
