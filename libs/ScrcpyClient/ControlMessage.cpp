/*
 * Builds the byte form of each control message. Every factory appends its fields big-endian, in
 * wire order, to a payload, and serialize puts the type byte in front. Texts go as a 32-bit byte
 * count followed by UTF-8. Touch pressure and scroll amounts are turned into fixed-point integers
 * first.
 */
#include "ScrcpyClient/ControlMessage.h"

#include <QtEndian>

#include <cmath>

namespace veltrane {

namespace {

template <typename T>
void appendBigEndian(QByteArray& bytes, T value) {
    // Writes the value through a stack buffer of exactly sizeof(T) bytes, so a quint16 adds two
    // bytes and a quint64 adds eight.
    uchar buffer[sizeof(T)];
    qToBigEndian<T>(value, buffer);
    bytes.append(reinterpret_cast<const char*>(buffer), sizeof(T));
}

void appendByte(QByteArray& bytes, quint8 value) { bytes.append(static_cast<char>(value)); }

// A length of 32 bits and the UTF-8 bytes.
void appendText(QByteArray& bytes, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // The length counts UTF-8 bytes, not characters: "é" is written as the length 2 followed by
    // two bytes.
    appendBigEndian<quint32>(bytes, static_cast<quint32>(utf8.size()));
    bytes.append(utf8);
}

} // namespace

std::optional<ControlMessageType> controlMessageType(quint8 raw) {
    // Works because the enum runs from 0 to resetVideo without gaps; a byte of 18 or above gives
    // nothing.
    if (raw <= static_cast<quint8>(ControlMessageType::resetVideo)) return static_cast<ControlMessageType>(raw);
    return std::nullopt;
}

QByteArray ControlMessage::serialize() const {
    QByteArray bytes;
    bytes.reserve(1 + payload_.size());
    appendByte(bytes, static_cast<quint8>(type_));
    bytes.append(payload_);
    return bytes;
}

// Example: 0.5 scales to 32767.5 and truncates to 32767; -0.2 is first raised to 0; 1 or above
// gives 65535.
quint16 ControlMessage::pressureValue(double pressure) {
    double v = pressure >= 0 ? pressure : 0;
    v *= 65535;
    if (!(pressure < 1)) v = 65535; // also NaN
    return static_cast<quint16>(std::trunc(v));
}

qint16 ControlMessage::scrollValue(double amount) {
    // NaN starts at -1 here only to be replaced by 32767 below. -2 clamps to -1 and gives -32767,
    // 0.5 gives 16383 and -0.5 gives -16383, so -32768 is never produced.
    double v = std::isnan(amount) ? -1.0 : std::max(amount, -1.0);
    v *= 32767;
    if (!(amount < 1)) v = 32767; // also NaN
    return static_cast<qint16>(std::trunc(v));
}

ControlMessage ControlMessage::keycode(qint32 keycode, KeyEventAction action, quint32 repeatCount, quint32 metaState) {
    QByteArray p;
    // The payload is 13 bytes: action, keycode, repeat count, then meta state.
    appendByte(p, static_cast<quint8>(action));
    appendBigEndian<qint32>(p, keycode);
    appendBigEndian<quint32>(p, repeatCount);
    appendBigEndian<quint32>(p, metaState);
    return {ControlMessageType::injectKeycode, p};
}

ControlMessage ControlMessage::text(const QString& text) {
    QByteArray p;
    appendText(p, text);
    return {ControlMessageType::injectText, p};
}

ControlMessage ControlMessage::touch(TouchAction action, qint32 x, qint32 y, quint16 screenWidth, quint16 screenHeight,
                                     double pressure, quint64 pointerId, MotionButton actionButton,
                                     MotionButton buttons) {
    QByteArray p;
    // The field order differs from the parameter order: action, pointer id, position, screen size,
    // pressure, then the two button sets, 31 bytes in all.
    appendByte(p, static_cast<quint8>(action));
    appendBigEndian<quint64>(p, pointerId);
    appendBigEndian<qint32>(p, x);
    appendBigEndian<qint32>(p, y);
    appendBigEndian<quint16>(p, screenWidth);
    appendBigEndian<quint16>(p, screenHeight);
    appendBigEndian<quint16>(p, pressureValue(pressure));
    appendBigEndian<quint32>(p, actionButton.rawValue);
    appendBigEndian<quint32>(p, buttons.rawValue);
    return {ControlMessageType::injectTouchEvent, p};
}

ControlMessage ControlMessage::scroll(qint32 x, qint32 y, quint16 screenWidth, quint16 screenHeight, double hscroll,
                                      double vscroll, MotionButton buttons) {
    QByteArray p;
    // The payload is 20 bytes: position, screen size, the two scroll amounts, then buttons, with
    // no action byte.
    appendBigEndian<qint32>(p, x);
    appendBigEndian<qint32>(p, y);
    appendBigEndian<quint16>(p, screenWidth);
    appendBigEndian<quint16>(p, screenHeight);
    appendBigEndian<qint16>(p, scrollValue(hscroll));
    appendBigEndian<qint16>(p, scrollValue(vscroll));
    appendBigEndian<quint32>(p, buttons.rawValue);
    return {ControlMessageType::injectScrollEvent, p};
}

ControlMessage ControlMessage::backOrScreenOn(KeyEventAction action) {
    QByteArray p;
    appendByte(p, static_cast<quint8>(action));
    return {ControlMessageType::backOrScreenOn, p};
}

ControlMessage ControlMessage::getClipboard(quint8 copyKey) {
    QByteArray p;
    appendByte(p, copyKey);
    return {ControlMessageType::getClipboard, p};
}

ControlMessage ControlMessage::setClipboard(const QString& text, quint64 sequence, bool paste) {
    QByteArray p;
    // The sequence comes first, then the paste flag as one byte, then the text with its length.
    appendBigEndian<quint64>(p, sequence);
    appendByte(p, paste ? 1 : 0);
    appendText(p, text);
    return {ControlMessageType::setClipboard, p};
}

ControlMessage ControlMessage::setScreenPowerMode(quint8 mode) {
    QByteArray p;
    appendByte(p, mode);
    return {ControlMessageType::setScreenPowerMode, p};
}

// The type byte alone is the whole message.
ControlMessage ControlMessage::rotateDevice() { return {ControlMessageType::rotateDevice, QByteArray()}; }

ControlMessage ControlMessage::uhidCreate(quint16 id, const QByteArray& descriptor) {
    QByteArray p;
    appendBigEndian<quint16>(p, id);
    appendBigEndian<quint16>(p, 0); // vendor id
    appendBigEndian<quint16>(p, 0); // product id
    appendByte(p, 0);               // no name
    // The layout is id, vendor, product, name length, descriptor length, then the descriptor; with
    // the name empty, the fixed part is 9 bytes.
    appendBigEndian<quint16>(p, static_cast<quint16>(descriptor.size()));
    p.append(descriptor);
    return {ControlMessageType::uhidCreate, p};
}

ControlMessage ControlMessage::uhidInput(quint16 id, const QByteArray& data) {
    QByteArray p;
    appendBigEndian<quint16>(p, id);
    // Uses the same id-and-length framing as uhidCreate's descriptor, without the device details.
    appendBigEndian<quint16>(p, static_cast<quint16>(data.size()));
    p.append(data);
    return {ControlMessageType::uhidInput, p};
}

ControlMessage ControlMessage::uhidDestroy(quint16 id) {
    QByteArray p;
    appendBigEndian<quint16>(p, id);
    return {ControlMessageType::uhidDestroy, p};
}

} // namespace veltrane
