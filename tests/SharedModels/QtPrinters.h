#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Readable failure messages for Qt values (found by GoogleTest through
// argument-dependent lookup, so they live in Qt's namespace: the global one).
inline void PrintTo(const QString& value, std::ostream* out) { *out << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QByteArray& value, std::ostream* out) {
    *out << "QByteArray(" << value.size() << ") 0x" << value.toHex().toStdString();
}
