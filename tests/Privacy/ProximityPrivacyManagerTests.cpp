// The privacy lock's states, its reason, and unlocking with and without the
// owner's authentication (through a stand-in authenticator).
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/StandInOwnerAuthenticator.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::runTask;
using namespace std::chrono_literals;

struct PrivacyLock : ::testing::Test {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    test::StandInOwnerAuthenticator owner;
    ManualClock clock;
    ProximityPrivacyManager manager{{&defaults, &owner, &clock}};
    QSignalSpy locked{&manager, &ProximityPrivacyManager::isPrivacyLockedChanged};
    QSignalSpy reasons{&manager, &ProximityPrivacyManager::lockReasonChanged};
    QSignalSpy changes{&manager, &ProximityPrivacyManager::changed};
};

TEST_F(PrivacyLock, StartsUnlockedWithTheInitialReasonAndNoOwnerCheck) {
    EXPECT_FALSE(manager.isPrivacyLocked());
    EXPECT_FALSE(manager.lockedManually());
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked for Privacy"));
    EXPECT_FALSE(manager.requireTouchID());
    EXPECT_FALSE(manager.lastManualUnlockDate().has_value());
}

TEST_F(PrivacyLock, EngagingTwiceKeepsTheFirstReasonAndManualFlag) {
    manager.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    EXPECT_TRUE(manager.isPrivacyLocked());
    EXPECT_TRUE(manager.lockedManually());
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked manually"));
    ASSERT_EQ(locked.count(), 1);
    EXPECT_TRUE(locked.at(0).at(0).toBool());
    ASSERT_EQ(reasons.count(), 1);
    EXPECT_EQ(reasons.at(0).at(0).toString(), QStringLiteral("Locked manually"));

    manager.engagePrivacyLock(QStringLiteral("Locked from Menu Bar"), false);
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked manually"));
    EXPECT_TRUE(manager.lockedManually());
    EXPECT_EQ(locked.count(), 1);
    EXPECT_EQ(reasons.count(), 1);
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(PrivacyLock, DisengagingLiftsTheLockOnceAndStampsTheUnlock) {
    manager.disengagePrivacyLock();
    EXPECT_EQ(locked.count(), 0);
    EXPECT_FALSE(manager.lastManualUnlockDate().has_value());

    manager.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    clock.advance(5s);
    manager.disengagePrivacyLock();
    EXPECT_FALSE(manager.isPrivacyLocked());
    EXPECT_FALSE(manager.lockedManually());
    ASSERT_EQ(locked.count(), 2);
    EXPECT_FALSE(locked.at(1).at(0).toBool());
    EXPECT_EQ(manager.lastManualUnlockDate(), clock.now());
    // The reason of the last lock stays until the next one.
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked manually"));

    manager.disengagePrivacyLock();
    EXPECT_EQ(locked.count(), 2);
}

TEST_F(PrivacyLock, UnlockRequestsWithAndWithoutOwnerAuthentication) {
    struct Case {
        const char* name;
        bool requireOwner;
        bool evaluable;
        bool authenticates;
        bool lockedAfter;
        int evaluations;
        int prompts;
    };
    const Case cases[] = {
        {"no owner check", false, true, true, false, 0, 0},
        {"owner proves it", true, true, true, false, 1, 1},
        {"owner fails or cancels", true, true, false, true, 1, 1},
        {"nothing to ask with", true, false, false, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.disengagePrivacyLock();
        owner.evaluations = 0;
        owner.reasons.clear();
        owner.evaluable = c.evaluable;
        owner.reply = {c.authenticates, c.authenticates ? std::nullopt : std::optional(QStringLiteral("cancelled"))};
        manager.setRequireTouchID(c.requireOwner);
        manager.engagePrivacyLock(QStringLiteral("Locked manually"), true);
        clock.advance(1s);
        const auto requestedAt = clock.now();

        runTask(manager.requestUnlockAsync());

        EXPECT_EQ(manager.isPrivacyLocked(), c.lockedAfter);
        EXPECT_EQ(owner.evaluations, c.evaluations);
        ASSERT_EQ(owner.reasons.size(), c.prompts);
        for (const QString& reason : owner.reasons) EXPECT_EQ(reason, QStringLiteral("Unlock Lumrick Mirror phone screen"));
        // Stamped before any authentication, whatever its outcome.
        EXPECT_EQ(manager.lastManualUnlockDate(), requestedAt);
    }
}

TEST_F(PrivacyLock, AnUnlockRequestWithoutALockDoesNothing) {
    manager.setRequireTouchID(true);
    runTask(manager.requestUnlockAsync());
    EXPECT_EQ(owner.evaluations, 0);
    EXPECT_FALSE(manager.lastManualUnlockDate().has_value());
    EXPECT_EQ(locked.count(), 0);
}

TEST_F(PrivacyLock, TheManualToggleLocksByHandThenAsksToUnlock) {
    EXPECT_TRUE(manager.toggleManually());
    EXPECT_TRUE(manager.isPrivacyLocked());
    EXPECT_TRUE(manager.lockedManually());
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked manually"));

    EXPECT_FALSE(manager.toggleManually(QStringLiteral("Locked from Menu Bar")));
    // Without the owner check the request completes at once.
    EXPECT_FALSE(manager.isPrivacyLocked());

    EXPECT_TRUE(manager.toggleManually(QStringLiteral("Locked from Menu Bar")));
    EXPECT_EQ(manager.lockReason(), QStringLiteral("Locked from Menu Bar"));
}

TEST_F(PrivacyLock, TheOwnerCheckIsReadFromTheStoredSettingAtEachUse) {
    QSignalSpy setting(&manager, &ProximityPrivacyManager::requireTouchIDChanged);
    defaults.set(QStringLiteral("privacy.requireTouchID"), true);
    EXPECT_TRUE(manager.requireTouchID());
    ASSERT_EQ(setting.count(), 1);
    EXPECT_TRUE(setting.at(0).at(0).toBool());
    // A value of another type reads as the default.
    defaults.set(QStringLiteral("privacy.requireTouchID"), QStringLiteral("yes"));
    EXPECT_FALSE(manager.requireTouchID());
    defaults.set(QStringLiteral("unrelated"), true);
    EXPECT_EQ(setting.count(), 2);
}

} // namespace
} // namespace veltrane
