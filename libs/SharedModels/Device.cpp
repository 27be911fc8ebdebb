/*
 * Converts a Device to and from its stored forms. Each enum has one raw word, and a word is read
 * back by trying every case in turn. toJson writes the same six fields that fromJson demands.
 * qHash mixes every field that operator== compares, the enums by their raw words, so equal devices
 * hash alike.
 */
#include "SharedModels/Device.h"

#include <QHashFunctions>
#include <QJsonValue>

namespace veltrane {

QString Device::rawValue(Transport transport) {
    switch (transport) {
    case Transport::usb: return QStringLiteral("usb");
    case Transport::wifi: return QStringLiteral("wifi");
    case Transport::unknown: return QStringLiteral("unknown");
    }
    // Reached only for a value outside the enum's cases; it gets an empty word that no fromRaw
    // call accepts.
    return {};
}

QString Device::rawValue(State state) {
    switch (state) {
    case State::online: return QStringLiteral("online");
    case State::offline: return QStringLiteral("offline");
    case State::unauthorized: return QStringLiteral("unauthorized");
    case State::recovery: return QStringLiteral("recovery");
    }
    return {};
}

std::optional<Device::Transport> Device::transportFromRaw(const QString& raw) {
    // Exact and case-sensitive: "USB" matches no case.
    for (auto t : {Transport::usb, Transport::wifi, Transport::unknown})
        if (rawValue(t) == raw) return t;
    return std::nullopt;
}

std::optional<Device::State> Device::stateFromRaw(const QString& raw) {
    for (auto s : {State::online, State::offline, State::unauthorized, State::recovery})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

// Compared lower-cased, so "SAMSUNG" and "Samsung" both match.
bool Device::isSamsung() const { return manufacturer.toLower() == QLatin1String("samsung"); }

// SDK 34 and above; 33 gives false.
bool Device::supportsFreeform() const { return androidSDK > 33; }

bool Device::isEmulator() const {
    // Only the model is lower-cased; the serial is matched as written, so "Emulator-5554" passes
    // neither id test.
    const QString lowerModel = model.toLower();
    return id.startsWith(QLatin1String("emulator-")) || id.contains(QLatin1String("emulator"))
        || lowerModel.contains(QLatin1String("sdk")) || lowerModel.contains(QLatin1String("emulator"));
}

QJsonObject Device::toJson() const {
    // androidSDK goes in as a JSON number, which fromJson reads back through its whole-number
    // check.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("model"), model},
        {QStringLiteral("manufacturer"), manufacturer},
        {QStringLiteral("androidSDK"), QJsonValue(static_cast<qint64>(androidSDK))},
        {QStringLiteral("transport"), rawValue(transport)},
        {QStringLiteral("state"), rawValue(state)},
    };
}

std::optional<Device> Device::fromJson(const QJsonObject& object) {
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isString()) return std::nullopt;
        return v.toString();
    };
    const auto id = text("id");
    const auto model = text("model");
    const auto manufacturer = text("manufacturer");
    const auto transportText = text("transport");
    const auto stateText = text("state");
    const QJsonValue sdk = object.value(QLatin1String("androidSDK"));
    // A key that is missing or holds the wrong type fails the whole decode, as does an SDK that is
    // not a number.
    if (!id || !model || !manufacturer || !transportText || !stateText || !sdk.isDouble()) return std::nullopt;
    // A whole number only: 34.5 is not an SDK level.
    const double sdkDouble = sdk.toDouble();
    const qint64 sdkInteger = sdk.toInteger();
    // The integer read back must equal the double, so 34.0 passes as 34 while a fractional level
    // fails.
    if (static_cast<double>(sdkInteger) != sdkDouble) return std::nullopt;
    const auto transport = transportFromRaw(*transportText);
    const auto state = stateFromRaw(*stateText);
    // A word outside the raw values, such as "bluetooth", rejects the object.
    if (!transport || !state) return std::nullopt;
    return Device{*id, *model, *manufacturer, sdkInteger, *transport, *state};
}

size_t qHash(const Device& device, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, device.id);
    seed = combine(seed, device.model);
    seed = combine(seed, device.manufacturer);
    seed = combine(seed, static_cast<qint64>(device.androidSDK));
    seed = combine(seed, Device::rawValue(device.transport));
    seed = combine(seed, Device::rawValue(device.state));
    return seed;
}

} // namespace veltrane
