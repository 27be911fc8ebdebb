/*
 * Each folder is the generic writable location from QStandardPaths, shared by the whole user
 * account rather than a per-application subfolder of it.
 */
#include "SharedModels/AppPaths.h"

#include <QStandardPaths>

namespace veltrane {

QString AppPaths::applicationSupport() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString AppPaths::caches() { return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation); }

QString AppPaths::config() { return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation); }

} // namespace veltrane
