#pragma once

#include <QByteArray>
#include <QString>

namespace veltrane {

// File names are bytes, on the phone and on this computer; most are UTF-8,
// some are not. These turn such bytes into text and back without loss, so
// that a name can be shown, compared and kept in sets as text and still
// address the very file it came from.
//
// Every run of valid UTF-8 becomes its characters; every byte that is not
// part of one becomes the lone surrogate U+DC80 + (byte − 0x80). Valid text
// never holds lone surrogates, so no real name can stand for another.

QString nameFromBytes(const QByteArray& bytes);
// The bytes the name came from. Text that did not come from nameFromBytes
// is written as UTF-8 (a lone surrogate outside U+DC80…U+DCFF as U+FFFD).
QByteArray bytesOfName(const QString& name);
// Whether the name holds a byte that was not UTF-8.
bool hasStrayBytes(const QString& name);
// The name for people to read: each stray byte as "\xHH" (capitals).
QString printableName(const QString& name);

// The name as a phone's shared storage (/sdcard) tells names apart: letter
// case, the composition of accents and invisible marks do not count there,
// so "B.txt" is the file "b.txt", "STRASSE.TXT" the file "Straße.txt" and
// "❤.jpg" the file "❤️.jpg". Names with one key are one entry on such
// storage; stray bytes count as they are.
QString storageKey(const QString& name);

} // namespace veltrane
