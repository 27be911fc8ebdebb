#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace veltrane::test {

// One message of the adb device transport: a 24-byte header of six
// little-endian u32 words (command, arg0, arg1, payload length, payload
// checksum, magic = command ^ 0xffffffff) and the payload.
struct AdbMessage {
    static constexpr std::uint32_t CNXN = 0x4e584e43;
    static constexpr std::uint32_t AUTH = 0x48545541;
    static constexpr std::uint32_t OPEN = 0x4e45504f;
    static constexpr std::uint32_t OKAY = 0x59414b4f;
    static constexpr std::uint32_t CLSE = 0x45534c43;
    static constexpr std::uint32_t WRTE = 0x45545257;

    static constexpr int headerSize = 24;
    // The version that lets both sides skip payload checksums.
    static constexpr std::uint32_t versionSkipChecksum = 0x01000001;

    std::uint32_t command = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    QByteArray payload;

    // Header and payload, with a correct checksum and magic.
    QByteArray encode() const;

    static std::uint32_t checksum(const QByteArray& payload);
    static QByteArray le32(std::uint32_t value);
    static std::uint32_t readLe32(const char* bytes);
    // The command's four letters, for logs and errors.
    static QByteArray name(std::uint32_t command);

    // What a header says before its payload has arrived.
    struct Header {
        std::uint32_t command = 0;
        std::uint32_t arg0 = 0;
        std::uint32_t arg1 = 0;
        std::uint32_t length = 0;
        std::uint32_t checksum = 0;
        std::uint32_t magic = 0;
        bool magicValid() const { return magic == (command ^ 0xffffffffu); }
    };
    // Reads the header at the front of the buffer; nothing when fewer than 24
    // bytes are there.
    static std::optional<Header> peekHeader(const QByteArray& buffer);
    static std::optional<Header> peekHeader(const char* data, qsizetype size);
};

} // namespace veltrane::test
