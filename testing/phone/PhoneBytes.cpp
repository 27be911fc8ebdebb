#include "phone/PhoneBytes.h"

namespace veltrane::test {

namespace {

// The length of one valid UTF-8 character at `i`, 0 when the byte there
// starts none. Decided by Qt's own decoder: the slice must come back as
// one character (U+FFFD only when it was written as such) and re-encode to
// the same bytes.
int validLength(const QByteArray& bytes, qsizetype i) {
    for (int length = 1; length <= 4 && i + length <= bytes.size(); ++length) {
        const QByteArray slice = bytes.mid(i, length);
        const QString text = QString::fromUtf8(slice);
        const bool one = text.size() == 1 || (text.size() == 2 && text[0].isHighSurrogate());
        if (!one) continue;
        if (text == QStringLiteral("\uFFFD") && slice != "\xef\xbf\xbd") continue;
        if (text.toUtf8() == slice) return length;
    }
    return 0;
}

} // namespace

QString phoneText(const QByteArray& bytes) {
    QString text;
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = validLength(bytes, i);
        if (length == 0) {
            text += QChar(char16_t(0xDC00 + static_cast<unsigned char>(bytes[i])));
            ++i;
        } else {
            text += QString::fromUtf8(bytes.mid(i, length));
            i += length;
        }
    }
    return text;
}

QByteArray phoneBytes(const QString& text) {
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += text.mid(i, 2).toUtf8();
            ++i;
        } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
            bytes += static_cast<char>(c.unicode() - 0xDC00);
        } else {
            bytes += QString(c).toUtf8();
        }
    }
    return bytes;
}

} // namespace veltrane::test
