/*
 * Checks that AdbServerAddress::current() gives the loopback host with a port taken from
 * ANDROID_ADB_SERVER_PORT. When the variable is unset or not a whole number from 1 to 65535, the
 * port is 5037. Each case rewrites the process environment, so the fixture saves the variable
 * before every test and restores or unsets it afterwards.
 */
#include "SharedModels/AdbServerAddress.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

#include <optional>

namespace veltrane {
namespace {

// Puts ANDROID_ADB_SERVER_PORT back as it was, so that no other test (or the
// end-to-end suites run in the same environment) sees our values.
class AdbServerAddressTest : public ::testing::Test {
protected:
    static constexpr const char* variable = "ANDROID_ADB_SERVER_PORT";

    void SetUp() override {
        // Only a set variable is saved. An empty saved_ tells TearDown to unset the variable
        // instead of writing back an empty value.
        if (qEnvironmentVariableIsSet(variable)) saved_ = qgetenv(variable);
    }
    void TearDown() override {
        if (saved_)
            qputenv(variable, *saved_);
        else
            qunsetenv(variable);
    }

private:
    std::optional<QByteArray> saved_;
};

TEST_F(AdbServerAddressTest, DefaultsToLoopbackAnd5037) {
    qunsetenv(variable);
    const AdbServerAddress address = AdbServerAddress::current();
    EXPECT_EQ(address.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(address.port, 5037);
    EXPECT_EQ(AdbServerAddress::defaultPort, 5037);
}

TEST_F(AdbServerAddressTest, FollowsTheVariableAndFallsBackOnInvalidValues) {
    // Spaces around the number are accepted, as in " 15037 ". A sign, a fraction, trailing
    // letters, zero, anything above 65535 or a value too long for 64 bits each fall back to 5037.
    const std::pair<const char*, int> cases[] = {
        {"5038", 5038}, {"1", 1},           {"65535", 65535}, {" 15037 ", 15037},
        {"", 5037},     {"abc", 5037},      {"0", 5037},      {"70000", 5037},
        {"65536", 5037}, {"-5038", 5037},   {"5038x", 5037},  {"50.38", 5037},
        {"99999999999999999999", 5037},
    };
    for (const auto& [value, port] : cases) {
        qputenv(variable, value);
        const AdbServerAddress address = AdbServerAddress::current();
        EXPECT_EQ(address.port, port) << "ANDROID_ADB_SERVER_PORT=\"" << value << "\"";
        EXPECT_EQ(address.host, QStringLiteral("127.0.0.1")) << value;
    }
}

// No value is cached: each call sees the environment as it is at that moment.
TEST_F(AdbServerAddressTest, ReadsTheVariableAnewOnEveryCall) {
    qputenv(variable, "6001");
    EXPECT_EQ(AdbServerAddress::current().port, 6001);
    qputenv(variable, "6002");
    EXPECT_EQ(AdbServerAddress::current().port, 6002);
    qunsetenv(variable);
    EXPECT_EQ(AdbServerAddress::current().port, 5037);
}

} // namespace
} // namespace veltrane
