#include "SharedModels/ByteName.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace veltrane {

namespace {

constexpr char16_t strayBase = 0xDC00;

bool isStray(char16_t u) { return u >= 0xDC80 && u <= 0xDCFF; }

// The length of the valid UTF-8 sequence starting at `i`, 0 when none does.
// Overlong forms, surrogates and values past U+10FFFF are not valid.
int sequenceLength(const QByteArray& bytes, qsizetype i, char32_t& value) {
    const auto byte = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > bytes.size()) return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

} // namespace

QString nameFromBytes(const QByteArray& bytes) {
    QString name;
    name.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t value = 0;
        const int length = sequenceLength(bytes, i, value);
        if (length == 0) {
            name += QChar(char16_t(strayBase + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        if (value >= 0x10000) {
            name += QChar(QChar::highSurrogate(value));
            name += QChar(QChar::lowSurrogate(value));
        } else {
            name += QChar(char16_t(value));
        }
        i += length;
    }
    return name;
}

QByteArray bytesOfName(const QString& name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    const auto flush = [&](qsizetype end) {
        if (end > runStart) bytes += QStringView(name).mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            ++i; // a pair: one character, left to the run
            continue;
        }
        if (!QChar::isSurrogate(u)) continue;
        flush(i);
        // A stray byte is that byte; any other lone half is no character and
        // is written as U+FFFD (Qt's own conversion would write "?").
        if (isStray(u))
            bytes += static_cast<char>(u - strayBase);
        else
            bytes += "\xEF\xBF\xBD";
        runStart = i + 1;
    }
    flush(name.size());
    return bytes;
}

bool hasStrayBytes(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (isStray(u)) return true;
    }
    return false;
}

namespace {

bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    return u <= '9' ? u - '0' : (u | 0x20) - 'a' + 10;
}

// Whether `text` holds "x" and two hex digits at `at`: what makes a
// backslash before it an escape.
bool escapeTailAt(QStringView text, qsizetype at) {
    return at + 2 < text.size() && text[at] == QLatin1Char('x') && isHexDigit(text[at + 1]) && isHexDigit(text[at + 2]);
}

} // namespace

QString printableName(const QString& name) {
    if (!hasStrayBytes(name) && !name.contains(QLatin1Char('\\'))) return name;
    QString out;
    out.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            out += name[i];
            out += name[++i];
        } else if (isStray(u)) {
            out += QStringLiteral("\\x") + QStringLiteral("%1").arg(unsigned(u - strayBase), 2, 16, QLatin1Char('0')).toUpper();
        } else if (u == '\\') {
            // What follows shows as a backslash (the name's own, or a stray
            // byte's escape) or as the rest of an escape: doubled, this one
            // reads back as itself.
            const bool doubled = i + 1 < name.size()
                && (name[i + 1] == QLatin1Char('\\') || isStray(name[i + 1].unicode()) || escapeTailAt(name, i + 1));
            out += doubled ? QStringLiteral("\\\\") : QStringLiteral("\\");
        } else {
            out += name[i];
        }
    }
    return out;
}

QString nameFromPrintable(const QString& text) {
    QString name;
    name.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            name += text[i];
            name += text[i + 1];
            i += 2;
        } else if (QChar::isSurrogate(u) && !isStray(u)) {
            // Half a character is none: it must not join a stray byte's
            // escape after it into a character of its own.
            name += QChar(QChar::ReplacementCharacter);
            ++i;
        } else if (u != '\\') {
            name += text[i++];
        } else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\\')) {
            name += QLatin1Char('\\');
            i += 2;
        } else if (escapeTailAt(text, i + 1)) {
            const int byte = hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]);
            name += QChar(char16_t(byte < 0x80 ? byte : strayBase + byte));
            i += 4;
        } else {
            name += text[i++];
        }
    }
    // Through the bytes and back: escapes that make UTF-8 together are that character.
    return nameFromBytes(bytesOfName(name));
}

namespace {

// Names as Linux's casefolding takes them for a folder with the casefold
// flag (ext4, f2fs; Android's shared storage lives on one). The kernel
// folds each code point on its own: a default-ignorable one (U+FE0F,
// U+00AD, U+200D …) is dropped, any other becomes its full case folding
// ("ß" is "ss", "ﬁ" is "fi"), canonically decomposed, again until nothing
// changes; only then are the marks put in canonical order. So the folding
// comes before any reordering: U+0345 (iota subscript) folds to "ι", a
// letter of its own that an accent after it then sits on, and an ignorable
// between two marks no longer keeps them apart. Dropping ignorables errs on
// the safe side where a kernel keeps them: a name is then taken for an
// entry too often, never too seldom.
QString foldedText(QStringView text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString current(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    // Each round drops, folds, decomposes and orders; a second round finds
    // what a decomposition brought (rarely anything).
    for (int round = 0; U_SUCCESS(status) && round < 4; ++round) {
        icu::UnicodeString next;
        for (int32_t i = 0; i < current.length(); i = current.moveIndex32(i, 1)) {
            const UChar32 c = current.char32At(i);
            if (!u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) next.append(c);
        }
        next.foldCase(U_FOLD_CASE_DEFAULT);
        next = nfd->normalize(next, status);
        if (next == current) break;
        current = std::move(next);
    }
    // ICU's data is built into the library; should it ever be missing, Qt's
    // simpler folding still tells letter case apart.
    if (U_FAILURE(status)) return text.toString().normalized(QString::NormalizationForm_D).toCaseFolded();
    return QString(reinterpret_cast<const QChar*>(current.getBuffer()), current.length());
}

} // namespace

QString storageKey(const QString& name) {
    // Runs of text folded; a stray byte's lone surrogate counts as it is
    // (normalising it would turn it into U+FFFD).
    QString key;
    key.reserve(name.size());
    qsizetype runStart = 0;
    const auto flush = [&](qsizetype end) {
        if (end > runStart) key += foldedText(QStringView(name).mid(runStart, end - runStart));
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (!isStray(u)) continue;
        flush(i);
        key += name[i];
        runStart = i + 1;
    }
    flush(name.size());
    return key;
}

} // namespace veltrane
