#pragma once

#include "ADBKit/ADBClient.h"
#include "FusionEngine/InstalledApp.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <string>

namespace veltrane {

// Why an app could not be opened on the phone.
class AppLaunchError : public std::exception {
public:
    enum class Kind { invalidPackage, noLauncherActivity };
    AppLaunchError(Kind kind, QString packageName);

    Kind kind() const { return kind_; }
    const QString& packageName() const { return packageName_; }
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString packageName_;
    std::string what_;
};

// The phone's apps through its package manager. Only the launch is here so
// far: the app opens on the phone's own screen, by its component when it has
// a valid one, else through its launcher activity.
class AppCatalog {
public:
    // One shell command on the phone with the given serial; its output.
    using Shell = std::function<QCoro::Task<QString>(QString command, QString serial)>;

    explicit AppCatalog(ADBClient adb);
    explicit AppCatalog(Shell shell);

    // Throws AppLaunchError, or the link's error unchanged.
    QCoro::Task<void> launch(InstalledApp app, QString serial);

    // Non-empty, and only ASCII letters, digits, "." and "_".
    static bool isValidPackageName(const QString& text);
    // "<valid package>/<class of ASCII letters, digits, '.', '_', '$'>".
    static bool isValidComponent(const QString& text);

private:
    static bool launchFailed(const QString& output);
    Shell shell_;
};

} // namespace veltrane
