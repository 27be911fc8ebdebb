/*
 * Lets GoogleTest print Qt strings, byte arrays and string lists readably in failure messages.
 */
#pragma once

// Readable Qt values in GoogleTest's failure messages.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Only the first 200 bytes show, percent-encoded except the listed punctuation; a longer array
// ends in "…".
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << "QByteArray(" << bytes.size() << " bytes: \"" << bytes.left(200).toPercentEncoding(" :/.,;=_-+'\"()").toStdString()
        << (bytes.size() > 200 ? "\"…)" : "\")");
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}
