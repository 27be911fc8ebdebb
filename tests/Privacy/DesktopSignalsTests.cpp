// The walk-away lock over the desktop's D-Bus services, each a fake on a
// private bus: Mutter's idle monitor and display power and the freedesktop
// screen saver on a session bus; logind and polkit's authority on a system
// bus that stands in for the machine's (DBUS_SYSTEM_BUS_ADDRESS).
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/PrivateDbus.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Common/linux/OwnerAuthenticator.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Privacy/linux/DbusIdleTimeSource.h"
#include "Veltrane/Core/Privacy/linux/DbusSessionLockWatcher.h"
#include "Veltrane/Core/Privacy/linux/MutterDisplayPowerWatcher.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Runs during static initialisation, so it happens before any test or QDBusConnection::systemBus()
// call in this file. The value is kept only to force that call.
[[maybe_unused]] const bool systemBusTaken = veltrane::test::takePrivateSystemBus();

namespace veltrane {
namespace {

using test::processEventsUntil;
using test::runTask;
using namespace std::chrono_literals;

// GetSessionByPID answers with this path. logind Lock and Unlock signals count only when they are
// sent from it.
const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_32");

// One object answering the methods a test gives it, by member name.
class FakeObject final : public QDBusVirtualObject {
public:
    using Answer = std::function<QDBusMessage(const QDBusMessage& call)>;
    // Answers are looked up by member name only; the interface and object path are not checked.
    QHash<QString, Answer> answers;
    // Every member called is recorded, answered or not. This lets the fixture wait until the
    // watchers have made their first queries.
    QStringList calls;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls << message.member();
        const auto it = answers.constFind(message.member());
        // Returning false leaves unanswered members to Qt D-Bus.
        if (it == answers.constEnd()) return false;
        // The reply goes out on the connection the call came in on.
        connection.send((*it)(message));
        return true;
    }
};

// A service on its own connection: one name, one object. It leaves the bus
// when it goes (the system bus outlives each test).
struct FakeService {
    // The counter gives each instance its own connection name. Qt reuses connections by name, so
    // two services named alike in one process would otherwise share one. registered is true only
    // when both the bus name and the object were taken.
    FakeService(test::PrivateDbus& bus, const QString& name, const QString& path)
        : connectionName(QStringLiteral("%1-%2").arg(name).arg(++made)), connection(bus.connect(connectionName)),
          name(name), path(path) {
        registered = connection.registerService(name) && connection.registerVirtualObject(path, &object);
    }
    // Releasing the bus name before disconnecting frees it on the shared system bus, so the next
    // test's service can register it.
    ~FakeService() {
        connection.unregisterObject(path);
        connection.unregisterService(name);
        QDBusConnection::disconnectFromBus(connectionName);
    }
    void signal(const QString& interface, const QString& member, const QVariantList& arguments) {
        // Signals come from signalPath when it is set, otherwise from the object path; the logind
        // test sets it to the session path.
        QDBusMessage message = QDBusMessage::createSignal(signalPath.isEmpty() ? path : signalPath, interface, member);
        message.setArguments(arguments);
        connection.send(message);
    }
    // One counter is shared by all instances for the whole process, so names stay unique across
    // tests.
    static inline int made = 0;
    QString connectionName;
    QDBusConnection connection;
    QString name;
    QString path;
    // Where its signals come from, when not from its object.
    QString signalPath;
    FakeObject object;
    bool registered = false;
};

QDBusMessage reply(const QDBusMessage& call, const QVariant& value) { return call.createReply(value); }

// Each test gets its own session bus. A test is skipped, with the bus's error, when either bus is
// not running. The defaults file is created only after both checks pass.
struct DesktopSignals : ::testing::Test {
    test::PrivateDbus session;
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    ManualClock clock;

    void SetUp() override {
        if (!session.isRunning()) GTEST_SKIP() << session.error().toStdString();
        if (!test::PrivateDbus::system().isRunning()) GTEST_SKIP() << test::PrivateDbus::system().error().toStdString();
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
    }
};

TEST_F(DesktopSignals, TheIdleTimeFromMutterElseTheScreenSaverElseNone) {
    DbusIdleTimeSource idle(session.connect(QStringLiteral("program")));
    // With no service answering, the idle time is nullopt rather than 0.
    EXPECT_EQ(runTask(idle.idleSeconds()), std::nullopt);

    FakeService saver(session, QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"));
    ASSERT_TRUE(saver.registered);
    saver.object.answers[QStringLiteral("GetSessionIdleTime")] = [](const QDBusMessage& c) {
        return reply(c, QVariant::fromValue(uint(42)));
    };
    // The screen saver's answer is whole seconds: uint 42 gives 42.0.
    EXPECT_EQ(runTask(idle.idleSeconds()), 42.0);

    FakeService mutter(session, QStringLiteral("org.gnome.Mutter.IdleMonitor"),
                       QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"));
    ASSERT_TRUE(mutter.registered);
    mutter.object.answers[QStringLiteral("GetIdletime")] = [](const QDBusMessage& c) {
        return reply(c, QVariant::fromValue(qulonglong(16500)));
    };
    // The idle monitor answers in milliseconds and takes precedence: 16500 gives 16.5 s, even
    // though the screen saver still answers 42.
    EXPECT_EQ(runTask(idle.idleSeconds()), 16.5);

    // Mutter failing: the screen saver answers.
    mutter.object.answers[QStringLiteral("GetIdletime")] = [](const QDBusMessage& c) {
        return c.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("no"));
    };
    EXPECT_EQ(runTask(idle.idleSeconds()), 42.0);
}

// The whole manager over the fakes.
struct ManagerOverDbus : DesktopSignals {
    std::unique_ptr<FakeService> mutterDisplay;
    std::unique_ptr<FakeService> logind;
    std::unique_ptr<FakeService> polkit;
    std::unique_ptr<OwnerAuthenticator> authenticator;
    std::unique_ptr<ProximityPrivacyManager> manager;
    // The display Get reads this member when it is called. The sleep and wake in the display test
    // arrive as signals and never change it.
    int powerSaveMode = 0;
    enum class Polkit { yes, no, noAgent } answer = Polkit::yes;
    QString askedAction;

    void SetUp() override {
        DesktopSignals::SetUp();
        // Without this return, the fixture would build services on buses the base SetUp found
        // missing.
        if (IsSkipped()) return;
        mutterDisplay = std::make_unique<FakeService>(session, QStringLiteral("org.gnome.Mutter.DisplayConfig"),
                                                      QStringLiteral("/org/gnome/Mutter/DisplayConfig"));
        mutterDisplay->object.answers[QStringLiteral("Get")] = [this](const QDBusMessage& c) {
            return reply(c, QVariant::fromValue(QDBusVariant(powerSaveMode)));
        };
        test::PrivateDbus& system = test::PrivateDbus::system();
        logind = std::make_unique<FakeService>(system, QStringLiteral("org.freedesktop.login1"),
                                               QStringLiteral("/org/freedesktop/login1"));
        logind->object.answers[QStringLiteral("GetSessionByPID")] = [](const QDBusMessage& c) {
            return reply(c, QVariant::fromValue(QDBusObjectPath(sessionPath)));
        };
        polkit = std::make_unique<FakeService>(system, QStringLiteral("org.freedesktop.PolicyKit1"),
                                               QStringLiteral("/org/freedesktop/PolicyKit1/Authority"));
        polkit->object.answers[QStringLiteral("CheckAuthorization")] = [this](const QDBusMessage& c) {
            // Argument 1 of CheckAuthorization is the action id and argument 3 the flags. Bit 1
            // allows interaction with the user.
            askedAction = c.arguments().value(1).toString();
            const bool interactive = c.arguments().value(3).toUInt() & 1;
            // noAgent fails only interactive checks; a non-interactive check still gets a normal
            // answer.
            if (interactive && answer == Polkit::noAgent)
                return c.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                          QStringLiteral("No authentication agent found."));
            QDBusArgument result;
            result.beginStructure();
            // The reply is polkit's (authorized, challenge, details) struct. Authorization is
            // granted only to an interactive check answered yes, and every non-interactive check
            // comes back as a challenge.
            result << (interactive && answer == Polkit::yes) << !interactive << QMap<QString, QString>();
            result.endStructure();
            return c.createReply(QVariant::fromValue(result));
        };
        ASSERT_TRUE(mutterDisplay->registered && logind->registered && polkit->registered);

        QDBusConnection program = session.connect(QStringLiteral("program"));
        // QDBusConnection::systemBus() reaches the private system bus because of the bus setup at
        // the top of the file.
        authenticator = OwnerAuthenticator::makePolkit(QDBusConnection::systemBus(),
                                                       QString::fromLatin1(OwnerAuthenticator::mirrorUnlockAction));
        ProximityPrivacyManager::Backends backends{defaults.get(), authenticator.get(), &clock};
        // The lock watcher needs logind on the system bus and the session-side services. The
        // display watcher needs only the session bus.
        backends.sessionLock = std::make_shared<DbusSessionLockWatcher>(QDBusConnection::systemBus(), program);
        backends.display = std::make_shared<MutterDisplayPowerWatcher>(program);
        manager = std::make_unique<ProximityPrivacyManager>(backends);
        manager->setWalkAwayLockEnabled(true);
        // The watchers have asked where they stand.
        ASSERT_TRUE(processEventsUntil([&] {
            return logind->object.calls.contains(QStringLiteral("GetSessionByPID"))
                   && mutterDisplay->object.calls.contains(QStringLiteral("Get"));
        }));
        // After the first queries, another 200 ms of event processing lets their replies arrive
        // before a test sends any signal.
        processEventsUntil([] { return false; }, 200ms);
    }
    // Destroys the manager first, while the services and buses it talks to still exist.
    void TearDown() override { manager.reset(); }

    void setPowerSaveMode(int mode) {
        // Sent with PropertiesChanged's usual arguments: the interface, a map of changed values,
        // and an empty list of invalidated names.
        mutterDisplay->signal(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                              {QStringLiteral("org.gnome.Mutter.DisplayConfig"),
                               QVariantMap{{QStringLiteral("PowerSaveMode"), mode}}, QStringList()});
    }
    bool lockedBecomes(bool locked) {
        return processEventsUntil([&] { return manager->isPrivacyLocked() == locked; }, 5s);
    }
};

TEST_F(ManagerOverDbus, TheDisplaySleepingLocksAndItsWakeUnlocks) {
    // Mode 3 counts as sleeping, and the lock reason names the display.
    setPowerSaveMode(3);
    ASSERT_TRUE(lockedBecomes(true));
    EXPECT_EQ(manager->lockReason(), QStringLiteral("Computer display slept"));
    // Another sleeping mode is no new sleep; the wake lifts it.
    setPowerSaveMode(1);
    setPowerSaveMode(0);
    ASSERT_TRUE(lockedBecomes(false));
}

TEST_F(ManagerOverDbus, LogindsLockLocksAndItsUnlockUnlocks) {
    // Lock and Unlock are sent from the session path that GetSessionByPID returned.
    logind->signalPath = sessionPath;
    logind->signal(QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), {});
    ASSERT_TRUE(lockedBecomes(true));
    EXPECT_EQ(manager->lockReason(), QStringLiteral("Computer screen locked"));
    logind->signal(QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"), {});
    ASSERT_TRUE(lockedBecomes(false));
    // Another session's lock is not ours.
    logind->signalPath = QStringLiteral("/org/freedesktop/login1/session/c9");
    logind->signal(QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), {});
    // A fixed 300 ms wait gives a wrongly accepted lock time to take effect before the check.
    processEventsUntil([] { return false; }, 300ms);
    EXPECT_FALSE(manager->isPrivacyLocked());
}

TEST_F(ManagerOverDbus, TheScreenSaverActivatingLocks) {
    FakeService saver(session, QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"));
    ASSERT_TRUE(saver.registered);
    // A watcher made once the saver is there.
    DbusSessionLockWatcher watcher(QDBusConnection::systemBus(), session.connect(QStringLiteral("program")));
    int locks = 0;
    int unlocks = 0;
    QObject::connect(&watcher, &SessionLockWatcher::locked, [&] { ++locks; });
    QObject::connect(&watcher, &SessionLockWatcher::unlocked, [&] { ++unlocks; });
    // Gives the new watcher time to finish setting up before the first ActiveChanged is sent.
    processEventsUntil([] { return false; }, 200ms);
    // ActiveChanged true is counted as a lock and false as an unlock, once each.
    saver.signal(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), {true});
    ASSERT_TRUE(processEventsUntil([&] { return locks == 1; }));
    saver.signal(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), {false});
    ASSERT_TRUE(processEventsUntil([&] { return unlocks == 1; }));
}

TEST_F(ManagerOverDbus, TheUnlockButtonAsksPolkitForItsOwnAction) {
    struct Case {
        const char* name;
        Polkit answer;
        bool lockedAfter;
        bool unavailable;
    };
    const Case cases[] = {
        {"yes", Polkit::yes, false, false},
        {"no", Polkit::no, true, false},
        {"no agent to ask", Polkit::noAgent, true, true},
    };
    // Requiring owner authentication makes the unlock request ask polkit.
    manager->setRequireTouchID(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lifts any lock left by the previous case. An engage on an already locked engine keeps
        // the old lock (see TheFirstReasonIsKeptUntilTheLockLifts).
        manager->disengagePrivacyLock();
        answer = c.answer;
        manager->engagePrivacyLock(QStringLiteral("Locked manually"), true);
        runTask(manager->requestUnlockAsync());
        EXPECT_EQ(askedAction, QStringLiteral("com.sarnolt.app.unlock-mirror"));
        // Only a yes unlocks. A plain no leaves authentication available; a missing agent marks it
        // unavailable.
        EXPECT_EQ(manager->isPrivacyLocked(), c.lockedAfter);
        EXPECT_EQ(manager->authenticationUnavailable(), c.unavailable);
    }
}

TEST_F(ManagerOverDbus, ServicesThatVanishLeaveTheLockAsItIs) {
    manager->engagePrivacyLock(QStringLiteral("Locked manually"), true);
    // The display service is destroyed and polkit's name is released. The manual lock stays, and
    // the unlock request finds no authority.
    mutterDisplay.reset();
    polkit->connection.unregisterService(QStringLiteral("org.freedesktop.PolicyKit1"));
    manager->setRequireTouchID(true);
    runTask(manager->requestUnlockAsync());
    EXPECT_TRUE(manager->isPrivacyLocked());
    EXPECT_TRUE(manager->authenticationUnavailable());
}

} // namespace
} // namespace veltrane
