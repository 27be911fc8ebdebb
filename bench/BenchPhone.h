#pragma once

#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "phone/AdbTestServer.h"
#include "phone/MirrorServer.h"
#include "phone/TestPhone.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

namespace veltrane::test {

// The emulated phone behind the real adb server, with its mirror server, and a
// launcher for it whose server archive is a stand-in (the phone only checks
// that it arrived).
struct BenchPhone {
    BenchPhone() {
        const QString jar = folder.filePath(QStringLiteral("scrcpy-server.jar"));
        QFile file(jar);
        file.open(QIODevice::WriteOnly);
        file.write("PK stand-in");
        file.close();
        launcher = std::make_shared<ScrcpyServerLauncher>(ADBClient(ADBClient::Config::local()), phone.endpoint(),
                                                          ScrcpyServerLauncher::Resources{jar, server.adbPath()});
    }

    AdbTestServer server;
    TestPhone& phone = server.addPhone();
    MirrorServer mirror{phone};
    QTemporaryDir folder;
    std::shared_ptr<ScrcpyServerLauncher> launcher;
};

// The value at quantile `q` (0 to 1) of values sorted from the least; 0 when
// there are none.
inline double quantile(const std::vector<double>& sorted, double q) {
    return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, std::size_t(q * sorted.size()))];
}

} // namespace veltrane::test
