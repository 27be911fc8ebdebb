/*
 * Tests the static store of paired wireless phones, which keeps its records as one compact JSON
 * array under a single settings key. Each test builds a Store fixture with its own temporary
 * settings file and a manual clock, writes through recordPairing, updateEndpoint or forget, and
 * reads back through all, isPaired or the raw bytes. The fixture counts the signals of the shared
 * change notifier, so the tests can check which calls announce a change and which stay silent.
 * Reads are checked never to write back, and unreadable entries or values are checked to survive
 * later writes.
 */
#include "Veltrane/Core/Coordinator/PairedDeviceStore.h"

#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace veltrane;
using namespace std::chrono_literals;

namespace {

// The one settings key every test reads and writes raw. This lets the tests check the stored JSON
// byte for byte and plant arrays directly.
const QString key = QStringLiteral("wireless.pairedDevices");

// A settings store of its own, a clock at a known time, and a count of the
// change announcements.
struct Store {
    // Declared before defaults because members are built in declaration order and destroyed in
    // reverse, so the directory exists while the settings file inside it is in use.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
    // 1 000 000 000 s after 1970 is 21 692 800 s after 2001.
    ManualClock clock{Clock::TimePoint(std::chrono::seconds(1'000'000'000))};
    // Counts didChangeNotification signals from the process-wide notifier. Because the notifier is
    // shared, the destructor cuts the connection so that a finished Store's lambda, which captures
    // this, is not called during a later test.
    int changes = 0;
    QMetaObject::Connection connection = QObject::connect(&PairedDeviceStore::notifier(),
                                                          &PairedDeviceStore::didChangeNotification, [this] { ++changes; });
    ~Store() { QObject::disconnect(connection); }

    // Passes this fixture's settings and manual clock, so pairedAt is always taken from the
    // fixture's clock.
    void record(const char* serial, const char* service, const char* host, std::int64_t port) {
        PairedDeviceStore::recordPairing(QString::fromLatin1(serial), QString::fromLatin1(service),
                                         QString::fromLatin1(host), port, *defaults, clock);
    }
    QList<PairedDeviceRecord> all() { return PairedDeviceStore::all(*defaults); }
    // A missing key yields an empty byte array, which parses to an empty array rather than
    // failing.
    QJsonArray stored() const { return QJsonDocument::fromJson(defaults->data(key).value_or(QByteArray())).array(); }
    void store(const QJsonArray& array) { defaults->set(key, QJsonDocument(array).toJson(QJsonDocument::Compact)); }
    // Sorted so that comparisons do not depend on the order in which all() returns records.
    QStringList serials() {
        QStringList out;
        for (const auto& r : all()) out << r.serial;
        out.sort();
        return out;
    }
};

// Builds a stored record by hand, with pairedAt in seconds since 2001. serviceName is adb- plus
// the host, so two entries on the same host also share a service name.
QJsonObject entry(const char* serial, const char* host, std::int64_t port, double pairedAt) {
    return QJsonObject{{QStringLiteral("serial"), QString::fromLatin1(serial)},
                       {QStringLiteral("serviceName"), QStringLiteral("adb-") + QString::fromLatin1(host)},
                       {QStringLiteral("lastHost"), QString::fromLatin1(host)},
                       {QStringLiteral("lastPort"), QJsonValue(static_cast<qint64>(port))},
                       {QStringLiteral("pairedAt"), pairedAt}};
}

} // namespace

// The clock starts at 21 692 800 s after 2001, and advancing it 250 ms gives pairedAt 21692800.25.
// QJsonObject keeps its keys sorted, which explains the alphabetical key order, and Compact leaves
// no spaces.
TEST(PairedDeviceStore, StoresCompactJsonWithTheDateInSecondsSince2001) {
    Store s;
    s.clock.advance(250ms);
    s.record("192.168.1.20:5555", "adb-192.168.1.20", "192.168.1.20", 5555);
    const QByteArray bytes = s.defaults->data(key).value_or(QByteArray());
    EXPECT_EQ(bytes, QByteArray(R"([{"lastHost":"192.168.1.20","lastPort":5555,"pairedAt":21692800.25,)"
                                R"("serial":"192.168.1.20:5555","serviceName":"adb-192.168.1.20"}])"));
    const auto records = s.all();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0], (PairedDeviceRecord{QStringLiteral("192.168.1.20:5555"), QStringLiteral("adb-192.168.1.20"),
                                              QStringLiteral("192.168.1.20"), 5555, s.clock.now()}));
    // One write produced exactly one announcement.
    EXPECT_EQ(s.changes, 1);
}

// pairedAt 0 is the 2001 epoch itself, which reads back as 978 307 200 s after 1970. The key
// order, the spaces and the extra key do not matter.
TEST(PairedDeviceStore, ReadingTakesAnyKeyOrderAndIgnoresOtherKeys) {
    Store s;
    s.defaults->set(key, QByteArray(R"([ {"pairedAt": 0, "extra": true, "lastPort": 37011,
        "lastHost": "192.168.1.9", "serviceName": "adb-R5CT", "serial": "R5CT"} ])"));
    const auto records = s.all();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].lastPort, 37011);
    EXPECT_EQ(records[0].pairedAt, Clock::TimePoint(std::chrono::seconds(978307200)));
}

// The store drops this address: no array is written at all, not even an empty one, and nothing is
// announced.
TEST(PairedDeviceStore, AnEmulatorAddressIsNeverRecorded) {
    Store s;
    s.record("10.0.2.15:5555", "adb-10.0.2.15", "10.0.2.15", 5555);
    EXPECT_FALSE(s.defaults->contains(key));
    EXPECT_EQ(s.changes, 0);
}

TEST(PairedDeviceStore, RecordingAgainReplacesTheRecordOfTheSameSerialServiceOrHost) {
    Store s;
    s.record("192.168.1.20:5555", "adb-192.168.1.20", "192.168.1.20", 5555);
    s.record("192.168.1.30:5555", "adb-192.168.1.30", "192.168.1.30", 5555);
    s.clock.advance(10s);
    s.record("192.168.1.20:5555", "adb-192.168.1.20", "192.168.1.20", 5555); // same serial
    // The replacement is appended to the array. The re-recorded .20 serial therefore sits at index
    // 1, behind the .30 record, with pairedAt 21 692 800 + 10 s.
    QJsonArray stored = s.stored();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].toObject().value(QStringLiteral("serial")).toString(), QStringLiteral("192.168.1.20:5555"));
    EXPECT_EQ(stored[1].toObject().value(QStringLiteral("pairedAt")).toDouble(), 21692810.0);
    s.record("192.168.1.30:41000", "adb-other", "192.168.1.30", 41000); // same host, new serial
    EXPECT_EQ(s.serials(), (QStringList{QStringLiteral("192.168.1.20:5555"), QStringLiteral("192.168.1.30:41000")}));
    s.record("R5CT1", "adb-192.168.1.20", "192.168.1.40", 5555); // same service name
    EXPECT_EQ(s.serials(), (QStringList{QStringLiteral("192.168.1.30:41000"), QStringLiteral("R5CT1")}));
    EXPECT_EQ(s.changes, 5);
}

// The arrays are planted directly, and all() reduces them to one record per host. A port-5555
// record wins whatever its date. Between two records on 5555, the later one in the array wins.
// Otherwise the later pairedAt wins, and a tie keeps the earlier entry.
TEST(PairedDeviceStore, OneRecordPerHostWithPort5555First) {
    struct Case {
        const char* name;
        QJsonArray stored;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"5555 wins over a later pairing", {entry("a", "192.168.1.20", 5555, 10), entry("b", "192.168.1.20", 41000, 99)}, {"a"}},
        {"5555 wins over an earlier pairing", {entry("b", "192.168.1.20", 41000, 1), entry("a", "192.168.1.20", 5555, 0)}, {"a"}},
        {"the last of two on 5555", {entry("a", "192.168.1.20", 5555, 9), entry("b", "192.168.1.20", 5555, 1)}, {"b"}},
        {"else the later pairing", {entry("a", "192.168.1.20", 41000, 5), entry("b", "192.168.1.20", 42000, 6)}, {"b"}},
        {"equal dates keep the first", {entry("a", "192.168.1.20", 41000, 5), entry("b", "192.168.1.20", 42000, 5)}, {"a"}},
        {"other hosts are apart", {entry("a", "192.168.1.20", 41000, 5), entry("b", "192.168.1.21", 42000, 5)}, {"a", "b"}},
        {"emulators are dropped", {entry("e", "10.0.2.16", 5555, 5), entry("b", "192.168.1.21", 42000, 5)}, {"b"}},
    };
    for (const Case& c : cases) {
        Store s;
        s.store(c.stored);
        EXPECT_EQ(s.serials(), c.expected) << c.name;
        EXPECT_EQ(s.stored(), c.stored) << c.name; // reading never writes back
    }
}

// Four entries are unreadable: one has no pairedAt, one stores its port as text, one is a bare
// string and one is an object with only a serial. Only good is returned.
TEST(PairedDeviceStore, ABadRecordIsSkippedAndKeptThroughLaterWrites) {
    QJsonObject noDate = entry("nodate", "192.168.1.30", 5555, 0);
    noDate.remove(QStringLiteral("pairedAt"));
    QJsonObject textPort = entry("textport", "192.168.1.31", 5555, 0);
    textPort.insert(QStringLiteral("lastPort"), QStringLiteral("5555"));
    const QJsonArray stored{noDate, textPort, QStringLiteral("not a record"),
                            QJsonObject{{QStringLiteral("serial"), QStringLiteral("half")}},
                            entry("good", "192.168.1.20", 5555, 1)};
    Store s;
    s.store(stored);
    EXPECT_EQ(s.serials(), QStringList{QStringLiteral("good")});

    // A new pairing keeps both the good record and the unreadable entries.
    s.record("192.168.1.40:5555", "adb-192.168.1.40", "192.168.1.40", 5555);
    // The new pairing is appended, leaving the five planted entries in place ahead of it.
    EXPECT_EQ(s.serials(), (QStringList{QStringLiteral("192.168.1.40:5555"), QStringLiteral("good")}));
    const QJsonArray after = s.stored();
    // Five planted entries plus one new record give six; the first four keep their original
    // positions.
    ASSERT_EQ(after.size(), 6);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], stored[i]) << i;
    EXPECT_EQ(s.changes, 1);
}

// Three values the store cannot take as an array: invalid JSON, a JSON object, and a string
// holding [] rather than bytes. all() reports nothing, and recordPairing and forget both leave the
// value as it was and announce nothing.
TEST(PairedDeviceStore, AValueThatCannotBeReadAtAllIsNeverWrittenOver) {
    const std::vector<QVariant> unreadable{QVariant(QByteArray("{not json")), QVariant(QByteArray(R"({"a":1})")),
                                           QVariant(QStringLiteral("[]"))};
    for (const QVariant& value : unreadable) {
        Store s;
        s.defaults->set(key, value);
        EXPECT_TRUE(s.all().isEmpty());
        s.record("192.168.1.40:5555", "adb-192.168.1.40", "192.168.1.40", 5555);
        PairedDeviceStore::forget(QStringLiteral("x"), *s.defaults);
        EXPECT_EQ(s.defaults->object(key), value);
        EXPECT_EQ(s.changes, 0);
    }
}

// An unknown service name and host match nothing, and that call stays silent. Moving by service
// name keeps the serial, service name and pairedAt, and changes only the host and port.
TEST(PairedDeviceStore, UpdateEndpointMovesAKnownRecordAndAnnouncesEvenWithoutChange) {
    Store s;
    s.record("192.168.1.20:5555", "adb-R5CT1", "192.168.1.20", 5555);
    const auto before = s.all().first();
    s.changes = 0;
    PairedDeviceStore::updateEndpoint(QStringLiteral("adb-unknown"), QStringLiteral("192.168.9.9"), 1, *s.defaults);
    EXPECT_EQ(s.changes, 0);
    PairedDeviceStore::updateEndpoint(QStringLiteral("adb-R5CT1"), QStringLiteral("192.168.1.77"), 40123, *s.defaults);
    const auto moved = s.all().first();
    EXPECT_EQ(moved, (PairedDeviceRecord{before.serial, before.serviceName, QStringLiteral("192.168.1.77"), 40123,
                                         before.pairedAt}));
    // Found by host as well, and announced although nothing changed.
    PairedDeviceStore::updateEndpoint(QStringLiteral("adb-other"), QStringLiteral("192.168.1.77"), 40123, *s.defaults);
    EXPECT_EQ(s.all().first(), moved);
    EXPECT_EQ(s.changes, 2);
}

TEST(PairedDeviceStore, ForgetMatchesSerialHostOrPartOfTheServiceName) {
    Store s;
    s.record("192.168.1.20:5555", "adb-R5CT1-abc", "192.168.1.20", 5555);
    s.record("192.168.1.21:5555", "adb-R5CT2", "192.168.1.21", 5555);
    s.record("192.168.1.22:5555", "adb-R5CT3", "192.168.1.22", 5555);
    s.changes = 0;
    PairedDeviceStore::forget(QStringLiteral("R5CT1"), *s.defaults);
    PairedDeviceStore::forget(QStringLiteral("192.168.1.21"), *s.defaults);
    EXPECT_EQ(s.serials(), QStringList{QStringLiteral("192.168.1.22:5555")});
    PairedDeviceStore::forget(QStringLiteral("r5ct3"), *s.defaults); // case matters; still a write
    EXPECT_EQ(s.serials(), QStringList{QStringLiteral("192.168.1.22:5555")});
    EXPECT_EQ(s.changes, 3);
}

TEST(PairedDeviceStore, IsPairedAsksForAnExactServiceNameOrHost) {
    Store s;
    s.record("192.168.1.20:5555", "adb-R5CT1", "192.168.1.20", 5555);
    EXPECT_TRUE(PairedDeviceStore::isPaired(PairedDeviceStore::ServiceName{QStringLiteral("adb-R5CT1")}, *s.defaults));
    EXPECT_FALSE(PairedDeviceStore::isPaired(PairedDeviceStore::ServiceName{QStringLiteral("adb-R5CT")}, *s.defaults));
    EXPECT_TRUE(PairedDeviceStore::isPaired(PairedDeviceStore::Host{QStringLiteral("192.168.1.20")}, *s.defaults));
    EXPECT_FALSE(PairedDeviceStore::isPaired(PairedDeviceStore::Host{QStringLiteral("192.168.1.2")}, *s.defaults));
}
