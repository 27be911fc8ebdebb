#pragma once

#include "SharedModels/Device.h"
#include "ScrcpyClient/ScrcpyServerLauncher.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace veltrane {

class ADBClient;
class FreeformActivation;
class FusionLaunching;
class PhoneStateLedger;

// The services of other subsystems that the session coordinator keeps in
// step with the phones: the companion bridge, the battery monitor and the
// provisioning guard, the hands-free controller and the privacy lock. Each
// subsystem's code overrides what it provides; what nobody provides does
// nothing. Main thread only.
class CoordinatorServices {
public:
    virtual ~CoordinatorServices();

    // The companion bridge's sync(devices): the online phones that are
    // not emulators; called on every device list.
    virtual void notificationBridgeSync(const QList<Device>& devices);
    // The battery monitor's sync(devices), likewise.
    virtual void batteryMonitorSync(const QList<Device>& devices);
    // The provisioning guard's checkOnConnect(serial).
    virtual void provisionCheckOnConnect(const QString& serial);
    // The provisioning guard's deviceDidDisconnect(serial).
    virtual void provisionDeviceDidDisconnect(const QString& serial);
    // The privacy lock's setTargetPhone(name).
    virtual void privacySetTargetPhone(const std::optional<QString>& name);
    // The hands-free link's refresh(phoneNames).
    virtual void handsFreeRefresh(const QStringList& phoneNames);
    // The companion bridge's isConnected(serial); false without a bridge.
    virtual bool notificationBridgeIsConnected(const QString& serial);
    // The companion bridge's openNotification(serial, key, package).
    virtual void notificationBridgeOpenNotification(const QString& serial, const std::optional<QString>& key,
                                                    const std::optional<QString>& package);
    // AppCatalog(adb).launch(app, serial) for an app known by its package;
    // throws when it cannot be started (or there is no app catalog).
    virtual QCoro::Task<void> appCatalogLaunch(QString serial, QString packageName);
    // The label of the package in the app launcher's cached list of the
    // phone's apps; nothing without a cached list or entry.
    virtual std::optional<QString> cachedAppLabel(const QString& serial, const QString& packageName);
    // The helpers that put phone apps on their own displays. Each throws
    // SarnoltError::unimplemented naming what is missing until the feature
    // that provides it overrides it.
    virtual std::shared_ptr<FreeformActivation> makeFreeformActivator(const ADBClient& adb, PhoneStateLedger& ledger);
    virtual std::shared_ptr<FusionLaunching> makeFusionLauncher(const ADBClient& adb,
                                                                const ScrcpyServerLauncher::Resources& resources);
};

} // namespace veltrane
