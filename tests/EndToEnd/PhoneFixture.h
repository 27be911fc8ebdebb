#pragma once

#include "phone/AdbTestServer.h"
#include "phone/TestPhone.h"

#include "ADBKit/ADBClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace veltrane::test {

// A private adb server with the default emulated phone attached. Members are
// torn down in reverse order, whether the test passed, failed or threw.
class PhoneFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<AdbTestServer>();
        phone = std::make_unique<TestPhone>();
        phone->start();
        serial = server->attach(*phone);
    }

    void TearDown() override {
        server.reset();
        phone.reset();
    }

    // The program's client, pointed at the private server the way the
    // program finds it: through ANDROID_ADB_SERVER_PORT.
    static ADBClient client() { return ADBClient(ADBClient::Config::local()); }

    std::unique_ptr<AdbTestServer> server;
    std::unique_ptr<TestPhone> phone;
    QString serial;
};

} // namespace veltrane::test
