#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace veltrane {

// The top-level places of a phone's file tree; stored as its raw value.
class DeviceRoot {
public:
    enum Value { storage, sdCard, apps };

    constexpr DeviceRoot(Value value) : value_(value) {}
    static std::optional<DeviceRoot> fromRawValue(const QString& rawValue);
    static QList<DeviceRoot> allCases();

    Value value() const { return value_; }
    QString rawValue() const;
    QString displayName() const;
    // The phone path the root's files lie under; "(virtual)" for a root with
    // no folder of its own.
    QString remoteAnchor() const;

    bool operator==(const DeviceRoot&) const = default;

private:
    Value value_;
};

inline size_t qHash(const DeviceRoot& root, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(root.value()), seed);
}

} // namespace veltrane
