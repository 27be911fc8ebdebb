#pragma once

#include "ADBKit/ADBClient.h"
#include "ScrcpyClient/ScrcpyOptions.h"
#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "Veltrane/Gui/Common/WindowTaps.h"

#include <QCoroTask>
#include <QDateTime>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QToolButton;

namespace veltrane {

class FrameRenderer;
class MirrorSession;
class ProximityPrivacyManager;
class WindowRegistry;

// "Studio Camera": the live picture of one of the phone's cameras, drawn
// as the mirror window draws the screen, with a floating bar to switch the
// lens, take a snapshot, mirror the preview and keep the window on top.
// Resizing keeps the picture's shape. Every close ends the camera session;
// restarts run one at a time, so one session at most runs per window.
class CameraWindowController : public QWidget {
    Q_OBJECT
public:
    CameraWindowController(QString serial, ADBClient adb, ScrcpyServerLauncher::Resources resources,
                           QWidget* parent = nullptr);
    ~CameraWindowController() override;

    // Registers the camera window's maker: one window per phone, covered by
    // the privacy curtain while `privacy`'s lock is engaged.
    static void install(WindowRegistry& registry, ProximityPrivacyManager* privacy = nullptr);

    // The options of every camera session, for the lens given.
    static ScrcpyOptions options(const QString& facing);

    // Stops the running session and starts one with the current lens; a
    // restart asked for while one runs is folded into it.
    QCoro::Task<void> restartCamera();
    void toggleFacing();
    void takeSnapshot();
    void toggleFlip();
    void togglePin();

    const QString& serial() const { return serial_; }
    const QString& currentFacing() const { return currentFacing_; }
    bool isPinned() const { return isPinned_; }
    bool isFlipped() const { return isFlipped_; }
    bool isRestarting() const { return restarting_; }
    // The picture's width to height; 16:9 until a session has started.
    QSize aspectRatio() const { return aspect_; }
    FrameRenderer* renderer() const { return renderer_; }
    MirrorSession* session() const { return session_.get(); }
    QToolButton* facingButton() const { return facingButton_; }
    QToolButton* snapshotButton() const { return snapshotButton_; }
    QToolButton* flipButton() const { return flipButton_; }
    QToolButton* pinButton() const { return pinButton_; }
    QFrame* controlsOverlay() const { return controlsOverlay_; }
    // The line over the picture: starting, a failure; empty when hidden.
    QString notice() const;

    // Where snapshots go and what time names them (tests give their own).
    void setSnapshotFolder(QString folder) { snapshotFolder_ = std::move(folder); }
    void setLocalTime(std::function<QDateTime()> now) { now_ = std::move(now); }

signals:
    void snapshotSaved(const QString& path);
    void snapshotFailed(const QString& reason);
    // A restart ended, with or without a running session.
    void cameraRestarted(bool started);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupViews();
    QToolButton* makeIconButton(const QString& symbol, const QString& tooltip, void (CameraWindowController::*action)());
    void tint(QToolButton* button, const QString& symbol, const QColor& colour);
    void showNotice(const QString& text, bool transient);
    void flash();
    void placeOverlays();
    // The running session's first picture: the starting notice goes.
    void pictureArrived();
    void watchClicks(QWidget* widget);

    QString serial_;
    ADBClient adb_;
    ScrcpyServerLauncher::Resources scrcpyResources_;
    WindowTaps taps_;
    FrameRenderer* renderer_ = nullptr;
    std::shared_ptr<MirrorSession> session_;
    QString currentFacing_ = QStringLiteral("back");
    bool isPinned_ = false;
    bool isFlipped_ = false;
    QFrame* controlsOverlay_ = nullptr;
    QToolButton* facingButton_ = nullptr;
    QToolButton* snapshotButton_ = nullptr;
    QToolButton* flipButton_ = nullptr;
    QToolButton* pinButton_ = nullptr;
    QLabel* notice_ = nullptr;
    QSize aspect_{16, 9};
    QSize lastSize_;
    bool adjusting_ = false;
    bool closed_ = false;
    bool restarting_ = false;
    quint64 restartsAsked_ = 0;
    quint64 restartsDone_ = 0;
    quint64 noticeGeneration_ = 0;
    QString snapshotFolder_;
    std::function<QDateTime()> now_;
};

} // namespace veltrane
