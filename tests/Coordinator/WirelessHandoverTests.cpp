/*
 * Checks WirelessReconnector's parsers, which pick the phone's LAN address from command output,
 * and the user-facing texts of WirelessSetupError, without a phone or network. The address test
 * fixes what counts as a private address, and both parsers accept only such addresses. The
 * interface test fixes which interfaces count and their order of preference. The route test fixes
 * that the first private source wins, tunnels included. The error test fixes how failure details
 * map to messages.
 */
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/Core/Coordinator/WirelessSetupError.h"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

// Only 10/8, 172.16/12 and 192.168/16 pass, and only as exactly four plain decimal parts of at
// most 255. Signs, spaces, a prefix length, leading zeros, empty parts and the 100.64 range all
// fail.
TEST(WirelessHandover, PrivateAddressesAreExactlyFourDecimalPartsInThePrivateRanges) {
    const struct {
        const char* text;
        bool isPrivate;
    } cases[] = {
        {"10.0.0.7", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.168.1.23", true},
        {"172.32.0.1", false},
        {"172.15.0.1", false},
        {"192.169.0.1", false},
        {"10.0.0.256", false},
        {"100.64.1.2", false}, // carrier-grade
        {"8.8.8.8", false},
        {"", false},
        {"10.0.0", false},
        {"10.0.0.1.5", false},
        {"10..0.1.2", false},   // an empty part is no part
        {"10.a.1.2.3", false},  // a word is no part either
        {"10.0.0.+1", false},
        {"10.0.0.-1", false},
        {" 10.0.0.1", false},
        {"10.0.0.1/24", false},
        {"0010.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WirelessReconnector::isPrivateLAN(QString::fromUtf8(c.text)), c.isPrivate) << c.text;
}

// A wlan line wins, matched without regard to case, with tabs or spaces as separators and a
// trailing CR ignored. Otherwise the first private address on another interface is kept. Loopback,
// cellular, tunnel, dummy and pdp lines give none, and a non-private Wi-Fi address gives none.
TEST(WirelessHandover, InterfaceListingPrefersAWiFiLineAndSkipsCellularAndVirtualOnes) {
    const struct {
        const char* output;
        std::optional<QString> address;
    } cases[] = {
        {"30: wlan0    inet 192.168.1.23/24 brd 192.168.1.255 scope global wlan0\\       valid_lft forever",
         QStringLiteral("192.168.1.23")},
        // A private address on another interface is kept only until a Wi-Fi line has one.
        {"5: eth0    inet 10.1.1.1/24 scope global eth0\n31: wlan1    inet 192.168.7.9/24 scope global wlan1",
         QStringLiteral("192.168.7.9")},
        {"5: eth0    inet 10.1.1.1/24 scope global eth0\n6: eth1    inet 10.2.2.2/24 scope global eth1",
         QStringLiteral("10.1.1.1")},
        {"1: lo    inet 127.0.0.1/8 scope host lo\n"
         "2: rmnet_data0    inet 10.3.3.3/30 scope global rmnet_data0\n"
         "3: ccmni0    inet 10.4.4.4/30 scope global ccmni0\n"
         "4: tun0    inet 10.5.5.5/24 scope global tun0\n"
         "5: dummy0    inet 10.6.6.6/24 scope global dummy0\n"
         "6: pdp0    inet 10.7.7.7/24 scope global pdp0",
         std::nullopt},
        {"30: wlan0    inet 100.64.1.2/10 scope global wlan0", std::nullopt},
        {"30: wlan0\tinet\t192.168.1.50/24", QStringLiteral("192.168.1.50")},
        {"inet", std::nullopt},
        {"", std::nullopt},
        {"30: WLAN0 inet 192.168.3.3/24\r\n", QStringLiteral("192.168.3.3")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WirelessReconnector::parseWiFiIPv4(QString::fromUtf8(c.output)), c.address) << c.output;
}

// The address after src on the first line whose source is private is taken, even on tun0. A
// cellular rmnet line is passed over, and a src with nothing after it gives none.
TEST(WirelessHandover, RoutingTableTakesTheFirstPrivateSourceEvenOfATunnel) {
    const struct {
        const char* output;
        std::optional<QString> address;
    } cases[] = {
        {"192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.23", QStringLiteral("192.168.1.23")},
        {"1.1.1.1 via 10.8.0.1 dev tun0 table 1021 src 10.8.0.2 uid 0", QStringLiteral("10.8.0.2")},
        {"10.0.0.0/8 dev rmnet_data0 src 10.9.9.9\n192.168.0.0/24 dev wlan0 src 192.168.0.4",
         QStringLiteral("192.168.0.4")},
        {"default via 100.64.0.1 dev wlan0 src 100.64.0.2", std::nullopt},
        {"src", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WirelessReconnector::parseRouteIPv4(QString::fromUtf8(c.output)), c.address) << c.output;
}

// Refusal, timeout, no-route and client-isolation details, with "REFUSED" matching in any case,
// all map to one isolation message. Any other detail is quoted in parentheses inside a general
// message.
TEST(WirelessHandover, SetupErrorDescriptions) {
    EXPECT_EQ(WirelessSetupError::noWiFiAddress().errorDescription(),
              QStringLiteral("Couldn't find the phone's Wi-Fi address — is it connected to the same Wi-Fi network "
                             "as this computer?"));
    const QString isolation = QStringLiteral(
        "Wi-Fi Client Isolation detected: The router blocks direct device-to-device connections. Connect your "
        "USB-C cable for instant mirroring, or connect both devices to a personal hotspot.");
    for (const char* detail : {"Connection REFUSED", "timeout", "No route to host",
                               "Wi-Fi Client Isolation detected: This router blocks peer-to-peer traffic."})
        EXPECT_EQ(WirelessSetupError::connectFailed(QString::fromUtf8(detail)).errorDescription(), isolation)
            << detail;
    EXPECT_EQ(WirelessSetupError::connectFailed(
                  QStringLiteral("the phone hasn't authorized this computer — tap 'Allow' on the phone screen"))
                  .errorDescription(),
              QStringLiteral("The phone switched to Wi-Fi mode but the computer couldn't reach it (the phone hasn't "
                             "authorized this computer — tap 'Allow' on the phone screen). Check both are on the "
                             "same network."));
}

} // namespace
} // namespace veltrane
