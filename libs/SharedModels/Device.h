#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace veltrane {

// One phone as the adb server lists it.
struct Device {
    enum class Transport { usb, wifi, unknown };
    enum class State { online, offline, unauthorized, recovery };

    static QString rawValue(Transport transport);
    static QString rawValue(State state);
    static std::optional<Transport> transportFromRaw(const QString& raw);
    static std::optional<State> stateFromRaw(const QString& raw);

    // The adb serial exactly as the server reports it.
    QString id;
    QString model;
    QString manufacturer;
    std::int64_t androidSDK = 0;
    Transport transport = Transport::unknown;
    State state = State::offline;

    bool isSamsung() const;
    bool supportsFreeform() const;
    bool isEmulator() const;

    // One object keyed by the field names; decoding needs all six keys with
    // values of the right type and fails as a whole otherwise.
    QJsonObject toJson() const;
    static std::optional<Device> fromJson(const QJsonObject& object);

    bool operator==(const Device&) const = default;
};

size_t qHash(const Device& device, size_t seed = 0) noexcept;

} // namespace veltrane

template <>
struct std::hash<veltrane::Device> {
    size_t operator()(const veltrane::Device& device) const noexcept { return veltrane::qHash(device); }
};
