// Temporary phone-setting changes and their ledger against the emulated
// phone's settings store, through the real adb server: what the program
// changes comes back, also after the phone moved to another serial or the
// program crashed, and a restore the phone refuses is kept.
#include "PhoneFixture.h"
#include "ServerLedgerShell.h"

#include "ADBKit/PhoneStateLedger.h"
#include "Veltrane/Core/Common/PhoneChanges.h"

#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QTemporaryDir>

#include <exception>
#include <memory>
#include <optional>
#include <ostream>

namespace veltrane::test {
namespace {

const QString global = QStringLiteral("global");
const QString system = QStringLiteral("system");
const QString stayOn = QStringLiteral("stay_on_while_plugged_in");
const QString screenOff = QStringLiteral("screen_off_timeout");
const QString rotation = QStringLiteral("accelerometer_rotation");
const QString volume = QStringLiteral("volume_music");

// The settings these changes touch, as the phone holds them (nothing: unset).
struct Settings {
    std::optional<QString> stayOn;
    std::optional<QString> screenOff;
    std::optional<QString> rotation;
    std::optional<QString> volume;
    bool operator==(const Settings&) const = default;
};

void PrintTo(const Settings& s, std::ostream* os) {
    const auto text = [](const std::optional<QString>& v) { return v ? v->toStdString() : std::string("(unset)"); };
    *os << "{stay_on " << text(s.stayOn) << ", screen_off " << text(s.screenOff) << ", rotation " << text(s.rotation)
        << ", volume " << text(s.volume) << '}';
}

Settings settingsOf(TestPhone& phone) {
    PhoneShell& shell = phone.shell();
    return {shell.setting(global, stayOn), shell.setting(system, screenOff), shell.setting(system, rotation),
            shell.setting(system, volume)};
}

void setSettings(TestPhone& phone, const Settings& s) {
    PhoneShell& shell = phone.shell();
    const auto put = [&shell](const QString& ns, const QString& key, const std::optional<QString>& value) {
        if (value)
            shell.setSetting(ns, key, *value);
        else
            shell.removeSetting(ns, key);
    };
    put(global, stayOn, s.stayOn);
    put(system, screenOff, s.screenOff);
    put(system, rotation, s.rotation);
    put(system, volume, s.volume);
}

QStringList keysOf(const QList<PhoneStateLedger::Entry>& entries) {
    QStringList keys;
    for (const auto& entry : entries) keys.append(entry.key);
    return keys;
}

// An entry as text, its time left out: the file keeps times to a fraction
// of a second only.
QStringList described(const QList<PhoneStateLedger::Entry>& entries) {
    QStringList lines;
    for (const auto& e : entries)
        lines.append(QStringList{e.serial, e.hardwareID.value_or(QStringLiteral("(none)")), e.key, e.restoreCommand}.join(
            QStringLiteral(" | ")));
    return lines;
}

QCoro::Task<void> changeAll(QString serial, PhoneStateLedger& ledger, qint64 level) {
    co_await PhoneChanges::holdAwake(serial, ledger);
    co_await PhoneChanges::suppressSensorRotation(serial, ledger);
    const PhoneChanges::Turn turn = co_await ledger.turn(serial);
    const std::optional<qint64> before = co_await PhoneChanges::mediaVolume(turn, ledger);
    co_await PhoneChanges::setMediaVolume(turn, level, before, ledger);
}

QCoro::Task<void> undoAll(QString serial, PhoneStateLedger& ledger) {
    co_await PhoneChanges::releaseAwake(serial, ledger);
    co_await PhoneChanges::restoreSensorRotation(serial, ledger);
    co_await PhoneChanges::restoreMediaVolume(serial, ledger);
}

// The default phone at another loopback address.
TestPhone::Options optionsAt(const QString& address) {
    TestPhone::Options options;
    options.address = QHostAddress(address);
    return options;
}

class PhoneChangesEndToEnd : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        ASSERT_TRUE(folder_.isValid());
        ledger_ = std::make_unique<PhoneStateLedger>(ledgerPath(), serverShell());
    }

    QString ledgerPath() const { return folder_.filePath(QStringLiteral("phone-state.json")); }

    // Another endpoint of the same phone (same hardware serial), as when it
    // moves from USB to Wi-Fi; attached to the server, owned by it.
    TestPhone& sameHardwareElsewhere() { return server->addPhone(optionsAt(QStringLiteral("127.0.0.3"))); }

    QTemporaryDir folder_;
    std::unique_ptr<PhoneStateLedger> ledger_;
};

// What the changes leave on the phone while they are in force.
Settings whileChanged(qint64 level) {
    return {QStringLiteral("7"), QStringLiteral("2147483647"), QStringLiteral("0"), QString::number(level)};
}

TEST_F(PhoneChangesEndToEnd, ChangesShowOnThePhoneAndTheUndosPutThemBack) {
    struct Case {
        const char* name;
        Settings before;
        // What the undo writes where the phone had nothing to read.
        Settings after;
    };
    const Settings userValues{QStringLiteral("3"), QStringLiteral("60000"), QStringLiteral("1"), QStringLiteral("11")};
    const Case cases[] = {
        {"the user's own values", userValues, userValues},
        {"rotation locked, screen never kept on",
         {QStringLiteral("0"), QStringLiteral("15000"), QStringLiteral("0"), QStringLiteral("4")},
         {QStringLiteral("0"), QStringLiteral("15000"), QStringLiteral("0"), QStringLiteral("4")}},
        // "settings get" prints "null": the defaults go back; the volume reads
        // as the phone's default level.
        {"nothing set", {}, {QStringLiteral("0"), QStringLiteral("120000"), QStringLiteral("1"), QStringLiteral("8")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSettings(*phone, c.before);
        runTask(changeAll(serial, *ledger_, 2));
        EXPECT_EQ(settingsOf(*phone), whileChanged(2));
        EXPECT_EQ(keysOf(ledger_->allPending()),
                  (QStringList{QStringLiteral("stay_awake"), QStringLiteral("auto_rotate"), QStringLiteral("media_volume")}));

        runTask(undoAll(serial, *ledger_));
        EXPECT_EQ(settingsOf(*phone), c.after);
        EXPECT_TRUE(ledger_->allPending().isEmpty());
        // The journal on disk agrees.
        EXPECT_TRUE(PhoneStateLedger(ledgerPath(), serverShell()).allPending().isEmpty());
    }
}

TEST_F(PhoneChangesEndToEnd, ASecondChangeWhileTheFirstIsOpenStillRestoresTheUsersValues) {
    const Settings before{QStringLiteral("3"), QStringLiteral("60000"), QStringLiteral("1"), QStringLiteral("6")};
    setSettings(*phone, before);
    runTask(changeAll(serial, *ledger_, 2));
    // The second run reads the changed values; the ledger keeps the first.
    runTask(changeAll(serial, *ledger_, 1));
    EXPECT_EQ(settingsOf(*phone), whileChanged(1));
    EXPECT_EQ(ledger_->allPending().size(), 3);

    runTask(undoAll(serial, *ledger_));
    EXPECT_EQ(settingsOf(*phone), before);
    EXPECT_TRUE(ledger_->allPending().isEmpty());
}

TEST_F(PhoneChangesEndToEnd, UndoAfterThePhoneMovedToAnotherSerialFindsItsChanges) {
    const Settings before{QStringLiteral("2"), QStringLiteral("30000"), QStringLiteral("1"), QStringLiteral("9")};
    setSettings(*phone, before);
    runTask(changeAll(serial, *ledger_, 0));
    ASSERT_EQ(settingsOf(*phone), whileChanged(0));

    // The phone leaves under its first serial and comes back under another,
    // with the settings it had.
    server->detach(serial);
    ASSERT_TRUE(server->waitForState(serial, QString()));
    TestPhone& moved = sameHardwareElsewhere();
    ASSERT_EQ(moved.shell().property(QStringLiteral("ro.serialno")), phone->shell().property(QStringLiteral("ro.serialno")));
    setSettings(moved, settingsOf(*phone));

    runTask(undoAll(moved.endpoint(), *ledger_));
    EXPECT_EQ(settingsOf(moved), before);
    EXPECT_TRUE(ledger_->allPending().isEmpty());
}

TEST_F(PhoneChangesEndToEnd, UndoOnAnotherPhoneLeavesTheChangesRecorded) {
    runTask(changeAll(serial, *ledger_, 0));
    TestPhone::Options options = optionsAt(QStringLiteral("127.0.0.3"));
    options.profile.serialNumber = QStringLiteral("R5CX00OTHER");
    TestPhone& other = server->addPhone(options);
    const Settings untouched{QStringLiteral("1"), QStringLiteral("10000"), QStringLiteral("1"), QStringLiteral("5")};
    setSettings(other, untouched);
    other.clearLog();

    runTask(undoAll(other.endpoint(), *ledger_));
    EXPECT_EQ(settingsOf(other), untouched);
    // Only the hardware-serial question reached the other phone.
    for (const QString& command : other.shellCommands())
        EXPECT_EQ(command, QStringLiteral("getprop ro.serialno"));
    EXPECT_EQ(ledger_->allPending().size(), 3);
}

TEST_F(PhoneChangesEndToEnd, AFreshLedgerReplaysWhatACrashedRunLeftBehind) {
    const Settings before{QStringLiteral("3"), QStringLiteral("45000"), QStringLiteral("1"), QStringLiteral("12")};
    setSettings(*phone, before);
    runTask(changeAll(serial, *ledger_, 1));
    // The run ends without undoing anything.
    ledger_.reset();
    ASSERT_EQ(settingsOf(*phone), whileChanged(1));

    // The next run sees the same phone under another serial.
    server->detach(serial);
    TestPhone& moved = sameHardwareElsewhere();
    setSettings(moved, settingsOf(*phone));
    PhoneStateLedger next(ledgerPath(), serverShell());
    ASSERT_EQ(next.allPending().size(), 3);
    for (const auto& entry : next.allPending()) EXPECT_EQ(entry.serial, serial);

    const int restored = runTask(next.restoreAll(moved.endpoint(), std::nullopt));
    EXPECT_EQ(restored, 3);
    EXPECT_EQ(settingsOf(moved), before);
    EXPECT_TRUE(next.allPending().isEmpty());
    EXPECT_TRUE(PhoneStateLedger(ledgerPath(), serverShell()).allPending().isEmpty());
}

TEST_F(PhoneChangesEndToEnd, ARestoreThePhoneRefusesKeepsItsEntry) {
    phone->shell().setSetting(system, rotation, QStringLiteral("1"));
    runTask(PhoneChanges::suppressSensorRotation(serial, *ledger_));
    ASSERT_EQ(phone->shell().setting(system, rotation), QStringLiteral("0"));
    const auto recorded = ledger_->allPending();
    ASSERT_EQ(recorded.size(), 1);

    // The phone delivers the command and refuses it: a non-zero exit status.
    phone->onShell(recorded[0].restoreCommand, ShellResponse::failure("java.lang.SecurityException: denied\n", 1));
    phone->clearLog();

    runTask(PhoneChanges::restoreSensorRotation(serial, *ledger_));
    EXPECT_EQ(ledger_->allPending(), recorded);
    EXPECT_EQ(runTask(ledger_->restoreAll(serial, std::nullopt)), 0);
    EXPECT_EQ(ledger_->allPending(), recorded);
    EXPECT_EQ(described(PhoneStateLedger(ledgerPath(), serverShell()).allPending()), described(recorded));
    EXPECT_EQ(phone->shell().setting(system, rotation), QStringLiteral("0"));
    // Both attempts went through the protocol that carries the exit status.
    int attempts = 0;
    for (const QString& service : phone->services())
        if (service.startsWith(QStringLiteral("shell,v2,")) && service.endsWith(recorded[0].restoreCommand)) ++attempts;
    EXPECT_EQ(attempts, 2);
}

TEST_F(PhoneChangesEndToEnd, NothingChangesWhenTheCurrentValueCannotBeRead) {
    phone->shell().setSetting(system, rotation, QStringLiteral("1"));
    phone->onShell(QStringLiteral("settings get system accelerometer_rotation"),
                   ShellResponse::failure("cmd: Failure calling service settings\n", 255));

    runTask(PhoneChanges::suppressSensorRotation(serial, *ledger_));
    EXPECT_EQ(phone->shell().setting(system, rotation), QStringLiteral("1"));
    EXPECT_TRUE(ledger_->allPending().isEmpty());
    EXPECT_FALSE(phone->shellCommands().contains(QStringLiteral("settings put system accelerometer_rotation 0")));
}

// The person's own values in the cases below, and what keep-awake leaves
// while it is in force.
const Settings ownValues{QStringLiteral("3"), QStringLiteral("30000"), std::nullopt, std::nullopt};
const Settings keptAwake{QStringLiteral("7"), QStringLiteral("2147483647"), std::nullopt, std::nullopt};
const QString ownRestore = QStringLiteral(
    "svc power stayon false; settings put global stay_on_while_plugged_in 3; settings put system screen_off_timeout 30000");

// A change started while an undo or a replay holds the phone: it has asked
// for the phone's turn, or (were nothing to order them) it has already run.
bool waitsOrRan(PhoneStateLedger& ledger, const QString& serial, const QCoro::Task<void>& change) {
    return processEventsUntil([&] { return ledger.waiting(serial) > 0 || change.isReady(); });
}

// The journal's one keep-awake entry for the phone, putting back its own values.
QStringList ownRestoreEntry(TestPhone& phone) {
    return {phone.endpoint() + QStringLiteral(" | ") + phone.shell().property(QStringLiteral("ro.serialno")).value_or(QString())
            + QStringLiteral(" | stay_awake | ") + ownRestore};
}

// Keep-awake is undone (a window closed) and at once held again (a window
// opened), the undo's restore reaching the phone slowly: the new change
// reads the person's values, not the program's, and its restore stays
// journaled while it is in force. Also when the phone left and came back
// before the undo.
TEST_F(PhoneChangesEndToEnd, AnUndoOnItsWayIsNeverReadAsThePersonsValue) {
    for (const bool goneAndBack : {false, true}) {
        SCOPED_TRACE(goneAndBack ? "the phone left and came back first" : "the phone stayed");
        setSettings(*phone, ownValues);
        runTask(PhoneChanges::holdAwake(serial, *ledger_));
        ASSERT_EQ(settingsOf(*phone), keptAwake);
        if (goneAndBack) {
            server->detach(serial);
            ASSERT_TRUE(server->waitForState(serial, QString()));
            ASSERT_EQ(server->attach(*phone), serial);
        }

        const std::shared_ptr<HeldShell> restore = phone->holdNextShell(ownRestore);
        QCoro::Task<void> undo = PhoneChanges::releaseAwake(serial, *ledger_);
        ASSERT_TRUE(processEventsUntil([&] { return restore->arrived(); }));
        QCoro::Task<void> change = PhoneChanges::holdAwake(serial, *ledger_);
        ASSERT_TRUE(waitsOrRan(*ledger_, serial, change));
        restore->release();
        runTask(std::move(undo));
        runTask(std::move(change));

        EXPECT_EQ(settingsOf(*phone), keptAwake);
        EXPECT_EQ(described(ledger_->allPending()), ownRestoreEntry(*phone));
        // The window closes: the person's values come back, nothing is left.
        runTask(PhoneChanges::releaseAwake(serial, *ledger_));
        EXPECT_EQ(settingsOf(*phone), ownValues);
        EXPECT_TRUE(ledger_->allPending().isEmpty());
    }
}

// A run that did not end left keep-awake on the phone and its restore in the
// journal; the next run replays it slowly while a mirror window opens and
// holds the phone awake again. Also when the phone left and came back
// between the two runs.
TEST_F(PhoneChangesEndToEnd, TheReplayOfLeftoversAndANewChangeNeverMeet) {
    for (const bool goneAndBack : {false, true}) {
        SCOPED_TRACE(goneAndBack ? "the phone left and came back first" : "the phone stayed");
        setSettings(*phone, ownValues);
        runTask(PhoneChanges::holdAwake(serial, *ledger_));
        ledger_.reset();
        ASSERT_EQ(settingsOf(*phone), keptAwake);
        if (goneAndBack) {
            server->detach(serial);
            ASSERT_TRUE(server->waitForState(serial, QString()));
            ASSERT_EQ(server->attach(*phone), serial);
        }
        PhoneStateLedger next(ledgerPath(), serverShell());

        const std::shared_ptr<HeldShell> restore = phone->holdNextShell(ownRestore);
        QCoro::Task<int> replay = next.restoreAll(serial, std::nullopt);
        ASSERT_TRUE(processEventsUntil([&] { return restore->arrived(); }));
        QCoro::Task<void> change = PhoneChanges::holdAwake(serial, next);
        ASSERT_TRUE(waitsOrRan(next, serial, change));
        restore->release();
        EXPECT_EQ(runTask(std::move(replay)), 1);
        runTask(std::move(change));

        EXPECT_EQ(settingsOf(*phone), keptAwake);
        EXPECT_EQ(described(next.allPending()), ownRestoreEntry(*phone));
        EXPECT_EQ(described(PhoneStateLedger(ledgerPath(), serverShell()).allPending()), described(next.allPending()));
        // Quit: the window's undo puts the person's values back.
        runTask(PhoneChanges::releaseAwake(serial, next));
        EXPECT_EQ(settingsOf(*phone), ownValues);
        EXPECT_TRUE(next.allPending().isEmpty());
        ledger_ = std::make_unique<PhoneStateLedger>(ledgerPath(), serverShell());
    }
}

} // namespace
} // namespace veltrane::test
