// Find my phone end to end: the real adb server, the emulated phone's volume
// streams, notifications and vibrator, and the phone-state ledger that puts
// the volumes back.
#include "EndToEnd/PhoneFixture.h"
#include "EndToEnd/ServerLedgerShell.h"

#include "ADBKit/PhoneStateLedger.h"
#include "SharedModels/Clock.h"
#include "TestSupport/ChosenLanguage.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Tools/FindMyPhoneService.h"

#include <QSignalSpy>
#include <QTemporaryDir>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

const QString alarmKey = QString::fromLatin1(FindMyPhoneService::alarmVolumeKey);
const QString ringKey = QString::fromLatin1(FindMyPhoneService::ringVolumeKey);
const QString alarmSetting = QStringLiteral("volume_alarm");
const QString ringSetting = QStringLiteral("volume_ring");

QStringList keysOf(const QList<PhoneStateLedger::Entry>& entries) {
    QStringList keys;
    for (const auto& entry : entries) keys << entry.key;
    return keys;
}

// The ledger's shell, counting the commands still under way, so that a test
// can let every one end before the phone and server go.
QCoro::Task<std::optional<ADBClient::ShellResult>> counted(PhoneStateLedger::Shell shell, std::shared_ptr<int> underWay,
                                                           QString serial, QString command) {
    ++*underWay;
    const std::optional<ADBClient::ShellResult> result = co_await shell(std::move(serial), std::move(command));
    --*underWay;
    co_return result;
}

class FindMyPhone : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        ledger = std::make_unique<PhoneStateLedger>(
            folder.filePath(QStringLiteral("phone-state.json")),
            [underWay = underWay](QString serial, QString command) {
                return counted(serverShell(), underWay, std::move(serial), std::move(command));
            });
        service = std::make_unique<FindMyPhoneService>(*ledger, clock, [this](const QString& name) { sounds << name; });
        setVolumes(*phone, QStringLiteral("3"), QStringLiteral("5"));
    }
    void TearDown() override {
        service.reset();
        PhoneFixture::TearDown();
    }

    static void setVolumes(TestPhone& on, const QString& alarm, const QString& ring) {
        on.shell().setSetting(QStringLiteral("system"), alarmSetting, alarm);
        on.shell().setSetting(QStringLiteral("system"), ringSetting, ring);
    }
    static std::optional<QString> volume(TestPhone& on, const QString& setting) {
        return on.shell().setting(QStringLiteral("system"), setting);
    }
    // Waits until the phone has taken `posts` notification posts.
    bool postsReach(TestPhone& on, int posts) {
        return processEventsUntil([&] { return on.shell().notificationPosts() >= posts; });
    }
    bool quiet(const QString& on) {
        return processEventsUntil([&] { return !service->isRinging(on); });
    }

    QTemporaryDir folder;
    std::shared_ptr<int> underWay = std::make_shared<int>(0);
    ManualClock clock;
    std::unique_ptr<PhoneStateLedger> ledger;
    std::unique_ptr<FindMyPhoneService> service;
    QStringList sounds;
};

TEST_F(FindMyPhone, LeftAloneItRingsEightCyclesThenStopsAndPutsBothVolumesBack) {
    clock.setAutoAdvance(true);
    QSignalSpy ringing(service.get(), &FindMyPhoneService::ringingSerialsChanged);
    service->toggleRing(serial, QStringLiteral("Galaxy"));
    EXPECT_TRUE(service->isRinging(serial));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
    // Raised, and journaled before it was.
    // The two streams are raised one after the other.
    ASSERT_TRUE(processEventsUntil([&] {
        return volume(*phone, alarmSetting) == QStringLiteral("15") && volume(*phone, ringSetting) == QStringLiteral("15");
    }));
    EXPECT_EQ(keysOf(ledger->pending(serial, std::nullopt)), (QStringList{alarmKey, ringKey}));

    ASSERT_TRUE(quiet(serial));
    EXPECT_EQ(phone->shell().notificationPosts(), FindMyPhoneService::cycles);
    EXPECT_EQ(phone->shell().vibrations(), FindMyPhoneService::cycles);
    EXPECT_EQ(phone->shell().startedIntents(),
              QStringList{QStringLiteral("android.intent.action.VIEW content://settings/system/alarm_alert")});
    // The stop cancelled the notification and put both streams back.
    ASSERT_TRUE(processEventsUntil([&] { return ledger->pending(serial, std::nullopt).isEmpty(); }));
    EXPECT_TRUE(phone->shell().notifications().isEmpty());
    EXPECT_EQ(volume(*phone, alarmSetting), QStringLiteral("3"));
    EXPECT_EQ(volume(*phone, ringSetting), QStringLiteral("5"));
    // The first cycle posts the long text, the seven repeats the short one.
    const QStringList commands = phone->shellCommands();
    EXPECT_EQ(commands.count(FindMyPhoneService::firstCycleCommand()), 1);
    EXPECT_EQ(commands.count(FindMyPhoneService::repeatCycleCommand()), FindMyPhoneService::cycles - 1);
    EXPECT_EQ(commands.count(FindMyPhoneService::stopCommand()), 1);
    // 1.8 s between cycles, on the clock.
    int pauses = 0;
    for (const Clock::Duration delay : clock.requestedDelays()) pauses += delay == FindMyPhoneService::cyclePause;
    EXPECT_EQ(pauses, FindMyPhoneService::cycles);
    EXPECT_GE(ringing.count(), 2);
}

// Run in French: the notice on the phone speaks the language chosen on the computer.
TEST_F(FindMyPhone, AStopWhileTheRepeatSleepsEndsItBeforeItsNextCommand) {
    ChosenLanguage french(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QStringLiteral("fr"));
    service->toggleRing(serial, QStringLiteral("Galaxy"));
    ASSERT_TRUE(postsReach(*phone, 1));
    const auto posted = phone->shell().notifications().value(QStringLiteral("vlt_find_phone"));
    EXPECT_EQ(posted.title, QStringLiteral("\U0001F4CD Localiser mon t\u00e9l\u00e9phone (Lumrick Mirror)"));
    EXPECT_EQ(posted.text, QStringLiteral("Sonnerie lanc\u00e9e depuis votre ordinateur \u2014 touchez ou "
                                          "d\u00e9verrouillez pour l\u2019arr\u00eater"));
    service->toggleRing(serial, QStringLiteral("Galaxy"));
    EXPECT_FALSE(service->isRinging(serial));
    ASSERT_TRUE(processEventsUntil([&] { return volume(*phone, ringSetting) == QStringLiteral("5"); }));
    EXPECT_EQ(volume(*phone, alarmSetting), QStringLiteral("3"));
    // The repeat task wakes, finds itself cancelled and sends nothing more.
    clock.advance(10s);
    processEventsUntil([] { return false; }, 300ms);
    EXPECT_EQ(phone->shell().notificationPosts(), 1);
    EXPECT_EQ(phone->shellCommands().count(FindMyPhoneService::stopCommand()), 1);
    EXPECT_TRUE(phone->shell().notifications().isEmpty());
}

TEST_F(FindMyPhone, AVolumeThatCannotBeReadIsNeitherJournaledNorRaised) {
    struct Case {
        const char* name;
        const char* alarmAnswer; // the reply to the alarm stream's query
        bool alarmRaised;
    };
    // The garbage answer stays once given (the newest answer wins): last.
    const Case cases[] = {
        {"a readable volume", nullptr, true},
        {"garbage", "volume: unknown\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setVolumes(*phone, QStringLiteral("3"), QStringLiteral("5"));
        if (c.alarmAnswer)
            phone->onShell(FindMyPhoneService::volumeQuery(4), ShellResponse{QByteArray(c.alarmAnswer), {}, 0, {}});
        clock.setAutoAdvance(true);
        // Whoever asked hears whether the phone rings at full volume.
        QList<bool> fullVolume;
        service->toggleRing(serial, QStringLiteral("Galaxy"), [&fullVolume](bool full) { fullVolume << full; });
        ASSERT_TRUE(quiet(serial));
        EXPECT_EQ(fullVolume, QList<bool>{c.alarmRaised});
        ASSERT_TRUE(processEventsUntil([&] { return ledger->pending(serial, std::nullopt).isEmpty(); }));
        // Never raised, never written: the user's alarm volume stays as it was.
        EXPECT_EQ(volume(*phone, alarmSetting), QStringLiteral("3"));
        EXPECT_EQ(volume(*phone, ringSetting), QStringLiteral("5"));
        const QStringList commands = phone->shellCommands();
        EXPECT_EQ(commands.contains(FindMyPhoneService::raiseCommand(true, true)), c.alarmRaised);
        EXPECT_EQ(commands.contains(FindMyPhoneService::raiseCommand(false, true)), !c.alarmRaised);
        EXPECT_FALSE(commands.contains(QStringLiteral("cmd media_session volume --stream 4 --set 10")));
        phone->clearLog();
    }
}

TEST_F(FindMyPhone, TwoPhonesRingApartAndStoppingOneLeavesTheOther) {
    TestPhone::Options options;
    options.address = QHostAddress(QStringLiteral("127.0.0.3"));
    // Another phone, not the same one elsewhere: its own hardware serial.
    options.profile.serialNumber = QStringLiteral("R3CW20XYZ9K");
    TestPhone& other = server->addPhone(options);
    const QString otherSerial = other.endpoint();
    setVolumes(other, QStringLiteral("7"), QStringLiteral("9"));

    service->toggleRing(serial, QStringLiteral("Galaxy"));
    service->toggleRing(otherSerial, QStringLiteral("Pixel"));
    EXPECT_EQ(service->ringingSerials(), (QSet<QString>{serial, otherSerial}));
    ASSERT_TRUE(postsReach(*phone, 1));
    ASSERT_TRUE(postsReach(other, 1));

    service->toggleRing(serial, QStringLiteral("Galaxy"));
    EXPECT_EQ(service->ringingSerials(), QSet<QString>{otherSerial});
    ASSERT_TRUE(processEventsUntil([&] { return ledger->pending(serial, std::nullopt).isEmpty(); }));
    EXPECT_EQ(volume(*phone, alarmSetting), QStringLiteral("3"));
    EXPECT_EQ(volume(*phone, ringSetting), QStringLiteral("5"));
    EXPECT_EQ(volume(other, alarmSetting), QStringLiteral("15"));
    EXPECT_EQ(keysOf(ledger->pending(otherSerial, std::nullopt)), (QStringList{alarmKey, ringKey}));

    // The other rings on by itself to its end.
    clock.setAutoAdvance(true);
    clock.advance(1s);
    ASSERT_TRUE(quiet(otherSerial));
    ASSERT_TRUE(processEventsUntil([&] { return ledger->pending(otherSerial, std::nullopt).isEmpty(); }));
    EXPECT_EQ(volume(other, alarmSetting), QStringLiteral("7"));
    EXPECT_EQ(volume(other, ringSetting), QStringLiteral("9"));
    EXPECT_EQ(phone->shell().notificationPosts(), 1);
}

TEST_F(FindMyPhone, ARestoreThePhoneRefusesStaysInTheLedger) {
    // The phone refuses to set the alarm stream back.
    phone->onShell(QStringLiteral("cmd media_session volume --stream 4 --set 3"),
                   ShellResponse{{}, QByteArray("Error: stream busy\n"), 1, {}});
    clock.setAutoAdvance(true);
    service->toggleRing(serial, QStringLiteral("Galaxy"));
    ASSERT_TRUE(quiet(serial));
    ASSERT_TRUE(processEventsUntil([&] { return volume(*phone, ringSetting) == QStringLiteral("5"); }));
    processEventsUntil([&] { return keysOf(ledger->pending(serial, std::nullopt)) == QStringList{alarmKey}; });
    // Kept for the ledger's next undo; the ring stream's went.
    const QList<PhoneStateLedger::Entry> left = ledger->pending(serial, std::nullopt);
    ASSERT_EQ(keysOf(left), QStringList{alarmKey});
    EXPECT_EQ(left.first().restoreCommand, QStringLiteral("cmd media_session volume --stream 4 --set 3"));

    // A new ring keeps the first journaled volume, not the raised one.
    phone->onShell(QStringLiteral("cmd media_session volume --stream 4 --set 3"), ShellResponse{{}, {}, 0, {}});
    service->toggleRing(serial, QStringLiteral("Galaxy"));
    ASSERT_TRUE(quiet(serial));
    ASSERT_TRUE(processEventsUntil([&] { return ledger->pending(serial, std::nullopt).isEmpty(); }));
}

TEST_F(FindMyPhone, AnUnreachablePhoneStillRingsOutItsCyclesAndJournalsNothing) {
    clock.setAutoAdvance(true);
    const QString gone = QStringLiteral("127.0.0.9:5555");
    service->toggleRing(gone, QStringLiteral("Lost"));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Glass")});
    ASSERT_TRUE(quiet(gone));
    // The stop's own command tries the phone a few times before it gives up.
    ASSERT_TRUE(processEventsUntil([&] { return *underWay == 0; }, 30s));
    EXPECT_TRUE(ledger->pending(gone, std::nullopt).isEmpty());
    int pauses = 0;
    for (const Clock::Duration delay : clock.requestedDelays()) pauses += delay == FindMyPhoneService::cyclePause;
    EXPECT_EQ(pauses, FindMyPhoneService::cycles);
}

} // namespace
} // namespace veltrane::test
