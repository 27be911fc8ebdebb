#pragma once

#include <QString>

namespace veltrane {

// Masks for the support report: IPv4 addresses, phone serials and the
// account name in home-folder paths. Pure functions of their text.
struct Redaction {
    // The third number of every IPv4 address becomes "x".
    static QString ip(const QString& text);
    // All but the last four characters become an ellipsis.
    static QString serial(const QString& text);
    // A Wi-Fi serial (with a colon) by its address, any other as serial().
    static QString adbSerial(const QString& text);
    // The account name after "/Users/" (macOS) or "/home/" (Linux) becomes "~".
    static QString paths(const QString& text);
    // ip(), then paths(), over a whole text.
    static QString scrub(const QString& text);
};

} // namespace veltrane
