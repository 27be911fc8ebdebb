/*
 * Exercises enumTable, a constexpr two-way lookup between enum values and texts. Conversion works
 * in both directions. values() lists entries in the order the table is written, not enum order.
 * Anything the table lacks gives nullopt. Texts must match exactly, non-ASCII ones included.
 */
#include "SharedModels/EnumTable.h"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

// system is deliberately left out of the main table below, to test a value the table lacks.
enum class Shade { light, dark, system };

constexpr auto shades = enumTable<Shade>({
    {Shade::dark, "dark"},
    {Shade::light, "light"},
});

TEST(EnumTableTest, TextsBothWaysInTheTablesOrder) {
    EXPECT_EQ(shades.toText(Shade::light), QStringLiteral("light"));
    EXPECT_EQ(shades.toText(Shade::dark), QStringLiteral("dark"));
    EXPECT_EQ(shades.fromText(u"light"), Shade::light);
    EXPECT_EQ(shades.fromText(QStringLiteral("dark")), Shade::dark);
    // dark comes first because values() follows the table's order, while the enum declares light
    // first.
    EXPECT_EQ(shades.values(), (QList<Shade>{Shade::dark, Shade::light}));
}

TEST(EnumTableTest, AValueOrTextTheTableLacksReadsAsNothing) {
    EXPECT_EQ(shades.toText(Shade::system), std::nullopt);
    EXPECT_EQ(shades.fromText(u"system"), std::nullopt);
    // Texts are matched exactly.
    EXPECT_EQ(shades.fromText(u"Dark"), std::nullopt);
    EXPECT_EQ(shades.fromText(u"dark "), std::nullopt);
    EXPECT_EQ(shades.fromText(u""), std::nullopt);
}

TEST(EnumTableTest, NonAsciiTextsRoundTrip) {
    // A one-entry table whose text holds a non-ASCII letter must convert it unchanged in both
    // directions.
    constexpr auto labels = enumTable<Shade>({{Shade::system, "Système"}});
    EXPECT_EQ(labels.toText(Shade::system), QStringLiteral("Système"));
    EXPECT_EQ(labels.fromText(QStringLiteral("Système")), Shade::system);
}

} // namespace
} // namespace veltrane
