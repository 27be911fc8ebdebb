#pragma once

#include <QByteArray>

namespace veltrane::test {

// Points HOME and the XDG data, cache and config folders at a fresh temporary
// folder for this test process (removed at exit), so that no test reads or
// writes the user's own settings, caches or app data.
void isolateUserFolders();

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
