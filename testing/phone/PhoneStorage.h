#pragma once

#include <QByteArray>
#include <QList>

namespace veltrane::test {

// The phone's shared storage (/sdcard) tells names apart as Android's does,
// through Linux's casefolding: letter case (in full: "ß" is "ss"), the
// composition of accents and default-ignorable code points (U+FE0F, U+00AD)
// do not count, so "B.txt" is the file "b.txt" and "STRASSE.TXT" the file
// "Straße.txt". Elsewhere names are exact.
//
// The local path under `root` of the phone path made of `parts` (without
// "." and ".."): below /sdcard each name that its folder holds under another
// spelling stands for that entry.
QByteArray storagePath(const QByteArray& root, const QList<QByteArray>& parts);

// Whether two names are one entry on shared storage.
bool sameStorageName(const QByteArray& a, const QByteArray& b);

} // namespace veltrane::test
