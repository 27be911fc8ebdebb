/*
 * Maps each phone serial to its last stored app list; a store replaces the previous list for that
 * serial, and label() searches that list for the first app with the package name.
 */
#include "Veltrane/Core/Apps/AppListCache.h"

namespace veltrane {

std::optional<QList<InstalledApp>> AppListCache::apps(const QString& serial) const {
    const auto it = apps_.constFind(serial);
    if (it == apps_.cend()) return std::nullopt;
    return *it;
}

void AppListCache::store(const QString& serial, QList<InstalledApp> apps) { apps_.insert(serial, std::move(apps)); }

std::optional<QString> AppListCache::label(const QString& serial, const QString& packageName) const {
    const auto it = apps_.constFind(serial);
    if (it == apps_.cend()) return std::nullopt;
    for (const InstalledApp& app : *it)
        if (app.packageName == packageName) return app.label;
    return std::nullopt;
}

} // namespace veltrane
