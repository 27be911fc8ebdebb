#include "SharedModels/Redaction.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace veltrane {

QString Redaction::ip(const QString& text) {
    // Bounded by digits only: an address glued to a letter or "_" ("addr10.0.0.1") is one still.
    static const QRegularExpression address(
        QStringLiteral(R"((?<![0-9])(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?![0-9]))"));
    QString result = text;
    return result.replace(address, QStringLiteral("\\1.\\2.x.\\4"));
}

QString Redaction::serial(const QString& text) {
    // Counted in user-perceived characters, so a serial never loses half a character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QList<qsizetype> starts;
    for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) starts.append(at);
    if (starts.size() <= 4) return text;
    const qsizetype keepFrom = starts[starts.size() - 5];
    return QChar(0x2026) + text.mid(keepFrom);
}

QString Redaction::adbSerial(const QString& text) {
    return text.contains(QLatin1Char(':')) ? ip(text) : serial(text);
}

QString Redaction::paths(const QString& text) {
    static const QRegularExpression home(QStringLiteral(R"((/Users/|/home/)[^/\s]+)"));
    QString result = text;
    return result.replace(home, QStringLiteral("\\1~"));
}

QString Redaction::scrub(const QString& text) { return paths(ip(text)); }

} // namespace veltrane
