/*
 * Tests the Device record. It covers the derived checks isEmulator, supportsFreeform and
 * isSamsung, and the conversion of Transport and State to and from raw text. It also covers JSON
 * encoding and decoding, and equality and hashing. Most tests build a record with makeDevice and
 * change one field. Decoding must reproduce every field, including extreme SDK numbers, and must
 * reject the whole object when any field is missing, mistyped or not a known case. Equality takes
 * each field into account, and equal records hash equally under qHash and std::hash.
 */
#include "SharedModels/Device.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

#include <limits>
#include <unordered_set>

namespace veltrane {
namespace {

// The defaults describe an online USB Pixel 7 by Google at SDK 34. Arguments go into the aggregate
// in field order: id, model, manufacturer, androidSDK, transport, state.
Device makeDevice(QString id = QStringLiteral("R58M12ABCDE"), QString model = QStringLiteral("Pixel 7"),
                  QString manufacturer = QStringLiteral("Google"), std::int64_t sdk = 34,
                  Device::Transport transport = Device::Transport::usb, Device::State state = Device::State::online) {
    return Device{std::move(id), std::move(model), std::move(manufacturer), sdk, transport, state};
}

// --- Derived properties -----------------------------------------------------

struct EmulatorCase {
    const char* id;
    const char* model;
    bool expected;
};

TEST(DeviceTest, IsEmulatorFollowsTheIdAndModelRules) {
    // As these cases show, "emulator" anywhere in the serial counts only in small letters. In the
    // model, "sdk" or "emulator" counts in any case. Either match makes the device an emulator.
    const EmulatorCase cases[] = {
        {"emulator-5554", "", true},
        {"emulator-5554", "Pixel 7", true},
        // Anywhere in the serial counts, not only at the start.
        {"my-emulator:5555", "Pixel 7", true},
        {"adb-emulatorbox._adb-tls-connect._tcp", "Pixel 7", true},
        // The serial test is case-sensitive.
        {"EMULATOR-5554", "Pixel 7", false},
        {"Emulator-5554", "Pixel 7", false},
        {"192.168.1.20:5555", "EMULATOR", true},
        // The model tests are not.
        {"R58M12ABCDE", "sdk gphone64 x86 64", true},
        {"R58M12ABCDE", "Android SDK built for x86", true},
        {"R58M12ABCDE", "SdK", true},
        {"R58M12ABCDE", "Emulator Pixel", true},
        {"R58M12ABCDE", "my EMULATOR phone", true},
        {"R58M12ABCDE", "Pixel 7", false},
        {"192.168.1.20:5555", "Galaxy S23", false},
        {"adb-R58M12ABCDE-xYz._adb-tls-connect._tcp", "Galaxy S23", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        const Device device = makeDevice(QString::fromUtf8(c.id), QString::fromUtf8(c.model));
        EXPECT_EQ(device.isEmulator(), c.expected) << "id=\"" << c.id << "\" model=\"" << c.model << "\"";
    }
}

TEST(DeviceTest, SupportsFreeformFromSdk34On) {
    // Freeform needs androidSDK of at least 34. The 0 left by a device list entry and negative
    // values fall below it, and the largest int64 still counts.
    const std::pair<std::int64_t, bool> cases[] = {
        {0, false},  // fresh from the device list
        {-1, false}, {33, false}, {34, true}, {35, true},
        {std::numeric_limits<std::int64_t>::max(), true},
    };
    for (const auto& [sdk, expected] : cases) {
        Device device = makeDevice();
        device.androidSDK = sdk;
        EXPECT_EQ(device.supportsFreeform(), expected) << "sdk=" << sdk;
    }
}

TEST(DeviceTest, IsSamsungIgnoresCaseButNotExtraText) {
    // Only the whole manufacturer text equal to "samsung", ignoring case, counts. A leading or
    // trailing space, extra words or a prefix make it false.
    const std::pair<const char*, bool> cases[] = {
        {"samsung", true},   {"Samsung", true},  {"SAMSUNG", true},     {"sAmSuNg", true},
        {"samsungx", false}, {"Samsung Electronics", false}, {" samsung", false}, {"samsung ", false},
        {"sams", false},     {"", false},        {"Google", false},
    };
    for (const auto& [manufacturer, expected] : cases) {
        const Device device = makeDevice(QStringLiteral("x"), QStringLiteral("m"), QString::fromUtf8(manufacturer));
        EXPECT_EQ(device.isSamsung(), expected) << "manufacturer=\"" << manufacturer << "\"";
    }
}

// --- Raw values ---------------------------------------------------------------

TEST(DeviceTest, TransportRawValuesRoundTripAndOtherTextsYieldNothing) {
    // rawValue and transportFromRaw undo each other for the three cases. The lookup is exact and
    // case-sensitive, so "USB" or "usb " yields an empty optional.
    const std::pair<Device::Transport, const char*> cases[] = {
        {Device::Transport::usb, "usb"}, {Device::Transport::wifi, "wifi"}, {Device::Transport::unknown, "unknown"}};
    for (const auto& [transport, raw] : cases) {
        EXPECT_EQ(Device::rawValue(transport), QLatin1String(raw));
        EXPECT_EQ(Device::transportFromRaw(QLatin1String(raw)), transport) << raw;
    }
    for (const char* other : {"", "USB", "Wifi", "bluetooth", "usb ", "tcp"})
        EXPECT_FALSE(Device::transportFromRaw(QLatin1String(other)).has_value()) << "\"" << other << "\"";
}

TEST(DeviceTest, StateRawValuesRoundTripAndOtherTextsYieldNothing) {
    // The same exact, case-sensitive pairing holds for the four states. Text outside them, in any
    // case, yields an empty optional.
    const std::pair<Device::State, const char*> cases[] = {{Device::State::online, "online"},
                                                           {Device::State::offline, "offline"},
                                                           {Device::State::unauthorized, "unauthorized"},
                                                           {Device::State::recovery, "recovery"}};
    for (const auto& [state, raw] : cases) {
        EXPECT_EQ(Device::rawValue(state), QLatin1String(raw));
        EXPECT_EQ(Device::stateFromRaw(QLatin1String(raw)), state) << raw;
    }
    // "device" is the adb server's word; the list parser maps it, the record does not.
    for (const char* other : {"device", "", "Online", "no permissions", "sideload", "bootloader"})
        EXPECT_FALSE(Device::stateFromRaw(QLatin1String(other)).has_value()) << "\"" << other << "\"";
}

// --- JSON ---------------------------------------------------------------------

TEST(DeviceTest, JsonUsesTheFieldNamesAsKeys) {
    // Wifi, unauthorized and a lowercase manufacturer make every checked value differ from
    // makeDevice's defaults.
    const Device device = makeDevice(QStringLiteral("192.168.1.20:5555"), QStringLiteral("Galaxy S23"),
                                     QStringLiteral("samsung"), 34, Device::Transport::wifi,
                                     Device::State::unauthorized);
    const QJsonObject json = device.toJson();

    QStringList keys = json.keys();
    // Sorting makes the key check independent of the order keys() returns.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"androidSDK", "id", "manufacturer", "model", "state", "transport"}));
    EXPECT_EQ(json.value("id"), QJsonValue("192.168.1.20:5555"));
    EXPECT_EQ(json.value("model"), QJsonValue("Galaxy S23"));
    EXPECT_EQ(json.value("manufacturer"), QJsonValue("samsung"));
    // toInteger(-1) returns -1 for a value that is not an integer, so an SDK stored as text or a
    // fraction fails here.
    EXPECT_EQ(json.value("androidSDK").toInteger(-1), 34);
    EXPECT_EQ(json.value("transport"), QJsonValue("wifi"));
    EXPECT_EQ(json.value("state"), QJsonValue("unauthorized"));
}

TEST(DeviceTest, JsonRoundTripsEveryTransportAndStateThroughText) {
    const Device::Transport transports[] = {Device::Transport::usb, Device::Transport::wifi,
                                            Device::Transport::unknown};
    const Device::State states[] = {Device::State::online, Device::State::offline, Device::State::unauthorized,
                                    Device::State::recovery};
    // 2^53 + 1 is the first integer a double cannot hold, and the int64 limits lie beyond it.
    // These values come back equal only if the SDK survives the text form as an exact 64-bit
    // integer.
    const std::int64_t sdks[] = {0, 34, (std::int64_t(1) << 53) + 1, std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()};
    for (auto transport : transports) {
        for (auto state : states) {
            for (auto sdk : sdks) {
                // The model holds quotes, an en dash and a non-ASCII letter to exercise escaping
                // and UTF-8. The empty manufacturer checks that an empty string survives.
                const Device device = makeDevice(QStringLiteral("adb-R58M-xYz._adb-tls-connect._tcp"),
                                                 QStringLiteral("Galaxy \"S23\" Ultra – ü"), QString(), sdk,
                                                 transport, state);
                // Round-tripping through compact bytes, not just the QJsonObject, puts numbers and
                // strings through text parsing.
                const QByteArray text = QJsonDocument(device.toJson()).toJson(QJsonDocument::Compact);
                const auto decoded = Device::fromJson(QJsonDocument::fromJson(text).object());
                ASSERT_TRUE(decoded.has_value()) << text.constData();
                EXPECT_EQ(*decoded, device) << text.constData();
            }
        }
    }
}

TEST(DeviceTest, JsonDecodingFailsAsAWhole) {
    const QJsonObject valid = makeDevice().toJson();
    ASSERT_TRUE(Device::fromJson(valid).has_value());

    struct Mutation {
        const char* what;
        const char* key;
        std::optional<QJsonValue> value; // nothing: remove the key
    };
    // Each mutation changes one key of an otherwise valid object. fromJson must then return
    // nothing at all rather than a record with a fallback for that field.
    const Mutation mutations[] = {
        {"missing id", "id", std::nullopt},
        {"missing model", "model", std::nullopt},
        {"missing manufacturer", "manufacturer", std::nullopt},
        {"missing androidSDK", "androidSDK", std::nullopt},
        {"missing transport", "transport", std::nullopt},
        {"missing state", "state", std::nullopt},
        {"id as number", "id", QJsonValue(5)},
        {"model as bool", "model", QJsonValue(true)},
        {"manufacturer as null", "manufacturer", QJsonValue(QJsonValue::Null)},
        {"androidSDK as text", "androidSDK", QJsonValue("34")},
        {"androidSDK with a fraction", "androidSDK", QJsonValue(34.5)},
        {"androidSDK beyond 64 bits", "androidSDK", QJsonValue(1e30)},
        {"androidSDK as null", "androidSDK", QJsonValue(QJsonValue::Null)},
        {"transport as number", "transport", QJsonValue(1)},
        {"transport not a case", "transport", QJsonValue("bluetooth")},
        {"transport in capitals", "transport", QJsonValue("USB")},
        {"state as array", "state", QJsonValue(QJsonArray{"online"})},
        {"state is the server's word", "state", QJsonValue("device")},
        {"state in capitals", "state", QJsonValue("ONLINE")},
    };
    for (const auto& m : mutations) {
        QJsonObject object = valid;
        if (m.value)
            object.insert(QLatin1String(m.key), *m.value);
        else
            object.remove(QLatin1String(m.key));
        EXPECT_FALSE(Device::fromJson(object).has_value()) << m.what;
    }
    // An empty object lacks every key and also decodes to nothing.
    EXPECT_FALSE(Device::fromJson(QJsonObject{}).has_value());
}

// --- Equality and hashing -----------------------------------------------------

TEST(DeviceTest, RecordsDifferingInAnyFieldAreUnequal) {
    const Device base = makeDevice();
    EXPECT_EQ(base, makeDevice());

    std::vector<std::pair<const char*, Device>> variants;
    // vary copies base, applies one change and stores the result under a label, so each variant
    // differs from base in exactly one field.
    auto vary = [&](const char* what, auto change) {
        Device d = base;
        change(d);
        variants.emplace_back(what, d);
    };
    vary("id", [](Device& d) { d.id = "R58M12ABCDF"; });
    vary("model", [](Device& d) { d.model = "Pixel 8"; });
    // Only the case of the text changes here. Equality still treats it as a difference, though
    // isSamsung would not.
    vary("manufacturer", [](Device& d) { d.manufacturer = "google"; });
    vary("androidSDK", [](Device& d) { d.androidSDK = 33; });
    vary("transport", [](Device& d) { d.transport = Device::Transport::wifi; });
    vary("state", [](Device& d) { d.state = Device::State::offline; });
    for (const auto& [what, device] : variants) {
        EXPECT_NE(device, base) << what;
        // Both operators are checked, since == and != are defined apart.
        EXPECT_FALSE(device == base) << what;
    }
}

TEST(DeviceTest, EqualRecordsHashEquallyAndStateChangesTheHash) {
    const Device a = makeDevice();
    const Device b = makeDevice();
    EXPECT_EQ(qHash(a), qHash(b));
    // The seeded overload must agree for equal records too.
    EXPECT_EQ(qHash(a, 42), qHash(b, 42));
    EXPECT_EQ(std::hash<Device>{}(a), std::hash<Device>{}(b));

    Device offline = a;
    offline.state = Device::State::offline;
    // Changing only the state already changes the hash.
    EXPECT_NE(qHash(offline), qHash(a));

    // The record works as a key in both kinds of hashed containers.
    QSet<Device> qset{a, b, offline};
    // a and b are equal and collapse into one entry, with offline as the second.
    EXPECT_EQ(qset.size(), 2);
    EXPECT_TRUE(qset.contains(makeDevice()));
    std::unordered_set<Device> set{a, b, offline};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count(offline), 1u);
}

} // namespace
} // namespace veltrane
