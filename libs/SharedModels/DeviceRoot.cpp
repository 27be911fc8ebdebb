/*
 * Maps each root to its stored word through the enum table, and to its display name and phone path
 * through an array indexed by the enum's value. That array must therefore follow the enum's
 * declaration order.
 */
#include "SharedModels/DeviceRoot.h"

#include "SharedModels/EnumTable.h"

#include <array>

namespace veltrane {

namespace {

// In the order of allCases().
constexpr auto rawValues = enumTable<DeviceRoot::Value>({
    {DeviceRoot::storage, "storage"},
    {DeviceRoot::sdCard, "sdcard"},
    {DeviceRoot::apps, "apps"},
});

// In the enum's order.
struct RootInfo {
    const char* displayName;
    const char* remoteAnchor;
};

constexpr std::array<RootInfo, 3> roots{{
    {"Internal Storage", "/sdcard"},
    {"SD Card", "/storage"},
    {"Apps", "(virtual)"},
}};

// The value's number is the array index: sdCard, the second case, gets "SD Card" and "/storage".
const RootInfo& info(DeviceRoot::Value value) { return roots[static_cast<std::size_t>(value)]; }

} // namespace

QList<DeviceRoot> DeviceRoot::allCases() {
    QList<DeviceRoot> all;
    for (DeviceRoot::Value value : rawValues.values()) all.append(value);
    return all;
}

std::optional<DeviceRoot> DeviceRoot::fromRawValue(const QString& rawValue) {
    if (const auto value = rawValues.fromText(rawValue)) return DeviceRoot(*value);
    return std::nullopt;
}

// Empty when the table lacks the value.
QString DeviceRoot::rawValue() const { return rawValues.toText(value_).value_or(QString()); }
QString DeviceRoot::displayName() const { return QString::fromLatin1(info(value_).displayName); }
QString DeviceRoot::remoteAnchor() const { return QString::fromLatin1(info(value_).remoteAnchor); }

} // namespace veltrane
