#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace veltrane {

class Clock;
class DeviceMonitor;
class DnsServiceDiscovery;
class SetupServices;
class UserDefaults;
class WindowRegistry;

// Registers the setup wizard ("sarnolt.setup") and the wireless pairing
// window ("sarnolt.pairing") with the window registry; each opening makes a
// new window with a fresh model over the program's services.
struct SetupWindows {
    struct Parts {
        SetupServices& services;
        UserDefaults& defaults;
        Clock& clock;
        DeviceMonitor& monitor;
        // The adb executable pairing runs (the resources' own, else the system's).
        QString adbBinary;
        // Nothing: Avahi's.
        std::shared_ptr<DnsServiceDiscovery> dnsSd = nullptr;
    };

    static void install(WindowRegistry& registry, Parts parts);
};

} // namespace veltrane
