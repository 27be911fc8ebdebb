#pragma once

#include "Veltrane/Core/Coordinator/FusionSeams.h"

#include "ADBKit/ADBClient.h"
#include "ScrcpyClient/ScrcpyOptions.h"
#include "ScrcpyClient/ScrcpyServerLauncher.h"

#include <QCoroTask>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace veltrane {

class Clock;
class PhoneQueue;

// Opens a phone app, or the phone's desktop, on a new virtual display of the
// phone: a second mirror-server session asks for the display, the display
// lists before and after tell its id, and the app is started on it (and
// started again 1.5 s and 5.5 s later while the launcher lives, as apps
// sometimes come up on the phone's own screen first). Launches on one phone
// take turns through `queue`, so two new displays are never told apart by
// guesswork. Main thread only.
class FusionLauncher final : public FusionLaunching, public std::enable_shared_from_this<FusionLauncher> {
public:
    // Launchers that share a queue take turns per phone.
    FusionLauncher(ADBClient adb, ScrcpyServerLauncher::Resources resources, Clock& clock,
                   std::shared_ptr<PhoneQueue> queue = {});

    static constexpr int minimumSide = 720;
    static constexpr int maximumSide = 8192;
    static constexpr int minimumDensity = 160;
    static constexpr int maximumDensity = 1280;

    // "<width>x<height>/<density>": the size rounded (halves away from
    // zero) and kept within minimumSide…maximumSide, the density within
    // minimumDensity…maximumDensity.
    static QString displayText(QSizeF size, int dpi);
    // The mirror-server settings of a pop-out session.
    static ScrcpyOptions sessionOptions(const QString& displayText, bool systemDecorations, bool audio);
    // Every display id in "dumpsys window": the digits after the first
    // "Display{#" of each line.
    static QSet<qint64> parseDisplayIds(const QString& output);
    // The largest id in `now` that is not in `before`.
    static std::optional<qint64> newDisplayId(const QSet<qint64>& before, const QSet<qint64>& now);
    // The output lines of a phone command: split at every line feed and
    // carriage return, trimmed, empty ones dropped.
    static QStringList outputLines(const QString& output);

    // Throws AppLaunchError for a package name that is none, and the
    // session's, the display detection's or the app start's error; a session
    // already started is stopped first.
    QCoro::Task<std::shared_ptr<FusionSession>> launch(QString packageName, QString serial, QSize size, int dpi,
                                                       bool desktopStyle, bool audio,
                                                       FusionFrameSink frameSink) override;
    QCoro::Task<std::shared_ptr<FusionSession>> openDesktop(QString serial, QSize size, int dpi, bool audio,
                                                            FusionFrameSink frameSink) override;

private:
    // The session on its new display, with the display's id.
    struct Started {
        std::shared_ptr<MirrorSession> session;
        qint64 displayId = -1;
    };
    QCoro::Task<Started> startOnNewDisplay(QString serial, QSize size, int dpi, bool systemDecorations, bool audio,
                                           FusionFrameSink frameSink);
    QCoro::Task<QSet<qint64>> virtualDisplayIds(QString serial);
    QCoro::Task<qint64> resolveNewDisplayId(QString serial, QSet<qint64> before);
    QCoro::Task<void> startApp(QString serial, QString packageName, qint64 displayId);
    QCoro::Task<std::optional<QString>> resolveLauncherActivity(QString serial, QString packageName);
    static QCoro::Task<void> restartRounds(std::weak_ptr<FusionLauncher> launcher, Clock* clock, QString serial,
                                           QString packageName, qint64 displayId);

    ADBClient adb_;
    ScrcpyServerLauncher::Resources resources_;
    Clock& clock_;
    std::shared_ptr<PhoneQueue> queue_;
};

} // namespace veltrane
