/*
 * Converts adb transport messages to and from bytes: le32 and readLe32 move 32-bit words in
 * little-endian order, checksum adds the payload bytes, encode puts the six header words in front
 * of the payload, and peekHeader reads those six words back without consuming anything.
 */
#include "phone/AdbMessage.h"

namespace veltrane::test {

QByteArray AdbMessage::le32(std::uint32_t value) {
    QByteArray bytes(4, Qt::Uninitialized);
    // Lowest byte first: 0x01020304 becomes bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

std::uint32_t AdbMessage::readLe32(const char* bytes) {
    std::uint32_t value = 0;
    // Each byte is made unsigned before widening so bytes of 0x80 or more do not sign-extend into
    // the upper bits.
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

std::uint32_t AdbMessage::checksum(const QByteArray& payload) {
    std::uint32_t sum = 0;
    // Wraps modulo 2^32; an empty payload sums to 0.
    for (char c : payload) sum += static_cast<unsigned char>(c);
    return sum;
}

QByteArray AdbMessage::name(std::uint32_t command) { return le32(command); }

QByteArray AdbMessage::encode() const {
    QByteArray bytes;
    bytes.reserve(headerSize + payload.size());
    bytes += le32(command);
    bytes += le32(arg0);
    bytes += le32(arg1);
    bytes += le32(static_cast<std::uint32_t>(payload.size()));
    bytes += le32(checksum(payload));
    bytes += le32(command ^ 0xffffffffu);
    bytes += payload;
    return bytes;
}

std::optional<AdbMessage::Header> AdbMessage::peekHeader(const QByteArray& buffer) {
    return peekHeader(buffer.constData(), buffer.size());
}

std::optional<AdbMessage::Header> AdbMessage::peekHeader(const char* p, qsizetype size) {
    // Neither the magic nor the length is checked here; callers use magicValid() and wait for the
    // payload themselves.
    if (size < headerSize) return std::nullopt;
    return Header{readLe32(p), readLe32(p + 4), readLe32(p + 8), readLe32(p + 12), readLe32(p + 16), readLe32(p + 20)};
}

} // namespace veltrane::test
