#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace veltrane {

// The boot keyboard the phone is told to make: its report descriptor, the
// key tables (Mac virtual key code and ASCII character to HID usage) and the
// 8-byte input report.
namespace HIDKeyboard {

// 45 bytes: eight modifier bits, a reserved byte, six key usages 0-101; no
// output report, no report id.
const QByteArray& descriptor();

// HID usage of a Mac virtual key code; none for keypad keys, modifiers, Caps
// Lock, Home/End/Page keys, F13 and beyond, and every code above 126.
std::optional<quint8> hidKeycode(quint16 macKeyCode);

// HID usage of one typed character (a single character, or "\r\n"); upper
// case letters share the lower case usage; characters that need Shift on a
// US layout have none.
std::optional<quint8> hidKeycodeForAscii(const QString& character);

// Byte 0 the modifiers, byte 1 zero, then the first six usages, zero-filled.
QByteArray makeReport(quint8 modifiers, const std::vector<quint8>& keycodes);

} // namespace HIDKeyboard

} // namespace veltrane
