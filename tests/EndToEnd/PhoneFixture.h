#pragma once

#include "phone/AdbTestServer.h"
#include "phone/TestPhone.h"

#include "ADBKit/ADBClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace veltrane::test {

// A private adb server with the default emulated phone attached. The server
// owns the phone: both go at tear-down, whether the test passed, failed or
// threw.
class PhoneFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<AdbTestServer>();
        phone = &server->addPhone();
        serial = phone->endpoint();
    }

    void TearDown() override {
        phone = nullptr;
        server.reset();
    }

    // The program's client, pointed at the private server the way the
    // program finds it: through ANDROID_ADB_SERVER_PORT.
    static ADBClient client() { return ADBClient(ADBClient::Config::local()); }

    std::unique_ptr<AdbTestServer> server;
    TestPhone* phone = nullptr;
    QString serial;
};

} // namespace veltrane::test
