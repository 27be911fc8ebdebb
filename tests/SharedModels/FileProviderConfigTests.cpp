/*
 * Covers the file-provider configuration helpers and the DeviceRoot cases. A domain identifier is
 * a fixed prefix followed by the device serial, and serial() gives the serial back only when that
 * prefix, trailing dot included, is present. shouldFilter matches a fixed set of system file names
 * case-sensitively, plus any name starting with "._". DeviceRoot has three roots in a fixed order,
 * each with a raw value, a display name and a remote anchor.
 */
#include "SharedModels/DeviceRoot.h"
#include "SharedModels/FileProviderConfig.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

using namespace veltrane;

TEST(FileProviderConfig, DomainIdentifiersRoundTripTheSerial) {
    // Covers a USB-style serial, an address-and-port serial and an empty one. Even the empty
    // serial round-trips, giving a domain that is just the prefix.
    for (const QString& serial : {QStringLiteral("R5CT1234"), QStringLiteral("192.168.1.23:5555"), QString()}) {
        const QString domain = FileProviderConfig::domainIdentifier(serial);
        EXPECT_EQ(domain, QStringLiteral("com.sarnolt.app.device.") + serial);
        EXPECT_EQ(FileProviderConfig::serial(domain), std::optional<QString>(serial));
    }
    // The bare prefix yields an empty serial, not nothing. Without the trailing dot, or with a
    // different prefix, nothing is returned.
    EXPECT_EQ(FileProviderConfig::serial(QStringLiteral("com.sarnolt.app.device.")), std::optional<QString>(QString()));
    EXPECT_EQ(FileProviderConfig::serial(QStringLiteral("com.other.device.R5")), std::nullopt);
    EXPECT_EQ(FileProviderConfig::serial(QStringLiteral("com.sarnolt.app.device")), std::nullopt);
}

TEST(FileProviderConfig, FiltersListedNamesExactlyAndAppleDoubleFiles) {
    const struct {
        const char* name;
        bool filtered;
    } cases[] = {
        {".DS_Store", true},      {".Spotlight-V100", true}, {".Trashes", true},  {".fseventsd", true},
        {".TemporaryItems", true}, {".DocumentRevisions-V100", true}, {".apdisk", true},
        {"._photo.jpg", true},    {"._", true},              {".ds_store", false}, {".TRASHES", false},
        {".hidden", false},       {"photo.jpg", false},      {"_.x", false},
    };
    // "._" on its own is filtered because it starts with the AppleDouble prefix. "_.x" and the
    // lower- or upper-case variants of listed names are kept.
    for (const auto& c : cases) EXPECT_EQ(FileProviderConfig::shouldFilter(QString::fromUtf8(c.name)), c.filtered) << c.name;
}

TEST(DeviceRoot, CasesCarryTheirRawValuesNamesAndAnchors) {
    const auto all = DeviceRoot::allCases();
    // Exactly three roots. The loop below also fixes their order as storage, sdCard, apps.
    ASSERT_EQ(all.size(), 3);
    const struct {
        DeviceRoot root;
        const char* raw;
        const char* name;
        const char* anchor;
    } cases[] = {
        {DeviceRoot::storage, "storage", "Internal Storage", "/sdcard"},
        {DeviceRoot::sdCard, "sdcard", "SD Card", "/storage"},
        {DeviceRoot::apps, "apps", "Apps", "(virtual)"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(all[static_cast<qsizetype>(i)], c.root);
        EXPECT_EQ(c.root.rawValue(), QString::fromUtf8(c.raw));
        EXPECT_EQ(c.root.displayName(), QString::fromUtf8(c.name));
        EXPECT_EQ(c.root.remoteAnchor(), QString::fromUtf8(c.anchor));
        EXPECT_EQ(DeviceRoot::fromRawValue(QString::fromUtf8(c.raw)), std::optional<DeviceRoot>(c.root));
    }
    // fromRawValue is case-sensitive, so "sdCard" does not match "sdcard". An empty text gives
    // nothing.
    EXPECT_EQ(DeviceRoot::fromRawValue(QStringLiteral("sdCard")), std::nullopt);
    EXPECT_EQ(DeviceRoot::fromRawValue(QString()), std::nullopt);
}
