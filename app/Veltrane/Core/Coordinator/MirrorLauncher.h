#pragma once

#include "ScrcpyClient/ScrcpyOptions.h"
#include "SharedModels/Device.h"
#include "SharedModels/DisplayInfo.h"
#include "Veltrane/Core/Common/Alert.h"
#include "Veltrane/Core/Common/OrderedDict.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace veltrane {

class CoordinatorContext;
class MirrorWindow;
class PhoneWindows;
class ScrcpyServerLauncher;
class UserDefaults;

// The one road by which a phone gets a mirror window, and the relaunches of
// a running mirror: the start's guards, fold reset, display pick, window,
// launch, its retries and the failure alert; the restart in place and the
// follow-up of the active display, one relaunch per phone at a time.
// Main thread only.
class MirrorLauncher : public QObject {
    Q_OBJECT
public:
    // The phone display a mirror session shows: id, size in pixels, quarter turns.
    struct Panel {
        qint64 id = 0;
        qint64 width = 0;
        qint64 height = 0;
        qint64 rotation = 0;
        bool operator==(const Panel&) const = default;
    };

    MirrorLauncher(CoordinatorContext& context, PhoneWindows& windows, QObject* parent = nullptr);

    // How long a start whose phone seems briefly away waits before it tries
    // that phone once more.
    static constexpr std::chrono::milliseconds brieflyAwayPause{1500};

    // Guards, fold reset, display pick, window, launch, retries, failure alert.
    QCoro::Task<void> startMirror(Device device, bool userInitiated);
    // Starts the window's session with the mirror settings read afresh and
    // binds the window's controls. Throws what the archive lookup or the
    // session start throws.
    // A launcher may be handed in (one whose push was started ahead); else
    // one is made.
    QCoro::Task<void> launchSession(Device device, qint64 displayId, std::shared_ptr<MirrorWindow> window,
                                    bool audioEnabled, std::shared_ptr<ScrcpyServerLauncher> launcher = nullptr);
    // Stops and starts the serial's stream again on its display (so changed
    // settings apply); a failure ends the window.
    QCoro::Task<void> restartMirror(QString serial);
    // Relaunches the stream on the display that is active now.
    QCoro::Task<void> refreshActiveDisplay(Device device);
    QCoro::Task<void> checkActiveDisplay(Device device, int tick, bool force);

    // The session options from the mirror settings (read as they stand).
    static ScrcpyOptions mirrorOptions(const UserDefaults& defaults, const Device& device, qint64 displayId,
                                       bool audioEnabled);
    // Highest state rank first, then the larger area, then the list's order.
    static QList<DisplayInfo> orderDisplays(QList<DisplayInfo> displays);
    // The failure alert and its informative text.
    static Alert failureAlert(const Device& device, const QString& windowName, const QString& errorText);
    static QString failureAlertText(const Device& device, const QString& windowName, const QString& errorText);

    const OrderedDict<QString, Panel>& activePanel() const { return activePanel_; }
    void forgetPanel(const QString& serial) { activePanel_.remove(serial); }
    // Serials whose start runs.
    const QSet<QString>& launchingSerials() const { return launchingSerials_; }
    // Serials whose restart or display relaunch runs or waits its turn.
    const QSet<QString>& relaunchingSerials() const { return relaunching_; }
    // The next start of the serial, if it gives up, says so with startGaveUp
    // instead of the failure alert (a start the program tries again itself).
    void giveUpQuietly(const QString& serial) { quietSerials_.insert(serial); }
    // The phone of the serial left the device list: a start of it (under
    // any of its serials) that runs now and fails says nothing.
    void phoneLeft(const QString& serial);
    // Shows a start's failure alert unless one for the same phone is still
    // on the screen.
    void presentFailure(const QString& serial, Alert alert);
    // The phone's mirror shows its picture: a failure alert of the phone
    // still on screen is moot and goes.
    void phoneShowsPicture(const QString& serial);

signals:
    // A restart or display relaunch of the serial ended (either way).
    void relaunchFinished(const QString& serial);
    // A start asked to give up quietly gave up; its window is gone.
    void startGaveUp(const QString& serial, const Alert& alert);

private:
    struct Start;
    // Each step of a start tells whether the start ended there (its mirror
    // runs, or its window went away).
    bool alreadyUnderway(const Start& start);
    // One start: its guards and steps, without the start asked for meanwhile.
    // False when the guards turned it away.
    QCoro::Task<bool> startOnce(Device device, bool userInitiated);
    QCoro::Task<void> prepare(Start& start);
    QCoro::Task<bool> firstAttempt(Start& start);
    QCoro::Task<bool> retryWithoutAudio(Start& start);
    QCoro::Task<bool> retryOnMainDisplay(Start& start);
    // Whether the failed start's phone seems briefly away: its error says
    // so, or the adb server no longer has it online.
    QCoro::Task<bool> phoneSeemsAway(const Start& start);
    QCoro::Task<bool> retryAfterPause(Start& start);
    // Stops the window's session and launches it again; the log lines name
    // the serial (and the error).
    QCoro::Task<bool> retryInto(Start& start, std::shared_ptr<MirrorWindow> window, qint64 displayId,
                                bool audioEnabled, QString succeeded, QString failed);
    void giveUp(const Start& start);
    // The window is still the serial's and has not closed (a closed window
    // has let its session go).
    bool isStillShown(const QString& serial, const std::shared_ptr<MirrorWindow>& window) const;
    bool windowWentAway(const Start& start);
    // A new mirror window for the start, from the window registry; its
    // first picture of each run takes the phone's failure alert away.
    std::shared_ptr<MirrorWindow> makeWindow(const Start& start);
    std::shared_ptr<ScrcpyServerLauncher> makeLauncher(const QString& serial) const;

    // Relaunch failed after a restart or display change: the window ends.
    void endFailedRelaunch(const QString& serial, const std::shared_ptr<MirrorWindow>& window);
    // One relaunch per serial at a time; the others wait their turn in order.
    struct RelaunchTurn;
    QCoro::Task<void> acquireRelaunch(QString serial);
    void releaseRelaunch(const QString& serial);

    CoordinatorContext& context_;
    PhoneWindows& windows_;
    OrderedDict<QString, Panel> activePanel_;
    QSet<QString> launchingSerials_;
    QSet<QString> quietSerials_;
    // Starting serials whose phone left while they ran.
    QSet<QString> departed_;
    // Host keys of the phones whose failure alert is on the screen, with the
    // way to take it away (empty until the alert is up).
    QHash<QString, std::function<void()>> failureShown_;
    // A start turned away while another of its phone ran, by the running
    // start's serial; the latest request wins.
    struct Pending {
        Device device;
        bool userInitiated = false;
    };
    QHash<QString, Pending> pendingStarts_;
    QSet<QString> relaunching_;
    QHash<QString, QList<std::coroutine_handle<>>> relaunchWaiters_;

    friend class SessionCoordinatorTestAccess;
};

} // namespace veltrane
