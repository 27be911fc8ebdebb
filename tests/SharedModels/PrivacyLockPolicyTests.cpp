/*
 * Fixes the thresholds of the privacy lock policy. Locking needs a known rssi of -82 or weaker,
 * weakFor of at least 20 and idle of at least 15. Unlocking, and counting the phone as in front,
 * needs a known rssi of -81 or stronger with an age below 35. Accessory names are excluded by any
 * of several words. A candidate phone is recognised by the whole target name when one is given, or
 * otherwise by phone words or the samsung data.
 */
#include "SharedModels/PrivacyLockPolicy.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

using namespace veltrane;

// Each condition is tested at its edge: -82 locks but -81 does not, 20.0 locks but 19.9 does not,
// 15.0 locks but 14.9 does not. A missing rssi or weakFor never locks.
TEST(PrivacyLockPolicy, ShouldLockNeedsAWeakSignalForLongEnoughAndAnIdleUser) {
    const struct {
        std::optional<int> rssi;
        std::optional<double> weakFor;
        double idle;
        bool lock;
    } cases[] = {
        {-82, 20.0, 15.0, true},   {-95, 60.0, 100.0, true},       {-81, 20.0, 15.0, false},
        {-82, 19.9, 15.0, false},  {-82, 20.0, 14.9, false},       {std::nullopt, 20.0, 15.0, false},
        {-82, std::nullopt, 15.0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrivacyLockPolicy::shouldLock(c.rssi, c.weakFor, c.idle), c.lock)
            << c.rssi.value_or(0) << " " << c.weakFor.value_or(-1) << " " << c.idle;
}

// The age limit is strict: 34.9 unlocks but 35.0 does not. -82, the lock threshold, is too weak to
// unlock, so there is a gap between the two thresholds.
TEST(PrivacyLockPolicy, UnlockNeedsAFreshNearSignal) {
    const struct {
        std::optional<int> rssi;
        double age;
        bool unlock;
    } cases[] = {
        {-81, 34.9, true}, {-40, 0.0, true}, {-82, 1.0, false}, {-81, 35.0, false}, {std::nullopt, 1.0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrivacyLockPolicy::shouldUnlock(c.rssi, c.age), c.unlock) << c.rssi.value_or(0) << " " << c.age;
        // isInFront must agree with shouldUnlock on every row.
        EXPECT_EQ(PrivacyLockPolicy::isInFront(c.rssi, c.age), c.unlock) << c.rssi.value_or(0) << " " << c.age;
    }
}

// Words match anywhere in a name and regardless of case: "Stvlad" and "Living room TV" are both
// excluded. An empty name is not excluded.
TEST(PrivacyLockPolicy, AccessoriesAreExcludedByAnyAccessoryWord) {
    const struct {
        const char* name;
        bool excluded;
    } cases[] = {
        {"", false},          {"Galaxy S24", false},       {"Galaxy Buds2 Pro", true}, {"Galaxy Watch6", true},
        {"Gear S3", true},    {"SmartTag2", true},          {"Living room TV", true},   {"Stvlad", true},
        {"JBL Speaker", true}, {"Sony Headphones", true},   {"Headset X", true},        {"Soundbar 5", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrivacyLockPolicy::isExcludedAccessory(QString::fromUtf8(c.name)), c.excluded) << c.name;
}

TEST(PrivacyLockPolicy, WithATargetOnlyTheWholeTargetNameIdentifiesThePhone) {
    // The surrounding spaces test that the target is trimmed before it is compared.
    const std::optional<QString> target = QStringLiteral("  Galaxy S24 Ultra ");
    const struct {
        const char* advertised;
        bool candidate;
    } cases[] = {
        {"Galaxy S24 Ultra", true},
        {"galaxy s24 ultra", true},
        {"Alice's Galaxy S24 Ultra (2)", true},
        // A stranger's device whose name is a part of the target is not the phone.
        {"S", false},
        {"Galaxy", false},
        {"Galaxy S24", false},
        {"Pixel 8", false},
        {"", false},
        {"Galaxy S24 Ultra Buds", false},
    };
    // Passed to every row, so that only the name decides: a name that does not match fails even
    // with this data.
    const QByteArray samsung("\x75\x00\x01", 3);
    for (const auto& c : cases)
        EXPECT_EQ(PrivacyLockPolicy::isCandidatePhone(QString::fromUtf8(c.advertised), target, samsung), c.candidate)
            << c.advertised;
}

// A target made only of whitespace counts as no target. Then a phone word in the name, or the
// samsung data, makes a candidate. A real target that the name lacks rejects even with that data.
// The other two byte strings, one differing in its second byte and one of a single byte, are
// rejected. An accessory name is rejected even with the samsung data.
TEST(PrivacyLockPolicy, WithoutATargetPhoneWordsOrSamsungDataDecide) {
    const QByteArray samsung("\x75\x00", 2);
    const QByteArray other("\x75\x01", 2);
    const QByteArray oneByte("\x75", 1);
    const struct {
        const char* advertised;
        std::optional<QString> target;
        std::optional<QByteArray> data;
        bool candidate;
    } cases[] = {
        {"My Galaxy", std::nullopt, std::nullopt, true},
        {"pixel 8", std::nullopt, std::nullopt, true},
        {"sm-f946b", std::nullopt, std::nullopt, true},
        {"Random Laptop", std::nullopt, std::nullopt, false},
        {"Random Laptop", std::nullopt, samsung, true},
        {"", std::nullopt, samsung, true},
        {"", QStringLiteral("   "), samsung, true},
        {"Pixel 8", QStringLiteral(" \n"), std::nullopt, true},
        {"", QStringLiteral("Galaxy S24"), samsung, false},
        {"", std::nullopt, other, false},
        {"", std::nullopt, oneByte, false},
        {"", std::nullopt, std::nullopt, false},
        {"Galaxy Watch", std::nullopt, samsung, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrivacyLockPolicy::isCandidatePhone(QString::fromUtf8(c.advertised), c.target, c.data), c.candidate)
            << c.advertised << " target=" << c.target.value_or(QStringLiteral("<none>")).toStdString();
}
