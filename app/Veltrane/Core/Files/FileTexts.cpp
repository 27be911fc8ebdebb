/*
 * Builds the file browser's user-facing sentences, each passed through L10n for the chosen
 * language: sizes, relative dates, quoted names, item counts, the notice when the phone goes away
 * during a transfer, and the summary after a download. The phoneLeft overloads funnel into the
 * five-argument one, each deriving and clamping the counts the next needs. someNames and leftOut
 * keep long name lists short, and sentences joins two parts, dropping an empty one.
 */
#include "Veltrane/Core/Files/FileTexts.h"

#include "SharedModels/ByteName.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QLocale>

namespace veltrane {

QString FileTexts::size(quint64 bytes) {
    // The locale's data has one word for every count of bytes ("1 bytes").
    if (bytes == 1) return L10n(QStringLiteral("1 byte"));
    // SI units with one decimal: 1536 bytes gives "1.5 kB".
    return QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat);
}

namespace {

// One step of the relative-date scale: its length in seconds and its untranslated texts, which
// QT_TR_NOOP only marks for translation; L10n translates them at use.
struct Unit {
    qint64 seconds;
    const char* one;      // "1 minute ago"
    const char* many;     // "%1 minutes ago"
    const char* oneAhead; // "in 1 minute"
    const char* manyAhead;
};

} // namespace

QString FileTexts::relativeDate(qint64 when, qint64 now) {
    // A positive delta means the time is in the past; a negative one means it is ahead.
    const qint64 delta = now - when;
    const qint64 span = delta < 0 ? -delta : delta;
    if (span < 60) return L10n(QStringLiteral("now"));
    static const Unit units[] = {
        {60, QT_TR_NOOP("1 minute ago"), QT_TR_NOOP("%1 minutes ago"), QT_TR_NOOP("in 1 minute"), QT_TR_NOOP("in %1 minutes")},
        {3600, QT_TR_NOOP("1 hour ago"), QT_TR_NOOP("%1 hours ago"), QT_TR_NOOP("in 1 hour"), QT_TR_NOOP("in %1 hours")},
        {86400, QT_TR_NOOP("yesterday"), QT_TR_NOOP("%1 days ago"), QT_TR_NOOP("tomorrow"), QT_TR_NOOP("in %1 days")},
        {7 * 86400, QT_TR_NOOP("last week"), QT_TR_NOOP("%1 weeks ago"), QT_TR_NOOP("next week"), QT_TR_NOOP("in %1 weeks")},
        {30 * 86400, QT_TR_NOOP("last month"), QT_TR_NOOP("%1 months ago"), QT_TR_NOOP("next month"), QT_TR_NOOP("in %1 months")},
        {365 * 86400, QT_TR_NOOP("last year"), QT_TR_NOOP("%1 years ago"), QT_TR_NOOP("next year"), QT_TR_NOOP("in %1 years")},
    };
    const Unit* unit = &units[0];
    // Units ascend, so this keeps the largest one the span reaches: 90 000 s picks the day and
    // gives "yesterday", 200 000 s gives "2 days ago".
    for (const Unit& candidate : units)
        if (span >= candidate.seconds) unit = &candidate;
    // Weeks stop at about a month, months at a year.
    const qint64 count = span / unit->seconds;
    if (count == 1) return L10n(QString::fromLatin1(delta >= 0 ? unit->one : unit->oneAhead));
    return L10n(QString::fromLatin1(delta >= 0 ? unit->many : unit->manyAhead)).arg(count);
}

// The quote marks are part of the translated text, so a language can use its own.
QString FileTexts::quoted(const QString& name) { return L10n(QStringLiteral("“%1”")).arg(printableName(name)); }

QString FileTexts::itemCount(qsizetype count) {
    if (count == 1) return L10n(QStringLiteral("1 item"));
    return L10n(QStringLiteral("%1 items")).arg(count);
}

QString FileTexts::phoneLeft(bool download, const QStringList& queue, qsizetype copied) {
    // Clamped to the queue, then the names after the first `copied` are the ones not copied: a
    // queue of 5 with 2 copied leaves the last 3.
    copied = qBound(qsizetype(0), copied, queue.size());
    return phoneLeft(download, queue.size(), queue.mid(copied));
}

QString FileTexts::phoneLeft(bool download, qsizetype total, const QStringList& notCopied) {
    return phoneLeft(download, total, notCopied, {});
}

namespace {

// A few names, then how many more.
QString someNames(const QStringList& names) {
    // At most three names are quoted: five names give "“a”, “b”, “c” and 2 more".
    constexpr qsizetype named = 3;
    QStringList shown;
    for (qsizetype i = 0; i < names.size() && shown.size() < named; ++i) shown << FileTexts::quoted(names[i]);
    QString list = shown.join(QStringLiteral(", "));
    const qsizetype more = names.size() - shown.size();
    if (more > 0) list = L10n(QStringLiteral("%1 and %2 more")).arg(list).arg(more);
    return list;
}

} // namespace

QString FileTexts::phoneLeft(bool download, qsizetype total, const QStringList& notCopied, const QStringList& perhaps) {
    // Copied is what remains: total 10, 3 not copied and 1 unsure gives 6 copied.
    const qsizetype missing = qBound(qsizetype(0), notCopied.size(), total);
    const qsizetype unsure = qBound(qsizetype(0), perhaps.size(), total - missing);
    return phoneLeft(download, total, total - missing - unsure, notCopied, perhaps);
}

QString FileTexts::phoneLeft(bool download, qsizetype total, qsizetype copied, const QStringList& notCopied,
                             const QStringList& perhaps) {
    // Each count is clamped against what is left, so copied, missing and unsure never add up past
    // total; copied takes precedence, then missing, then unsure. Total 4, copied 3 and three names
    // not copied keep only the first of them.
    copied = qBound(qsizetype(0), copied, total);
    const qsizetype missing = qBound(qsizetype(0), notCopied.size(), total - copied);
    const qsizetype unsure = qBound(qsizetype(0), perhaps.size(), total - copied - missing);
    QString text;
    // A total of zero means the transfer never began.
    if (total == 0)
        text = download ? L10n(QStringLiteral("The phone was disconnected before the download began. Nothing was copied."))
                        : L10n(QStringLiteral("The phone was disconnected before the upload began. Nothing was copied."));
    else
        text = (download ? L10n(QStringLiteral("The phone was disconnected during the download: %1 of %2 files were copied."))
                         : L10n(QStringLiteral("The phone was disconnected during the upload: %1 of %2 files were copied.")))
                   .arg(copied)
                   .arg(total);
    // The unsure names come before the missing ones, and each list is cut to its clamped count.
    if (unsure > 0) text = sentences(text, L10n(QStringLiteral("May have been copied: %1.")).arg(someNames(perhaps.mid(0, unsure))));
    if (missing > 0) text = sentences(text, L10n(QStringLiteral("Not copied: %1.")).arg(someNames(notCopied.mid(0, missing))));
    return text;
}

QString FileTexts::sentences(const QString& first, const QString& second) {
    // An empty part is dropped, so no stray space is left at either end.
    if (first.isEmpty()) return second;
    if (second.isEmpty()) return first;
    // One pass: a name holding "%2" stays as it is.
    return L10n(QStringLiteral("%1 %2")).arg(first, second);
}

namespace {

// What a download left out, in whole sentences: one or two named, more
// counted, so the notice stays a line or two whatever a folder holds.
QString leftOut(const QStringList& links, const QStringList& others) {
    // One or two links are named; three or more are only counted.
    QString linkSentence;
    if (links.size() == 1)
        linkSentence = L10n(QStringLiteral("The link %1 was not copied.")).arg(FileTexts::quoted(links[0]));
    else if (links.size() == 2)
        linkSentence = L10n(QStringLiteral("The links %1 and %2 were not copied."))
                     .arg(FileTexts::quoted(links[0]), FileTexts::quoted(links[1]));
    else if (links.size() > 2)
        linkSentence = L10n(QStringLiteral("%1 links were not copied.")).arg(links.size());
    QString otherSentence;
    if (others.size() == 1)
        otherSentence = L10n(QStringLiteral("%1 was not copied: it is neither a file nor a folder."))
                      .arg(FileTexts::quoted(others[0]));
    else if (others.size() > 1)
        otherSentence = L10n(QStringLiteral("%1 items that are neither files nor folders were not copied.")).arg(others.size());
    // Empty when both lists are empty, because sentences then returns the empty second part.
    return FileTexts::sentences(linkSentence, otherSentence);
}

} // namespace

QString FileTexts::downloaded(qsizetype saved, const QString& savedName, const QString& where,
                              const QStringList& links, const QStringList& others) {
    const bool allSaved = links.isEmpty() && others.isEmpty();
    if (saved == 0) {
        // Nothing saved and nothing left out gives an empty string.
        if (allSaved) return {};
        // Any item that is neither file nor folder leads to the general sentence plus the full
        // account; links alone get a single sentence instead.
        if (!others.isEmpty())
            return sentences(L10n(QStringLiteral("Nothing was downloaded.")), leftOut(links, others));
        if (links.size() == 1)
            return L10n(QStringLiteral("Nothing was downloaded: %1 is a link.")).arg(quoted(links[0]));
        if (links.size() == 2)
            return L10n(QStringLiteral("Nothing was downloaded: %1 and %2 are links."))
                .arg(quoted(links[0]), quoted(links[1]));
        // Three or more links are only counted.
        return L10n(QStringLiteral("Nothing was downloaded: the %1 items chosen are links.")).arg(links.size());
    }
    // Alone, the saved-sentence is a label's line; before another sentence
    // it ends as a sentence does.
    if (saved == 1) {
        // The name goes through printableName as every shown name does.
        const QString name = printableName(savedName);
        if (allSaved) return L10n(QStringLiteral("Saved “%1” in %2")).arg(name, where);
        return sentences(L10n(QStringLiteral("Saved “%1” in %2.")).arg(name, where), leftOut(links, others));
    }
    if (allSaved) return L10n(QStringLiteral("Saved %1 items in %2")).arg(saved).arg(where);
    return sentences(L10n(QStringLiteral("Saved %1 items in %2.")).arg(saved).arg(where), leftOut(links, others));
}

} // namespace veltrane
