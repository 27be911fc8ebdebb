#include "Veltrane/Core/Mirror/AutoUnlockPINStore.h"

#include "SharedModels/UserDefaults.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/StandInOwnerAuthenticator.h"
#include "Veltrane/Core/Common/linux/OwnerAuthenticator.h"
#include "Veltrane/Core/Common/linux/SecretStore.h"

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::runTask;

// A keyring kept in memory, standing in for the Secret Service in the logic
// tests; it counts what it was asked and can be told to fail.
class InMemoryKeyring final : public SecretStore {
public:
    // Entries are keyed by the joined string from id(), so one map holds every service/key pair.
    QMap<QString, QByteArray> items;
    bool failWrites = false;
    bool noBackend = false;
    // Both counters go up on every call, before any failure check, so refused or backend-less
    // attempts are counted too.
    int writes = 0;
    int removes = 0;

    // Example: service "a" and key "b" give the map key "a/b".
    static QString id(const QString& service, const QString& key) { return service + QLatin1Char('/') + key; }

    // NoBackend is checked before lookup, so a missing backend hides stored items; the error codes
    // are 5, 1 and 0 for the three outcomes.
    QCoro::Task<ReadResult> read(QString service, QString key) override {
        if (noBackend) co_return ReadResult{Outcome::NoBackend, {}, 5, QStringLiteral("no keyring")};
        const auto found = items.find(id(service, key));
        if (found == items.end()) co_return ReadResult{Outcome::NotFound, {}, 1, QStringLiteral("not found")};
        co_return ReadResult{Outcome::Ok, *found, 0, {}};
    }
    // NoBackend wins over failWrites when both are set; neither case touches items.
    QCoro::Task<WriteResult> write(QString service, QString key, QByteArray data) override {
        ++writes;
        if (noBackend) co_return WriteResult{Outcome::NoBackend, 5, QStringLiteral("no keyring")};
        if (failWrites) co_return WriteResult{Outcome::Failed, 7, QStringLiteral("refused")};
        items.insert(id(service, key), data);
        co_return WriteResult{Outcome::Ok, 0, {}};
    }
    // Removal reports Ok even when nothing was stored, and ignores noBackend.
    QCoro::Task<WriteResult> remove(QString service, QString key) override {
        ++removes;
        items.remove(id(service, key));
        co_return WriteResult{Outcome::Ok, 0, {}};
    }

    // Returns an empty array when the item is absent, so hasItem is needed to tell absence from
    // empty bytes.
    QByteArray stored() const { return items.value(id(QStringLiteral("com.sarnolt.app.credentials"),
                                                      QStringLiteral("autoUnlockPin"))); }
    bool hasItem() const {
        return items.contains(id(QStringLiteral("com.sarnolt.app.credentials"), QStringLiteral("autoUnlockPin")));
    }
};

// Members initialise in declaration order: defaults needs dir, and backends takes the addresses of
// the three members above it.
struct InMemoryKeyringStore : ::testing::Test {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    InMemoryKeyring keyring;
    test::StandInOwnerAuthenticator authenticator;
    AutoUnlockPINStore::Backends backends{&keyring, &authenticator, &defaults};

    // Seeds the item directly, bypassing write, so the writes counter stays at zero.
    void storeRaw(const QByteArray& bytes) {
        keyring.items.insert(InMemoryKeyring::id(QStringLiteral("com.sarnolt.app.credentials"),
                                                 QStringLiteral("autoUnlockPin")),
                             bytes);
    }
};

TEST_F(InMemoryKeyringStore, SetPinTrimsAndBlankDeletes) {
    struct Case {
        QString given;
        std::optional<QByteArray> stored;
    };
    // Outer whitespace is trimmed, inner characters such as the quote are kept, non-ASCII digits
    // are stored as UTF-8, and blank or null input deletes the item.
    const Case cases[] = {
        {QStringLiteral("  1234\n"), QByteArray("1234")},
        {QStringLiteral("\t98'76 \r\n"), QByteArray("98'76")},
        {QStringLiteral("١٢٣٤"), QStringLiteral("١٢٣٤").toUtf8()},
        {QStringLiteral(" \n\t "), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        // Reseeded each pass so every case starts from an old item and a legacy key.
        storeRaw("old");
        defaults.set(QStringLiteral("mirror.autoUnlockPin"), QStringLiteral("legacy"));
        EXPECT_TRUE(runTask(AutoUnlockPINStore::setPin(c.given, backends)));
        if (c.stored) {
            EXPECT_EQ(keyring.stored(), *c.stored);
        } else {
            EXPECT_FALSE(keyring.hasItem());
        }
        // Any set, storing or deleting, ends the plain-text copy.
        EXPECT_FALSE(defaults.contains(QStringLiteral("mirror.autoUnlockPin")));
    }
}

// With writes refused, no removal may happen either, so the old item survives untouched.
TEST_F(InMemoryKeyringStore, FailedWriteKeepsTheOldPinAndTheLegacyKey) {
    storeRaw("1111");
    defaults.set(QStringLiteral("mirror.autoUnlockPin"), QStringLiteral("2222"));
    keyring.failWrites = true;
    test::LogCapture log("com.sarnolt.app.keychain");
    EXPECT_FALSE(runTask(AutoUnlockPINStore::setPin(QStringLiteral("3333"), backends)));
    EXPECT_EQ(keyring.stored(), QByteArray("1111"));
    EXPECT_EQ(keyring.removes, 0);
    // The 7 in the message is the error code the refusing write returns.
    EXPECT_TRUE(log.lines(QStringLiteral("critical")).contains(QStringLiteral("Failed to save PIN in Keychain: 7")));
    // The migration of getPin fails the same way and keeps the legacy key.
    EXPECT_EQ(runTask(AutoUnlockPINStore::getPin(backends)), QStringLiteral("1111"));
    // The legacy value survives because the migrating write was refused as well.
    EXPECT_EQ(defaults.string(QStringLiteral("mirror.autoUnlockPin")), QStringLiteral("2222"));
}

// " 4321\n" is stored trimmed as "4321", and the legacy key is dropped once the write succeeds.
TEST_F(InMemoryKeyringStore, LegacyPinMigratesOnFirstReadAndBlankLegacyStays) {
    defaults.set(QStringLiteral("mirror.autoUnlockPin"), QStringLiteral(" 4321\n"));
    EXPECT_TRUE(runTask(AutoUnlockPINStore::hasPin(backends)));
    EXPECT_EQ(keyring.stored(), QByteArray("4321"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("mirror.autoUnlockPin")));

    // A second, empty keyring shows a blank legacy value is neither written nor removed.
    InMemoryKeyring other;
    AutoUnlockPINStore::Backends blank{&other, &authenticator, &defaults};
    defaults.set(QStringLiteral("mirror.autoUnlockPin"), QStringLiteral("  \n"));
    EXPECT_EQ(runTask(AutoUnlockPINStore::getPin(blank)), std::nullopt);
    EXPECT_EQ(other.writes, 0);
    EXPECT_EQ(defaults.string(QStringLiteral("mirror.autoUnlockPin")), QStringLiteral("  \n"));
}

// The first read sets the marker key to true; the second read must not write or remove anything.
TEST_F(InMemoryKeyringStore, FirstReadSetsTheMarkerWithoutRewriting) {
    storeRaw("5678");
    EXPECT_FALSE(defaults.contains(QStringLiteral("pin.openAccess.v1")));
    EXPECT_EQ(runTask(AutoUnlockPINStore::getPin(backends)), QStringLiteral("5678"));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("pin.openAccess.v1")), true);
    EXPECT_EQ(runTask(AutoUnlockPINStore::getPin(backends)), QStringLiteral("5678"));
    EXPECT_EQ(keyring.writes, 0);
    EXPECT_EQ(keyring.removes, 0);
}

TEST_F(InMemoryKeyringStore, UnreadableItemIsNoPinButStillExists) {
    // These bytes are not valid UTF-8: the item exists for hasPin, yet getPin yields no PIN.
    storeRaw(QByteArray("\xff\xfe\x31", 3));
    EXPECT_TRUE(runTask(AutoUnlockPINStore::hasPin(backends)));
    EXPECT_EQ(runTask(AutoUnlockPINStore::getPin(backends)), std::nullopt);
}

TEST_F(InMemoryKeyringStore, MissingKeyringReadsAsNoPinAndIsToldApart) {
    keyring.noBackend = true;
    EXPECT_EQ(runTask(AutoUnlockPINStore::getPin(backends)), std::nullopt);
    EXPECT_FALSE(runTask(AutoUnlockPINStore::hasPin(backends)));
    // A missing backend is reported apart from an empty one; clearing noBackend with no item gives
    // NotStored.
    EXPECT_EQ(runTask(AutoUnlockPINStore::availability(backends)), AutoUnlockPINStore::Availability::NoKeyring);
    EXPECT_FALSE(runTask(AutoUnlockPINStore::setPin(QStringLiteral("1234"), backends)));
    keyring.noBackend = false;
    EXPECT_EQ(runTask(AutoUnlockPINStore::availability(backends)), AutoUnlockPINStore::Availability::NotStored);
}

TEST_F(InMemoryKeyringStore, DeleteRemovesItemAndLegacyKey) {
    storeRaw("1234");
    // Even an empty legacy value is removed by deletePin.
    defaults.set(QStringLiteral("mirror.autoUnlockPin"), QStringLiteral(""));
    runTask(AutoUnlockPINStore::deletePin(backends));
    EXPECT_FALSE(keyring.hasItem());
    EXPECT_FALSE(defaults.contains(QStringLiteral("mirror.autoUnlockPin")));
}

// Each case sets whether the authenticator can evaluate and what it replies; only an authenticated
// reply returns the stored PIN.
TEST_F(InMemoryKeyringStore, RevealNeedsTheOwner) {
    storeRaw("2468");
    struct Case {
        const char* name;
        bool evaluable;
        OwnerAuthenticator::Reply reply;
        std::optional<QString> expected;
        const char* logged;
    };
    const Case cases[] = {
        {"authenticated", true, {true, std::nullopt}, QStringLiteral("2468"), nullptr},
        {"plain no", true, {false, std::nullopt}, std::nullopt, nullptr},
        {"cancelled", true, {false, QStringLiteral("cancelled")}, std::nullopt,
         "Touch ID authentication failed: cancelled"},
        // Nothing to ask with: refused, never shown unasked.
        {"cannot evaluate", false, {true, std::nullopt}, std::nullopt, "the PIN stays hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        authenticator.evaluable = c.evaluable;
        authenticator.reply = c.reply;
        // Cleared per case so the check below sees only this call's prompts; none are recorded
        // when evaluation is impossible.
        authenticator.reasons.clear();
        test::LogCapture log("com.sarnolt.app.keychain");
        EXPECT_EQ(runTask(AutoUnlockPINStore::getPinWithBiometrics(QStringLiteral("show the PIN"), backends)),
                  c.expected);
        EXPECT_EQ(authenticator.reasons, c.evaluable ? QStringList{QStringLiteral("show the PIN")} : QStringList{});
        if (c.logged) {
            // Critical lines are joined so the substring search covers all of them at once.
            EXPECT_TRUE(log.lines(QStringLiteral("critical")).join(QLatin1Char('\n')).contains(QString::fromLatin1(c.logged)));
        }
    }
}

} // namespace
} // namespace veltrane
