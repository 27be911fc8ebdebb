/*
 * Exercises PhoneStateLedger, which keeps a shell command per phone and key that undoes a change,
 * saves these entries as a JSON array, and replays them through an injected shell function.
 * FakePhones stands in for that shell: it answers by serial and command and logs every call, and
 * ManualClock fixes the recorded times. The tests cover the first record winning, matching a phone
 * by adb serial or by a real hardware id, replay and single undo that keep failed restores,
 * damaged or unwritable files, and the shared PhoneLedger that talks to a local adb server.
 */
#include "ADBKit/PhoneLedger.h"
#include "ADBKit/PhoneStateLedger.h"
#include "SharedModels/AppPaths.h"
#include "SharedModels/Clock.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include <sys/stat.h>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::runTask;
using Entry = PhoneStateLedger::Entry;
using ShellResult = ADBClient::ShellResult;

namespace {

const QString usb = QStringLiteral("R5CT1");
// A network-style serial that the tests treat as the same phone reached another way, found again
// through its hardware id.
const QString wifi = QStringLiteral("192.168.1.20:5555");
// The query the ledger sends to learn a phone's hardware id. FakePhones::hardwareID answers it per
// serial.
const QString getprop = QStringLiteral("getprop ro.serialno");

// A phone table for the ledger's shell function: replies by serial and
// command (or by command alone); a command with no reply cannot be
// delivered. Every call is kept.
class FakePhones {
public:
    // Replies for one serial are stored under serial|command, so they win over command-only
    // replies. Storing again under the same key overwrites the earlier reply, which later tests
    // use to change a phone's answer between calls.
    void reply(const QString& serial, const QString& command, ShellResult result) {
        replies_.insert(serial + QLatin1Char('|') + command, result);
    }
    void reply(const QString& command, ShellResult result) { replies_.insert(command, result); }
    // Appends a newline as a real getprop reply would. The file test shows the ledger stores the
    // id without it.
    void hardwareID(const QString& serial, const QString& id) { reply(serial, getprop, {id + QStringLiteral("\n"), {}, 0}); }

    // The lambda captures this, so the FakePhones must outlive every ledger and pending task that
    // uses it. Each call is logged before the lookup, so undelivered commands appear in calls too.
    // Lookup tries serial|command, then the bare command, and gives nullopt (not delivered) when
    // neither is set.
    PhoneStateLedger::Shell shell() {
        return [this](QString serial, QString command) -> QCoro::Task<std::optional<ShellResult>> {
            calls.append({serial, command});
            const QString bySerial = serial + QLatin1Char('|') + command;
            if (replies_.contains(bySerial)) co_return replies_.value(bySerial);
            if (replies_.contains(command)) co_return replies_.value(command);
            co_return std::nullopt;
        };
    }

    // Every (serial, command) pair the shell received, in order. Tests clear it to look only at
    // later calls.
    QList<QPair<QString, QString>> calls;

private:
    QMap<QString, ShellResult> replies_;
};

// ok is a default ShellResult that these tests use as success. failedOnPhone was delivered but
// carries status 1, so the ledger must count it as not restored.
const ShellResult ok{};
const ShellResult failedOnPhone{QString(), QStringLiteral("Error: permission denied"), 1};

// A missing or unreadable file gives an empty array, the same as an empty file.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first. An ASSERT inside a void helper returns only from this helper,
// not from the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Reduces entries to their keys in ledger order, so tests compare short lists.
QStringList keys(const QList<Entry>& entries) {
    QStringList list;
    for (const Entry& e : entries) list << e.key;
    return list;
}

class PhoneStateLedgerTest : public ::testing::Test {
protected:
    // The file sits in a subfolder that does not exist yet, so the first save must create it.
    QString path() const { return dir_.filePath(QStringLiteral("Veltrane/phone-state.json")); }
    // Each call builds a new ledger on the same file. Tests use this to tell what was saved to
    // disk from what is only held in memory.
    std::unique_ptr<PhoneStateLedger> open() { return std::make_unique<PhoneStateLedger>(path(), phones_.shell(), clock_); }

    QTemporaryDir dir_;
    FakePhones phones_;
    // 2001-01-01 plus 1000.5 s.
    ManualClock clock_{Clock::TimePoint(978'307'200s + 1000500ms)};
};

} // namespace

// The file is deleted between the two records, so its absence afterwards shows the second record
// wrote nothing. Memory still holds the first restore command.
TEST_F(PhoneStateLedgerTest, TheFirstRecordForAPhoneAndKeyWins) {
    phones_.hardwareID(usb, QStringLiteral("HW123"));
    auto ledger = open();
    runTask(ledger->record(usb, std::nullopt, QStringLiteral("stay_awake"), QStringLiteral("first")));
    const QByteArray afterFirst = readFile(path());
    QFile::remove(path());
    clock_.advance(5s);
    runTask(ledger->record(usb, std::nullopt, QStringLiteral("stay_awake"), QStringLiteral("second")));
    ASSERT_EQ(ledger->allPending().size(), 1);
    EXPECT_EQ(ledger->allPending()[0].restoreCommand, QStringLiteral("first"));
    EXPECT_FALSE(QFile::exists(path())); // the second call wrote nothing
    EXPECT_FALSE(afterFirst.isEmpty());
}

// The fixture clock sits 1000.5 s past the reference time the file counts from, so recordedAt
// reads 1000.5.
TEST_F(PhoneStateLedgerTest, TheFileHoldsCompactEntriesWithTimesSince2001) {
    phones_.hardwareID(usb, QStringLiteral("HW123"));
    auto ledger = open();
    runTask(ledger->record(usb, std::nullopt, QStringLiteral("auto_rotate"),
                           QStringLiteral("settings put system accelerometer_rotation 1")));
    runTask(ledger->record(wifi, std::nullopt, QStringLiteral("media_volume"), QStringLiteral("v")));
    const QByteArray text = readFile(path());
    // The array is written compactly, with no line breaks.
    EXPECT_FALSE(text.contains('\n'));
    const QJsonArray array = QJsonDocument::fromJson(text).array();
    ASSERT_EQ(array.size(), 2);
    const QJsonObject first = array[0].toObject();
    EXPECT_EQ(first.value("serial").toString(), usb);
    EXPECT_EQ(first.value("hardwareID").toString(), QStringLiteral("HW123")); // trimmed
    EXPECT_EQ(first.value("key").toString(), QStringLiteral("auto_rotate"));
    EXPECT_EQ(first.value("restoreCommand").toString(), QStringLiteral("settings put system accelerometer_rotation 1"));
    EXPECT_DOUBLE_EQ(first.value("recordedAt").toDouble(), 1000.5);
    // The Wi-Fi phone could not be asked for its hardware id: no such key.
    EXPECT_FALSE(array[1].toObject().contains("hardwareID"));

    // A ledger loaded from the file must equal the in-memory one entry for entry, including the
    // missing hardware id.
    PhoneStateLedger reloaded(path(), phones_.shell(), clock_);
    EXPECT_EQ(reloaded.allPending(), ledger->allPending());
}

// Loading accepts an empty or null hardwareID and ignores unknown fields such as extra. A null id
// loads as nullopt.
TEST_F(PhoneStateLedgerTest, PhonesAreMatchedBySerialOrByAKnownHardwareID) {
    writeFile(path(), R"([
        {"serial":"R5CT1","hardwareID":"HW123","key":"a","restoreCommand":"ra","recordedAt":1},
        {"serial":"other","hardwareID":"","key":"b","restoreCommand":"rb","recordedAt":2},
        {"serial":"third","hardwareID":null,"key":"c","restoreCommand":"rc","recordedAt":3,"extra":true}
    ])");
    auto ledger = open();
    ASSERT_EQ(ledger->allPending().size(), 3);
    EXPECT_EQ(ledger->allPending()[2].hardwareID, std::nullopt);
    // With no id given, only the serial can match, and no entry has the wifi serial.
    EXPECT_EQ(keys(ledger->pending(wifi, std::nullopt)), QStringList());
    // A known hardware id matches entry a even though it was recorded under another serial.
    EXPECT_EQ(keys(ledger->pending(wifi, QStringLiteral("HW123"))), QStringList{"a"});
    EXPECT_EQ(keys(ledger->pending(wifi, QString())), QStringList()); // an empty id matches nothing
    EXPECT_EQ(keys(ledger->pending(QStringLiteral("other"), std::nullopt)), QStringList{"b"});
    // pending only reads the ledger and never queries a phone.
    EXPECT_TRUE(phones_.calls.isEmpty());
}

// An empty given id is treated like none, so the ledger asks the phone with getprop. A non-empty
// given id is stored as is, with no shell call.
TEST_F(PhoneStateLedgerTest, AnEmptyGivenHardwareIDMeansAskThePhone) {
    phones_.hardwareID(usb, QStringLiteral("HW123"));
    auto ledger = open();
    runTask(ledger->record(usb, QString(), QStringLiteral("k"), QStringLiteral("r")));
    EXPECT_EQ(ledger->allPending()[0].hardwareID, QStringLiteral("HW123"));
    runTask(ledger->record(wifi, QStringLiteral("given"), QStringLiteral("k2"), QStringLiteral("r")));
    EXPECT_EQ(ledger->allPending()[1].hardwareID, QStringLiteral("given"));
    EXPECT_EQ(phones_.calls.size(), 1); // only the first asked
}

TEST_F(PhoneStateLedgerTest, ReplayFindsAPhoneThatCameBackUnderAnotherSerial) {
    phones_.hardwareID(usb, QStringLiteral("HW123"));
    phones_.hardwareID(wifi, QStringLiteral("HW123"));
    phones_.reply(QStringLiteral("restore stay"), ok);
    phones_.reply(QStringLiteral("restore rotation"), ok);
    auto ledger = open();
    runTask(ledger->record(usb, std::nullopt, QStringLiteral("stay_awake"), QStringLiteral("restore stay")));
    runTask(ledger->record(usb, std::nullopt, QStringLiteral("auto_rotate"), QStringLiteral("restore rotation")));
    // An entry under a different hardware id must survive the replay untouched.
    runTask(ledger->record(QStringLiteral("someone-else"), QStringLiteral("HW999"), QStringLiteral("x"),
                           QStringLiteral("restore else")));
    phones_.calls.clear();

    // restoreAll first asks the wifi serial for its hardware id. It then finds both entries
    // recorded under the usb serial through HW123 and runs them in recording order on the wifi
    // serial. The return value counts successful restores.
    EXPECT_EQ(runTask(ledger->restoreAll(wifi, std::nullopt)), 2);

    const QList<QPair<QString, QString>> expected{
        {wifi, getprop}, {wifi, QStringLiteral("restore stay")}, {wifi, QStringLiteral("restore rotation")}};
    EXPECT_EQ(phones_.calls, expected);
    // Only the other phone's entry is left, both in memory and in a newly loaded ledger.
    EXPECT_EQ(keys(ledger->allPending()), QStringList{"x"});
    EXPECT_EQ(keys(PhoneStateLedger(path(), phones_.shell(), clock_).allPending()), QStringList{"x"});
}

// Each case replays two entries. The first restore gets no reply, a status-1 reply, or ok, and the
// second always succeeds. A failed restore stays pending and replay continues, so a count of 1
// means only second was removed.
TEST_F(PhoneStateLedgerTest, ARestoreThatWasNotDeliveredOrFailedOnThePhoneIsKept) {
    struct Case {
        const char* name;
        std::optional<ShellResult> firstReply;
        int restored;
    } cases[] = {
        {"not delivered", std::nullopt, 1},
        {"refused by the phone", failedOnPhone, 1},
        {"succeeded", ok, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ledger.json"));
        writeFile(file, R"([
            {"serial":"R5CT1","hardwareID":"HW123","key":"first","restoreCommand":"restore first","recordedAt":1},
            {"serial":"R5CT1","hardwareID":"HW123","key":"second","restoreCommand":"restore second","recordedAt":2}
        ])");
        FakePhones phones;
        if (c.firstReply) phones.reply(QStringLiteral("restore first"), *c.firstReply);
        phones.reply(QStringLiteral("restore second"), ok);
        PhoneStateLedger ledger(file, phones.shell(), clock_);
        EXPECT_EQ(runTask(ledger.restoreAll(usb, QStringLiteral("HW123"))), c.restored);
        const QStringList left = c.restored == 2 ? QStringList() : QStringList{"first"};
        EXPECT_EQ(keys(ledger.allPending()), left);
        EXPECT_EQ(keys(PhoneStateLedger(file, phones.shell(), clock_).allPending()), left);
    }
}

// With nothing pending, restoreAll returns 0 and clearing an unknown key does not create the file.
TEST_F(PhoneStateLedgerTest, NothingToReplayOrClearWritesNothing) {
    auto ledger = open();
    EXPECT_EQ(runTask(ledger->restoreAll(usb, QStringLiteral("HW123"))), 0);
    ledger->clear(usb, std::nullopt, QStringLiteral("stay_awake"));
    EXPECT_FALSE(QFile::exists(path()));

    phones_.hardwareID(usb, QStringLiteral("HW123"));
    runTask(ledger->record(usb, std::nullopt, QStringLiteral("stay_awake"), QStringLiteral("r")));
    runTask(ledger->record(usb, std::nullopt, QStringLiteral("auto_rotate"), QStringLiteral("r")));
    // clear matches a phone by hardware id too, so the wifi serial with HW123 removes the entry
    // recorded under the usb serial.
    ledger->clear(wifi, QStringLiteral("HW123"), QStringLiteral("stay_awake"));
    EXPECT_EQ(keys(PhoneStateLedger(path(), phones_.shell(), clock_).allPending()), QStringList{"auto_rotate"});
}

TEST_F(PhoneStateLedgerTest, UndoMatchesThePhoneAsRecordingDoes) {
    phones_.hardwareID(usb, QStringLiteral("HW123"));
    phones_.hardwareID(wifi, QStringLiteral("HW123"));
    auto ledger = open();
    runTask(ledger->record(usb, std::nullopt, QStringLiteral("stay_awake"), QStringLiteral("restore stay")));

    // Over Wi-Fi now; the phone refuses the first try.
    phones_.reply(wifi, QStringLiteral("restore stay"), failedOnPhone);
    // A refused restore returns false and keeps the entry. The retry succeeds and removes it. The
    // last call shows the command ran on the phone's current serial, not the recorded one.
    EXPECT_FALSE(runTask(ledger->restore(wifi, std::nullopt, QStringLiteral("stay_awake"))));
    EXPECT_EQ(keys(ledger->allPending()), QStringList{"stay_awake"});

    phones_.reply(wifi, QStringLiteral("restore stay"), ok);
    EXPECT_TRUE(runTask(ledger->restore(wifi, std::nullopt, QStringLiteral("stay_awake"))));
    EXPECT_TRUE(ledger->allPending().isEmpty());
    EXPECT_EQ(phones_.calls.last(), (QPair<QString, QString>{wifi, QStringLiteral("restore stay")}));
}

// With no entry for the key, restore returns false without any shell call, not even the
// hardware-id query.
TEST_F(PhoneStateLedgerTest, UndoOfAKeyNobodyRecordedAsksThePhoneNothing) {
    auto ledger = open();
    EXPECT_FALSE(runTask(ledger->restore(usb, std::nullopt, QStringLiteral("media_volume"))));
    EXPECT_TRUE(phones_.calls.isEmpty());
}

// Content that is not an array of complete, correctly typed entries makes the ledger start empty.
// The file is renamed to .damaged with its bytes intact, and the next record writes a new file at
// the original path.
TEST_F(PhoneStateLedgerTest, ADamagedFileIsMovedAsideNotOverwritten) {
    struct Case {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"not JSON", "{ this is not json"},
        {"an object lacking restoreCommand", R"([{"serial":"s","key":"k","recordedAt":1}])"},
        {"a hardware id of the wrong type", R"([{"serial":"s","hardwareID":7,"key":"k","restoreCommand":"r","recordedAt":1}])"},
        {"an object, not an array", R"({"serial":"s"})"},
        {"an empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("phone-state.json"));
        writeFile(file, c.content);
        FakePhones phones;
        phones.hardwareID(usb, QStringLiteral("HW123"));
        PhoneStateLedger ledger(file, phones.shell(), clock_);
        EXPECT_TRUE(ledger.allPending().isEmpty());
        EXPECT_EQ(readFile(file + QStringLiteral(".damaged")), c.content);
        runTask(ledger.record(usb, std::nullopt, QStringLiteral("new"), QStringLiteral("r")));
        EXPECT_EQ(keys(PhoneStateLedger(file, phones.shell(), clock_).allPending()), QStringList{"new"});
    }
}

// A second damaged file does not replace the first copy. It is kept as .damaged-2.
TEST_F(PhoneStateLedgerTest, EveryDamagedCopyIsKept) {
    writeFile(path(), "first damage");
    // The ledger is built and dropped at once, since loading and moving aside happen in the
    // constructor.
    open();
    writeFile(path(), "second damage");
    open();
    EXPECT_EQ(readFile(path() + QStringLiteral(".damaged")), QByteArray("first damage"));
    EXPECT_EQ(readFile(path() + QStringLiteral(".damaged-2")), QByteArray("second damage"));
}

// When the rename fails, the record still updates memory but the damaged bytes stay on disk
// unchanged.
TEST_F(PhoneStateLedgerTest, ADamagedFileThatCannotBeMovedIsNeverWrittenOver) {
    // A name so long that the ".damaged" suffix cannot be added to it.
    const QString file = dir_.filePath(QString(250, QLatin1Char('x')) + QStringLiteral(".json"));
    writeFile(file, "damaged, with restores in it");
    phones_.hardwareID(usb, QStringLiteral("HW123"));
    PhoneStateLedger ledger(file, phones_.shell(), clock_);
    runTask(ledger.record(usb, std::nullopt, QStringLiteral("k"), QStringLiteral("r")));
    EXPECT_EQ(keys(ledger.allPending()), QStringList{"k"}); // kept in memory
    EXPECT_EQ(readFile(file), QByteArray("damaged, with restores in it"));
}

// Every folder the save creates on the way gets mode 0700, readable only by its owner, and both
// levels are checked.
TEST_F(PhoneStateLedgerTest, TheFirstSaveCreatesTheFolderForTheUserAlone) {
    const QString file = dir_.filePath(QStringLiteral("support/Veltrane/phone-state.json"));
    PhoneStateLedger ledger(file, phones_.shell(), clock_);
    runTask(ledger.record(usb, QStringLiteral("HW"), QStringLiteral("k"), QStringLiteral("r")));
    EXPECT_TRUE(QFileInfo(file).isFile());
    for (const QString& folder : {dir_.filePath(QStringLiteral("support")), dir_.filePath(QStringLiteral("support/Veltrane"))}) {
        SCOPED_TRACE(folder.toStdString());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// A blocked folder path and an empty path both make record throw filesystem_error, and the entry
// is not kept in memory.
TEST_F(PhoneStateLedgerTest, AChangeIsRefusedWhenTheFolderCannotBeMade) {
    // A file stands where a folder on the way should be; and a ledger with
    // no place at all (a user without a data folder).
    writeFile(dir_.filePath(QStringLiteral("support")), "a file");
    const QString blocked = dir_.filePath(QStringLiteral("support/Veltrane/phone-state.json"));
    for (const QString& file : {blocked, QString()}) {
        SCOPED_TRACE(file.toStdString());
        PhoneStateLedger ledger(file, phones_.shell(), clock_);
        EXPECT_THROW(runTask(ledger.record(usb, QStringLiteral("HW"), QStringLiteral("k"), QStringLiteral("r"))),
                     std::filesystem::filesystem_error);
        EXPECT_TRUE(ledger.allPending().isEmpty());
    }
    // Nothing was created or overwritten: the blocking file is intact and is the only entry in the
    // temporary folder.
    EXPECT_EQ(readFile(dir_.filePath(QStringLiteral("support"))), QByteArray("a file"));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"support"});
}

// A placeholder id, whether read from the phone or given directly, is stored as nullopt. Entries
// then match only their own serial, so pending and restoreAll on the wifi serial find nothing with
// either id, and both entries remain.
TEST_F(PhoneStateLedgerTest, PlaceholderHardwareSerialsAreNoIdentity) {
    // Serials that many phones share: each phone is then known by its adb
    // serial alone, so one phone's restores never run on another.
    const QString placeholders[] = {QStringLiteral("0123456789ABCDEF"), QStringLiteral("0123456789abcdef"),
                                    QStringLiteral("unknown"), QStringLiteral("UNKNOWN"), QStringLiteral(" \n"),
                                    QStringLiteral("0000000000000000"), QStringLiteral("X")};
    for (const QString& placeholder : placeholders) {
        SCOPED_TRACE(placeholder.toStdString());
        QTemporaryDir dir;
        FakePhones phones;
        phones.hardwareID(usb, placeholder);
        phones.hardwareID(wifi, placeholder);
        phones.reply(QStringLiteral("restore"), ok);
        PhoneStateLedger ledger(dir.filePath(QStringLiteral("ledger.json")), phones.shell(), clock_);
        runTask(ledger.record(usb, std::nullopt, QStringLiteral("stay_awake"), QStringLiteral("restore")));
        runTask(ledger.record(QStringLiteral("third"), placeholder, QStringLiteral("stay_awake"), QStringLiteral("restore")));
        ASSERT_EQ(ledger.allPending().size(), 2);
        EXPECT_EQ(ledger.allPending()[0].hardwareID, std::nullopt);
        EXPECT_EQ(ledger.allPending()[1].hardwareID, std::nullopt);
        EXPECT_TRUE(ledger.pending(wifi, placeholder).isEmpty());
        EXPECT_EQ(runTask(ledger.restoreAll(wifi, std::nullopt)), 0);
        EXPECT_EQ(runTask(ledger.restoreAll(wifi, placeholder)), 0);
        EXPECT_EQ(ledger.allPending().size(), 2);
    }
    // A journal written before placeholders were known holds one: it matches
    // only its own serial.
    writeFile(path(), R"([{"serial":"R5CT1","hardwareID":"0123456789ABCDEF","key":"a","restoreCommand":"ra","recordedAt":1}])");
    auto ledger = open();
    EXPECT_TRUE(ledger->pending(wifi, QStringLiteral("0123456789ABCDEF")).isEmpty());
    EXPECT_EQ(keys(ledger->pending(usb, std::nullopt)), QStringList{"a"});
}

// Per the table, these are refused: the empty string, one-character text, runs of one repeated
// character, whitespace, the 0123456789ABCDEF sequence in the two casings that are refused,
// unknown in every casing shown, and a run of zeros padded with spaces. Near-misses that differ by
// one character or add one pass, as does the two-letter ab.
TEST(PhoneStateLedgerIdentity, OnlyPlaceholdersAreRefused) {
    struct Case {
        const char* id;
        bool identity;
    } cases[] = {
        {"R5CT1234ABC", true},  {"0123456789ABCDEG", true}, {"00000000000000001", true}, {"unknown1", true},
        {"ab", true},           {"", false},                {"7", false},                {"ffffffff", false},
        {"Unknown", false},     {"0123456789aBcDeF", false}, {" 0000 ", false},          {"\t", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(PhoneStateLedger::isHardwareIdentity(QString::fromLatin1(c.id)), c.identity);
    }
}

// The record task keeps working after its ledger is destroyed. It waits on the slow shell and then
// saves the entry once the clock advances.
TEST_F(PhoneStateLedgerTest, AnOperationOutlivesItsLedger) {
    // The phone answers the hardware-id query only later.
    PhoneStateLedger::Shell slowShell = [this](QString, QString) -> QCoro::Task<std::optional<ShellResult>> {
        co_await clock_.sleep(1s);
        co_return ShellResult{QStringLiteral("HW123"), {}, 0};
    };
    auto ledger = std::make_unique<PhoneStateLedger>(path(), slowShell, clock_);
    auto recording = ledger->record(usb, std::nullopt, QStringLiteral("k"), QStringLiteral("r"));
    ledger.reset();
    clock_.advance(1s);
    runTask(std::move(recording));
    EXPECT_EQ(keys(PhoneStateLedger(path(), phones_.shell(), clock_).allPending()), QStringList{"k"});
}

// shared() returns one instance whose file is the default path under the application support
// folder.
TEST(PhoneLedger, TheSharedLedgerLivesInTheApplicationSupportFolder) {
    EXPECT_EQ(PhoneStateLedger::defaultURL(), AppPaths::applicationSupport() + QStringLiteral("/Veltrane/phone-state.json"));
    EXPECT_EQ(PhoneLedger::shared().url(), PhoneStateLedger::defaultURL());
    EXPECT_EQ(&PhoneLedger::shared(), &PhoneLedger::shared());
}

// The shared shell reaches the adb server whose port is given by ANDROID_ADB_SERVER_PORT, set only
// within each block. A shell v2 reply yields output and exit status. With nothing listening, the
// result is nullopt rather than an exception.
TEST(PhoneLedger, TheSharedShellRunsCommandsOnTheLocalServerWithTheirExitStatus) {
    using veltrane::test::FakeAdbServer;
    FakeAdbServer server;
    server.addScript(FakeAdbServer::Script::shellV2(usb, QStringLiteral("settings get system x"), "1\n", 0));
    using veltrane::test::ScopedEnvironmentVariable;
    std::optional<ShellResult> delivered;
    std::optional<ShellResult> undelivered;
    {
        ScopedEnvironmentVariable port("ANDROID_ADB_SERVER_PORT", QByteArray::number(server.port()));
        delivered = runTask(PhoneLedger::shared().shell()(usb, QStringLiteral("settings get system x")));
    }
    {
        // Nothing listens there: three refused attempts, then nothing.
        ScopedEnvironmentVariable port("ANDROID_ADB_SERVER_PORT", QByteArray::number(FakeAdbServer::unusedPort()));
        undelivered = runTask(PhoneLedger::shared().shell()(usb, QStringLiteral("true")));
    }

    EXPECT_EQ(delivered, (ShellResult{QStringLiteral("1\n"), QString(), 0}));
    EXPECT_EQ(undelivered, std::nullopt);
    // Confirms the fake server received the scripted command.
    veltrane::test::expectScriptsMet(server);
}
