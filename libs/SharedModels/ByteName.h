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

// A name as people read and write it, wherever it is shown: in lists,
// paths, notices and the rename field. One reading turns any such text back
// into a name, so a text means the same name however it came about (typed,
// pasted, undone), and the name shown always reads back as itself.
//
// Shown (printableName):
//  - each stray byte as "\xHH", HH its value in two capital hex digits;
//  - a backslash as "\\" where the shown text after it begins with "\" (a
//    backslash of the name, or a stray byte's escape) or with "x" and two
//    hex digits of either case, which would otherwise read as an escape;
//  - every other character, backslashes included, as itself.
// Read (nameFromPrintable), from the left:
//  - "\\" is one backslash;
//  - "\x" and two hex digits of either case is that byte ("\x41" is "A",
//    "\xE9" the byte E9, "\x2F" a "/");
//  - any other character, a backslash before anything else included, is
//    itself.
// So nameFromPrintable(printableName(name)) == name for every name that
// nameFromBytes makes, while printableName(nameFromPrintable(text)) may
// differ from the text ("\x41" shows as "A").
QString printableName(const QString& name);
// The name a text means, for any text. Bytes that end up side by side and
// make UTF-8 come back as that character, as nameFromBytes reads them
// ("\xC3\xA9" is "é"); nothing is trimmed.
QString nameFromPrintable(const QString& text);

// The name as a phone's shared storage (/sdcard) tells names apart: letter
// case, the composition of accents and invisible marks do not count there,
// so "B.txt" is the file "b.txt", "STRASSE.TXT" the file "Straße.txt" and
// "❤.jpg" the file "❤️.jpg". Names with one key are one entry on such
// storage; stray bytes count as they are.
QString storageKey(const QString& name);

} // namespace veltrane
