#include "Veltrane/Core/Tools/LogcatLineSplitter.h"

namespace veltrane {

namespace {

// Where a piece of at most maxCarry bytes of `bytes` ends: backed up to the
// start of a character (continuation bytes are 10xxxxxx).
qsizetype pieceEnd(QByteArrayView bytes) {
    qsizetype cut = LogcatLineSplitter::maxCarry;
    for (int back = 0; back < 3 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80; ++back) --cut;
    return cut;
}

} // namespace

void LogcatLineSplitter::take(QByteArrayView line, QStringList& lines) {
    if (line.endsWith('\r')) line.chop(1);
    // A line longer than the bound leaves in pieces, as one that never ends does.
    while (line.size() > maxCarry) {
        const qsizetype cut = pieceEnd(line);
        lines.append(QString::fromUtf8(line.first(cut)));
        line = line.sliced(cut);
    }
    if (!line.isEmpty()) lines.append(QString::fromUtf8(line));
}

void LogcatLineSplitter::feed(QByteArrayView bytes, QStringList& lines) {
    if (bytes.isEmpty()) return;
    // Lines wholly inside `bytes` are taken from it without copying.
    qsizetype start = 0;
    if (!carry_.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0) {
            carry_.append(bytes);
            start = bytes.size();
        } else {
            carry_.append(bytes.first(end));
            take(carry_, lines);
            carry_.clear();
            start = end + 1;
        }
    }
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            carry_.append(bytes.sliced(start));
            break;
        }
        take(bytes.sliced(start, end - start), lines);
        start = end + 1;
    }
    // A line that never ends must not hold the whole stream in memory.
    while (carry_.size() > maxCarry) {
        const qsizetype cut = pieceEnd(carry_);
        take(QByteArrayView(carry_).first(cut), lines);
        carry_.remove(0, cut);
    }
}

void LogcatLineSplitter::finish(QStringList& lines) {
    take(carry_, lines);
    carry_.clear();
}

} // namespace veltrane
