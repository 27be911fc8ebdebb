#include "Veltrane/Core/Tools/LogcatLine.h"

#include <QCoreApplication>

namespace veltrane {

namespace {

// Blanks and the Unicode space separators, not line ends.
bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.mid(start, end - start).toString();
}

} // namespace

LogcatLine::LogcatLine(const QString& line) : raw(line) {
    // Five space-separated fields, then the rest of the line as it stands.
    QStringView rest(raw);
    QStringView fields[5];
    for (QStringView& field : fields) {
        qsizetype start = 0;
        while (start < rest.size() && rest[start] == QLatin1Char(' ')) ++start;
        if (start == rest.size()) return;
        qsizetype end = rest.indexOf(QLatin1Char(' '), start);
        if (end < 0) return; // no sixth piece
        field = rest.mid(start, end - start);
        rest = rest.mid(end + 1);
    }
    // The sixth piece starts just after the space that ended the fifth,
    // spaces included; an empty one is no piece.
    if (rest.isEmpty()) return;
    if (fields[4].size() != 1) return;
    const std::optional<Level> parsed = levelFromLetter(fields[4][0]);
    if (!parsed) return;
    level = *parsed;
    bool ok = false;
    const int number = fields[2].toInt(&ok, 10);
    if (ok) pid = number;
    const qsizetype colon = rest.indexOf(QLatin1String(": "));
    if (colon >= 0) tag = trimmedBlanks(rest.left(colon));
}

std::optional<LogcatLine::Level> LogcatLine::levelFromLetter(QChar letter) {
    switch (letter.unicode()) {
    case 'V': return Level::verbose;
    case 'D': return Level::debug;
    case 'I': return Level::info;
    case 'W': return Level::warning;
    case 'E': return Level::error;
    case 'F':
    case 'A': return Level::fatal;
    default: return std::nullopt;
    }
}

std::optional<LogcatLine::Level> LogcatLine::levelFromRaw(int rawValue) {
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<Level>(rawValue);
}

QString LogcatLine::letter(Level level) {
    static const char* const letters[] = {"V", "D", "I", "W", "E", "F"};
    return QString::fromLatin1(letters[static_cast<int>(level)]);
}

QString LogcatLine::name(Level level) {
    // Marked for the tables: the level picker shows them translated.
    static const char* const names[] = {QT_TR_NOOP("Verbose"), QT_TR_NOOP("Debug"),   QT_TR_NOOP("Info"),
                                        QT_TR_NOOP("Warning"), QT_TR_NOOP("Error"), QT_TR_NOOP("Fatal")};
    return QString::fromLatin1(names[static_cast<int>(level)]);
}

} // namespace veltrane
