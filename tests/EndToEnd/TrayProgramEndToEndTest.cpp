// The real program against the emulated phone: start-up, the hand-off of a
// second launch, a crash's stale socket, the signals' quit, and a launch URL
// reaching the phone's shell.
#include "PhoneFixture.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

namespace {

// The exact shell command the phone must receive after start-up. Each pkill is followed by "||
// true", so the command succeeds even when no process matches. phoneGot compares whole strings, so
// this text must match what the program sends character for character.
const QString sweep = QStringLiteral("pkill -f 'scrcpy.Server' || true; pkill -f 'scrcpy.CleanUp' || true");

// Runs the built program as a child process. Its home, config, data, cache and runtime folders all
// sit inside one temporary directory, so a run never reads the user's own settings. Every process
// started through launch is recorded so that TearDown can end it.
class TrayProgram : public PhoneFixture {
protected:
    void SetUp() override {
        // The base fixture goes first because it supplies phone, server and serial, which every
        // test here uses.
        PhoneFixture::SetUp();
        ASSERT_TRUE(home.isValid());
        // Builds the folder layout that launch points the XDG variables at. "config/Veltrane" must
        // exist before defaults.json is written into it below.
        for (const char* sub : {"config/Veltrane", "data", "cache", "run"}) QDir(home.path()).mkpath(QString::fromLatin1(sub));
        // The runtime folder is made owner-only (read, write, execute), as an XDG runtime folder
        // is expected to be.
        QFile::setPermissions(home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // No automatic mirror: a mirror window within 1.5 s would skip the sweep.
        {
            // The block keeps the defaults object's life inside SetUp. Both keys must be written
            // successfully before any launch reads the file.
            UserDefaults defaults(home.filePath(QStringLiteral("config/Veltrane/defaults.json")));
            ASSERT_TRUE(defaults.set(QStringLiteral("mirror.autoOnConnect"), false));
            ASSERT_TRUE(defaults.set(QStringLiteral("setup.completed"), true));
        }
        // Gives the emulated phone a canned reply to the app-launch command. The URL tests later
        // look for this same string among the commands the phone received.
        phone->onShell(QStringLiteral("monkey -p 'com.example.notes' -c android.intent.category.LAUNCHER 1"),
                       ShellResponse::output("Events injected: 1\n"));
    }

    // Kills every child still running and waits up to 5 s before deleting it, so no QProcess is
    // destroyed while its process lives. launch allocates them with new and no parent, so deleting
    // them here is what frees them. The base TearDown runs last, so the emulated phone outlives
    // the programs talking to it.
    void TearDown() override {
        for (QProcess* process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
        PhoneFixture::TearDown();
    }

    // Starts the program asynchronously and returns at once, without waiting for it to start. The
    // returned pointer stays owned by the fixture.
    QProcess* launch(const QStringList& arguments = {}) {
        auto* process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program says when it has listed a phone ("<serial>: listed").
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.sarnolt.app.attach.debug=true"));
        // HOME and the XDG variables send every file the program writes into the temporary home.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        // The offscreen platform and dummy audio driver let the program run with no display or
        // sound device.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        // With the session bus address removed, the program cannot find the desktop's session bus
        // through this variable.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // In the sanitizer build the program itself is not checked for leaks:
        // it quits (SIGTERM, a crash) with requests to the phone and the adb
        // server still waiting, which a quitting program leaves behind.
        if (env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        process->setProcessEnvironment(env);
        // Merging the channels lets readAll see Qt's log lines, which go to stderr, together with
        // stdout.
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(VELTRANE_EXECUTABLE), arguments);
        // Recorded here so that TearDown can kill and delete it.
        processes << process;
        return process;
    }

    // Reads the program's output as it comes, waiting until it holds `text`.
    bool waitForOutput(QProcess* process, const QString& text, std::chrono::milliseconds limit = 30s) {
        // seen is a reference into output, so text builds up across calls. A later wait on the
        // same process also searches what earlier waits read. For example, the ": listed" wait
        // still succeeds if that line came in the same read as the start-up message.
        QString& seen = output[process];
        return processEventsUntil(
            [&] {
                seen += QString::fromUtf8(process->readAll());
                return seen.contains(text);
            },
            limit);
    }

    // Polls while processing events. Returns true once the process is NotRunning, or false when
    // the limit passes.
    bool waitForExit(QProcess* process, std::chrono::milliseconds limit = 30s) {
        return processEventsUntil([&] { return process->state() == QProcess::NotRunning; }, limit);
    }

    // True once the emulated phone has received exactly this shell command string.
    bool phoneGot(const QString& command, std::chrono::milliseconds limit = 30s) {
        return processEventsUntil([&] { return phone->shellCommands().contains(command); }, limit);
    }

    QTemporaryDir home;
    QList<QProcess*> processes;
    // All output read so far from each launched process. It is printed in the assertion messages
    // when a test fails.
    QHash<QProcess*, QString> output;
};

} // namespace

// Checks that start-up sends the sweep command and that the defaults.json written in SetUp is read
// without a warning. SIGTERM must then end the program normally with exit code 0.
TEST_F(TrayProgram, SweepsTheStaleServersAfterStartAndQuitsOnSigterm) {
    QProcess* program = launch();
    ASSERT_TRUE(waitForOutput(program, QStringLiteral("Lumrick Mirror started"))) << output[program].toStdString();
    ASSERT_TRUE(phoneGot(sweep)) << output[program].toStdString();
    EXPECT_FALSE(output[program].contains(QStringLiteral("settings file unreadable")));
    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(waitForExit(program));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
}

TEST_F(TrayProgram, StartUpRemovesTheDragCopiesOfAnEarlierRunOnly) {
    const QString stage = home.filePath(QStringLiteral("cache/veltrane-stage"));
    // Creates a file under a nested device and batch folder inside the staging folder. It returns
    // true only if all 4 bytes were written.
    const auto makeCopy = [&](const QString& name) {
        QDir().mkpath(stage + QStringLiteral("/R5CT/0123"));
        QFile copy(stage + QStringLiteral("/R5CT/0123/") + name);
        return copy.open(QIODevice::WriteOnly) && copy.write("copy") == 4;
    };
    ASSERT_TRUE(makeCopy(QStringLiteral("old.jpg")));
    QProcess* first = launch();
    ASSERT_TRUE(waitForOutput(first, QStringLiteral("Lumrick Mirror started"))) << output[first].toStdString();
    // The first launch removes the whole staging folder, not just the old file.
    EXPECT_FALSE(QFileInfo::exists(stage)) << "what an earlier run staged goes";
    // A second launch hands over and touches nothing of the running one's.
    ASSERT_TRUE(makeCopy(QStringLiteral("new.jpg")));
    // This launch hands its URL to the running instance and exits, so new.jpg must survive it.
    QProcess* second = launch({QStringLiteral("veltrane://launch?package=com.example.notes&mode=mirror&serial=") + serial});
    ASSERT_TRUE(waitForExit(second));
    EXPECT_TRUE(QFileInfo::exists(stage + QStringLiteral("/R5CT/0123/new.jpg")));
}

TEST_F(TrayProgram, ASecondLaunchHandsItsUrlOverAndTheAppOpensOnThePhone) {
    QProcess* first = launch();
    ASSERT_TRUE(waitForOutput(first, QStringLiteral("Lumrick Mirror started"))) << output[first].toStdString();
    // The URL names the phone: the program's own word that it listed it is
    // what this waits for.
    ASSERT_TRUE(waitForOutput(first, serial + QStringLiteral(": listed"))) << output[first].toStdString();
    // A second launch with a URL must exit with code 0, say that it handed over, and make the
    // phone receive the launch command.
    QProcess* second = launch({QStringLiteral("veltrane://launch?package=com.example.notes&mode=mirror&serial=") + serial});
    ASSERT_TRUE(waitForExit(second));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(waitForOutput(second, QStringLiteral("handed over to the running instance")));
    EXPECT_TRUE(phoneGot(QStringLiteral("monkey -p 'com.example.notes' -c android.intent.category.LAUNCHER 1")));
    // A launch URL with an unsafe package never reaches the phone.
    QProcess* third = launch({QStringLiteral("veltrane://launch?package=com.x%3Breboot&mode=mirror")});
    // The refused launch still exits with code 0. Only the phone's command list shows that nothing
    // was sent.
    ASSERT_TRUE(waitForExit(third));
    EXPECT_EQ(third->exitCode(), 0);
    // This URL carries no serial, yet the count of launch commands reaching 2 shows it still
    // reaches the phone.
    QProcess* fourth = launch({QStringLiteral("veltrane://launch?package=com.example.notes&mode=mirror")});
    ASSERT_TRUE(waitForExit(fourth));
    ASSERT_TRUE(processEventsUntil([&] {
        return phone->shellCommands().count(QStringLiteral("monkey -p 'com.example.notes' -c android.intent.category.LAUNCHER 1")) == 2;
    }));
    // Checked only after the fourth launch's command has arrived, which gives the third launch's
    // request time to have reached the phone had it been sent.
    for (const QString& command : phone->shellCommands()) EXPECT_FALSE(command.contains(QStringLiteral("reboot")));
    // The hand-overs leave the first instance running, and SIGINT must quit it with code 0, just
    // as SIGTERM does.
    EXPECT_EQ(first->state(), QProcess::Running);
    ::kill(pid_t(first->processId()), SIGINT);
    ASSERT_TRUE(waitForExit(first));
    EXPECT_EQ(first->exitCode(), 0) << output[first].toStdString();
}

// SIGKILL gives the program no chance to clean up after itself. The next plain launch must still
// become the first instance rather than hand over to the dead one.
TEST_F(TrayProgram, AfterACrashTheNextLaunchBecomesFirst) {
    QProcess* crashed = launch();
    ASSERT_TRUE(waitForOutput(crashed, QStringLiteral("Lumrick Mirror started")));
    ::kill(pid_t(crashed->processId()), SIGKILL);
    ASSERT_TRUE(waitForExit(crashed));
    QProcess* next = launch();
    ASSERT_TRUE(waitForOutput(next, QStringLiteral("Lumrick Mirror started"))) << output[next].toStdString();
    EXPECT_FALSE(output[next].contains(QStringLiteral("handed over")));
    // A plain launch while next runs hands over and exits with code 0.
    QProcess* reopen = launch();
    ASSERT_TRUE(waitForExit(reopen));
    EXPECT_EQ(reopen->exitCode(), 0) << "a plain second launch is a reopen of the first";
    ::kill(pid_t(next->processId()), SIGTERM);
    ASSERT_TRUE(waitForExit(next));
    EXPECT_EQ(next->exitCode(), 0);
}

// With the phone detached before start-up, the first device list must leave the program logging
// this exact state line.
TEST_F(TrayProgram, WithNoPhoneTheFirstListBringsTheWaitingWindow) {
    server->detach(serial);
    QProcess* program = launch();
    ASSERT_TRUE(waitForOutput(program, QStringLiteral("syncWaiting hasOnlineDevice=false hadWaiting=false mirrorCount=0")))
        << output[program].toStdString();
    ::kill(pid_t(program->processId()), SIGTERM);
    ASSERT_TRUE(waitForExit(program));
    EXPECT_EQ(program->exitCode(), 0);
}
