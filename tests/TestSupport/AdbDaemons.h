#pragma once

#include <QList>

namespace veltrane::test {

// The adb servers this test process caused to be started as daemons: by an
// "adb start-server", "connect" or the like it ran, or the program under test
// ran, when no server answered on the port. Such a server leaves its parent's
// session, so it is known by the marks it inherited (markTestProcess) and by
// not being a child of this process (an AdbTestServer's server is one).
QList<qint64> adbDaemonsStartedHere();

// Stops every such server by its process id when it goes out of scope, also
// when an assertion ends the test early. A test whose code under test may
// start an adb server holds one.
class AdbDaemonsStopper {
public:
    AdbDaemonsStopper() = default;
    ~AdbDaemonsStopper();
    AdbDaemonsStopper(const AdbDaemonsStopper&) = delete;
    AdbDaemonsStopper& operator=(const AdbDaemonsStopper&) = delete;
};

} // namespace veltrane::test
