#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

namespace veltrane {

// Cuts the bytes of a log stream into lines: split at line feeds, one
// trailing carriage return dropped, decoded as UTF-8 with invalid bytes
// replaced, empty lines dropped. Bytes after the last line feed wait for the
// rest of their line, up to 64 KiB; a longer line leaves in pieces of that
// size, cut between characters.
class LogcatLineSplitter {
public:
    static constexpr qsizetype maxCarry = 64 * 1024;

    // Appends the lines the bytes complete to `lines`.
    void feed(QByteArrayView bytes, QStringList& lines);
    // The stream ended: a last line without its line feed still counts.
    void finish(QStringList& lines);
    qsizetype carried() const { return carry_.size(); }

private:
    static void take(QByteArrayView line, QStringList& lines);

    QByteArray carry_;
};

} // namespace veltrane
