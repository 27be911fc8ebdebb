#include "Veltrane/Core/Files/FileTexts.h"

#include "SharedModels/ByteName.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QLocale>

namespace veltrane {

QString FileTexts::size(quint64 bytes) {
    return QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat);
}

namespace {

struct Unit {
    qint64 seconds;
    const char* one;      // "1 minute ago"
    const char* many;     // "%1 minutes ago"
    const char* oneAhead; // "in 1 minute"
    const char* manyAhead;
};

} // namespace

QString FileTexts::relativeDate(qint64 when, qint64 now) {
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
    for (const Unit& candidate : units)
        if (span >= candidate.seconds) unit = &candidate;
    // Weeks stop at about a month, months at a year.
    const qint64 count = span / unit->seconds;
    if (count == 1) return L10n(QString::fromLatin1(delta >= 0 ? unit->one : unit->oneAhead));
    return L10n(QString::fromLatin1(delta >= 0 ? unit->many : unit->manyAhead)).arg(count);
}

QString FileTexts::quoted(const QString& name) { return L10n(QStringLiteral("“%1”")).arg(printableName(name)); }

QString FileTexts::itemCount(qsizetype count) {
    if (count == 1) return L10n(QStringLiteral("1 item"));
    return L10n(QStringLiteral("%1 items")).arg(count);
}

QString FileTexts::phoneLeft(bool download, const QStringList& queue, qsizetype copied) {
    const qsizetype total = queue.size();
    copied = qBound(qsizetype(0), copied, total);
    QString text;
    if (total == 0)
        text = download ? L10n(QStringLiteral("The phone was disconnected before the download began. Nothing was copied."))
                        : L10n(QStringLiteral("The phone was disconnected before the upload began. Nothing was copied."));
    else
        text = (download ? L10n(QStringLiteral("The phone was disconnected during the download: %1 of %2 files were copied."))
                         : L10n(QStringLiteral("The phone was disconnected during the upload: %1 of %2 files were copied.")))
                   .arg(copied)
                   .arg(total);
    if (copied == total) return text;
    // A few names, then how many more.
    constexpr qsizetype named = 3;
    QStringList shown;
    for (qsizetype i = copied; i < total && shown.size() < named; ++i)
        shown << quoted(queue[i]);
    QString list = shown.join(QStringLiteral(", "));
    const qsizetype more = total - copied - shown.size();
    if (more > 0) list = L10n(QStringLiteral("%1 and %2 more")).arg(list).arg(more);
    return text + QLatin1Char(' ') + L10n(QStringLiteral("Not copied: %1")).arg(list);
}

} // namespace veltrane
