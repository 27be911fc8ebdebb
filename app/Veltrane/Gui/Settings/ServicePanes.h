#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace veltrane {

class AppExportService;
class PhotoDropService;
class PrivacyLockService;

// The walk-away privacy lock's switches and its live status row.
class WalkAwayPrivacySettingsView : public QWidget {
    Q_OBJECT
public:
    explicit WalkAwayPrivacySettingsView(PrivacyLockService& mgr, QWidget* parent = nullptr);
    // The status row's dot colour ("green", "orange", "grey") and text.
    static QString dotColour(std::optional<int> rssi, bool inFront);
    static QString statusText(std::optional<int> rssi, bool inFront, bool canScan = true);

private:
    void refresh();
    PrivacyLockService& mgr_;
    QCheckBox* enabled_;
    QCheckBox* autoUnlock_;
    QCheckBox* requireOwner_;
    QWidget* more_;
    QLabel* dot_;
    QLabel* status_;
    QPushButton* lockButton_;
};

// How many phone apps are exported to the desktop, and their folder.
class SpotlightExportSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SpotlightExportSettingsView(AppExportService& exporter, QWidget* parent = nullptr);

private:
    void refresh();
    AppExportService& exporter_;
    QLabel* count_;
};

// The instant photo drop's switches and the newest photo.
class InstantPhotoDropSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit InstantPhotoDropSettingsView(PhotoDropService& photoDrop, QWidget* parent = nullptr);

private:
    void refresh();
    PhotoDropService& photoDrop_;
    QCheckBox* enabled_;
    QCheckBox* clipboard_;
    QCheckBox* thumbnail_;
    QWidget* more_;
    QLabel* latest_;
};

} // namespace veltrane
