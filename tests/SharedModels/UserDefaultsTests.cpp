/*
 * Exercises UserDefaults, a store of typed values kept in one JSON file where each value is
 * wrapped in an object keyed by a type tag. Helpers compare variants by exact type, recursively.
 * They also run the seven typed reads from one table, record valueChanged signals, and drop
 * file-access capabilities so that permission tests bind even under root. The tests cover round
 * trips through a fresh instance, refused types, when changes are signalled, and the exact on-disk
 * form. They also cover moving damaged files aside, failed writes that leave memory and file
 * untouched, concurrent writers and the shared standard instance.
 */
#include "SharedModels/UserDefaults.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace veltrane {
namespace {

// --- Helpers ------------------------------------------------------------------

// Equal values of the same types all the way down: QVariant's own == calls
// 1 and 1.0 (or true and 1) equal, which is exactly what the store must not.
::testing::AssertionResult sameTyped(const QVariant& actual, const QVariant& expected,
                                     const QString& path = QStringLiteral("value")) {
    // Types are compared before values, so a qlonglong 1 against a double 1.0 fails here instead
    // of passing QVariant's equality.
    if (actual.typeId() != expected.typeId())
        return ::testing::AssertionFailure() << path.toStdString() << " is " << actual.typeName() << ", expected "
                                             << expected.typeName();
    // Lists and maps recurse, so a type mismatch deep inside is reported with its path, for
    // example value[2] or value.b.c.
    if (expected.typeId() == QMetaType::QVariantList) {
        const QVariantList a = actual.toList();
        const QVariantList e = expected.toList();
        if (a.size() != e.size())
            return ::testing::AssertionFailure() << path.toStdString() << " has " << a.size() << " items, expected "
                                                 << e.size();
        for (qsizetype i = 0; i < a.size(); ++i) {
            auto r = sameTyped(a[i], e[i], path + QStringLiteral("[%1]").arg(i));
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (expected.typeId() == QMetaType::QVariantMap) {
        const QVariantMap a = actual.toMap();
        const QVariantMap e = expected.toMap();
        // QVariantMap keys come back sorted, so equal key lists mean the same key set whatever
        // order the map was built in.
        if (a.keys() != e.keys())
            return ::testing::AssertionFailure() << path.toStdString() << " has keys "
                                                 << a.keys().join(',').toStdString() << ", expected "
                                                 << e.keys().join(',').toStdString();
        for (auto it = e.begin(); it != e.end(); ++it) {
            auto r = sameTyped(a.value(it.key()), it.value(), path + QStringLiteral(".") + it.key());
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    // Only scalars reach this point, and their types already match, so == compares like with like.
    if (actual != expected)
        return ::testing::AssertionFailure() << path.toStdString() << " is " << actual.toString().toStdString()
                                             << ", expected " << expected.toString().toStdString();
    return ::testing::AssertionSuccess();
}

// The seven typed reads, by the type they stand for.
struct Reader {
    const char* name;
    int typeId;
    // Wraps a typed accessor so its optional result comes back boxed in a QVariant, which lets one
    // loop call all seven readers the same way.
    std::function<std::optional<QVariant>(const UserDefaults&, const QString&)> read;
};

template <typename T>
std::optional<QVariant> wrap(const std::optional<T>& value) {
    // An empty optional stays empty. A present one is boxed as exactly T, so the boxed typeId can
    // be compared with the table's typeId.
    return value ? std::optional<QVariant>(QVariant::fromValue(*value)) : std::nullopt;
}

const std::vector<Reader>& readers() {
    // The table is built once on first use. Tests match its entries by typeId or by name, never by
    // position.
    static const std::vector<Reader> all = {
        {"boolValue", QMetaType::Bool, [](const UserDefaults& d, const QString& k) { return wrap(d.boolValue(k)); }},
        {"integer", QMetaType::LongLong,
         [](const UserDefaults& d, const QString& k) { return wrap<qlonglong>(d.integer(k)); }},
        {"doubleValue", QMetaType::Double,
         [](const UserDefaults& d, const QString& k) { return wrap(d.doubleValue(k)); }},
        {"string", QMetaType::QString, [](const UserDefaults& d, const QString& k) { return wrap(d.string(k)); }},
        {"data", QMetaType::QByteArray, [](const UserDefaults& d, const QString& k) { return wrap(d.data(k)); }},
        {"array", QMetaType::QVariantList, [](const UserDefaults& d, const QString& k) { return wrap(d.array(k)); }},
        {"dictionary", QMetaType::QVariantMap,
         [](const UserDefaults& d, const QString& k) { return wrap(d.dictionary(k)); }},
    };
    return all;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing or unreadable file yields empty bytes, so callers comparing contents cannot tell
    // absence from an empty file.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Truncate drops any longer old content. The call succeeds only if every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList entries(const QString& folder) {
    // Hidden and system entries are listed too, so a leftover temporary file with a dot name would
    // show up. Sorting by name keeps comparisons stable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Records every valueChanged of a store.
struct ChangeLog {
    explicit ChangeLog(UserDefaults& store) {
        // The store serves as the connection's context object, so the connection ends when the
        // store is destroyed.
        QObject::connect(&store, &UserDefaults::valueChanged, &store, [this](const QString& key) { keys << key; });
    }
    QStringList keys;
};

// Lets file permissions bind on this thread even for root, so that a
// read-only folder really is read-only; restores the capabilities after.
class FilePermissionsEnforced {
public:
    FilePermissionsEnforced() {
        // Version 3 of the interface uses two data structs, which is why saved_ and reduced are
        // arrays of two. A pid of 0 means the calling thread.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        // If reading the capabilities fails, nothing is changed and changed_ stays false, so the
        // destructor restores nothing.
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, saved_, sizeof reduced);
        // Only the effective bits are cleared and the permitted set is untouched, which is what
        // lets the destructor raise them again with capset.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        // Capabilities are per thread, so only the thread running the test loses them. changed_
        // records whether there is anything to undo.
        changed_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~FilePermissionsEnforced() {
        if (changed_) syscall(SYS_capset, &header_, saved_);
    }
    // Copying is disabled so that no second object restores the same saved set.
    FilePermissionsEnforced(const FilePermissionsEnforced&) = delete;
    FilePermissionsEnforced& operator=(const FilePermissionsEnforced&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

class UserDefaultsTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, removed along with the fixture, so no file carries
    // over between tests.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString folder() const { return dir_.path(); }
    // Names the file without creating it. Several tests check whether the store itself creates it.
    QString path() const { return dir_.filePath(QStringLiteral("defaults.json")); }

private:
    QTemporaryDir dir_;
};

QByteArray allBytes() {
    QByteArray bytes;
    // Each of the 256 byte values once, from 0 to 255, so NUL and bytes that are not valid UTF-8
    // must survive as data.
    for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
    return bytes;
}

// --- Round trips ----------------------------------------------------------------

struct RoundTrip {
    QString key;
    QVariant stored;   // what the caller hands to set()
    QVariant expected; // what any later read gives
};

std::vector<RoundTrip> roundTrips() {
    // 2^53+1 is the smallest positive integer a double cannot hold exactly, so an integer passed
    // through a double on the way to or from disk would come back changed.
    const qlonglong beyond53 = (qlonglong(1) << 53) + 1;
    const QVariantMap nested{
        {"a", 1LL},
        {"b", QVariantMap{{"c", QVariantList{false, 2.0, QStringLiteral("x")}}}},
        {"", QStringLiteral("empty key")},
    };
    // Holds every kind of value, including an empty list nested in a list and a map, so the tags
    // are checked at every level of nesting.
    const QVariantList mixed{1LL, QStringLiteral("two"), 3.0, true, QByteArray("\x00\xff", 2), QVariantList{QVariantList{}},
                             QVariantMap{{"k", false}}};
    QString withNul = QStringLiteral("before");
    // An embedded NUL checks that strings are not cut off at the first zero character.
    withNul.append(QChar(u'\0'));
    withNul.append(QStringLiteral("after"));
    // Where expected differs from stored, the store normalises. Every integer type reads back as
    // qlonglong, a float as a double, and a QStringList as a QVariantList of strings. A whole
    // double such as 1.0 stays a double.
    return {
        {"bool.true", true, true},
        {"bool.false", false, false},
        {"int.zero", 0, 0LL},
        {"int.negative", -7, -7LL},
        {"int.beyond 2^53", beyond53, beyond53},
        {"int.max", std::numeric_limits<qlonglong>::max(), std::numeric_limits<qlonglong>::max()},
        {"int.min", std::numeric_limits<qlonglong>::min(), std::numeric_limits<qlonglong>::min()},
        {"int.from uint", 4'000'000'000u, 4'000'000'000LL},
        {"int.from short", QVariant::fromValue<short>(-3), -3LL},
        {"int.from qint8", QVariant::fromValue<qint8>(-5), -5LL},
        {"int.from quint8", QVariant::fromValue<quint8>(200), 200LL},
        {"int.from long", QVariant::fromValue<long>(-9), -9LL},
        {"int.from quint64", QVariant::fromValue<quint64>(std::numeric_limits<qint64>::max()),
         std::numeric_limits<qlonglong>::max()},
        {"double.half", 0.5, 0.5},
        {"double.one stays a double", 1.0, 1.0},
        {"double.zero", 0.0, 0.0},
        {"double.negative", -2.5, -2.5},
        {"double.huge", 1e300, 1e300},
        {"double.tiny", 5e-324, 5e-324},
        {"double.tenth", 0.1, 0.1},
        {"double.whole beyond 2^53", 9007199254740994.0, 9007199254740994.0},
        {"double.from float", 0.25f, 0.25},
        {"string.empty", QString(""), QString("")},
        {"string.text", QStringLiteral("Grüße – 日本語 📷 \"quoted\"\n\t\\ {\"int\": 1}"),
         QStringLiteral("Grüße – 日本語 📷 \"quoted\"\n\t\\ {\"int\": 1}")},
        {"string.with NUL", withNul, withNul},
        {"data.every byte", allBytes(), allBytes()},
        {"data.empty", QByteArray(), QByteArray()},
        {"data.text-like", QByteArray("hello"), QByteArray("hello")},
        {"array.mixed", mixed, mixed},
        {"array.empty", QVariantList(), QVariantList()},
        {"array.from string list", QStringList{"a", "b"}, QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {"array.of ints", QVariantList{1, 2u}, QVariantList{1LL, 2LL}},
        {"dict.nested", nested, nested},
        {"dict.empty", QVariantMap(), QVariantMap()},
        // Keys that look like the on-disk type tags are ordinary keys.
        {"int", QStringLiteral("not an int"), QStringLiteral("not an int")},
        {"dict", 5, 5LL},
        {"", true, true},
        {"com.sarnolt.app/key with spaces ü", 1.0, 1.0},
    };
}

TEST_F(UserDefaultsTest, EveryTypeRoundTripsThroughAFreshInstance) {
    const auto cases = roundTrips();
    {
        UserDefaults store(path());
        // Constructing a store over a missing file only reads. The file appears on the first
        // successful set.
        EXPECT_FALSE(QFile::exists(path())) << "reading alone must not create the file";
        for (const auto& c : cases) {
            // Stops at the first refused set, since the reload checks below would then be
            // meaningless.
            ASSERT_TRUE(store.set(c.key, c.stored)) << c.key.toStdString();
            EXPECT_TRUE(sameTyped(store.object(c.key), c.expected, c.key)) << "before reload";
        }
    }
    // The first instance's scope has ended, so this instance sees only what reached the file.
    UserDefaults reloaded(path());
    for (const auto& c : cases) {
        EXPECT_TRUE(reloaded.contains(c.key)) << c.key.toStdString();
        EXPECT_TRUE(sameTyped(reloaded.object(c.key), c.expected, c.key)) << "after reload";
        // The typed read of the value's own type gives it.
        int found = 0;
        for (const auto& reader : readers()) {
            // For each expected type exactly one reader matches. found == 1 therefore checks that
            // the table covers every type the round trips produce.
            if (reader.typeId != c.expected.typeId()) continue;
            ++found;
            const auto value = reader.read(reloaded, c.key);
            ASSERT_TRUE(value.has_value()) << reader.name << " of " << c.key.toStdString();
            EXPECT_TRUE(sameTyped(*value, c.expected, c.key)) << reader.name;
        }
        EXPECT_EQ(found, 1) << c.key.toStdString();
    }
    // Writing and reloading valid data must never make the store treat its own file as damaged.
    EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".damaged")));
}

TEST_F(UserDefaultsTest, TypedReadsGiveNothingForAnotherTypeOrAnAbsentKey) {
    UserDefaults store(path());
    // Each key is named after the reader that should accept it, except bool and double, whose
    // readers are named boolValue and doubleValue.
    const std::vector<std::pair<QString, QVariant>> values = {
        {"bool", true},
        {"integer", 1},
        {"double", 1.0},
        {"string", QStringLiteral("1")},
        {"data", QByteArray("1")},
        {"array", QVariantList{1}},
        {"dictionary", QVariantMap{{"1", 1}}},
    };
    for (const auto& [key, value] : values) ASSERT_TRUE(store.set(key, value)) << key.toStdString();

    UserDefaults reloaded(path());
    // The instance that did the sets and one loaded from the file are checked alike, so in-memory
    // and parsed values follow the same typing.
    for (const UserDefaults* s : {&store, &reloaded}) {
        for (const auto& [key, value] : values) {
            for (const auto& reader : readers()) {
                // A reader matches only its own type. For example, integer on the "double" key
                // (1.0) and string on the "data" key both give nothing, so no read converts
                // between types.
                const bool sameType = key == QLatin1String(reader.name) ||
                                      (key == QLatin1String("bool") && reader.typeId == QMetaType::Bool) ||
                                      (key == QLatin1String("double") && reader.typeId == QMetaType::Double);
                EXPECT_EQ(reader.read(*s, key).has_value(), sameType) << reader.name << " of the " << key.toStdString();
            }
        }
        for (const auto& reader : readers())
            EXPECT_FALSE(reader.read(*s, QStringLiteral("absent")).has_value()) << reader.name;
        EXPECT_FALSE(s->object(QStringLiteral("absent")).isValid());
        EXPECT_FALSE(s->contains(QStringLiteral("absent")));
    }
}

TEST_F(UserDefaultsTest, RefusesUnsupportedTypesAndStoresNothing) {
    UserDefaults store(path());
    ChangeLog log(store);
    // Refused values are types with no tag, values the tags cannot hold (a quint64 above the
    // qint64 maximum, NaN, infinities), or a list or map holding such a value at any depth.
    const std::vector<std::pair<const char*, QVariant>> refused = {
        {"invalid", QVariant()},
        {"date-time", QDateTime(QDate(2024, 5, 1), QTime(12, 0))},
        {"url", QUrl(QStringLiteral("https://example.invalid/"))},
        {"point", QPoint(1, 2)},
        {"char", QChar(u'x')},
        {"hash", QVariantHash{{"a", 1}}},
        {"null pointer", QVariant::fromValue(nullptr)},
        {"unsigned beyond 64-bit signed", QVariant::fromValue(std::numeric_limits<quint64>::max())},
        {"not a number", std::nan("")},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"minus infinity", -std::numeric_limits<float>::infinity()},
        {"list holding a date", QVariantList{1, QDate(2024, 5, 1)}},
        {"list holding NaN", QVariantList{std::nan("")}},
        {"map holding a url", QVariantMap{{"ok", 1}, {"bad", QUrl(QStringLiteral("file:///x"))}}},
        {"deeply nested point", QVariantMap{{"a", QVariantList{QVariantMap{{"b", QPoint()}}}}}},
    };
    for (const auto& [what, value] : refused) {
        // The key is absent afterwards, so a container with one bad member is refused whole rather
        // than stored without it.
        EXPECT_FALSE(store.set(QString::fromUtf8(what), value)) << what;
        EXPECT_FALSE(store.contains(QString::fromUtf8(what))) << what;
    }
    // A refused set neither signals nor writes, so the file is still never created.
    EXPECT_TRUE(log.keys.isEmpty());
    EXPECT_FALSE(QFile::exists(path()));

    // A refused value leaves an earlier one in place.
    ASSERT_TRUE(store.set(QStringLiteral("kept"), 5));
    EXPECT_FALSE(store.set(QStringLiteral("kept"), QUrl(QStringLiteral("https://example.invalid/"))));
    EXPECT_EQ(store.integer(QStringLiteral("kept")), 5);
    // A fresh instance confirms that the file, not only memory, still holds 5.
    EXPECT_EQ(UserDefaults(path()).integer(QStringLiteral("kept")), 5);
    // Only the successful set signalled. The refused overwrite did not.
    EXPECT_EQ(log.keys, QStringList{"kept"});
}

// --- Changes ------------------------------------------------------------------

TEST_F(UserDefaultsTest, RemoveDeletesTheKeyFromMemoryAndFile) {
    UserDefaults store(path());
    ASSERT_TRUE(store.set(QStringLiteral("gone"), true));
    ASSERT_TRUE(store.set(QStringLiteral("stays"), QStringLiteral("x")));
    // The log starts after the two sets, so it records only the removals.
    ChangeLog log(store);

    store.remove(QStringLiteral("gone"));
    EXPECT_FALSE(store.contains(QStringLiteral("gone")));
    EXPECT_FALSE(store.boolValue(QStringLiteral("gone")).has_value());
    store.remove(QStringLiteral("gone"));  // already absent: no change, no signal
    store.remove(QStringLiteral("never")); // likewise
    EXPECT_EQ(log.keys, QStringList{"gone"});

    UserDefaults reloaded(path());
    EXPECT_FALSE(reloaded.contains(QStringLiteral("gone")));
    EXPECT_EQ(reloaded.string(QStringLiteral("stays")), QStringLiteral("x"));
    // Exactly one key is left in the JSON root, showing that remove rewrote the file rather than
    // changing only memory.
    EXPECT_EQ(QJsonDocument::fromJson(readFile(path())).object().keys(), QStringList{"stays"});
}

TEST_F(UserDefaultsTest, ValueChangedOnlyWhenTheStoredValueChanges) {
    UserDefaults store(path());
    ChangeLog log(store);
    struct Step {
        const char* key;
        QVariant value;
        bool changes;
    };
    // A change is judged by the stored typed value. The same integer from int or long long is no
    // change, but int to double or bool is, and list and map members are judged the same way.
    // String "1" against data "1", and an empty string against empty data, are also changes.
    const Step steps[] = {
        {"a", 1, true},
        {"a", 1, false},
        {"a", 1LL, false},  // the same integer from another C++ type
        {"a", 2, true},
        {"a", 2.0, true},   // an integer becoming a double is a change
        {"a", 2.0, false},
        {"a", true, true},
        {"a", true, false},
        {"b", QVariantList{1}, true},
        {"b", QVariantList{1}, false},
        {"b", QVariantList{1.0}, true}, // also inside a list
        {"b", QVariantList{true}, true},
        {"c", QVariantMap{{"x", 1}}, true},
        {"c", QVariantMap{{"x", 1}}, false},
        {"c", QVariantMap{{"x", QVariantList{1}}}, true},
        {"c", QVariantMap{{"x", QVariantList{1.0}}}, true},
        {"c", QVariantMap{{"x", QVariantList{1.0}}}, false},
        {"d", QStringLiteral("1"), true},
        {"d", QByteArray("1"), true},
        {"d", QByteArray("1"), false},
        {"e", QStringLiteral(""), true},
        {"e", QByteArray(), true},
    };
    QStringList expected;
    for (const auto& step : steps) {
        ASSERT_TRUE(store.set(QString::fromUtf8(step.key), step.value)) << step.key;
        if (step.changes) expected << QString::fromUtf8(step.key);
        // Compared after every step, so the first step that signals wrongly is the one reported.
        EXPECT_EQ(log.keys, expected) << "after setting " << step.key << " to " << step.value.typeName() << " "
                                      << step.value.toString().toStdString();
    }

    // Each change reached the file with its type.
    UserDefaults reloaded(path());
    EXPECT_TRUE(sameTyped(reloaded.object("a"), true));
    EXPECT_TRUE(sameTyped(reloaded.object("b"), QVariantList{true}));
    EXPECT_TRUE(sameTyped(reloaded.object("c"), QVariantMap{{"x", QVariantList{1.0}}}));
    EXPECT_TRUE(sameTyped(reloaded.object("d"), QByteArray("1")));
    EXPECT_TRUE(sameTyped(reloaded.object("e"), QByteArray()));
}

// --- The file -----------------------------------------------------------------

TEST_F(UserDefaultsTest, WritesTheTaggedFormAtomically) {
    UserDefaults store(path());
    ASSERT_TRUE(store.set(QStringLiteral("flag"), true));
    ASSERT_TRUE(store.set(QStringLiteral("count"), 3));
    ASSERT_TRUE(store.set(QStringLiteral("ratio"), 0.5));
    ASSERT_TRUE(store.set(QStringLiteral("one"), 1.0));
    ASSERT_TRUE(store.set(QStringLiteral("name"), QStringLiteral("x")));
    ASSERT_TRUE(store.set(QStringLiteral("blob"), QByteArray("\x00\xff", 2)));
    ASSERT_TRUE(store.set(QStringLiteral("list"), QVariantList{1}));
    ASSERT_TRUE(store.set(QStringLiteral("map"), QVariantMap{{"k", false}}));

    // Only the file itself: no temporary file left behind by any of the writes.
    EXPECT_EQ(entries(folder()), QStringList{"defaults.json"});

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(readFile(path()), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(document.isObject());
    const QJsonObject root = document.object();
    // Eight keys for eight sets, so the root holds nothing but the values themselves.
    EXPECT_EQ(root.size(), 8);
    EXPECT_EQ(root.value("flag"), QJsonObject({{"bool", true}}));
    EXPECT_EQ(root.value("count"), QJsonObject({{"int", 3}}));
    EXPECT_EQ(root.value("ratio"), QJsonObject({{"double", 0.5}}));
    // Only the tag is checked for this value: the number itself may be printed without a fraction,
    // and the tag is what keeps it a double on reload.
    EXPECT_EQ(root.value("one").toObject().keys(), QStringList{"double"});
    EXPECT_EQ(root.value("name"), QJsonObject({{"string", "x"}}));
    // Bytes are stored as a base64 string under the data tag.
    EXPECT_EQ(root.value("blob"), QJsonObject({{"data", "AP8="}}));
    // Containers are tagged recursively: each list item and each map value is its own tagged
    // object.
    EXPECT_EQ(root.value("list"), QJsonObject({{"array", QJsonArray{QJsonObject{{"int", 1}}}}}));
    EXPECT_EQ(root.value("map"), QJsonObject({{"dict", QJsonObject{{"k", QJsonObject{{"bool", false}}}}}}));
}

TEST_F(UserDefaultsTest, ReadsAFileWrittenByHand) {
    // A whole number under "double" (as JSON writers print 1.0) is still a double.
    ASSERT_TRUE(writeFile(path(), R"({"n": {"int": 5}, "d": {"double": 1}, "big": {"int": 9007199254740993},
                                      "s": {"string": "x"}, "b": {"data": "aGk="},
                                      "l": {"array": [{"bool": true}, {"dict": {}}]}})"));
    UserDefaults store(path());
    // The test expects big to come back exactly as 2^53+1, so an int tag must be read as a 64-bit
    // integer, not through a double.
    EXPECT_TRUE(sameTyped(store.object("n"), 5LL));
    EXPECT_TRUE(sameTyped(store.object("d"), 1.0));
    EXPECT_TRUE(sameTyped(store.object("big"), 9007199254740993LL));
    EXPECT_TRUE(sameTyped(store.object("s"), QStringLiteral("x")));
    EXPECT_TRUE(sameTyped(store.object("b"), QByteArray("hi")));
    // Tags nested in a hand-written array decode into a bool and an empty map.
    EXPECT_TRUE(sameTyped(store.object("l"), QVariantList{true, QVariantMap()}));
    // A valid hand-written file stays where it is.
    EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".damaged")));
}

TEST_F(UserDefaultsTest, CreatesMissingParentFolders) {
    const QString nested = QDir(folder()).filePath(QStringLiteral("config/Veltrane/defaults.json"));
    UserDefaults store(nested);
    ASSERT_TRUE(store.set(QStringLiteral("k"), 1));
    // A second instance reading the nested path confirms that set created the missing folders and
    // the file.
    EXPECT_EQ(UserDefaults(nested).integer(QStringLiteral("k")), 1);
}

TEST_F(UserDefaultsTest, FailedWriteIntoReadOnlyFolderKeepsTheOldFile) {
    const QString roFolder = QDir(folder()).filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(roFolder));
    const QString file = QDir(roFolder).filePath(QStringLiteral("defaults.json"));
    UserDefaults store(file);
    ASSERT_TRUE(store.set(QStringLiteral("keep"), QStringLiteral("old")));
    const QByteArray before = readFile(file);
    ASSERT_FALSE(before.isEmpty());
    ChangeLog log(store);

    const auto writable = QFile::permissions(roFolder);
    // Read and search only, so the existing file stays readable but nothing can be created,
    // renamed or removed in the folder.
    ASSERT_TRUE(QFile::setPermissions(roFolder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    {
        // Scoped so the capabilities come back before the folder's permissions are restored below.
        FilePermissionsEnforced enforced;
        // The premise: nothing can be created in the folder now.
        QFile probe(QDir(roFolder).filePath(QStringLiteral("probe")));
        // If the folder were still writable, for instance because capabilities could not be
        // dropped, the checks below would prove nothing, so the test stops.
        ASSERT_FALSE(probe.open(QIODevice::WriteOnly)) << "the folder is still writable";

        EXPECT_FALSE(store.set(QStringLiteral("keep"), QStringLiteral("new")));
        EXPECT_FALSE(store.set(QStringLiteral("added"), 1));
        // remove also returns false when rewriting the file fails.
        EXPECT_FALSE(store.remove(QStringLiteral("keep")));
    }
    // Restored before the checks that follow, and so that the fixture can delete its temporary
    // folder.
    ASSERT_TRUE(QFile::setPermissions(roFolder, writable));

    // Memory and file both still hold the old state, and nothing was announced.
    EXPECT_EQ(store.string(QStringLiteral("keep")), QStringLiteral("old"));
    EXPECT_FALSE(store.contains(QStringLiteral("added")));
    EXPECT_TRUE(log.keys.isEmpty());
    EXPECT_EQ(readFile(file), before);
    // The failed writes left no temporary file in the folder.
    EXPECT_EQ(entries(roFolder), QStringList{"defaults.json"});
    EXPECT_EQ(UserDefaults(file).string(QStringLiteral("keep")), QStringLiteral("old"));

    // Once writable again the store works as before.
    EXPECT_TRUE(store.set(QStringLiteral("keep"), QStringLiteral("new")));
    EXPECT_EQ(UserDefaults(file).string(QStringLiteral("keep")), QStringLiteral("new"));
}

TEST_F(UserDefaultsTest, DamagedFileIsMovedAsideAndTheStoreStartsEmpty) {
    // The cases are unparsable bytes, a root that is not an object, and parsed JSON whose tagging
    // is wrong at the top level or nested. In the last case one bad entry rejects the whole file,
    // so the good "ok" entry is dropped too.
    const std::pair<const char*, QByteArray> damaged[] = {
        {"empty file", QByteArray()},
        {"not JSON", QByteArray("not json")},
        {"cut short", QByteArray(R"({"k": {"int": )")},
        {"binary", QByteArray("\xff\xfe\x00\x01", 4)},
        {"array at the top", QByteArray(R"([{"int": 1}])")},
        {"untagged value", QByteArray(R"({"k": 5})")},
        {"unknown tag", QByteArray(R"({"k": {"float": 1}})")},
        {"no tag", QByteArray(R"({"k": {}})")},
        {"two tags", QByteArray(R"({"k": {"int": 1, "double": 2}})")},
        {"fraction under int", QByteArray(R"({"k": {"int": 1.5}})")},
        {"text under int", QByteArray(R"({"k": {"int": "5"}})")},
        {"number under bool", QByteArray(R"({"k": {"bool": 1}})")},
        {"number under string", QByteArray(R"({"k": {"string": 1}})")},
        {"bad base64", QByteArray(R"({"k": {"data": "***"}})")},
        {"untagged array item", QByteArray(R"({"k": {"array": [5]}})")},
        {"untagged dict member", QByteArray(R"({"k": {"dict": {"x": 5}}})")},
        {"one good, one bad", QByteArray(R"({"ok": {"int": 1}, "k": 5})")},
    };
    int index = 0;
    for (const auto& [what, bytes] : damaged) {
        // Each case uses its own subfolder, so one case's .damaged copy cannot collide with
        // another's.
        const QString caseFolder = QDir(folder()).filePath(QString::number(index++));
        ASSERT_TRUE(QDir().mkpath(caseFolder));
        const QString file = QDir(caseFolder).filePath(QStringLiteral("defaults.json"));
        const QString aside = file + QStringLiteral(".damaged");
        ASSERT_TRUE(writeFile(file, bytes));

        UserDefaults store(file);
        EXPECT_FALSE(store.contains(QStringLiteral("k"))) << what;
        EXPECT_FALSE(store.contains(QStringLiteral("ok"))) << what;
        // The damaged file is moved, not copied: the original path is empty and the aside file
        // holds the exact bytes.
        EXPECT_FALSE(QFile::exists(file)) << what;
        EXPECT_EQ(readFile(aside), bytes) << what;

        // The store works from scratch and never touches the kept copy.
        ASSERT_TRUE(store.set(QStringLiteral("fresh"), true)) << what;
        // A fresh instance reads the new file, showing that set wrote a valid file at the original
        // path.
        EXPECT_EQ(UserDefaults(file).boolValue(QStringLiteral("fresh")), true) << what;
        // Writing the new file did not touch the aside copy.
        EXPECT_EQ(readFile(aside), bytes) << what;
    }
}

TEST_F(UserDefaultsTest, ADamagedFileDoesNotReplaceAnEarlierDamagedCopy) {
    const QString aside = path() + QStringLiteral(".damaged");
    ASSERT_TRUE(writeFile(aside, "older"));
    ASSERT_TRUE(writeFile(path(), "newer"));
    UserDefaults store(path());
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_EQ(readFile(aside), QByteArray("older"));
    // When a .damaged copy already exists, the newer file goes to .damaged-2 and the older copy
    // stays unchanged.
    EXPECT_EQ(readFile(path() + QStringLiteral(".damaged-2")), QByteArray("newer"));
}

TEST_F(UserDefaultsTest, ADamagedFileThatCannotBeMovedIsNeverWrittenOver) {
    const QString lockedFolder = QDir(folder()).filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(lockedFolder));
    const QString file = QDir(lockedFolder).filePath(QStringLiteral("defaults.json"));
    ASSERT_TRUE(writeFile(file, "not json"));
    const auto writable = QFile::permissions(lockedFolder);
    // Owner read and search only, so the damaged file can be read but not renamed aside.
    ASSERT_TRUE(QFile::setPermissions(lockedFolder, QFile::ReadOwner | QFile::ExeOwner));
    {
        FilePermissionsEnforced enforced;
        UserDefaults store(file);
        // The failed move leaves the damaged file in place.
        EXPECT_TRUE(QFile::exists(file));
        // Even once the folder is writable again, this store leaves the file alone.
        ASSERT_TRUE(QFile::setPermissions(lockedFolder, writable));
        // Once the move has failed, this instance refuses every write for its lifetime, even after
        // the folder is writable again. The set returns false and memory is not updated.
        EXPECT_FALSE(store.set(QStringLiteral("k"), 1));
        EXPECT_FALSE(store.contains(QStringLiteral("k")));
    }
    ASSERT_TRUE(QFile::setPermissions(lockedFolder, writable));
    // After everything, the unparsable content is still byte for byte what was written.
    EXPECT_EQ(readFile(file), QByteArray("not json"));
}

TEST_F(UserDefaultsTest, ValidFilesAreNotMovedAside) {
    // Both an empty object and a single valid entry load without being moved. The bytes are
    // unchanged, so loading never rewrites the file.
    for (const QByteArray& bytes : {QByteArray("{}"), QByteArray(R"({"k": {"int": 3}})")}) {
        ASSERT_TRUE(writeFile(path(), bytes));
        UserDefaults store(path());
        EXPECT_TRUE(QFile::exists(path())) << bytes.constData();
        EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".damaged"))) << bytes.constData();
        EXPECT_EQ(readFile(path()), bytes);
    }
}

// --- Threads and the shared store ---------------------------------------------

TEST_F(UserDefaultsTest, WritesFromSeveralThreadsAllLand) {
    UserDefaults store(path());
    // 4 threads of 25 writes give 100 distinct keys, each written once.
    constexpr int threads = 4;
    constexpr int perThread = 25;
    std::vector<std::unique_ptr<QThread>> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        // Both store and failures are captured by reference. They outlive the workers because
        // every thread is waited on below before the test returns.
        workers.emplace_back(QThread::create([&store, &failures, t] {
            for (int i = 0; i < perThread; ++i)
                if (!store.set(QStringLiteral("t%1.%2").arg(t).arg(i), t * 1000 + i)) ++failures;
        }));
        workers.back()->start();
    }
    // All threads finish before failures is read and before the store goes out of scope. 60
    // seconds bounds a hang.
    for (auto& worker : workers) ASSERT_TRUE(worker->wait(60'000));
    EXPECT_EQ(failures.load(), 0);

    UserDefaults reloaded(path());
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            EXPECT_EQ(reloaded.integer(QStringLiteral("t%1.%2").arg(t).arg(i)), t * 1000 + i);
    // Concurrent writes left no temporary files behind.
    EXPECT_EQ(entries(folder()), QStringList{"defaults.json"});
}

TEST(UserDefaultsStandardTest, LivesInTheUserConfigFolder) {
    // Test mode keeps the real user's settings out of reach.
    QStandardPaths::setTestModeEnabled(true);
    UserDefaults& standard = UserDefaults::standard();
    // standard returns the same object on every call.
    EXPECT_EQ(&standard, &UserDefaults::standard());
    // The file sits under the generic config location, in a Veltrane folder.
    EXPECT_EQ(standard.filePath(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                       QStringLiteral("/Veltrane/defaults.json"));
    // Test mode is switched off again so later tests resolve standard paths normally.
    QStandardPaths::setTestModeEnabled(false);
}

} // namespace
} // namespace veltrane
