#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace veltrane {

// The codec that the audio socket announces in its first four bytes.
class AudioCodec {
public:
    enum Value : quint8 { opus, aac, flac, raw };

    constexpr AudioCodec(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The codes the reader accepts: "opus", " aac", "flac", and "raw " or
    // 0x00726177 for raw; no other byte order or spelling.
    static std::optional<AudioCodec> parse(quint32 fourCC);
    // "opus", "aac", "flac" or "raw".
    QString debugName() const;

    // A text's bytes folded big-endian into 32 bits ("opus" → 0x6F707573).
    static quint32 fourCC(const QByteArray& text);

private:
    Value value_;
};

} // namespace veltrane
