/*
 * Implements the pop-out launcher. Each launch takes the phone's turn in the queue, reads the
 * virtual display ids from "dumpsys window" and starts a mirror session that asks for a new
 * display. It then polls until an id appears that was not there before and starts the app on that
 * display, trying up to three commands. A detached coroutine re-starts the app twice more while
 * holding only a weak pointer to the launcher; the returned FusionAppSession keeps the launcher
 * alive through its keepAlive pointer. When anything fails after the session has started, the
 * session is stopped before the error is rethrown.
 */
#include "Veltrane/Core/Apps/FusionLauncher.h"

#include "Veltrane/Core/Apps/FusionAppSession.h"
#include "ADBKit/PhoneQueue.h"

#include "FusionEngine/AppCatalog.h"
#include "MirrorEngine/MirrorSession.h"
#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/ShellQuote.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <exception>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(fusionLauncherLog, "com.sarnolt.app.fusion")

using namespace std::chrono_literals;

// The package name a desktop session reports in place of an app's.
const QString desktopPackage = QStringLiteral("desktop");
// Text that comes just before a display id in dumpsys output; parseDisplayIds reads the digits
// right after it.
const QString displayMarker = QStringLiteral("Display{#");

// Turns a window side into whole pixels within minimumSide…maximumSide, and NaN or an infinity
// gives minimumSide. Example: 1599.5 gives 1600, 500 gives 720 and 10000 gives 8192.
qint64 side(double value) {
    if (!std::isfinite(value)) return FusionLauncher::minimumSide;
    // Halves away from zero, as the window sizes are meant.
    const double rounded = std::round(value);
    return qint64(std::clamp(rounded, double(FusionLauncher::minimumSide), double(FusionLauncher::maximumSide)));
}

// An Android start that printed its failure instead of exiting with it.
bool startFailed(const QString& output) {
    // A case-sensitive substring test over the whole output, so any line containing "Error" or
    // "Exception" counts as a failed start.
    return output.contains(QLatin1String("Error")) || output.contains(QLatin1String("Exception"));
}

} // namespace

// Without a shared queue the launcher gets its own, which orders only this launcher's launches.
// The clock is held by reference, so it must outlive the launcher.
FusionLauncher::FusionLauncher(ADBClient adb, ScrcpyServerLauncher::Resources resources, Clock& clock,
                               std::shared_ptr<PhoneQueue> queue)
    : adb_(std::move(adb)), resources_(std::move(resources)), clock_(clock),
      queue_(queue ? std::move(queue) : std::make_shared<PhoneQueue>()) {}

// Example: a size of 1599.6×899.5 at 2000 dpi gives "1600x900/1280". A side of 0 or NaN becomes
// 720 through side().
QString FusionLauncher::displayText(QSizeF size, int dpi) {
    return QStringLiteral("%1x%2/%3")
        .arg(side(size.width()))
        .arg(side(size.height()))
        .arg(std::clamp(dpi, minimumDensity, maximumDensity));
}

// Only the display text, the system decorations flag and audio vary between launches; every other
// argument is the same for each pop-out session.
ScrcpyOptions FusionLauncher::sessionOptions(const QString& displayText, bool systemDecorations, bool audio) {
    return ScrcpyOptions(4'000'000, 60, QStringLiteral("h264"), QStringLiteral("raw"), audio, true, 0, 0, displayText,
                         systemDecorations, false, false, QStringLiteral("display"), std::nullopt, std::nullopt,
                         std::nullopt);
}

// The regex is static, so it is compiled once. Example: "a\r\n  b \n\n" gives ["a", "b"]. The \r\n
// pair leaves an empty piece that SkipEmptyParts drops, and pieces that are only whitespace are
// dropped after trimming.
QStringList FusionLauncher::outputLines(const QString& output) {
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]"));
    QStringList lines;
    for (const QString& line : output.split(breaks, Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.append(trimmed);
    }
    return lines;
}

// Only the first marker in a line counts. A marker followed by no digits, or by more digits than
// fit in 64 bits, makes toLongLong fail, so that line adds nothing. Example: "Display{#12
// state=ON}" adds 12, and repeated ids collapse into one entry of the set.
QSet<qint64> FusionLauncher::parseDisplayIds(const QString& output) {
    QSet<qint64> ids;
    for (const QString& line : outputLines(output)) {
        const qsizetype marker = line.indexOf(displayMarker);
        if (marker < 0) continue;
        qsizetype end = marker + displayMarker.size();
        while (end < line.size() && line.at(end) >= QLatin1Char('0') && line.at(end) <= QLatin1Char('9')) ++end;
        bool ok = false;
        const qint64 id = line.mid(marker + displayMarker.size(), end - marker - displayMarker.size()).toLongLong(&ok);
        if (ok) ids.insert(id);
    }
    return ids;
}

// Example: before {0, 2} and now {0, 2, 5, 7} give 7. A `now` equal to `before`, or an empty one,
// gives nullopt.
std::optional<qint64> FusionLauncher::newDisplayId(const QSet<qint64>& before, const QSet<qint64>& now) {
    std::optional<qint64> newest;
    for (const qint64 id : now)
        if (!before.contains(id) && (!newest || id > *newest)) newest = id;
    return newest;
}

// Makes up to three dumpsys attempts with 200 ms between them, and the third failure's exception
// is rethrown. The exception is saved and handled outside the catch because co_await may not
// appear inside a handler.
QCoro::Task<QSet<qint64>> FusionLauncher::virtualDisplayIds(QString serial) {
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            co_return parseDisplayIds(co_await adb_.shell(QStringLiteral("dumpsys window"), serial));
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt == 3) std::rethrow_exception(failure);
        co_await clock_.sleep(200ms);
    }
}

// Polls ten times and sleeps 300 ms before each read, so it gives up after about 3 s plus the time
// the reads themselves take; each read may also retry. When no new id shows up it throws
// scrcpyProtocol.
QCoro::Task<qint64> FusionLauncher::resolveNewDisplayId(QString serial, QSet<qint64> before) {
    for (int round = 0; round < 10; ++round) {
        co_await clock_.sleep(300ms);
        if (const auto id = newDisplayId(before, co_await virtualDisplayIds(serial))) co_return *id;
    }
    throw SarnoltError::scrcpyProtocol(QStringLiteral("FusionLauncher: could not detect new virtual display id from dumpsys"));
}

// Keeps the first output line that starts with "<package>/", for example "com.example/.Main". Any
// other line is skipped, and when none matches the result is nullopt.
QCoro::Task<std::optional<QString>> FusionLauncher::resolveLauncherActivity(QString serial, QString packageName) {
    const QString output =
        co_await adb_.shell(QStringLiteral("cmd package resolve-activity --brief ") + shellQuote(packageName), serial);
    for (const QString& line : outputLines(output))
        if (line.startsWith(packageName + QLatin1Char('/'))) co_return line;
    co_return std::nullopt;
}

// Tries up to three starts in order: am start with flags 0x10008000 and the resolved component,
// the same command without the flags, then one monkey event for the package. Each am attempt is
// judged by what it prints, not by its exit. The monkey's output is not checked, and its errors
// propagate to the caller.
QCoro::Task<void> FusionLauncher::startApp(QString serial, QString packageName, qint64 displayId) {
    std::optional<QString> activity;
    try {
        activity = co_await resolveLauncherActivity(serial, packageName);
    } catch (...) {
        // No activity to name: the monkey finds the app's own.
    }
    const QString display = QString::number(displayId);
    // Without a resolved activity both am starts are skipped and the monkey runs directly.
    if (activity) {
        const QString component = shellQuote(*activity);
        if (!startFailed(co_await adb_.shell(QStringLiteral("am start -W --display %1 -f 0x10008000 -n %2")
                                                 .arg(display, component),
                                             serial)))
            co_return;
        if (!startFailed(
                co_await adb_.shell(QStringLiteral("am start -W --display %1 -n %2").arg(display, component), serial)))
            co_return;
    }
    co_await adb_.shell(
        QStringLiteral("monkey --pct-syskeys 0 -p %1 --display %2 1").arg(shellQuote(packageName), display), serial);
}

// Static, with a weak pointer and a raw clock, so the detached coroutine does not keep the
// launcher alive. The rounds sleep 1.5 s and then 4 s, which is 5.5 s after the launch in all.
// Each re-start is a plain am start without -W.
QCoro::Task<void> FusionLauncher::restartRounds(std::weak_ptr<FusionLauncher> launcher, Clock* clock, QString serial,
                                                QString packageName, qint64 displayId) {
    for (const auto wait : {1500ms, 4000ms}) {
        co_await clock->sleep(wait);
        // Only while someone still holds the launcher (its window's session):
        // once it is gone, so may be the clock and the rest of its world.
        if (launcher.expired()) co_return;
        {
            // The strong reference is held only across this round's commands, so the launcher and
            // its adb_ stay alive while they are in use.
            const std::shared_ptr<FusionLauncher> self = launcher.lock();
            try {
                if (const auto activity = co_await self->resolveLauncherActivity(serial, packageName))
                    co_await self->adb_.shell(QStringLiteral("am start --display %1 -n %2")
                                                  .arg(QString::number(displayId), shellQuote(*activity)),
                                              serial);
            } catch (...) {
                // A missed re-start leaves the app where it is.
            }
        }
        // Checked again after the round, because the launcher may have gone while the commands
        // ran; the next sleep must not reach a clock that may be gone too.
        if (launcher.expired()) co_return;
    }
}

QCoro::Task<FusionLauncher::Started> FusionLauncher::startOnNewDisplay(QString serial, QSize size, int dpi,
                                                                       bool systemDecorations, bool audio,
                                                                       FusionFrameSink frameSink) {
    // The display lists of two launches on one phone would each see the
    // other's display appear.
    PhoneQueue::Turn turn = co_await PhoneQueue::take(queue_, serial);
    // This list, read while the turn is held, is the baseline that resolveNewDisplayId compares
    // against.
    const QSet<qint64> before = co_await virtualDisplayIds(serial);
    const ScrcpyOptions options = sessionOptions(displayText(QSizeF(size), dpi), systemDecorations, audio);
    auto launcher = std::make_shared<ScrcpyServerLauncher>(adb_, serial, resources_, clock_);
    // deleteLater hands the destruction to the event loop instead of deleting the QObject inside
    // whatever code drops the last reference.
    std::shared_ptr<MirrorSession> session(new MirrorSession(std::move(frameSink)),
                                           [](MirrorSession* stream) { stream->deleteLater(); });
    // The error is saved and rethrown after the catch, so that stop() can be awaited outside the
    // handler.
    std::exception_ptr failure;
    try {
        co_await session->start(launcher, options);
        const qint64 displayId = co_await resolveNewDisplayId(serial, before);
        // The turn is released when this coroutine ends, so launch starts the app after other
        // launches on the phone may already have begun.
        co_return Started{session, displayId};
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing shows a session that never got its display: its server must
    // not go on running on the phone.
    co_await session->stop();
    std::rethrow_exception(failure);
}

QCoro::Task<std::shared_ptr<FusionSession>> FusionLauncher::launch(QString packageName, QString serial, QSize size,
                                                                   int dpi, bool desktopStyle, bool audio,
                                                                   FusionFrameSink frameSink) {
    // The name goes into phone commands: only a package name, and quoted.
    if (!AppCatalog::isValidPackageName(packageName))
        throw AppLaunchError(AppLaunchError::Kind::invalidPackage, packageName);
    // Taken before any await, and needs the launcher to be owned by a shared_ptr. It becomes the
    // session's keepAlive and the source of restartRounds' weak pointer.
    const std::shared_ptr<FusionLauncher> self = shared_from_this();
    const Started started = co_await startOnNewDisplay(serial, size, dpi, desktopStyle, audio, std::move(frameSink));
    std::exception_ptr failure;
    try {
        co_await startApp(serial, packageName, started.displayId);
    } catch (...) {
        failure = std::current_exception();
    }
    // Stops the new display's session when the app would not start, then passes the start's error
    // on.
    if (failure) {
        co_await started.session->stop();
        std::rethrow_exception(failure);
    }
    qCInfo(fusionLauncherLog, "app started on display %lld", started.displayId);
    // Detached, so launch returns without waiting for the re-start rounds.
    detach(restartRounds(self, &clock_, serial, packageName, started.displayId));
    // Passing self as keepAlive keeps the launcher alive as long as the window's session, which is
    // what lets restartRounds keep going.
    co_return std::make_shared<FusionAppSession>(packageName, started.displayId, started.session, self);
}

// Always asks for system decorations, starts no app and passes no keepAlive, so no re-start rounds
// run. No package check is needed, since no name goes into a command.
QCoro::Task<std::shared_ptr<FusionSession>> FusionLauncher::openDesktop(QString serial, QSize size, int dpi, bool audio,
                                                                        FusionFrameSink frameSink) {
    const Started started = co_await startOnNewDisplay(serial, size, dpi, true, audio, std::move(frameSink));
    co_return std::make_shared<FusionAppSession>(desktopPackage, started.displayId, started.session);
}

} // namespace veltrane
