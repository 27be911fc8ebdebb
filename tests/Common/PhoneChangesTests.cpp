/*
 * Tests PhoneChanges, the settings the program changes on a phone and their undo, through a
 * PhoneStateLedger. Each change reads the current value, reads the phone's hardware id and
 * journals a restore command, and only then sends the change. A read that fails, is not delivered
 * or prints no number stops it before anything is journaled or changed. Undo reads the hardware id
 * on whatever serial it is given and runs the journaled command, dropping the entry only when that
 * succeeded. Most tests script a FakeAdbServer and count its connections to prove which commands
 * went out; SettingsPhone runs a full round trip in memory.
 */
#include "Veltrane/Core/Common/PhoneChanges.h"

#include "ADBKit/ADBClient.h"
#include "ADBKit/PhoneStateLedger.h"
#include "SharedModels/Clock.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <optional>

using namespace veltrane;
using veltrane::test::expectScriptsMet;
using veltrane::test::FakeAdbServer;
using veltrane::test::runTask;
using Script = FakeAdbServer::Script;
using ShellResult = ADBClient::ShellResult;

namespace {

// The same phone seen over USB and over Wi-Fi; undo links them only through the hardware id
// getprop returns.
const QString usb = QStringLiteral("R5CT1");
const QString wifi = QStringLiteral("192.168.1.20:5555");
const QString getStayOn = QStringLiteral("settings get global stay_on_while_plugged_in");
const QString getTimeout = QStringLiteral("settings get system screen_off_timeout");
const QString getRotation = QStringLiteral("settings get system accelerometer_rotation");
const QString getprop = QStringLiteral("getprop ro.serialno");
// The whole change goes as one shell line of four ;-separated commands, so it costs one
// connection.
const QString keepAwake = QStringLiteral("settings put global stay_on_while_plugged_in 7; "
                                         "settings put system screen_off_timeout 2147483647; "
                                         "svc power stayon true; input keyevent 224");
const QString rotationOff = QStringLiteral("settings put system accelerometer_rotation 0");

// A phone's answer to one command in a script.
struct Reply {
    // Defaults describe a delivered command that printed nothing and exited 0.
    QByteArray output;
    int exitStatus = 0;
    bool delivered = true;
};
// With delivered false, expect scripts failing transport attempts instead of the command.
const Reply undelivered{{}, 0, false};

// A delivered reply becomes one shell-v2 script matched on serial and exact command text; an
// undelivered one uses up all of the client's attempts.
void expect(FakeAdbServer& server, const QString& serial, const QString& command, const Reply& reply = {}) {
    if (reply.delivered) {
        server.addScript(Script::shellV2(serial, command, reply.output, reply.exitStatus));
        return;
    }
    // The phone is not there for any of the client's three attempts: the
    // command never goes out.
    Q_UNUSED(command);
    for (int attempt = 0; attempt < 3; ++attempt)
        server.addScript(Script().expectRequest(QStringLiteral("host:transport:") + serial).fail("device offline"));
}

// A ledger in a temporary file whose shell function reaches the scripted
// server as the program's reaches the adb server.
class PhoneChangesTest : public ::testing::Test {
protected:
    PhoneChangesTest() {
        clock_.setAutoAdvance(true);
        const ADBClient::Config config{server_.host(), server_.port()};
        ManualClock* clock = &clock_;
        // Each shell call builds its own ADBClient on the scripted server's address. Any
        // exception, such as an offline device after the last attempt, becomes nullopt, the
        // undelivered case. clock_ is declared before ledger_, so the captured pointer outlives
        // every ledger.
        ledger_ = std::make_unique<PhoneStateLedger>(
            path(),
            [config, clock](QString serial, QString command) -> QCoro::Task<std::optional<ShellResult>> {
                try {
                    ADBClient client(config, *clock);
                    co_return co_await client.shellWithStatus(command, serial);
                } catch (const std::exception&) {
                    co_return std::nullopt;
                }
            },
            clock_);
    }

    // The default ledger file; it exists only once something has been journaled, which several
    // tests check.
    QString path() const { return dir_.filePath(QStringLiteral("phone-state.json")); }
    QStringList restoreCommands() const {
        QStringList list;
        // Flattens the ledger to "key = restoreCommand" lines in ledger order for whole-list
        // comparisons.
        for (const auto& e : ledger_->allPending()) list << e.key + QStringLiteral(" = ") + e.restoreCommand;
        return list;
    }
    // Writes raw JSON, then builds a new ledger with the same shell so it loads the file as on a
    // new start. An ASSERT failure here returns only from this helper.
    void writeLedger(const QByteArray& json) {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
        file.close();
        ledger_ = std::make_unique<PhoneStateLedger>(path(), ledger_->shell(), clock_);
    }

    QTemporaryDir dir_;
    FakeAdbServer server_;
    ManualClock clock_;
    std::unique_ptr<PhoneStateLedger> ledger_;
};

} // namespace

TEST_F(PhoneChangesTest, HoldAwakeRecordsTheValuesItReadThenKeepsTheScreenOn) {
    // Values are kept as printed once trimmed, and null takes a default. " +3 " restores as +3, a
    // null stay-on as 0 and a null timeout as 120000, and 60000 needs no trailing newline.
    struct Case {
        QByteArray stayOn;
        QByteArray timeout;
        const char* restore;
    } cases[] = {
        {"0\n", "30000\n", "0; settings put system screen_off_timeout 30000"},
        {"null\n", "60000", "0; settings put system screen_off_timeout 60000"},
        {" +3 ", "null", "+3; settings put system screen_off_timeout 120000"},
    };
    // A fresh ledger per case: with a shared one the first case's restore would be kept, as the
    // second-hold-awake test shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restore);
        QTemporaryDir dir;
        ledger_ = std::make_unique<PhoneStateLedger>(dir.filePath(QStringLiteral("l.json")), ledger_->shell(), clock_);
        expect(server_, usb, getStayOn, {c.stayOn});
        expect(server_, usb, getTimeout, {c.timeout});
        expect(server_, usb, getprop, {"HW123\n"});
        expect(server_, usb, keepAwake);
        const int before = server_.connectionCount();
        runTask(PhoneChanges::holdAwake(usb, *ledger_));
        // Three reads and the change; journaling sends nothing to the phone.
        EXPECT_EQ(server_.connectionCount() - before, 4);
        EXPECT_EQ(restoreCommands(),
                  QStringList{QStringLiteral("stay_awake = svc power stayon false; settings put global "
                                             "stay_on_while_plugged_in ")
                              + QString::fromLatin1(c.restore)});
        // The hardware id is stored without getprop's newline.
        EXPECT_EQ(ledger_->allPending()[0].hardwareID, QStringLiteral("HW123"));
    }
    expectScriptsMet(server_);
}

TEST_F(PhoneChangesTest, NothingIsChangedWhenTheCurrentValueCannotBeRead) {
    struct Case {
        const char* name;
        Reply stayOn;
        std::optional<Reply> timeout; // asked only when the first read worked
    } cases[] = {
        {"the first read fails on the phone", {"Error: settings unavailable\n", 1}, std::nullopt},
        {"the first read cannot be delivered", undelivered, std::nullopt},
        {"the first read prints no number", {"Exception occurred\n"}, std::nullopt},
        {"the second read fails on the phone", {"0\n"}, Reply{"", 255}},
        {"the second read prints no number", {"0\n"}, Reply{"12 minutes\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An undelivered read costs three connections, a delivered one costs one. For example, the
        // second-read cases cost 1 + 1 = 2.
        const int scripted = (c.stayOn.delivered ? 1 : 3) + (c.timeout ? 1 : 0);
        expect(server_, usb, getStayOn, c.stayOn);
        if (c.timeout) expect(server_, usb, getTimeout, *c.timeout);
        const int before = server_.connectionCount();
        runTask(PhoneChanges::holdAwake(usb, *ledger_));
        EXPECT_EQ(server_.connectionCount() - before, scripted); // no change command, no hardware-id query
        EXPECT_TRUE(ledger_->allPending().isEmpty());
    }
    // Nothing was journaled in any case, so the ledger file was never created.
    EXPECT_FALSE(QFile::exists(path()));
    expectScriptsMet(server_);
}

TEST_F(PhoneChangesTest, NothingIsChangedWhenTheRestoreCannotBeJournaled) {
    // A file stands where the ledger's folder should be made.
    QFile blocker(dir_.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Creating blocked/Veltrane fails because blocked is a file.
    ledger_ = std::make_unique<PhoneStateLedger>(dir_.filePath(QStringLiteral("blocked/Veltrane/phone-state.json")),
                                                 ledger_->shell(), clock_);
    expect(server_, usb, getStayOn, {"0\n"});
    expect(server_, usb, getTimeout, {"30000\n"});
    expect(server_, usb, getprop, {"HW123\n"});
    // The journal error propagates out of holdAwake as filesystem_error.
    EXPECT_THROW(runTask(PhoneChanges::holdAwake(usb, *ledger_)), std::filesystem::filesystem_error);
    // Both reads and getprop ran, but the journal failed before keepAwake, so the phone is left as
    // it was.
    EXPECT_EQ(server_.connectionCount(), 3); // no change command
    EXPECT_TRUE(ledger_->allPending().isEmpty());
    expectScriptsMet(server_);
}

TEST_F(PhoneChangesTest, ASecondHoldAwakeSendsTheChangeAgainAndKeepsTheFirstRestore) {
    expect(server_, usb, getStayOn, {"1\n"});
    expect(server_, usb, getTimeout, {"15000\n"});
    expect(server_, usb, getprop, {"HW123\n"});
    expect(server_, usb, keepAwake);
    // The second round reads the values the first change set, yet the ledger keeps the first
    // restore, so undo goes back to 1 and 15000.
    expect(server_, usb, getStayOn, {"7\n"});
    expect(server_, usb, getTimeout, {"2147483647\n"});
    expect(server_, usb, getprop, {"HW123\n"});
    expect(server_, usb, keepAwake);
    runTask(PhoneChanges::holdAwake(usb, *ledger_));
    runTask(PhoneChanges::holdAwake(usb, *ledger_));
    EXPECT_EQ(restoreCommands(), QStringList{"stay_awake = svc power stayon false; settings put global "
                                             "stay_on_while_plugged_in 1; settings put system screen_off_timeout 15000"});
    // Four connections per holdAwake.
    EXPECT_EQ(server_.connectionCount(), 8);
    expectScriptsMet(server_);
}

TEST_F(PhoneChangesTest, SensorRotationRemembersWhetherItWasOn) {
    // null counts as rotation on and restores to 1; a phone already off still gets the change and
    // a restore to 0.
    struct Case {
        const char* name;
        Reply current;
        std::optional<const char*> restoredTo; // nothing: no change at all
    } cases[] = {
        {"off", {"0\n"}, "0"},
        {"on", {"1"}, "1"},
        {"never set", {"null\n"}, "1"},
        {"failing on the phone", {"", 1}, std::nullopt},
        {"not delivered", undelivered, std::nullopt},
        {"printing no number", {"oops\n"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ledger_ = std::make_unique<PhoneStateLedger>(dir.filePath(QStringLiteral("l.json")), ledger_->shell(), clock_);
        expect(server_, usb, getRotation, c.current);
        if (c.restoredTo) {
            expect(server_, usb, getprop, {"HW123\n"});
            expect(server_, usb, rotationOff);
        }
        const int before = server_.connectionCount();
        runTask(PhoneChanges::suppressSensorRotation(usb, *ledger_));
        // One or three connections for the read, plus getprop and the change when it goes ahead.
        EXPECT_EQ(server_.connectionCount() - before, (c.current.delivered ? 1 : 3) + (c.restoredTo ? 2 : 0));
        const QStringList expected = c.restoredTo ? QStringList{QStringLiteral("auto_rotate = settings put system "
                                                                               "accelerometer_rotation ")
                                                                + QString::fromLatin1(*c.restoredTo)}
                                                  : QStringList();
        EXPECT_EQ(restoreCommands(), expected);
    }
    expectScriptsMet(server_);
}

// The number must follow lowercase "volume is" after exactly one space and fit in qint64. It may
// sit anywhere in the reply, and nothing need follow it.
TEST(PhoneChangesParseVolume, ReadsTheNumberAfterVolumeIs) {
    struct Case {
        const char* reply;
        std::optional<qint64> volume;
    } cases[] = {
        {"[v] volume is 7 in range [0..15]\n", 7},
        {"volume is 12", 12},
        {"Volume is 7 in range [0..15]", std::nullopt},
        {"volume is  7", std::nullopt},
        {"volume is ", std::nullopt},
        {"volume is 99999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhoneChanges::parseVolume(QString::fromLatin1(c.reply)), c.volume) << c.reply;
}

// A nonzero exit and an undelivered command both give nullopt; reading journals nothing, as no
// getprop is scripted.
TEST_F(PhoneChangesTest, MediaVolumeIsReadFromStreamThree) {
    const QString get = QStringLiteral("cmd media_session volume --stream 3 --get");
    expect(server_, usb, get, {"[v] volume is 9 in range [0..15]\n"});
    expect(server_, usb, get, {"Error\n", 1});
    expect(server_, usb, get, undelivered);
    EXPECT_EQ(runTask(PhoneChanges::mediaVolume(usb, *ledger_)), 9);
    EXPECT_EQ(runTask(PhoneChanges::mediaVolume(usb, *ledger_)), std::nullopt);
    EXPECT_EQ(runTask(PhoneChanges::mediaVolume(usb, *ledger_)), std::nullopt);
    expectScriptsMet(server_);
}

TEST_F(PhoneChangesTest, SetMediaVolumeRecordsOnlyWhenToldWhatToRemember) {
    // With nothing to remember only the set goes out: no getprop and no ledger file.
    expect(server_, usb, QStringLiteral("cmd media_session volume --stream 3 --set 0"));
    runTask(PhoneChanges::setMediaVolume(usb, 0, std::nullopt, *ledger_));
    EXPECT_TRUE(ledger_->allPending().isEmpty());
    EXPECT_FALSE(QFile::exists(path()));

    // Given the earlier volume 9, the hardware id is read and the restore journaled before the
    // set; 1 + 2 = 3 connections in all.
    expect(server_, usb, getprop, {"HW123\n"});
    expect(server_, usb, QStringLiteral("cmd media_session volume --stream 3 --set 0"));
    runTask(PhoneChanges::setMediaVolume(usb, 0, 9, *ledger_));
    EXPECT_EQ(restoreCommands(), QStringList{"media_volume = cmd media_session volume --stream 3 --set 9"});
    EXPECT_EQ(server_.connectionCount(), 3);
    expectScriptsMet(server_);
}

TEST_F(PhoneChangesTest, UndoFindsAChangeMadeOverUsbWhenThePhoneIsOnWifi) {
    // Entries are under the USB serial; undo over Wi-Fi finds them because getprop there returns
    // the same HW123.
    writeLedger(R"([
        {"serial":"R5CT1","hardwareID":"HW123","key":"stay_awake","restoreCommand":"restore stay","recordedAt":1},
        {"serial":"R5CT1","hardwareID":"HW123","key":"auto_rotate","restoreCommand":"restore rotation","recordedAt":2},
        {"serial":"R5CT1","hardwareID":"HW123","key":"media_volume","restoreCommand":"restore volume","recordedAt":3}
    ])");
    // Each undo reads the hardware id again before its own restore command.
    for (const char* command : {"restore stay", "restore rotation", "restore volume"}) {
        expect(server_, wifi, getprop, {"HW123\n"});
        expect(server_, wifi, QString::fromLatin1(command));
    }
    runTask(PhoneChanges::releaseAwake(wifi, *ledger_));
    runTask(PhoneChanges::restoreSensorRotation(wifi, *ledger_));
    runTask(PhoneChanges::restoreMediaVolume(wifi, *ledger_));
    EXPECT_TRUE(ledger_->allPending().isEmpty());
    QFile saved(path());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The emptied ledger is rewritten as an empty array, not removed.
    EXPECT_EQ(saved.readAll(), QByteArray("[]"));
    expectScriptsMet(server_);
}

TEST_F(PhoneChangesTest, UndoKeepsTheEntryWhenTheRestoreDidNotSucceed) {
    writeLedger(R"([{"serial":"R5CT1","hardwareID":"HW123","key":"auto_rotate","restoreCommand":"restore rotation","recordedAt":1}])");
    expect(server_, usb, getprop, {"HW123\n"});
    // A nonzero exit and an undelivered restore both keep the entry for a later try, and each try
    // re-reads the hardware id.
    expect(server_, usb, QStringLiteral("restore rotation"), {"", 1});
    expect(server_, usb, getprop, {"HW123\n"});
    expect(server_, usb, QStringLiteral("restore rotation"), undelivered);
    runTask(PhoneChanges::restoreSensorRotation(usb, *ledger_));
    runTask(PhoneChanges::restoreSensorRotation(usb, *ledger_));
    EXPECT_EQ(restoreCommands(), QStringList{"auto_rotate = restore rotation"});
    expectScriptsMet(server_);
}

TEST_F(PhoneChangesTest, UndoWithNothingRecordedSendsNothing) {
    runTask(PhoneChanges::releaseAwake(usb, *ledger_));
    runTask(PhoneChanges::restoreSensorRotation(usb, *ledger_));
    runTask(PhoneChanges::restoreMediaVolume(usb, *ledger_));
    // Lets any queued work run before counting; with nothing recorded not even getprop goes out.
    QCoreApplication::processEvents();
    EXPECT_EQ(server_.connectionCount(), 0);
}

namespace {

// A phone reduced to its settings store and the few commands the changes
// use, run as its shell would run a ";" list.
class SettingsPhone {
public:
    QMap<QString, QString> settings{{"global stay_on_while_plugged_in", "3"},
                                    {"system screen_off_timeout", "30000"},
                                    {"system accelerometer_rotation", "1"}};
    qint64 volume = 11;
    bool stayOn = false;
    bool awake = false;

    // The serial is ignored, so every serial is one phone whose hardware id is HW123. Lines split
    // on "; " and commands on spaces, and the first unknown command sets exit 1 and skips the
    // rest.
    PhoneStateLedger::Shell shell() {
        return [this](QString, QString line) -> QCoro::Task<std::optional<ShellResult>> {
            ShellResult result;
            for (const QString& command : line.split(QStringLiteral("; ")))
                if (!run(command.split(QLatin1Char(' ')), result)) {
                    result.exitStatus = 1;
                    break;
                }
            co_return result;
        };
    }

private:
    bool run(const QStringList& w, ShellResult& result) {
        // A key never set prints null, which the changes have to handle.
        if (w.size() == 4 && w[0] == "settings" && w[1] == "get") {
            result.output += settings.value(w[2] + ' ' + w[3], QStringLiteral("null")) + '\n';
        } else if (w.size() == 5 && w[0] == "settings" && w[1] == "put") {
            // Values are stored as given, so restored settings compare equal as text.
            settings[w[2] + ' ' + w[3]] = w[4];
        } else if (w.size() == 4 && w[0] == "svc" && w[1] == "power" && w[2] == "stayon") {
            // As Android's power manager: the stay-on setting itself.
            stayOn = w[3] == "true";
            settings["global stay_on_while_plugged_in"] = stayOn ? QStringLiteral("7") : QStringLiteral("0");
        } else if (w == QStringList{"input", "keyevent", "224"}) {
            awake = true;
        } else if (w == QStringList{"getprop", "ro.serialno"}) {
            result.output += "HW123\n";
        } else if (w.size() == 6 && w[0] == "cmd" && w[1] == "media_session" && w[5] == "--get") {
            result.output += QStringLiteral("[v] volume is %1 in range [0..15]\n").arg(volume);
        } else if (w.size() == 7 && w[0] == "cmd" && w[1] == "media_session" && w[5] == "--set") {
            volume = w[6].toLongLong();
        } else {
            return false;
        }
        return true;
    }
};

} // namespace

TEST(PhoneChangesRoundTrip, SettingsChangedOverUsbComeBackOverWifi) {
    QTemporaryDir dir;
    SettingsPhone phone;
    const auto before = phone.settings;
    PhoneStateLedger ledger(dir.filePath(QStringLiteral("phone-state.json")), phone.shell());

    runTask(PhoneChanges::holdAwake(usb, ledger));
    runTask(PhoneChanges::suppressSensorRotation(usb, ledger));
    const auto volume = runTask(PhoneChanges::mediaVolume(usb, ledger));
    runTask(PhoneChanges::setMediaVolume(usb, 0, volume, ledger));

    EXPECT_EQ(phone.settings.value("global stay_on_while_plugged_in"), QStringLiteral("7"));
    EXPECT_EQ(phone.settings.value("system screen_off_timeout"), QStringLiteral("2147483647"));
    EXPECT_EQ(phone.settings.value("system accelerometer_rotation"), QStringLiteral("0"));
    EXPECT_TRUE(phone.stayOn);
    EXPECT_TRUE(phone.awake);
    EXPECT_EQ(phone.volume, 0);
    EXPECT_EQ(ledger.allPending().size(), 3);

    // Order inside the restore matters: svc power stayon false sets stay-on to 0, then settings
    // put restores 3; the other order would leave 0.
    runTask(PhoneChanges::releaseAwake(wifi, ledger));
    runTask(PhoneChanges::restoreSensorRotation(wifi, ledger));
    runTask(PhoneChanges::restoreMediaVolume(wifi, ledger));

    // Every setting, including rotation 1 and timeout 30000, is back as before.
    EXPECT_EQ(phone.settings, before);
    EXPECT_FALSE(phone.stayOn);
    EXPECT_EQ(phone.volume, 11);
    EXPECT_TRUE(ledger.allPending().isEmpty());
}

TEST(PhoneChangesSharedLedger, TheProgramsOperationsGoToTheLocalAdbServer) {
    FakeAdbServer server;
    server.addScript(
        Script::shellV2(usb, QStringLiteral("cmd media_session volume --stream 3 --get"), "volume is 4 in range\n"));
    // The ledger-less overload reaches the adb server on the port in ANDROID_ADB_SERVER_PORT,
    // pointed here at the scripted server for the test's duration.
    veltrane::test::ScopedEnvironmentVariable port("ANDROID_ADB_SERVER_PORT", QByteArray::number(server.port()));
    const auto volume = runTask(PhoneChanges::mediaVolume(usb));
    EXPECT_EQ(volume, 4);
    expectScriptsMet(server);
}
