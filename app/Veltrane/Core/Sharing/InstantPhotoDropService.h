#pragma once

#include "ADBKit/ADBClient.h"
#include "SharedModels/Clock.h"
#include "SharedModels/Device.h"
#include "SharedModels/Setting.h"
#include "Veltrane/Core/Settings/SettingsServices.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QMimeData;

namespace veltrane {

class Clock;
class PhotoThumbnailPresenter;
class UserDefaults;

// Brings every new photo and screenshot of the first online phone (USB ones
// first) to Pictures/Lumrick Mirror/Photo Stream by itself: it polls the
// phone's camera and screenshot folders every 1.2 s, ignores what was there
// when watching began, and pulls each new file over SYNC once its size holds.
// A pulled photo goes onto the clipboard and into the corner thumbnail as its
// switches say. Main thread.
class InstantPhotoDropService final : public PhotoDropService {
    Q_OBJECT
public:
    struct Environment {
        UserDefaults* defaults = nullptr;
        Clock* clock = nullptr;
        // The corner thumbnail; none shows nothing.
        PhotoThumbnailPresenter* thumbnails = nullptr;
        // The pictures folder; the XDG one when unset.
        std::function<QString()> picturesFolder;
        // A short sound by name ("Tink").
        std::function<void(const QString& name)> playSound;
        // Shows a file selected in the file manager.
        std::function<void(const QString& path)> reveal;
        // Opens a folder in the file manager.
        std::function<void(const QString& folder)> openFolder;
    };

    struct Candidate {
        qint64 mtime = 0;
        qint64 size = 0;
        QString remotePath;
    };
    struct Scan {
        // The phone's clock at the scan, when its "date +%s" answered.
        std::optional<qint64> phoneNow;
        QList<Candidate> candidates;
    };

    static constexpr Clock::Duration pollInterval{1200};
    static constexpr qint64 minimumSize = 4096;
    static constexpr qint64 grace = 5;
    // The phone's clock, then the newest camera and screenshot files.
    static const QString scanCommand;

    InstantPhotoDropService(Environment environment, ADBClient adb = ADBClient(ADBClient::Config::local()),
                            QObject* parent = nullptr);
    ~InstantPhotoDropService() override;

    // PhotoDropService
    bool isEnabled() const override;
    void setEnabled(bool on) override;
    bool copyToClipboard() const override;
    void setCopyToClipboard(bool on) override;
    bool showFloatingThumbnail() const override;
    void setShowFloatingThumbnail(bool on) override;
    std::optional<QString> lastDroppedName() const override { return lastDroppedName_; }
    void openPhotoStreamFolder() override;

    // Every device list, right after the coordinator has had it.
    void updateOnlineDevices(const QList<Device>& devices);

    std::optional<QString> lastDroppedFile() const { return lastDroppedFile_; }
    int droppedCount() const { return droppedCount_; }
    QList<Device> activeDevices() const { return activeDevices_; }
    bool isPolling() const { return polling_; }
    QString photoStreamDirectory() const;

    // The scan's output read: bad lines, small files, hidden names and other
    // extensions skipped.
    static Scan parseScan(const QString& output);
    static bool isPhotoName(const QString& name);
    // `name`, else "name 2.ext", "name 3.ext" … as nothing in `folder` has yet;
    // nothing when the phone's name cannot stand as a local one.
    static std::optional<QString> freeLocalPath(const QString& folder, const QString& name);
    // The clipboard's contents for a photo: the from-phone marker, PNG, the
    // file as a URL and as file managers paste it.
    static QMimeData* clipboardData(const QImage& image, const QString& path);

    void copyImageAndFileToPasteboard(const QImage& image, const QString& path);
    QCoro::Task<void> scanDevice(QString serial);

signals:
    // A scan has ended, whatever it found.
    void scanFinished();

private:
    void evaluatePollingState();
    QCoro::Task<void> pollLoop(quint64 generation);
    void takeBaseline(const Scan& scan);
    void handlePulledPhoto(const QString& localPath, const QString& remotePath);
    void setBool(const Setting<bool>& setting, bool on);

    Environment environment_;
    ADBClient adb_;
    QList<Device> activeDevices_;
    bool polling_ = false;
    quint64 pollGeneration_ = 0;
    bool isBaselineInitialized_ = false;
    QSet<QString> seenRemotePaths_;
    qint64 baselineEpoch_ = 0;
    std::optional<QString> lastDroppedFile_;
    std::optional<QString> lastDroppedName_;
    int droppedCount_ = 0;
};

} // namespace veltrane
