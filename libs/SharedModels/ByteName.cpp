#include "SharedModels/ByteName.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <vector>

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
        if (!isStray(u)) continue;
        flush(i);
        bytes += static_cast<char>(u - strayBase);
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

QString printableName(const QString& name) {
    if (!hasStrayBytes(name)) return name;
    QString out;
    out.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            out += name[i];
            out += name[++i];
            continue;
        }
        if (isStray(u))
            out += QStringLiteral("\\x") + QStringLiteral("%1").arg(unsigned(u - strayBase), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += name[i];
    }
    return out;
}

QString nameFromEdit(const QString& original, const QString& edited) {
    // The original as the person saw it: each stray byte of it stands there
    // as its "\\xHH", a piece of four characters.
    QString shown;
    QList<qsizetype> strayAt; // where each stray byte's piece starts in `shown`
    QString strays;           // the stray bytes, in that order
    for (qsizetype i = 0; i < original.size(); ++i) {
        const char16_t u = original[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < original.size() && QChar::isLowSurrogate(original[i + 1].unicode())) {
            shown += original.mid(i, 2);
            ++i;
        } else if (isStray(u)) {
            strayAt.append(shown.size());
            strays += original[i];
            shown += printableName(QString(original[i]));
        } else {
            shown += original[i];
        }
    }
    if (strays.isEmpty()) return edited;
    // What the person left of it: the longest common subsequence of the two
    // texts. A stray byte whose whole piece was left, in one run, keeps its
    // byte; a piece changed even in part is the person's text as typed.
    const qsizetype n = shown.size();
    const qsizetype m = edited.size();
    if (n * m > 4'000'000) return edited; // no file name is that long
    std::vector<int> lengths(std::size_t((n + 1) * (m + 1)), 0);
    const auto at = [m](qsizetype i, qsizetype j) { return std::size_t(i * (m + 1) + j); };
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            lengths[at(i, j)] = shown[i] == edited[j] ? lengths[at(i + 1, j + 1)] + 1
                                                      : std::max(lengths[at(i + 1, j)], lengths[at(i, j + 1)]);
    std::vector<qsizetype> matchOf(std::size_t(n), -1); // for each character shown, where it stands in `edited`
    for (qsizetype i = 0, j = 0; i < n && j < m;) {
        if (shown[i] == edited[j]) {
            matchOf[std::size_t(i)] = j;
            ++i;
            ++j;
        } else if (lengths[at(i + 1, j)] >= lengths[at(i, j + 1)]) {
            ++i;
        } else {
            ++j;
        }
    }
    QHash<qsizetype, QChar> keptAt; // a position in `edited` where a whole piece starts, with its byte
    for (qsizetype k = 0; k < strayAt.size(); ++k) {
        const qsizetype from = strayAt[k];
        const qsizetype to = matchOf[std::size_t(from)];
        bool whole = to >= 0;
        for (qsizetype d = 1; whole && d < 4; ++d) whole = matchOf[std::size_t(from + d)] == to + d;
        if (whole) keptAt.insert(to, strays[k]);
    }
    QString name;
    for (qsizetype j = 0; j < m;) {
        if (const auto kept = keptAt.constFind(j); kept != keptAt.cend()) {
            name += *kept;
            j += 4;
        } else {
            name += edited[j++];
        }
    }
    return name;
}

} // namespace veltrane
