#include "Veltrane/Core/Files/FileTexts.h"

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
        {60, "1 minute ago", "%1 minutes ago", "in 1 minute", "in %1 minutes"},
        {3600, "1 hour ago", "%1 hours ago", "in 1 hour", "in %1 hours"},
        {86400, "yesterday", "%1 days ago", "tomorrow", "in %1 days"},
        {7 * 86400, "last week", "%1 weeks ago", "next week", "in %1 weeks"},
        {30 * 86400, "last month", "%1 months ago", "next month", "in %1 months"},
        {365 * 86400, "last year", "%1 years ago", "next year", "in %1 years"},
    };
    const Unit* unit = &units[0];
    for (const Unit& candidate : units)
        if (span >= candidate.seconds) unit = &candidate;
    // Weeks stop at about a month, months at a year.
    const qint64 count = span / unit->seconds;
    if (count == 1) return L10n(QString::fromLatin1(delta >= 0 ? unit->one : unit->oneAhead));
    return L10n(QString::fromLatin1(delta >= 0 ? unit->many : unit->manyAhead)).arg(count);
}

QString FileTexts::itemCount(qsizetype count) {
    if (count == 1) return L10n(QStringLiteral("1 item"));
    return L10n(QStringLiteral("%1 items")).arg(count);
}

} // namespace veltrane
