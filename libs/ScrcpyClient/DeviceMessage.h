#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace veltrane {

// The first byte of a phone-to-computer message on the control socket.
enum class DeviceMessageType : quint8 { clipboard = 0, ackClipboard = 1, uhidOutput = 2 };

// One message from the phone: its clipboard, the acknowledgement of a
// clipboard we set, or an output report for a virtual HID device. Only the
// fields of its kind are meaningful.
struct DeviceMessage {
    enum class Kind { clipboard, ackClipboard, uhidOutput, unknown };

    Kind kind = Kind::unknown;
    QString text;          // clipboard
    quint64 sequence = 0;  // ackClipboard
    quint16 id = 0;        // uhidOutput
    QByteArray data;       // uhidOutput
    quint8 type = 0;       // unknown (never produced by the reader)

    static DeviceMessage clipboard(QString text) { return {Kind::clipboard, std::move(text), 0, 0, {}, 0}; }
    static DeviceMessage ackClipboard(quint64 sequence) { return {Kind::ackClipboard, {}, sequence, 0, {}, 0}; }
    static DeviceMessage uhidOutput(quint16 id, QByteArray data) { return {Kind::uhidOutput, {}, 0, id, std::move(data), 0}; }
    static DeviceMessage unknown(quint8 type) { return {Kind::unknown, {}, 0, 0, {}, type}; }

    bool operator==(const DeviceMessage&) const = default;
};

} // namespace veltrane
