#pragma once

#include "SharedModels/Setting.h"

#include <QString>
#include <QTabWidget>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;

namespace veltrane {

class DeviceMonitor;
class UserDefaults;

// Makers of the panes other parts of the program provide: "Mirror",
// "Calls", "Notifications" and "Advanced" (their tabs) and "WalkAway" (the
// General pane's walk-away section). Install them at start-up; a pane
// without a maker shows a line saying it is not available.
struct SettingsPanes {
    using Maker = std::function<QWidget*()>;
    static void setMaker(const QString& pane, Maker maker);
    static bool hasMaker(const QString& pane);
    // The pane, or the line saying it is missing.
    static QWidget* make(const QString& pane, QWidget* parent);
    static void clear();
};

// The XDG autostart entry that "Launch at login" writes and removes.
struct LoginItem {
    static QString autostartPath();
    // Writes the entry (Exec = `executable`) or removes it; false when the
    // file could not be written or removed.
    static bool apply(bool enabled, const QString& executable);
};

// The General pane: start-up, connection behaviour, alerts and standby,
// walk-away lock, the interface language, software updates.
class GeneralSettings : public QWidget {
    Q_OBJECT
public:
    // The switches, in the order the pane shows them.
    static const QList<Setting<bool>>& settings();
    static const QList<std::pair<QString, QString>>& languages();
    // The language code the picker starts with: the stored choice, else the
    // first preferred language, else "system".
    static QString initialLanguageCode(const UserDefaults& defaults);

    struct Hooks {
        std::function<void(const QString& code)> setLanguage;
        std::function<void()> relaunch;
        // Empty: there is no update checker in this build.
        std::function<void()> checkForUpdates;
        // The checker has a release feed to read; without one it only tells
        // which version runs, and the pane says so.
        bool hasUpdateFeed = true;
    };
    GeneralSettings(UserDefaults& defaults, Hooks hooks, QWidget* parent = nullptr);

private:
    void showLanguageLine(const QString& code);

    UserDefaults& defaults_;
    Hooks hooks_;
    QComboBox* language_ = nullptr;
    QLabel* languageLine_ = nullptr;
    QWidget* appliedRow_ = nullptr;
};

// The Settings window: seven tabs at 620 × 530.
class SettingsView : public QTabWidget {
    Q_OBJECT
public:
    SettingsView(UserDefaults& defaults, DeviceMonitor* monitor, GeneralSettings::Hooks hooks, QWidget* parent = nullptr);
};

} // namespace veltrane
