#pragma once

#include "Veltrane/Core/Apps/AppLauncherModel.h"
#include "Veltrane/Core/Apps/AppListCache.h"
#include "Veltrane/Core/Apps/SpotlightAppExporter.h"
#include "Veltrane/Core/Common/Alert.h"

#include "ADBKit/ADBClient.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace veltrane {

class PhoneDirectory;
class PhoneSessions;

// The phone-apps feature as the program holds it: the per-phone app list,
// the exporter to the applications menu, the launcher's environment, and the
// launches the rest of the program asks for by package (a clicked
// notification's app, a "launch" URL in phone mode). Made once by the
// program. Main thread only.
class PhoneApps {
public:
    explicit PhoneApps(ADBClient adb, SpotlightAppExporter::Environment exporter = {});
    ~PhoneApps();

    AppListCache& cache() { return cache_; }
    SpotlightAppExporter& exporter() { return *exporter_; }

    // What every launcher is made over: catalogs over the program's client,
    // this cache, the phones online now and the coordinator's pop-out.
    AppLauncherModel::Environment launcherEnvironment(PhoneDirectory& phones, PhoneSessions& sessions);

    // Opens an app known only by its package on the phone's own screen;
    // throws what the catalog throws.
    QCoro::Task<void> launch(QString serial, QString packageName);
    std::optional<QString> cachedLabel(const QString& serial, const QString& packageName) const;
    // Opens the app on the phone's own screen and, when that fails, tells
    // the user why through the alert sink.
    QCoro::Task<void> openOnPhone(QString serial, InstalledApp app, AlertSink alerts);

private:
    ADBClient adb_;
    AppListCache cache_;
    std::unique_ptr<SpotlightAppExporter> exporter_;
};

} // namespace veltrane
