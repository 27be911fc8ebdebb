/*
 * Turns a byte stream of binary control messages into one readable text line per message. feed()
 * appends bytes and pulls out whole messages with next(), which reads a type byte and then that
 * type's big-endian fields through Fields. A message cut short stays buffered until more bytes
 * arrive. An unknown type, or a text or clipboard length above maxText, yields one final message,
 * sets failed_ and clears the buffer; every feed() after that returns nothing.
 */
#include "phone/ControlMessageDecoder.h"

#include <QtEndian>

namespace veltrane::test {

namespace {

// The largest text or clipboard the emulated server takes.
constexpr std::uint32_t maxText = 1024 * 1024;

// Reads big-endian fields from the front of a buffer; `complete` turns false
// when the buffer ends first.
class Fields {
public:
    // Keeps a reference to the buffer, so the buffer must outlive this object and must not change
    // while it is in use.
    explicit Fields(const QByteArray& bytes) : bytes_(bytes) {}
    bool complete() const { return complete_; }
    qsizetype used() const { return offset_; }

    // Returns 0 once the buffer runs short, and so does every read after that, because take()
    // fails once complete_ is false.
    template <typename T>
    T number() {
        if (!take(sizeof(T))) return 0;
        return qFromBigEndian<T>(bytes_.constData() + offset_ - sizeof(T));
    }
    QByteArray bytes(qsizetype n) {
        if (!take(n)) return {};
        return bytes_.mid(offset_ - n, n);
    }

private:
    // Checks the bytes that remain and advances only on success; after one short read, every later
    // take() fails too.
    bool take(qsizetype n) {
        if (!complete_ || bytes_.size() - offset_ < n) {
            complete_ = false;
            return false;
        }
        offset_ += n;
        return true;
    }

    const QByteArray& bytes_;
    qsizetype offset_ = 0;
    bool complete_ = true;
};

QString keyAction(std::uint8_t action) {
    if (action == 0) return QStringLiteral("down");
    if (action == 1) return QStringLiteral("up");
    return QString::number(action);
}

// Indexes the table by action, e.g. 7 gives "hover-move"; 13 and above are shown as their number.
QString motionAction(std::uint8_t action) {
    static const char* names[] = {"down",       "up",          "move",         "cancel",      "outside",
                                  "pointer-down", "pointer-up", "hover-move",   "scroll",      "hover-enter",
                                  "hover-exit", "button-press", "button-release"};
    if (action < sizeof(names) / sizeof(names[0])) return QString::fromLatin1(names[action]);
    return QString::number(action);
}

QString screen(std::uint16_t width, std::uint16_t height) { return QStringLiteral("%1x%2").arg(width).arg(height); }

} // namespace

// Stops at the first incomplete message and keeps its bytes for the next feed().
std::vector<ControlMessageDecoder::Message> ControlMessageDecoder::feed(const QByteArray& bytes) {
    std::vector<Message> messages;
    if (failed_) return messages;
    buffer_ += bytes;
    while (!failed_ && !buffer_.isEmpty()) {
        std::optional<Message> message = next();
        if (!message) break;
        messages.push_back(std::move(*message));
    }
    return messages;
}

// Sizes, for example: a key message is 1+1+4+4+4 = 14 bytes, a touch message 32, a scroll message
// 21. With only 3 bytes of a key message, keycode's read fails and nullopt is returned, leaving
// the buffer whole.
std::optional<ControlMessageDecoder::Message> ControlMessageDecoder::next() {
    Fields in(buffer_);
    Message m;
    m.type = in.number<std::uint8_t>();
    switch (m.type) {
    case 0: {
        const auto action = in.number<std::uint8_t>();
        const auto keycode = in.number<std::int32_t>();
        const auto repeat = in.number<std::uint32_t>();
        const auto meta = in.number<std::uint32_t>();
        m.text = QStringLiteral("key action=%1 keycode=%2 repeat=%3 meta=%4").arg(keyAction(action)).arg(keycode).arg(repeat).arg(meta);
        break;
    }
    case 1: {
        const auto length = in.number<std::uint32_t>();
        // Only a length that was read completely can be refused; a short read waits for more bytes
        // instead. A refused length leaves text empty, which leads to the refusal below.
        if (in.complete() && length > maxText) break;
        m.text = QStringLiteral("text ") + QString::fromUtf8(in.bytes(length));
        break;
    }
    case 2: {
        const auto action = in.number<std::uint8_t>();
        const auto pointer = in.number<std::int64_t>();
        const auto x = in.number<std::int32_t>();
        const auto y = in.number<std::int32_t>();
        const auto width = in.number<std::uint16_t>();
        const auto height = in.number<std::uint16_t>();
        const auto pressure = in.number<std::uint16_t>();
        const auto actionButton = in.number<std::uint32_t>();
        const auto buttons = in.number<std::uint32_t>();
        m.text = QStringLiteral("touch action=%1 pointer=%2 x=%3 y=%4 screen=%5 pressure=%6 action-button=%7 buttons=%8")
                     .arg(motionAction(action))
                     .arg(pointer)
                     .arg(x)
                     .arg(y)
                     .arg(screen(width, height))
                     .arg(pressure)
                     .arg(actionButton)
                     .arg(buttons);
        break;
    }
    case 3: {
        const auto x = in.number<std::int32_t>();
        const auto y = in.number<std::int32_t>();
        const auto width = in.number<std::uint16_t>();
        const auto height = in.number<std::uint16_t>();
        const auto h = in.number<std::int16_t>();
        const auto v = in.number<std::int16_t>();
        const auto buttons = in.number<std::uint32_t>();
        m.text = QStringLiteral("scroll x=%1 y=%2 screen=%3 hscroll=%4 vscroll=%5 buttons=%6")
                     .arg(x)
                     .arg(y)
                     .arg(screen(width, height))
                     .arg(h)
                     .arg(v)
                     .arg(buttons);
        break;
    }
    case 4: m.text = QStringLiteral("back-or-screen-on action=") + keyAction(in.number<std::uint8_t>()); break;
    case 5: m.text = QStringLiteral("expand-notification-panel"); break;
    case 6: m.text = QStringLiteral("expand-settings-panel"); break;
    case 7: m.text = QStringLiteral("collapse-panels"); break;
    case 8:
        m.copyKey = in.number<std::uint8_t>();
        m.text = QStringLiteral("get-clipboard copy-key=%1").arg(m.copyKey);
        break;
    case 9: {
        m.sequence = in.number<std::uint64_t>();
        const bool paste = in.number<std::uint8_t>() != 0;
        const auto length = in.number<std::uint32_t>();
        // Same limit as type 1: a complete length above 1 MiB leaves text empty and is refused.
        if (in.complete() && length > maxText) break;
        m.clipboard = QString::fromUtf8(in.bytes(length));
        m.text = QStringLiteral("set-clipboard sequence=%1 paste=%2 text=%3")
                     .arg(m.sequence)
                     .arg(paste ? QStringLiteral("true") : QStringLiteral("false"), m.clipboard);
        break;
    }
    case 10: m.text = QStringLiteral("set-screen-power-mode mode=%1").arg(in.number<std::uint8_t>()); break;
    case 11: m.text = QStringLiteral("rotate-device"); break;
    case 12: {
        const auto id = in.number<std::uint16_t>();
        const auto vendor = in.number<std::uint16_t>();
        const auto product = in.number<std::uint16_t>();
        // The lengths of the name and descriptor are read first, then those many bytes.
        const QByteArray name = in.bytes(in.number<std::uint8_t>());
        const QByteArray descriptor = in.bytes(in.number<std::uint16_t>());
        m.text = QStringLiteral("uhid-create id=%1 vendor=%2 product=%3 name=%4 descriptor=%5")
                     .arg(id)
                     .arg(vendor)
                     .arg(product)
                     .arg(QString::fromUtf8(name), QString::fromLatin1(descriptor.toHex()));
        break;
    }
    case 13: {
        const auto id = in.number<std::uint16_t>();
        const QByteArray data = in.bytes(in.number<std::uint16_t>());
        m.text = QStringLiteral("uhid-input id=%1 data=%2").arg(id).arg(QString::fromLatin1(data.toHex()));
        break;
    }
    case 14: m.text = QStringLiteral("uhid-destroy id=%1").arg(in.number<std::uint16_t>()); break;
    case 15: m.text = QStringLiteral("open-hard-keyboard-settings"); break;
    case 16: m.text = QStringLiteral("start-app name=") + QString::fromUtf8(in.bytes(in.number<std::uint8_t>())); break;
    case 17: m.text = QStringLiteral("reset-video"); break;
    // An unknown type byte cannot be sized, so the rest of the stream is dropped and the decoder
    // stops for good.
    default:
        m.text = QStringLiteral("unknown type=%1").arg(m.type);
        failed_ = true;
        buffer_.clear();
        return m;
    }
    if (m.text.isEmpty()) {
        // A length beyond what the server takes: nothing after it can be read.
        m.text = QStringLiteral("refused type=%1").arg(m.type);
        failed_ = true;
        buffer_.clear();
        return m;
    }
    // The text was formatted from partial zeros; it is discarded and the buffer is kept until the
    // message is complete.
    if (!in.complete()) return std::nullopt;
    // Removes only this message's bytes; the bytes after it stay for the next call.
    buffer_.remove(0, in.used());
    return m;
}

} // namespace veltrane::test
