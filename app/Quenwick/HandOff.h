#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace veltrane {

// What quenwick makes of its arguments: the absolute local paths among them
// and the one URL that hands them to the program.
struct HandOff {
    // At most this many paths cross in one URL.
    static constexpr int maxPaths = 50;

    struct Paths {
        // In argument order, at most `maxPaths`.
        QStringList accepted;
        // Each skipped argument with the reason, for the user's terminal.
        QStringList skipped;
    };

    // Absolute paths and "file:" URLs of this computer are taken; anything
    // else (relative paths, other schemes: "https://host/home/me/.ssh/key"
    // must not name a local key) is skipped.
    static Paths paths(const QStringList& arguments);

    // "veltrane://send?path=…&path=…", each path fully encoded, so that "&",
    // "+", "#", "%" and "=" come back unchanged.
    static QUrl url(const QStringList& paths);
};

} // namespace veltrane
