#pragma once

#include "Veltrane/Core/Settings/SettingsServices.h"

#include "FusionEngine/InstalledApp.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace veltrane {

// Why an app could not be put into the applications menu (a folder or file
// that cannot be written).
class AppExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Phone apps in the desktop's applications menu: each exported app is a
// desktop entry of ours, "veltrane-app-<package>.desktop" in the user's
// applications folder, that opens the program's "launch" URL for the app
// with xdg-open, with a drawn icon beside it in the icon theme's folder. The
// set of exported packages is read back from those entries after every
// change; entries of other programs (and the user's own) are never read,
// replaced or removed. Main thread only.
class SpotlightAppExporter : public AppExportService {
    Q_OBJECT
public:
    struct Environment {
        // Where the entries go; empty: $XDG_DATA_HOME/applications.
        QString applicationsFolder;
        // Where the icons go; empty: $XDG_DATA_HOME/icons/hicolor/512x512/apps.
        QString iconsFolder;
        // Shows a folder in the file manager; empty: the desktop's default.
        std::function<void(const QString& folder)> openFolder;
    };

    static inline const QString entryPrefix = QStringLiteral("veltrane-app-");
    static inline const QString packageKey = QStringLiteral("X-Veltrane-AndroidPackageName");
    static inline const QString componentKey = QStringLiteral("X-Veltrane-AndroidComponent");
    static inline const QString modeKey = QStringLiteral("X-Veltrane-LaunchMode");

    explicit SpotlightAppExporter(Environment environment = {}, QObject* parent = nullptr);

    // ---- AppExportService ----
    QSet<QString> exportedPackages() const override { return exportedPackages_; }
    void openAppsFolder() override { openLumrickAppsFolder(); }

    bool isSyncingAll() const { return isSyncingAll_; }
    bool isExported(const QString& packageName) const { return exportedPackages_.contains(packageName); }
    const QString& applicationsDirectory() const { return applications_; }
    // The entry of the package (whether or not it exists).
    QString entryPath(const QString& packageName) const;
    QString iconPath(const QString& packageName) const;

    // Writes (or rewrites) the app's entry and icon and returns the entry's
    // path; shows it in the file manager when asked. Throws AppLaunchError
    // for a package name that is not valid and AppExportError when the
    // folder or the entry cannot be written.
    QString exportApp(const InstalledApp& app, const std::optional<QString>& serial, const QString& mode,
                      bool revealInFileManager);
    // Exports every app (mode "popup"), one after another, and returns how
    // many made it.
    QCoro::Task<int> syncAllApps(QList<InstalledApp> apps, std::optional<QString> serial);
    // Removes every entry of ours for the package, and its icon.
    void removeExportedApp(const QString& packageName);
    void refreshExportedSet();
    void openLumrickAppsFolder();

    // ---- The parts, for tests ----
    // The entry's name: the label (or, without one, the package), with the
    // characters file managers and menus stumble on and control characters
    // made blanks, trimmed; "Android App" when nothing is left.
    static QString sanitizeAppName(const QString& text);
    // veltrane://launch?package=…&label=…&mode=…[&component=…][&serial=…]
    static QString launchUrl(const InstalledApp& app, const std::optional<QString>& serial, const QString& mode);
    // One argument of a desktop entry's Exec key, quoted as the Desktop Entry
    // rules ask (then escaped as a string value, "%" doubled).
    static QString execArgument(const QString& argument);
    // The whole entry's text.
    static QString entryText(const InstalledApp& app, const std::optional<QString>& serial, const QString& mode,
                             const QString& icon);
    // The 512×512 tile: a gradient square with the label's first two letters
    // (or the app's own icon) and a phone badge.
    static QImage renderAppIcon(const InstalledApp& app);

private:
    // The package of one of our entries; nothing for a file that is not ours.
    std::optional<QString> packageOfEntry(const QString& fileName) const;
    void setExportedPackages(QSet<QString> packages);

    Environment env_;
    QString applications_;
    QString icons_;
    QSet<QString> exportedPackages_;
    bool isSyncingAll_ = false;
};

} // namespace veltrane
