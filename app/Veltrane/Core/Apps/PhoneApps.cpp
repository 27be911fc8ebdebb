/*
 * Holds the program's ADB client and app-list cache and builds the closures a launcher model works
 * through. These are a catalog over a copy of the client, the cache by address, a lookup of online
 * phones by serial, and the coordinator's pop-out. Each launch on the phone's own screen goes
 * through a fresh AppCatalog. openOnPhone logs a failed launch and, when it has an alert sink,
 * shows the failure to the user.
 */
#include "Veltrane/Core/Apps/PhoneApps.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Coordinator/PhoneDirectory.h"
#include "Veltrane/Core/Coordinator/PhoneSessions.h"

#include "FusionEngine/AppCatalog.h"
#include "SharedModels/ErrorDescription.h"

#include <QLoggingCategory>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(lcApps, "com.sarnolt.app.apps")

QCoro::Task<void> popOut(PhoneSessions& sessions, Device device, InstalledApp app, QSize size, std::optional<int> dpi,
                         bool desktopStyle) {
    // Whether the window stayed open is the coordinator's to show.
    const bool opened = co_await sessions.launchFusionAppOpened(std::move(device), std::move(app), size, dpi, desktopStyle);
    (void)opened;
}

} // namespace

PhoneApps::PhoneApps(ADBClient adb, SpotlightAppExporter::Environment exporter)
    : adb_(std::move(adb)), exporter_(std::make_unique<SpotlightAppExporter>(std::move(exporter))) {}

PhoneApps::~PhoneApps() = default;

// The closures capture phones and sessions by reference and this object's cache by pointer, so all
// three must outlive every launcher made over this environment. The catalog closure copies the
// client.
AppLauncherModel::Environment PhoneApps::launcherEnvironment(PhoneDirectory& phones, PhoneSessions& sessions) {
    AppLauncherModel::Environment env;
    env.catalog = [adb = adb_] { return AppCatalog(adb); };
    env.cache = &cache_;
    // A linear search over the phones online at the time of the call; an unknown or offline serial
    // gives nullopt.
    env.onlineDevice = [&phones](const QString& serial) -> std::optional<Device> {
        for (const Device& device : phones.onlinePhones())
            if (device.id == serial) return device;
        return std::nullopt;
    };
    env.launchFusionApp = [&sessions](Device device, InstalledApp app, QSize size, std::optional<int> dpi,
                                      bool desktopStyle) {
        return popOut(sessions, std::move(device), std::move(app), size, dpi, desktopStyle);
    };
    return env;
}

// Without a known label, the package name stands in as the app's label.
QCoro::Task<void> PhoneApps::launch(QString serial, QString packageName) {
    AppCatalog catalog(adb_);
    InstalledApp app;
    app.packageName = packageName;
    app.label = std::move(packageName);
    co_await catalog.launch(std::move(app), std::move(serial));
}

std::optional<QString> PhoneApps::cachedLabel(const QString& serial, const QString& packageName) const {
    return cache_.label(serial, packageName);
}

QCoro::Task<void> PhoneApps::openOnPhone(QString serial, InstalledApp app, AlertSink alerts) {
    // The error text is taken inside the handler, where std::current_exception still refers to the
    // error.
    QString failure;
    try {
        AppCatalog catalog(adb_);
        co_await catalog.launch(app, serial);
        co_return;
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    qCWarning(lcApps).noquote() << QStringLiteral("launch of %1 failed: %2").arg(app.packageName, failure);
    // Without an alert sink the failure is only logged.
    if (!alerts) co_return;
    Alert alert;
    alert.text = L10n(QStringLiteral("Couldn't launch %1")).arg(app.label);
    alert.informativeText = failure;
    alerts(std::move(alert));
}

} // namespace veltrane
