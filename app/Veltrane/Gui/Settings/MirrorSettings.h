#pragma once

#include "SharedModels/Setting.h"

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace veltrane {

class AppExportService;
class AutoUnlockPinRow;
class PhotoDropService;
class PrivacyLockService;
class UserDefaults;

// The Settings window's "Mirror" tab: how a phone is mirrored. Every control
// writes its setting the moment it changes; readers take the value when they
// act, so nothing here restarts a session.
class MirrorSettings : public QWidget {
    Q_OBJECT
public:
    // `pinRow` drives the auto-unlock PIN section; without one the section
    // is left out.
    // The services behind three hosted sections; a section whose service
    // this build does not have is left out.
    struct Services {
        PhotoDropService* photoDrop = nullptr;
        PrivacyLockService* privacy = nullptr;
        AppExportService* appExport = nullptr;
    };

    explicit MirrorSettings(UserDefaults& defaults, AutoUnlockPinRow* pinRow = nullptr, QWidget* parent = nullptr);
    MirrorSettings(UserDefaults& defaults, AutoUnlockPinRow* pinRow, Services services, QWidget* parent = nullptr);

    // Lets the Settings window make the pane, over the user's settings and
    // keyring, with the sections of the services given.
    static void install();
    static void install(Services services);

    // The scroll factor as the pane shows it: C's "%.2g" and "×".
    static QString scrollSpeedText(double factor);
    // A stored number shown within the control's range (the stored value is
    // not rewritten until the user changes it).
    static int clampedInt(const UserDefaults& defaults, const Setting<qint64>& setting, int low, int high);

private:
    void addVideo(QVBoxLayout* form);
    void addAudio(QVBoxLayout* form);
    void addPower(QVBoxLayout* form);
    void addScrolling(QVBoxLayout* form);
    void addKeyboard(QVBoxLayout* form);
    void addClipboard(QVBoxLayout* form);
    void addLockScreen(QVBoxLayout* form);
    void rebuildPinRow();

    UserDefaults& defaults_;
    AutoUnlockPinRow* pinRow_;
    QWidget* pinRowBox_ = nullptr;
};

} // namespace veltrane
