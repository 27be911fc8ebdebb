#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace veltrane {

// What quenwick makes of its arguments: the absolute local paths among them
// and the one URL that hands them to the program. Paths are bytes, as the
// file system has them: a name that is not UTF-8 crosses unchanged.
struct HandOff {
    // At most this many paths cross in one URL.
    static constexpr int maxPaths = 50;

    struct Paths {
        // In argument order, at most `maxPaths`.
        QList<QByteArray> accepted;
        // Each skipped argument with the reason, for the user's terminal.
        QStringList skipped;
    };

    // Absolute paths and "file:" URLs of this computer are taken; anything
    // else (relative paths, other schemes: "https://host/home/me/.ssh/key"
    // must not name a local key) is skipped.
    static Paths paths(const QList<QByteArray>& arguments);

    // "veltrane://send?path=…&path=…", each path's bytes fully encoded, so
    // that "&", "+", "#", "%", "=" and bytes that are not UTF-8 come back
    // unchanged.
    static QUrl url(const QList<QByteArray>& paths);
};

} // namespace veltrane
