#pragma once

#include <QByteArray>

namespace veltrane::test {

// Points HOME, the XDG data, cache and config folders and TMPDIR at a fresh
// temporary folder for this test process (removed at exit), so that no test
// reads or writes the user's own settings, caches or app data, nor another
// test's temporary files.
void isolateUserFolders();

// Sound goes to SDL's dummy driver, which plays in real time into nothing:
// tests need no sound card. Set here rather than in CTest's environment so
// that running a suite by hand behaves the same.
void useDummySoundOutput();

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

} // namespace veltrane::test
