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
    // The original as the person saw it, in pieces: each character, and
    // each stray byte as its "\\xHH" of four characters.
    struct Piece {
        QString text;
        bool isStray = false;
        QChar stray; // the byte's character, for a stray byte's piece
    };
    QList<Piece> pieces;
    bool anyStray = false;
    for (qsizetype i = 0; i < original.size(); ++i) {
        const char16_t u = original[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < original.size() && QChar::isLowSurrogate(original[i + 1].unicode())) {
            pieces.append({original.mid(i, 2), false, QChar()});
            ++i;
        } else if (isStray(u)) {
            pieces.append({printableName(QString(original[i])), true, original[i]});
            anyStray = true;
        } else {
            pieces.append({QString(original[i]), false, QChar()});
        }
    }
    if (!anyStray) return edited;
    // What the person left of it: the alignment of the pieces with the edited
    // text that keeps the most characters. A stray byte's piece is kept only
    // whole, so a backslash typed before it does not take its place. Among
    // equal alignments the one with the fewest breaks wins, the ends of both
    // texts counting as kept: text typed in front of a piece leaves the
    // piece where it was.
    const qsizetype n = pieces.size();
    const qsizetype m = edited.size();
    if (n * m > 4'000'000) return edited; // no file name is that long
    const int perCharacter = int(n) + 2;   // outweighs every break saved
    const auto at = [m](qsizetype i, qsizetype j, int joined) { return (std::size_t(i) * std::size_t(m + 1) + std::size_t(j)) * 2 + std::size_t(joined); };
    const auto fits = [&](qsizetype i, qsizetype j) {
        return QStringView(edited).mid(j).startsWith(pieces[i].text);
    };
    // best[at(i, j, joined)]: the score of the rest from piece i and edited
    // character j on, `joined` when what stands just before both was kept.
    std::vector<int> best(std::size_t((n + 1) * (m + 1) * 2), 0);
    for (qsizetype i = n; i >= 0; --i) {
        for (qsizetype j = m; j >= 0; --j) {
            for (int joined = 0; joined < 2; ++joined) {
                if (i == n && j == m) {
                    best[at(i, j, joined)] = joined;
                    continue;
                }
                int score = 0;
                if (i < n) score = std::max(score, best[at(i + 1, j, 0)]);
                if (j < m) score = std::max(score, best[at(i, j + 1, 0)]);
                if (i < n && fits(i, j)) {
                    const qsizetype length = pieces[i].text.size();
                    score = std::max(score, int(length) * perCharacter + joined + best[at(i + 1, j + length, 1)]);
                }
                best[at(i, j, joined)] = score;
            }
        }
    }
    QHash<qsizetype, QChar> keptAt; // where a whole stray byte's piece stands in `edited`, with its byte
    for (qsizetype i = 0, j = 0, joined = 1; i < n || j < m;) {
        const int score = best[at(i, j, int(joined))];
        if (i < n && fits(i, j)) {
            const qsizetype length = pieces[i].text.size();
            if (int(length) * perCharacter + int(joined) + best[at(i + 1, j + length, 1)] == score) {
                if (pieces[i].isStray) keptAt.insert(j, pieces[i].stray);
                ++i;
                j += length;
                joined = 1;
                continue;
            }
        }
        if (i < n && best[at(i + 1, j, 0)] == score) ++i;
        else ++j;
        joined = 0;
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
    // Bytes brought side by side may now make a character, as the listing
    // reads them.
    return nameFromBytes(bytesOfName(name));
}

QString storageKey(const QString& name) {
    // Runs of text decomposed and folded; normalising a stray byte's lone
    // surrogate would turn it into U+FFFD.
    QString key;
    key.reserve(name.size());
    qsizetype runStart = 0;
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            key += name.mid(runStart, end - runStart).normalized(QString::NormalizationForm_D).toCaseFolded();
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
