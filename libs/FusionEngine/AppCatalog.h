#pragma once

#include "ADBKit/ADBClient.h"
#include "FusionEngine/InstalledApp.h"

#include <QCoroTask>
#include <QList>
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

// The phone's apps through its package manager: the launchable ones listed
// for display, and one opened on the phone's own screen, by its component
// when it has a valid one, else through its launcher activity. It keeps
// nothing between calls; every command goes on a fresh connection, so any
// number of catalogs over one client may run side by side.
class AppCatalog {
public:
    // One shell command on the phone with the given serial; its output.
    using Shell = std::function<QCoro::Task<QString>(QString command, QString serial)>;

    explicit AppCatalog(ADBClient adb);
    explicit AppCatalog(Shell shell);

    // The launchable apps in display order; the user's packages when the
    // launcher query fails or lists nothing. Throws what the package list throws.
    QCoro::Task<QList<InstalledApp>> listLaunchable(QString serial);
    // The packages the user installed, by package name, without components.
    QCoro::Task<QList<InstalledApp>> listInstalled(QString serial);
    // Throws AppLaunchError, or the link's error unchanged.
    QCoro::Task<void> launch(InstalledApp app, QString serial);

    // The label made from a package name: its last telling part, capitalised
    // ("com.example.app" → "Example").
    static QString prettify(const QString& packageName);
    // The launcher query's output as apps: one per package (its first
    // component), sorted by label in the current locale, case ignored.
    static QList<InstalledApp> parseLaunchable(const QString& output);
    // A command's output as trimmed lines, split at every line feed and
    // carriage return, empty ones dropped.
    static QStringList outputLines(const QString& output);

    // Non-empty, and only ASCII letters, digits, "." and "_".
    static bool isValidPackageName(const QString& text);
    // "<valid package>/<class of ASCII letters, digits, '.', '_', '$'>".
    static bool isValidComponent(const QString& text);

private:
    static bool launchFailed(const QString& output);
    Shell shell_;
};

} // namespace veltrane
