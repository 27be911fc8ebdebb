#pragma once

#include "Support/PrivateDbus.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>

namespace veltrane::test {

// A private bus that this test process takes as its system bus, so that
// Avahi's libraries and the Avahi checks never reach the machine's own. One
// for the whole process, made before the first test: libdbus reads the system
// bus's address once per process and keeps it, so a bus set up later would
// never be seen. Ends with the process.
inline PrivateDbus& privateSystemBus() {
    static const std::unique_ptr<PrivateDbus> bus = [] {
        auto made = std::make_unique<PrivateDbus>();
        if (made->isRunning()) qputenv("DBUS_SYSTEM_BUS_ADDRESS", made->address().toUtf8());
        return made;
    }();
    return *bus;
}

class PrivateSystemBusEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { privateSystemBus(); }
};

inline ::testing::Environment* const privateSystemBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivateSystemBusEnvironment);

} // namespace veltrane::test
