/*
 * Turns the four-byte tag at the start of the audio socket into an AudioCodec, and an AudioCodec
 * into a name for logs.
 */
#include "ScrcpyClient/AudioCodec.h"

namespace veltrane {

quint32 AudioCodec::fourCC(const QByteArray& text) {
    quint32 code = 0;
    // Each byte enters from the right, so "ab" gives 0x6162, and a text longer than four bytes
    // shifts its first bytes out of the 32 bits.
    for (char c : text) code = (code << 8) + static_cast<quint8>(c);
    return code;
}

std::optional<AudioCodec> AudioCodec::parse(quint32 code) {
    if (code == fourCC("opus")) return opus;
    if (code == fourCC(" aac")) return aac;
    if (code == fourCC("flac")) return flac;
    if (code == fourCC("raw ") || code == 0x00726177u) return raw;
    return std::nullopt;
}

QString AudioCodec::debugName() const {
    switch (value_) {
    case opus: return QStringLiteral("opus");
    case aac: return QStringLiteral("aac");
    case flac: return QStringLiteral("flac");
    case raw: return QStringLiteral("raw");
    }
    return QString();
}

} // namespace veltrane
