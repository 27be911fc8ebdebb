#pragma once

#include <QString>

namespace veltrane {

// The folders the program keeps its files in, all following the XDG
// variables so that tests can point them at a temporary folder.
struct AppPaths {
    // The user's data folder (~/.local/share), standing in for Application Support.
    static QString applicationSupport();
    // The user's cache folder (~/.cache).
    static QString caches();
    // The user's config folder (~/.config); the settings store lives below it.
    static QString config();
};

} // namespace veltrane
