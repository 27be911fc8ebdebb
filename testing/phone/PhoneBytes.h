#pragma once

#include <QByteArray>
#include <QString>

namespace veltrane::test {

// A phone works on bytes: command lines and file names that are not UTF-8
// are as good as any. The emulated phone reads them into text without loss,
// each byte that is not part of valid UTF-8 as U+DC80 + (byte - 0x80), and
// writes that text back as the same bytes when it touches its files.
QString phoneText(const QByteArray& bytes);
QByteArray phoneBytes(const QString& text);

} // namespace veltrane::test
