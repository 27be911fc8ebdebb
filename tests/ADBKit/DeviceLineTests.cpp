/*
 * Checks ADBClient::parseDeviceLine, which turns one line of the server's device list into a
 * Device or nothing. Tokens split on runs of spaces and tabs; the first is the serial and the
 * second the state word. The model comes from the last model: token, with underscores turned into
 * spaces. Transport is USB when a usb: token is present, Wi-Fi when the serial has a colon or
 * contains ._adb, and USB otherwise. Lines with fewer than two tokens, and wireless-debugging
 * service names ending in ._tcp, yield nothing.
 */
#include "ADBKit/ADBClient.h"

#include <gtest/gtest.h>

using namespace veltrane;
using State = Device::State;
using Transport = Device::Transport;

namespace {

struct LineCase {
    const char* name;
    QString line;
    std::optional<Device> expected;
};

// Builds an expected device; manufacturer and SDK level stay empty and zero because a device line
// carries neither.
Device device(const char* id, const char* model, Transport transport, State state) {
    return Device{QString::fromUtf8(id), QString::fromUtf8(model), QString(), 0, transport, state};
}

} // namespace

TEST(ParseDeviceLine, ReadsTheServersDeviceLines) {
    // Only the exact lower-case words device, offline, unauthorized and recovery map to states,
    // with device meaning online. Any other state word, such as authorizing, no or Device, reads
    // as offline.
    const LineCase cases[] = {
        {"USB phone with the usual tokens",
         "R5CT1234ABC device usb:1-1 product:q2qxxx model:SM_F946B_X device:q2q transport_id:3",
         device("R5CT1234ABC", "SM F946B X", Transport::usb, State::online)},
        {"Wi-Fi phone: host and port, no usb token",
         "192.168.1.20:5555 device product:pa model:Pixel_8 device:shiba transport_id:4",
         device("192.168.1.20:5555", "Pixel 8", Transport::wifi, State::online)},
        {"wireless-debugging service name",
         "adb-R5CT1234-abcd._adb-tls-connect._tcp device", std::nullopt},
        {"Bonjour name with ._adb but no ._tcp",
         "adb-R5CT1234-abcd._adb-tls-connect device", device("adb-R5CT1234-abcd._adb-tls-connect", "", Transport::wifi, State::online)},
        {"emulator: no usb token, no colon", "emulator-5554 device product:sdk model:sdk_gphone64 transport_id:1",
         device("emulator-5554", "sdk gphone64", Transport::usb, State::online)},
        {"only a serial", "R5CT1234ABC", std::nullopt},
        {"empty line", "", std::nullopt},
        {"offline, no model", "R5CT1234ABC offline", device("R5CT1234ABC", "", Transport::usb, State::offline)},
        {"unauthorized", "R5CT1234ABC unauthorized usb:1-1 transport_id:2",
         device("R5CT1234ABC", "", Transport::usb, State::unauthorized)},
        {"recovery", "R5CT1234ABC recovery usb:1-1", device("R5CT1234ABC", "", Transport::usb, State::recovery)},
        {"missing permissions reads as offline",
         "R5CT1234ABC no permissions (missing udev rules?); see [http://developer.android.com/tools/device.html]",
         device("R5CT1234ABC", "", Transport::usb, State::offline)},
        {"still authorizing reads as offline", "R5CT1234ABC authorizing usb:1-1",
         device("R5CT1234ABC", "", Transport::usb, State::offline)},
        {"state words are case-sensitive", "R5CT1234ABC Device", device("R5CT1234ABC", "", Transport::usb, State::offline)},
        {"the later model token wins", "R5CT1234ABC device model:First model:Second_One",
         device("R5CT1234ABC", "Second One", Transport::usb, State::online)},
        {"runs of spaces and tabs separate like one space", "  R5CT1234ABC \t\t device   model:SM_S918B\tusb:2-1  ",
         device("R5CT1234ABC", "SM S918B", Transport::usb, State::online)},
        {"usb token wins over a colon in the serial", "10.0.0.5:5555 device usb:1-1",
         device("10.0.0.5:5555", "", Transport::usb, State::online)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ADBClient::parseDeviceLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->id, c.expected->id);
        EXPECT_EQ(parsed->model, c.expected->model);
        // Fields the list line cannot supply come back empty or zero.
        EXPECT_EQ(parsed->manufacturer, QString());
        EXPECT_EQ(parsed->androidSDK, 0);
        EXPECT_EQ(parsed->transport, c.expected->transport);
        EXPECT_EQ(parsed->state, c.expected->state);
    }
}
