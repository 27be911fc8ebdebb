#include "Quenwick/HandOff.h"

#include <QUrlQuery>

namespace veltrane {

namespace {

// The local path an argument names, or an empty text with the reason set.
QString localPath(const QString& argument, QString& reason) {
    if (argument.startsWith(QLatin1Char('/'))) return argument;
    const QUrl url(argument, QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String("file")) {
        const QString host = url.host();
        if (!host.isEmpty() && host != QLatin1String("localhost")) {
            reason = QStringLiteral("a file on another computer");
            return {};
        }
        const QString path = url.path(QUrl::FullyDecoded);
        if (path.startsWith(QLatin1Char('/'))) return path;
        reason = QStringLiteral("not an absolute path");
        return {};
    }
    if (url.isValid() && !url.scheme().isEmpty()) {
        reason = QStringLiteral("not a file of this computer");
        return {};
    }
    reason = QStringLiteral("not an absolute path");
    return {};
}

} // namespace

HandOff::Paths HandOff::paths(const QStringList& arguments) {
    Paths result;
    for (const QString& argument : arguments) {
        QString reason;
        const QString path = localPath(argument, reason);
        if (path.isEmpty()) {
            result.skipped << argument + QStringLiteral(": ") + reason;
            continue;
        }
        if (result.accepted.size() >= maxPaths) {
            result.skipped << argument + QStringLiteral(": more than %1 files").arg(maxPaths);
            continue;
        }
        result.accepted << path;
    }
    return result;
}

QUrl HandOff::url(const QStringList& paths) {
    QUrlQuery query;
    // Encoded by hand: QUrlQuery leaves "&", "+", "#" and "=" as they are
    // inside a value, and a reader would split or change them.
    QStringList items;
    for (const QString& path : paths)
        items << QStringLiteral("path=") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    QUrl url;
    url.setScheme(QStringLiteral("veltrane"));
    url.setHost(QStringLiteral("send"));
    url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

} // namespace veltrane
