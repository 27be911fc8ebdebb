// Answering a ringing call on the emulated phone behind the real adb server:
// one route at a time, the call key only while the call still rings, so an
// answered call is never dialled back.
#include "PhoneFixture.h"

#include "SharedModels/Clock.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Calls/CallManager.h"
#include "Veltrane/Core/Common/AdbProcess.h"

#include <QJsonObject>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

class CallAnswerEndToEnd : public PhoneFixture {
protected:
    // A call manager whose adb commands reach the emulated phone, with no
    // companion app and no hands-free link.
    std::unique_ptr<CallManager> makeManager() {
        // Each route's second passes as soon as the loop is free.
        clock.setAutoAdvance(true);
        CallManager::Environment env;
        env.clock = &clock;
        const QString adb = server->adbPath();
        env.adb = [adb](QStringList args, double timeout) { return AdbProcess::run(adb, std::move(args), timeout); };
        const QString phoneSerial = serial;
        env.firstOnlinePhone = [phoneSerial]() -> std::optional<QString> { return phoneSerial; };
        return std::make_unique<CallManager>(std::move(env));
    }
    void ring(CallManager& manager) {
        phone->shell().setCallState(1);
        manager.handlePosted(QJsonObject{{"key", "call-key"}, {"callType", 1}, {"title", "Ann"}}, serial);
        ASSERT_EQ(manager.model().phase(), CallModel::Phase::ringing);
        phone->clearLog();
    }
    bool sent(const char* command) const { return callCommands().contains(QString::fromLatin1(command)); }
    QStringList callCommands() const {
        QStringList commands;
        for (const QString& command : phone->shellCommands())
            if (command.contains(QLatin1String("telecom")) || command.contains(QLatin1String("keyevent"))
                || command.contains(QLatin1String("telephony")))
                commands << command;
        return commands;
    }

    ManualClock clock;
};

TEST_F(CallAnswerEndToEnd, TheTelecomAnswerIsNotFollowedByTheCallKey) {
    auto manager = makeManager();
    ring(*manager);
    manager->model().onAccept();
    ASSERT_TRUE(processEventsUntil([&] { return sent("dumpsys telephony.registry"); }, 20s));
    // Time for a call key, were one to follow.
    processEventsUntil([&] { return sent("input keyevent 5"); }, 2s);
    EXPECT_EQ(phone->shell().callState(), 2);
    EXPECT_EQ(callCommands(), (QStringList{QStringLiteral("cmd telecom accept-call"),
                                           QStringLiteral("dumpsys telephony.registry")}));
    EXPECT_EQ(phone->shell().callKeyRedials(), 0);
    EXPECT_EQ(manager->model().phase(), CallModel::Phase::active);
}

TEST_F(CallAnswerEndToEnd, APhoneThatIgnoresTelecomIsAnsweredWithTheCallKey) {
    phone->shell().setTelecomAnswers(false);
    auto manager = makeManager();
    ring(*manager);
    manager->model().onAccept();
    ASSERT_TRUE(processEventsUntil([&] { return sent("input keyevent 5"); }, 20s));
    // The key is seen as sent before the phone has acted on it.
    EXPECT_TRUE(processEventsUntil([&] { return phone->shell().callState() == 2; })) << phone->shell().callState();
    EXPECT_EQ(callCommands(), (QStringList{QStringLiteral("cmd telecom accept-call"),
                                           QStringLiteral("dumpsys telephony.registry"),
                                           QStringLiteral("input keyevent 5")}));
    EXPECT_EQ(phone->shell().callKeyRedials(), 0);
}

} // namespace
} // namespace veltrane::test
