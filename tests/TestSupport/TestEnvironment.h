#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace veltrane::test {

// Points HOME, the XDG data, cache and config folders and TMPDIR at a fresh
// temporary folder for this test process (removed at exit), so that no test
// reads or writes the user's own settings, caches or app data, nor another
// test's temporary files.
void isolateUserFolders();

// Marks this process's environment with the test's name as CTest knows it
// ("<executable>.<Suite>.<Test>"), the test executable's path and the process
// itself. Whatever the test starts inherits the marks, an adb server that
// forks itself away as a daemon too, so that one left running can be traced
// to its test (testing/adb_servers.py does at the end of every test run).
// Call first in main, before any thread starts.
void markTestProcess(int argc, char** argv);

// adb and the program talk to the adb server on the port in
// ANDROID_ADB_SERVER_PORT, else on 5037: the user's own server, which no test
// may start, stop or ask anything. A test process begins with the variable
// naming port 1, where nobody answers; a test that needs a server runs its own
// (AdbTestServer points the variable at it), and one that needs the default
// port's behaviour removes the variable and runs a stand-in adb.
//
// The adb executable also starts a server of its own when none answers on its
// port, and one a test's late command starts after the test's server went
// outlives the test. With ANDROID_ADB_SERVER_ADDRESS naming 127.0.0.1 rather
// than "localhost", adb never starts one ("cannot start server on remote
// host"); a test that must see a server started sets it to "localhost"
// (LetAdbStartServers) and stops what it started.
inline constexpr const char* adbPortOfNoServer = "1";
void keepAdbOffTheUsersServer();

// Sound goes to SDL's dummy driver, which plays in real time into nothing:
// tests need no sound card. Set here rather than in CTest's environment so
// that running a suite by hand behaves the same.
void useDummySoundOutput();

// Nothing a test does reaches the desktop it runs on: an xdg-open of the
// test's own comes first on PATH and only notes its calls, and the session
// bus is one where nobody answers. A reveal of a download, a folder or a link
// opened on the user's behalf never shows the developer a file manager or a
// browser. Tests that need a bus start their own (PrivateDbus); one that
// needs the real xdg-open, in a sealed environment of its own, hands its
// child pathWithoutDesktopStandIns(). Call after isolateUserFolders.
void keepOffTheDesktop();
// The arguments of each xdg-open call this process made so far.
QList<QStringList> desktopOpenerCalls();
// PATH as it was before keepOffTheDesktop put the stand-in first.
QByteArray pathWithoutDesktopStandIns();

// After each test, runs what the test left queued on the event loop (a
// coroutine resumed by a socket the test closed, an object deleted later),
// so that the work ends within its own test: not during the next one, and
// not never, which leak checking would report.
void finishQueuedWorkAfterEachTest();

// Sets an environment variable for as long as it lives, then puts back what
// was there (or removes it).
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const QByteArray& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    const char* name_;
    QByteArray saved_;
};

// For a test that must see adb start a server itself (see keepAdbOffTheUsersServer).
struct LetAdbStartServers {
    ScopedEnvironmentVariable address{"ANDROID_ADB_SERVER_ADDRESS", "localhost"};
};

} // namespace veltrane::test
