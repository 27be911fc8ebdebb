#pragma once

#include "FusionEngine/InstalledApp.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace veltrane {

// The launchable apps last listed for each phone, in memory for the whole
// run, so a reopened launcher shows its apps at once. Only a successful
// listing writes it; nothing clears it, also when the phone goes away.
// Main thread only.
class AppListCache {
public:
    // The list last stored for the serial; nothing when the phone was never
    // listed in this run.
    std::optional<QList<InstalledApp>> apps(const QString& serial) const;
    void store(const QString& serial, QList<InstalledApp> apps);
    // The label of the package in the phone's cached list, if any.
    std::optional<QString> label(const QString& serial, const QString& packageName) const;

private:
    QHash<QString, QList<InstalledApp>> apps_;
};

} // namespace veltrane
