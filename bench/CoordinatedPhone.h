#pragma once

#include "EndToEnd/RealMirrorWindows.h"
#include "EndToEnd/ServerLedgerShell.h"

#include "ADBKit/PhoneStateLedger.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "phone/AdbTestServer.h"
#include "phone/MirrorServer.h"
#include "phone/TestPhone.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>

namespace veltrane::test {

// The emulated phone behind the real adb server, followed by the program's
// own device monitor, session coordinator and mirror windows as the program
// wires them: the phone is plugged in with adb connect and unplugged by the
// server, and the coordinator opens and closes its window.
struct CoordinatedPhone {
    CoordinatedPhone() {
        coordinator.setAlertSink([this](Alert alert) { alerts << alert.informativeText; });
        // Fed as the program feeds it: each list after the monitor's own
        // notification has returned.
        QObject::connect(&monitor, &DeviceMonitor::devicesChanged, &coordinator,
                         [this](const QList<Device>& devices) { coordinator.autoMirrorIfNeeded(devices); },
                         Qt::QueuedConnection);
        monitor.start();
        processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    }

    // Asks the adb server to connect the phone; the caller waits for what it
    // wants to see, then for `connect` to finish.
    void plugIn(QProcess& connect) {
        connect.start(server.adbPath(), {QStringLiteral("-P"), qEnvironmentVariable("ANDROID_ADB_SERVER_PORT"),
                                         QStringLiteral("connect"), serial});
    }

    // Once the window's start is over (its controls bound: a phone unplugged
    // before would leave the start running into the next attach), unplugs
    // the phone and waits until the coordinator closed its window and
    // forgot the phone, as a phone plugged in again finds it.
    void unplugOnceStarted() {
        using namespace std::chrono_literals;
        processEventsUntil([&] { return !windows.made.empty() && windows.made.back()->uhidKeyboard(); }, 30s);
        server.detach(serial);
        processEventsUntil([&] { return windows.made.empty() || windows.made.back()->isClosed(); }, 20s);
        for (const auto& window : windows.made) runTask(window->closed(), 30s);
        windows.made.clear();
        processEventsUntil([&] { return coordinator.knownOnlineDevices().isEmpty(); }, 10s);
    }

    // A phone that listens from its construction on, so that its address is known.
    struct StartedPhone : TestPhone {
        StartedPhone() { start(); }
    };

    // The stand-in server archive where the program looks for its resources
    // (the phone only checks that it arrived), named before anything starts.
    struct StandInResources {
        StandInResources() {
            QFile jar(folder.filePath(QStringLiteral("scrcpy-server.jar")));
            jar.open(QIODevice::WriteOnly);
            jar.write("PK stand-in");
            jar.close();
            qputenv("VELTRANE_RESOURCES", folder.path().toUtf8());
        }
        QTemporaryDir folder;
    };

    StandInResources resources;
    QTemporaryDir& folder = resources.folder;
    AdbTestServer server;
    StartedPhone phone;
    MirrorServer mirror{phone};
    const QString serial = phone.endpoint();
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    PhoneStateLedger ledger{folder.filePath(QStringLiteral("phone-state.json")), serverShell()};
    CoordinatorServices services;
    RealWindows windows;
    PhoneCopyJournal copies{QString()};
    SessionCoordinator coordinator{ADBClient(ADBClient::Config::local()), defaults, Clock::system(), ledger, copies,
                                   windows, services};
    QStringList alerts;
    DeviceMonitor monitor{ADBClient(ADBClient::Config::local()), std::nullopt};
};

} // namespace veltrane::test
