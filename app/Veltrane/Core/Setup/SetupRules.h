#pragma once

#include <QString>

#include <optional>

namespace veltrane {

// The setup wizard's small rules, apart from any window.
struct SetupRules {
    // The host of a phone's Wi-Fi serial: "host:port", "[v6]:port" or a bare
    // address; empty for a serial that is no address (a USB serial, a
    // service name).
    static QString wifiHostOfSerial(const QString& serial);
    // Whether the text is an IPv4 or IPv6 address and nothing else.
    static bool isBareAddress(const QString& text);
    // What "Start Mirroring Wirelessly" mirrors: the run's last serial, else
    // the Wi-Fi address; a bare address gets the hand-over's port 5555, any
    // other serial stays as it is. Nothing: the button is "Finish".
    static std::optional<QString> finishingTarget(const std::optional<QString>& finalDeviceSerial,
                                                  const std::optional<QString>& wifiAddress);

    // One item of the step header.
    struct HeaderItem {
        QString symbol; // "checkmark.circle.fill", "2.circle.fill", "3.circle"
        bool accent = false;       // else secondary
        bool primaryTitle = false; // else secondary
        bool operator==(const HeaderItem&) const = default;
    };
    static HeaderItem headerItem(int step, int current);
};

} // namespace veltrane
