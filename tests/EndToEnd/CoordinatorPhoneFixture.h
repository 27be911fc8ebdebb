#pragma once

#include "EndMirrorWork.h"
#include "MirrorPhoneFixture.h"
#include "ServerLedgerShell.h"

#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include "ADBKit/PhoneStateLedger.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/TestEnvironment.h"

#include <memory>

namespace veltrane::test {

// The session coordinator over the private server and the emulated phone,
// fed by a device monitor as the program feeds it: its settings and the
// phone's ledger in the test's folder, the manual clock, its alerts kept in
// `alerts` instead of shown.
class CoordinatorPhoneFixture : public MirrorPhoneFixture {
protected:
    void SetUp() override {
        MirrorPhoneFixture::SetUp();
        resources_ = std::make_unique<ScopedEnvironmentVariable>("VELTRANE_RESOURCES", folder.path().toUtf8());
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.json")));
        ledgerPath = folder.filePath(QStringLiteral("phone-state.json"));
    }

    // A fixture whose windows need closing first closes them after the
    // monitor has gone and the mirror work of the test has ended
    // (endMirrorWork), and before this runs.
    void TearDown() override {
        monitor.reset();
        if (coordinator) endMirrorWork(*coordinator);
        coordinator.reset();
        ledger.reset();
        MirrorPhoneFixture::TearDown();
    }

    // A coordinator making its windows with `windows`, and its device monitor,
    // not yet started; every list the monitor gives is counted in `lists`.
    void makeCoordinator(WindowRegistry& windows) {
        ledger = std::make_unique<PhoneStateLedger>(ledgerPath, serverShell());
        coordinator = std::make_unique<SessionCoordinator>(ADBClient(ADBClient::Config::local()), *defaults, clock,
                                                           *ledger, copies, windows, services);
        coordinator->setAlertSink([this](Alert alert) {
            alerts << alert.informativeText;
        });
        monitor = std::make_unique<DeviceMonitor>(ADBClient(ADBClient::Config::local()), std::nullopt);
        QObject::connect(monitor.get(), &DeviceMonitor::devicesChanged, coordinator.get(),
                         [this](const QList<Device>& devices) {
                             ++lists;
                             coordinator->autoMirrorIfNeeded(devices);
                         });
    }

    std::unique_ptr<ScopedEnvironmentVariable> resources_;
    std::unique_ptr<UserDefaults> defaults;
    QString ledgerPath;
    std::unique_ptr<PhoneStateLedger> ledger;
    PhoneCopyJournal copies{QString()};
    ManualClock clock;
    CoordinatorServices services;
    std::unique_ptr<SessionCoordinator> coordinator;
    std::unique_ptr<DeviceMonitor> monitor;
    QStringList alerts;
    int lists = 0;
};

} // namespace veltrane::test
