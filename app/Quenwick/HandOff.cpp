#include "Quenwick/HandOff.h"

namespace veltrane {

namespace {

// The local path an argument names, or nothing with the reason set.
QByteArray localPath(const QByteArray& argument, QString& reason) {
    if (argument.startsWith('/')) return argument;
    // A URL's path comes back as the bytes it names: its percent-encoded
    // bytes as they are, and characters written out as their UTF-8.
    const QUrl url(QString::fromUtf8(argument), QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String("file")) {
        const QString host = url.host();
        if (!host.isEmpty() && host != QLatin1String("localhost")) {
            reason = QStringLiteral("a file on another computer");
            return {};
        }
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (path.startsWith('/')) return path;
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

HandOff::Paths HandOff::paths(const QList<QByteArray>& arguments) {
    Paths result;
    for (const QByteArray& argument : arguments) {
        QString reason;
        const QByteArray path = localPath(argument, reason);
        const QString shown = QString::fromLocal8Bit(argument);
        if (path.isEmpty()) {
            result.skipped << shown + QStringLiteral(": ") + reason;
            continue;
        }
        if (result.accepted.size() >= maxPaths) {
            result.skipped << shown + QStringLiteral(": more than %1 files").arg(maxPaths);
            continue;
        }
        result.accepted << path;
    }
    return result;
}

QUrl HandOff::url(const QList<QByteArray>& paths) {
    // Encoded by hand: QUrlQuery leaves "&", "+", "#" and "=" as they are
    // inside a value, and a reader would split or change them.
    QStringList items;
    for (const QByteArray& path : paths)
        items << QStringLiteral("path=") + QString::fromLatin1(path.toPercentEncoding("/"));
    QUrl url;
    url.setScheme(QStringLiteral("veltrane"));
    url.setHost(QStringLiteral("send"));
    url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

} // namespace veltrane
