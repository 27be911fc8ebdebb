#include "SharedModels/DeviceRoot.h"

namespace veltrane {

QList<DeviceRoot> DeviceRoot::allCases() { return {storage, sdCard, apps}; }

std::optional<DeviceRoot> DeviceRoot::fromRawValue(const QString& rawValue) {
    for (const DeviceRoot root : allCases())
        if (root.rawValue() == rawValue) return root;
    return std::nullopt;
}

QString DeviceRoot::rawValue() const {
    switch (value_) {
    case storage: return QStringLiteral("storage");
    case sdCard: return QStringLiteral("sdcard");
    case apps: return QStringLiteral("apps");
    }
    return {};
}

QString DeviceRoot::displayName() const {
    switch (value_) {
    case storage: return QStringLiteral("Internal Storage");
    case sdCard: return QStringLiteral("SD Card");
    case apps: return QStringLiteral("Apps");
    }
    return {};
}

QString DeviceRoot::remoteAnchor() const {
    switch (value_) {
    case storage: return QStringLiteral("/sdcard");
    case sdCard: return QStringLiteral("/storage");
    case apps: return QStringLiteral("(virtual)");
    }
    return {};
}

} // namespace veltrane
