#include "SharedModels/DeviceRoot.h"

#include <array>

namespace veltrane {

namespace {

struct RootInfo {
    DeviceRoot::Value value;
    const char* rawValue;
    const char* displayName;
    const char* remoteAnchor;
};

// In the order of allCases().
constexpr std::array<RootInfo, 3> roots{{
    {DeviceRoot::storage, "storage", "Internal Storage", "/sdcard"},
    {DeviceRoot::sdCard, "sdcard", "SD Card", "/storage"},
    {DeviceRoot::apps, "apps", "Apps", "(virtual)"},
}};

const RootInfo& info(DeviceRoot::Value value) { return roots[static_cast<std::size_t>(value)]; }

} // namespace

QList<DeviceRoot> DeviceRoot::allCases() {
    QList<DeviceRoot> all;
    for (const RootInfo& root : roots) all.append(root.value);
    return all;
}

std::optional<DeviceRoot> DeviceRoot::fromRawValue(const QString& rawValue) {
    for (const RootInfo& root : roots)
        if (rawValue == QLatin1String(root.rawValue)) return DeviceRoot(root.value);
    return std::nullopt;
}

QString DeviceRoot::rawValue() const { return QString::fromLatin1(info(value_).rawValue); }
QString DeviceRoot::displayName() const { return QString::fromLatin1(info(value_).displayName); }
QString DeviceRoot::remoteAnchor() const { return QString::fromLatin1(info(value_).remoteAnchor); }

} // namespace veltrane
