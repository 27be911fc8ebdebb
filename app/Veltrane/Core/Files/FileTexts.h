#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>

namespace veltrane {

// How the files window writes sizes and times.
struct FileTexts {
    // Decimal multiples of 1000, as file managers show file sizes ("1.5 MB");
    // below that a count of bytes ("1 byte", "999 bytes").
    static QString size(quint64 bytes);
    // A time relative to `now` in words: "now", "5 minutes ago", "yesterday",
    // "last week", "in 2 hours" …
    static QString relativeDate(qint64 secondsSince1970, qint64 nowSecondsSince1970);
    // A name as the window shows it (printableName), between the chosen
    // language's quotation marks: “a.txt”, „a.txt“, « a.txt ».
    static QString quoted(const QString& name);
    // "1 item" / "N items".
    static QString itemCount(qsizetype count);
    // The phone went away during a batch whose files are `queue`, the first
    // `copied` of them complete: how many were copied and which were not.
    static QString phoneLeft(bool download, const QStringList& queue, qsizetype copied);
    // The same for a batch of `total` files of which those in `notCopied`
    // (in batch order) are not on the phone.
    static QString phoneLeft(bool download, qsizetype total, const QStringList& notCopied);
    // The same where the files in `perhaps` may be on the phone: a move
    // whose answer was lost, or a whole copy that takes its name once the
    // phone is back. They are neither counted as copied nor said not to be.
    static QString phoneLeft(bool download, qsizetype total, const QStringList& notCopied, const QStringList& perhaps);
    // The same where `copied` of the `total` files are on the phone, and
    // those neither copied nor named in `notCopied` or `perhaps` were left
    // out for reasons said apart.
    static QString phoneLeft(bool download, qsizetype total, qsizetype copied, const QStringList& notCopied,
                             const QStringList& perhaps);
    // Two sentences one after the other, as the chosen language sets them.
    static QString sentences(const QString& first, const QString& second);
    // The word once a download has ended: how many of the chosen entries
    // were saved (`savedName` the one when it is one) in the folder shown as
    // `where`, and, by relative path, every link it did not follow and
    // every entry that is neither file nor folder, at any depth. With
    // nothing saved, why; empty when nothing was chosen to say it of.
    static QString downloaded(qsizetype saved, const QString& savedName, const QString& where,
                              const QStringList& links, const QStringList& others);
};

} // namespace veltrane
