/*
 * Switches a phone's hotspot through the injected adb runner and reports how it went. A switch
 * runs "cmd connectivity start-tethering" or "stop-tethering", waits, then reads the state back
 * with checkStatus(): first "settings get global softap_state", and "dumpsys connectivity
 * tethering" only when that gives no answer. The read-back state, not the command's own result,
 * decides the toast, and the command's result is kept only to explain a failure through the
 * optional failure notice. Each read is stored per serial, and changed() fires only on a real
 * change. The coroutines hold a QPointer to the manager and check it after every co_await, so a
 * manager destroyed mid-switch is never touched.
 */
#include "Veltrane/Core/Tools/HotspotManager.h"

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QLoggingCategory>
#include <QPointer>

#include <chrono>

namespace veltrane {

namespace {

// Category for the start and stop log lines below.
Q_LOGGING_CATEGORY(lcHotspot, "com.sarnolt.app.hotspot-manager")

constexpr double commandTimeout = 30.0;

} // namespace

// The clock is held by reference: it must outlive the manager and any switch still running, since
// the coroutines keep using it.
HotspotManager::HotspotManager(Runner run, Toast toast, Clock& clock, QObject* parent)
    : QObject(parent), run_(std::move(run)), toast_(std::move(toast)), clock_(clock) {}

HotspotManager::~HotspotManager() = default;

// For example, serial "X" and {"settings", "get"} give {"-s", "X", "shell", "settings", "get"}.
QStringList HotspotManager::command(const QString& serial, const QStringList& words) {
    // Each word is its own argument of the adb run; the serial never meets a shell.
    return QStringList{QStringLiteral("-s"), serial, QStringLiteral("shell")} + words;
}

std::optional<bool> HotspotManager::softApState(const AdbProcess::Result& result) {
    // A failed query or an empty answer yields nothing, so checkStatus falls back to dumpsys.
    if (result.status != 0 || result.stdout.isEmpty()) return std::nullopt;
    // An optional sign, then digits only, within a 64-bit integer.
    const QString& text = result.stdout;
    const qsizetype digitsFrom = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    // A lone "+" or "-" has no digits and yields nothing.
    if (digitsFrom == text.size()) return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    // "+13" gets past the digit check and parses as 13. A run of digits too long for 64 bits fails
    // here instead.
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    // Any other readable number, such as 0, counts as a definite "off" and does not trigger the
    // fallback.
    return value == 12 || value == 13;
}

bool HotspotManager::tetheringActive(const QString& dumpsys) {
    // "Tethered: [wlan0]" reads as on. "Tethered: []" anywhere in the output reads as off, and so
    // does output with no "Tethered:" at all.
    return dumpsys.contains(QLatin1String("Tethered:")) && !dumpsys.contains(QLatin1String("Tethered: []"));
}

QString HotspotManager::failureReason(const AdbProcess::Result& switched, bool wantedOn) {
    // "cmd connectivity" prints nothing when it takes; an error or a refusal
    // is a line of its own (the last one carries the message).
    QString said = switched.stderr.trimmed();
    // Standard error wins. Standard output is used only when standard error is empty and either
    // the exit status is nonzero or the output carries one of the fragments, which drop their
    // first letter so both "Error" and "error" match.
    if (said.isEmpty() && (switched.status != 0 || switched.stdout.contains(QLatin1String("rror")) ||
                           switched.stdout.contains(QLatin1String("xception")) ||
                           switched.stdout.contains(QLatin1String("nknown"))))
        said = switched.stdout.trimmed();
    // A time-out replaces whatever was said.
    if (switched.timedOut) said = L10n(QStringLiteral("the phone did not answer in time"));
    if (!said.isEmpty()) {
        // The advice follows as a sentence of its own: the phone's line ends
        // one, whether or not the phone put a stop after it.
        QString line = said.section(QLatin1Char('\n'), -1).trimmed();
        // Latin and CJK sentence ends, plus the ellipsis.
        static const QString stops = QStringLiteral(".!?\u2026\u3002\uff01\uff1f");
        if (!line.isEmpty() && !stops.contains(line.back())) line += QLatin1Char('.');
        return L10n(QStringLiteral("The phone said: %1")).arg(line);
    }
    // With nothing said against the command, the reason is only that the read-back state did not
    // change.
    return wantedOn ? L10n(QStringLiteral("The phone still reports its hotspot off."))
                    : L10n(QStringLiteral("The phone still reports its hotspot on."));
}

void HotspotManager::tellFailure(const QString& serial, const AdbProcess::Result& switched, bool wantedOn) {
    // Without a notice set, a failure shows only as the toast.
    if (!failureNotice_) return;
    const QString what =
        wantedOn ? L10n(QStringLiteral("Switch the hotspot on in the phone's quick settings instead: some phones allow "
                                       "that only there, or only with mobile data on."))
                 : L10n(QStringLiteral("Switch the hotspot off in the phone's quick settings instead."));
    // The body is the reason, a space, then the advice for the direction that was wanted.
    failureNotice_(wantedOn ? L10n(QStringLiteral("Couldn't start the hotspot")) : L10n(QStringLiteral("Couldn't stop the hotspot")),
                   failureReason(switched, wantedOn) + QLatin1Char(' ') + what, serial);
}

void HotspotManager::store(const QString& serial, bool active) {
    const auto it = isHotspotActive_.constFind(serial);
    // A serial read for the first time always emits, even when it reads off.
    if (it != isHotspotActive_.constEnd() && *it == active) return;
    isHotspotActive_.insert(serial, active);
    emit changed();
}

void HotspotManager::setToggling(bool toggling) {
    if (toggling == isToggling_) return;
    isToggling_ = toggling;
    emit changed();
}

// Returns the state even when the manager is gone. It is stored only while the manager still
// exists.
QCoro::Task<bool> HotspotManager::checkStatus(QString serial) {
    QPointer<HotspotManager> self(this);
    Runner run = run_;
    // Arguments made before each co_await: GCC 12 cannot keep a braced list across one.
    const QStringList query = command(serial, QStringList{QStringLiteral("settings"), QStringLiteral("get"),
                                                          QStringLiteral("global"), QStringLiteral("softap_state")});
    const QStringList fallback =
        command(serial, QStringList{QStringLiteral("dumpsys"), QStringLiteral("connectivity"), QStringLiteral("tethering")});
    const AdbProcess::Result state = co_await run(query, commandTimeout);
    std::optional<bool> active = softApState(state);
    // The fallback always yields a value, so active holds one from here on.
    if (!active) {
        const AdbProcess::Result tethering = co_await run(fallback, commandTimeout);
        active = tetheringActive(tethering.stdout);
    }
    if (self) self->store(serial, *active);
    co_return *active;
}

QCoro::Task<void> HotspotManager::toggleHotspot(QString serial) {
    QPointer<HotspotManager> self(this);
    // Set before the first co_await, so the toggling state is visible while the read and the
    // switch are running.
    setToggling(true);
    // A phone never read is asked first: its hotspot may well be on already.
    if (!isHotspotActive_.contains(serial)) co_await checkStatus(serial);
    // A destroyed manager returns at once. There is nothing left to reset.
    if (!self) co_return;
    // The direction comes from the stored state, which the read above filled for a new phone.
    if (self->isActive(serial))
        co_await self->stopHotspot(serial);
    else
        co_await self->startHotspot(serial);
    if (self) self->setToggling(false);
}

QCoro::Task<void> HotspotManager::startHotspot(QString serial) {
    QPointer<HotspotManager> self(this);
    qCInfo(lcHotspot).noquote() << QStringLiteral("Starting hotspot on %1").arg(serial);
    Runner run = run_;
    Clock& clock = clock_;
    const QStringList start = command(serial, QStringList{QStringLiteral("cmd"), QStringLiteral("connectivity"),
                                                          QStringLiteral("start-tethering"), QStringLiteral("0")});
    const AdbProcess::Result switched = co_await run(start, commandTimeout);
    // Gives the phone 1.5 s before reading the state back.
    co_await clock.sleep(std::chrono::milliseconds(1500));
    if (!self) co_return;
    // Success means the phone now reads on. The switch result is kept only for the failure reason.
    const bool on = co_await self->checkStatus(serial);
    if (!self) co_return;
    self->toast_(on ? L10n(QStringLiteral("📶 Instant Hotspot Enabled")) : L10n(QStringLiteral("⚠️ Failed to start Hotspot")),
                 serial);
    if (!on) self->tellFailure(serial, switched, true);
}

QCoro::Task<void> HotspotManager::stopHotspot(QString serial) {
    QPointer<HotspotManager> self(this);
    qCInfo(lcHotspot).noquote() << QStringLiteral("Stopping hotspot on %1").arg(serial);
    Runner run = run_;
    Clock& clock = clock_;
    const QStringList stop = command(serial, QStringList{QStringLiteral("cmd"), QStringLiteral("connectivity"),
                                                         QStringLiteral("stop-tethering"), QStringLiteral("0")});
    const AdbProcess::Result switched = co_await run(stop, commandTimeout);
    // Waits 1 s, shorter than the start's pause, before reading back.
    co_await clock.sleep(std::chrono::milliseconds(1000));
    if (!self) co_return;
    const bool on = co_await self->checkStatus(serial);
    if (!self) co_return;
    // A hotspot that still reads on was not switched off.
    self->toast_(on ? L10n(QStringLiteral("⚠️ Failed to stop Hotspot")) : L10n(QStringLiteral("Instant Hotspot Disabled")),
                 serial);
    // The failure notice is told that the hotspot was wanted off.
    if (on) self->tellFailure(serial, switched, false);
}

} // namespace veltrane
