/*
 * Exercises typed settings over UserDefaults, a store kept as JSON at a given path. A Setting
 * pairs a key with a default, and an enum setting also carries a table of texts and, optionally, a
 * value for unknown texts. value() returns the stored value only when it has the declared type,
 * and the default otherwise, while stored() returns nothing in those cases. Writes record each
 * value under its type name, so a reload gives back the same types. A SettingFamily builds one
 * setting per name by appending the name to a key prefix.
 */
#include "SharedModels/UserDefaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

#include <functional>

namespace veltrane {
namespace {

enum class Flavour { plain, salted, smoked };

// The stored texts differ from the enumerator names ("salt" for salted), so the tests show that
// the table is used, not the enumerator names.
constexpr EnumText<Flavour> flavourTexts[]{
    {Flavour::plain, "plain"},
    {Flavour::salted, "salt"},
    {Flavour::smoked, "smoke"},
};

const Setting<bool> onByDefault{QStringLiteral("t.bool"), true};
const Setting<qint64> count{QStringLiteral("t.int"), 60};
const Setting<double> factor{QStringLiteral("t.double"), 1.5};
const Setting<QString> name{QStringLiteral("t.string"), QStringLiteral("none")};
const Setting<QByteArray> blob{QStringLiteral("t.data"), QByteArray("d")};
const Setting<QVariantList> list{QStringLiteral("t.array"), QVariantList{QStringLiteral("x")}};
const Setting<QVariantMap> map{QStringLiteral("t.dict"), QVariantMap{{QStringLiteral("k"), true}}};
const Setting<Flavour> flavour{QStringLiteral("t.enum"), Flavour::salted, flavourTexts};
// The third argument is still the default for an absent key or one of another type. The fourth is
// what an unknown text reads as.
const Setting<Flavour> flavourOrPlain{QStringLiteral("t.enum2"), Flavour::salted, flavourTexts, Flavour::plain};

class SettingTest : public ::testing::Test {
protected:
    // Stops the test if the temporary folder could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }

    // A new QTemporaryDir for each test, so no stored value carries over from one test to the
    // next.
    QTemporaryDir dir;
};

// Reading is strict about type: 30.0 for an integer, "30" or "false" as text, 2 for a double,
// bytes for a string and 2 for an enum all read as the default.
TEST_F(SettingTest, AbsentOrOfAnotherTypeReadsAsTheDefault) {
    const struct {
        const char* name;
        QString key;
        QVariant right;   // a value of the declared type, not the default
        QVariant wrong;   // a value of another type
        std::function<QVariant(const UserDefaults&)> read;
        QVariant defaultValue;
    } cases[] = {
        {"bool", onByDefault.key, false, 1, [](const UserDefaults& d) { return QVariant(d.value(onByDefault)); }, true},
        {"bool as text", onByDefault.key, false, QStringLiteral("false"),
         [](const UserDefaults& d) { return QVariant(d.value(onByDefault)); }, true},
        {"integer", count.key, 30, 30.0, [](const UserDefaults& d) { return QVariant::fromValue(d.value(count)); },
         QVariant::fromValue<qint64>(60)},
        {"integer as text", count.key, 30, QStringLiteral("30"),
         [](const UserDefaults& d) { return QVariant::fromValue(d.value(count)); }, QVariant::fromValue<qint64>(60)},
        {"double", factor.key, 2.0, 2, [](const UserDefaults& d) { return QVariant(d.value(factor)); }, 1.5},
        {"double as Bool", factor.key, 0.25, true, [](const UserDefaults& d) { return QVariant(d.value(factor)); },
         1.5},
        {"string", name.key, QStringLiteral("mine"), QByteArray("mine"),
         [](const UserDefaults& d) { return QVariant(d.value(name)); }, QStringLiteral("none")},
        {"data", blob.key, QByteArray("x"), QStringLiteral("x"),
         [](const UserDefaults& d) { return QVariant(d.value(blob)); }, QByteArray("d")},
        {"array", list.key, QVariantList{1LL}, QVariantMap{}, [](const UserDefaults& d) { return QVariant(d.value(list)); },
         QVariantList{QStringLiteral("x")}},
        {"dictionary", map.key, QVariantMap{{QStringLiteral("a"), 1LL}}, QVariantList{},
         [](const UserDefaults& d) { return QVariant(d.value(map)); }, QVariantMap{{QStringLiteral("k"), true}}},
        {"enum", flavour.key, QStringLiteral("smoke"), 2,
         [](const UserDefaults& d) { return QVariant(int(d.value(flavour))); }, int(Flavour::salted)},
    };
    // For each row: absent gives the default; a value of another type still gives the default
    // while the key stays stored; a value of the declared type gives something else; then the key
    // is removed again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults d(path());
        EXPECT_EQ(c.read(d), c.defaultValue) << "absent";
        ASSERT_TRUE(d.set(c.key, c.wrong));
        EXPECT_EQ(c.read(d), c.defaultValue) << "of another type";
        EXPECT_TRUE(d.contains(c.key)) << "the other type stays stored";
        ASSERT_TRUE(d.set(c.key, c.right));
        EXPECT_NE(c.read(d), c.defaultValue) << "of its type";
        ASSERT_TRUE(d.remove(c.key));
    }
}

TEST_F(SettingTest, StoredGivesNothingWhereValueFallsBack) {
    UserDefaults d(path());
    EXPECT_EQ(d.stored(count), std::nullopt);
    d.set(count.key, QStringLiteral("12"));
    // The text "12" is not converted, so stored() gives nothing, yet contains() is true because
    // the key is present.
    EXPECT_EQ(d.stored(count), std::nullopt);
    EXPECT_TRUE(d.contains(count));
    d.set(count.key, 12);
    EXPECT_EQ(d.stored(count), std::optional<qint64>(12));
    // remove() and contains() accept either the Setting or its key.
    EXPECT_TRUE(d.remove(count));
    EXPECT_FALSE(d.contains(count));
    EXPECT_FALSE(d.contains(count.key));
}

TEST_F(SettingTest, WritesStoreTheDeclaredTypeExactly) {
    {
        UserDefaults d(path());
        ASSERT_TRUE(d.setValue(onByDefault, false));
        ASSERT_TRUE(d.setValue(count, 7)); // an int argument is stored as an integer
        ASSERT_TRUE(d.setValue(factor, 2.0)); // a whole number stays a double
        ASSERT_TRUE(d.setValue(name, QStringLiteral("n")));
        ASSERT_TRUE(d.setValue(blob, QByteArray("\x00\x01", 2)));
        ASSERT_TRUE(d.setValue(list, QVariantList{QStringLiteral("a"), 1}));
        ASSERT_TRUE(d.setValue(map, QVariantMap{{QStringLiteral("b"), 2.5}}));
        ASSERT_TRUE(d.setValue(flavour, Flavour::smoked));
    }
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    // Each value is stored as a one-entry object that maps its type name to the value.
    EXPECT_EQ(root.value(QStringLiteral("t.bool")).toObject(), (QJsonObject{{QStringLiteral("bool"), false}}));
    EXPECT_EQ(root.value(QStringLiteral("t.int")).toObject(), (QJsonObject{{QStringLiteral("int"), 7}}));
    EXPECT_EQ(root.value(QStringLiteral("t.double")).toObject(), (QJsonObject{{QStringLiteral("double"), 2.0}}));
    EXPECT_EQ(root.value(QStringLiteral("t.string")).toObject(), (QJsonObject{{QStringLiteral("string"), "n"}}));
    // The data bytes are stored as base64 text under "data".
    EXPECT_EQ(root.value(QStringLiteral("t.data")).toObject(), (QJsonObject{{QStringLiteral("data"), "AAE="}}));
    // An enum is stored under "string" as its table text, not as its number.
    EXPECT_EQ(root.value(QStringLiteral("t.enum")).toObject(), (QJsonObject{{QStringLiteral("string"), "smoke"}}));

    UserDefaults reloaded(path());
    // After a reload the integer is still LongLong and 2.0 is still Double, not merged into one
    // number type.
    EXPECT_EQ(reloaded.object(count.key).typeId(), QMetaType::LongLong);
    EXPECT_EQ(reloaded.object(factor.key).typeId(), QMetaType::Double);
    EXPECT_EQ(reloaded.value(factor), 2.0);
    // The int 1 inside the list comes back as a qint64.
    EXPECT_EQ(reloaded.value(list), (QVariantList{QStringLiteral("a"), 1LL}));
    EXPECT_EQ(reloaded.value(map), (QVariantMap{{QStringLiteral("b"), 2.5}}));
    EXPECT_EQ(reloaded.value(blob), QByteArray("\x00\x01", 2));
    EXPECT_EQ(reloaded.value(flavour), Flavour::smoked);
}

TEST_F(SettingTest, AnEnumReadsAndWritesEachOfItsTexts) {
    UserDefaults d(path());
    // Each entry must go both ways: setValue writes its text, setting that text reads back as the
    // value, and text() and enumValue agree with the table.
    for (const EnumText<Flavour>& entry : flavourTexts) {
        SCOPED_TRACE(entry.text);
        ASSERT_TRUE(d.setValue(flavour, entry.value));
        EXPECT_EQ(d.string(flavour.key), QString::fromLatin1(entry.text));
        d.set(flavour.key, QString::fromLatin1(entry.text));
        EXPECT_EQ(d.value(flavour), entry.value);
        EXPECT_EQ(flavour.text(entry.value), QString::fromLatin1(entry.text));
        EXPECT_EQ(enumValue<Flavour>(flavourTexts, QString::fromLatin1(entry.text)), entry.value);
    }
}

TEST_F(SettingTest, AnUnknownEnumTextReadsAsTheDefaultOrAsDeclared) {
    UserDefaults d(path());
    // An enumerator name, a changed case, an empty text and a leading space are all unknown texts.
    for (const char* text : {"smoked", "Salt", "", " salt"}) {
        SCOPED_TRACE(text);
        d.set(flavour.key, QString::fromLatin1(text));
        d.set(flavourOrPlain.key, QString::fromLatin1(text));
        EXPECT_EQ(d.value(flavour), Flavour::salted);
        EXPECT_EQ(d.stored(flavour), std::nullopt);
        EXPECT_EQ(d.value(flavourOrPlain), Flavour::plain);
        // With a fallback declared, an unknown text counts as stored and gives plain.
        EXPECT_EQ(d.stored(flavourOrPlain), std::optional<Flavour>(Flavour::plain));
        EXPECT_EQ(d.string(flavour.key), QString::fromLatin1(text)) << "reading writes nothing";
    }
    // Absent or of another type is the default for both.
    d.remove(flavourOrPlain.key);
    // Once the key is removed the setting reads as its default, salted, not as the fallback.
    EXPECT_EQ(d.value(flavourOrPlain), Flavour::salted);
    // An integer is of another type, so it also gives the default, not the fallback.
    d.set(flavourOrPlain.key, 1);
    EXPECT_EQ(d.value(flavourOrPlain), Flavour::salted);
}

TEST_F(SettingTest, AFamilyMakesOneSettingPerName) {
    // Each name is appended to the "t.dpi." prefix to make a key, and every member shares the
    // default 320.
    const SettingFamily<qint64> dpi{QStringLiteral("t.dpi."), 320};
    EXPECT_EQ(dpi[QStringLiteral("com.a")].key, QStringLiteral("t.dpi.com.a"));
    EXPECT_EQ(dpi[QStringLiteral("com.a")].defaultValue, 320);
    UserDefaults d(path());
    d.setValue(dpi[QStringLiteral("a")], 400);
    EXPECT_EQ(d.value(dpi[QStringLiteral("a")]), 400);
    EXPECT_EQ(d.value(dpi[QStringLiteral("b")]), 320);
}

} // namespace
} // namespace veltrane
