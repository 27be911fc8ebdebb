#pragma once

#include <QString>

namespace veltrane {

// Where the adb server listens. The one place that decides it: 127.0.0.1 and
// port 5037, or the port in ANDROID_ADB_SERVER_PORT when that holds a valid
// port number (adb's own convention). Read anew on every call.
struct AdbServerAddress {
    QString host;
    int port = 0;

    static constexpr int defaultPort = 5037;
    static AdbServerAddress current();
};

} // namespace veltrane
