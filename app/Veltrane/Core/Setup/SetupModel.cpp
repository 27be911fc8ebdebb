/*
 * Drives the setup wizard from adb's device lists and from awaited SetupServices calls.
 * devicesChanged sorts each list into the cable state and the online Wi-Fi phone, and starts
 * runSetup when a phone comes online over USB on an early page. runSetup walks the task rows in a
 * fixed order: it marks each row running, awaits its service call, then marks it done, failed or
 * skipped. At the end it stores the serial to mirror, records completion in the user defaults and
 * moves to the last page. running_ allows one run at a time, and shared ownership lets a run
 * outlive its window.
 */
#include "Veltrane/Core/Setup/SetupModel.h"

#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/Device.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/AppPreferences.h"
#include "Veltrane/Core/Setup/SetupRules.h"
#include "Veltrane/Core/Setup/SetupServices.h"

#include <chrono>

namespace veltrane {

namespace {

// Every row starts pending, in a fixed order. Without the cable the list is info, companion,
// access, battery, keepon; over USB a "wifi" row goes before keepon, so there are six rows.
QList<SetupModel::TaskRow> taskList(bool overUSB) {
    using Row = SetupModel::TaskRow;
    const auto row = [](const char* id, const char* title) {
        // QT_TR_NOOP only marks the text for extraction; L10n translates it each time the list is
        // built.
        return Row{QString::fromLatin1(id), L10n(QString::fromUtf8(title)), SetupModel::TaskState::pending()};
    };
    QList<Row> rows{row("info", QT_TR_NOOP("Check the phone")), row("companion", QT_TR_NOOP("Install the companion app")),
                    row("access", QT_TR_NOOP("Allow it to read notifications")),
                    row("battery", QT_TR_NOOP("Keep it running in the background"))};
    if (overUSB) rows.append(row("wifi", QT_TR_NOOP("Switch the phone to Wi-Fi")));
    rows.append(row("keepon", QT_TR_NOOP("Keep Wireless debugging on")));
    return rows;
}

QString notAvailable() { return L10n(QStringLiteral("Not available on this phone.")); }

} // namespace

// Indexes allSteps: 2 gives setUp, while -1 or 4 give nothing.
std::optional<SetupModel::Step> SetupModel::stepFromRaw(int raw) {
    if (raw < 0 || raw >= static_cast<int>(allSteps.size())) return std::nullopt;
    return allSteps[static_cast<std::size_t>(raw)];
}

QString SetupModel::title(Step step) {
    switch (step) {
    case Step::prepare: return L10n(QStringLiteral("Connect"));
    case Step::plugIn: return L10n(QStringLiteral("Plug In"));
    case Step::setUp: return L10n(QStringLiteral("Configuring"));
    case Step::done: return L10n(QStringLiteral("Ready"));
    }
    // Reached only by a value outside the four enumerators.
    return {};
}

// The constructor is private, so make_shared cannot reach it. Shared ownership is required,
// because runSetup and requestNotifications rely on weak_from_this, which is empty for a model not
// held by a shared_ptr.
std::shared_ptr<SetupModel> SetupModel::make(SetupServices& services, UserDefaults& defaults, Clock& clock) {
    return std::shared_ptr<SetupModel>(new SetupModel(services, defaults, clock));
}

SetupModel::SetupModel(SetupServices& services, UserDefaults& defaults, Clock& clock)
    : services_(services), defaults_(defaults), clock_(clock) {}

SetupModel::~SetupModel() = default;

// Like setRows and setNotifications, this emits only on a real change, so views never redraw for a
// repeated value.
void SetupModel::setStep(Step step) {
    if (step_ == step) return;
    step_ = step;
    emit stepChanged();
}

void SetupModel::setRows(QList<TaskRow> rows) {
    if (rows_ == rows) return;
    rows_ = std::move(rows);
    emit rowsChanged();
}

// Copies the list, changes one row and hands the copy to setRows, so rowsChanged fires once. An id
// with no row leaves the list and the signal untouched.
void SetupModel::set(const QString& id, const TaskState& state) {
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id != id) continue;
        QList<TaskRow> rows = rows_;
        rows[i].state = state;
        setRows(std::move(rows));
        return;
    }
}

void SetupModel::setNotifications(Notifications value) {
    if (notifications_ == value) return;
    notifications_ = value;
    emit notificationsChanged();
}

// The first device of each kind in list order wins; any later ones are ignored.
void SetupModel::devicesChanged(const QList<Device>& devices) {
    const Device* onlineUSB = nullptr;
    const Device* unauthorizedUSB = nullptr;
    const Device* onlineWifi = nullptr;
    for (const Device& device : devices) {
        if (device.transport == Device::Transport::usb && device.state == Device::State::online && !onlineUSB)
            onlineUSB = &device;
        if (device.transport == Device::Transport::usb && device.state == Device::State::unauthorized &&
            !unauthorizedUSB)
            unauthorizedUSB = &device;
        if (device.transport == Device::Transport::wifi && device.state == Device::State::online && !onlineWifi)
            onlineWifi = &device;
    }
    // The serial is refreshed on every list, but the signal fires only when a Wi-Fi phone appears
    // or disappears.
    wifiSerial_ = onlineWifi ? std::optional<QString>(onlineWifi->id) : std::nullopt;
    if (wifiPhoneAvailable_ != (onlineWifi != nullptr)) {
        wifiPhoneAvailable_ = onlineWifi != nullptr;
        emit wifiPhoneAvailableChanged();
    }

    // An online USB phone outranks an unauthorized one, so one of each on the cable reads as
    // ready.
    const Cable before = cable_;
    if (onlineUSB) {
        cable_ = Cable::ready;
        cableSerial_ = onlineUSB->id;
    } else {
        cable_ = unauthorizedUSB ? Cable::unauthorized : Cable::none;
        cableSerial_.reset();
    }
    // A switch from one online USB phone to another changes only cableSerial_, which fires no
    // signal.
    if (cable_ != before) emit cableChanged();
    // Only a phone that arrives on the first page starts a run: after "Run
    // Setup Again" the phone has to come back.
    if (onlineUSB && (step_ == Step::plugIn || (step_ == Step::prepare && before != Cable::ready)))
        detach(runSetup(onlineUSB->id, true));
}

// A call made while running_ is set returns at once, leaving the current run untouched.
QCoro::Task<void> SetupModel::runSetup(QString serial, bool overUSB) {
    if (running_) co_return;
    running_ = true;
    // The run finishes with its model, also when the window has gone.
    const std::shared_ptr<SetupModel> keep = weak_from_this().lock();
    setStep(Step::setUp);
    // A toggle request left over from an earlier run is cleared before the new rows appear.
    if (needsNotificationToggle_) {
        needsNotificationToggle_ = false;
        emit resultChanged();
    }
    setRows(taskList(overUSB));

    set(QStringLiteral("info"), TaskState::running());
    const SetupServices::PhoneInfo info = co_await services_.info(serial);
    // Underscores become spaces, so a model "Pixel_7" is shown as "Pixel 7".
    phoneName_ = QString(info.model).replace(QLatin1Char('_'), QLatin1Char(' '));
    emit resultChanged();
    // A zero sdk marks the phone as unreadable. The run still goes on, and infoDone is kept for
    // the completion check at the end.
    const bool infoDone = info.sdk != 0;
    set(QStringLiteral("info"), infoDone ? TaskState::done()
                                         : TaskState::failed(L10n(QStringLiteral("Couldn't read the phone — is it unlocked?"))));

    set(QStringLiteral("companion"), TaskState::running());
    // With a bundled APK, the installer's error text becomes the row's failure reason.
    if (services_.companionBundled()) {
        const std::optional<QString> installError = co_await services_.installCompanion(serial);
        set(QStringLiteral("companion"), installError ? TaskState::failed(*installError) : TaskState::done());
    } else {
        // Nothing to install: a phone that has the companion app is set;
        // one that has not is told where to get it.
        const bool present = co_await services_.hasCompanion(serial);
        set(QStringLiteral("companion"),
            present ? TaskState::done()
                    : TaskState::skipped(L10n(QStringLiteral(
                          "This build has no companion app to install. Install the Lumrick Mirror companion app on "
                          "the phone, then choose Run Setup Again."))));
    }

    // Each awaited answer lands in a local first: GCC 12 mishandles temporaries
    // of an expression that holds a co_await.
    set(QStringLiteral("access"), TaskState::running());
    const bool access = co_await services_.allowNotificationAccess(serial);
    if (access) {
        set(QStringLiteral("access"), TaskState::done());
    } else {
        set(QStringLiteral("access"), TaskState::skipped(L10n(QStringLiteral(
                                          "Turn it on yourself: Settings → Notifications → Notification access."))));
        // Raised so the result pages can show the manual step; the next run clears it again.
        needsNotificationToggle_ = true;
        emit resultChanged();
    }

    set(QStringLiteral("battery"), TaskState::running());
    // A refusal counts as skipped, not failed; phones without the setting still finish setup.
    const bool exempt = co_await services_.exemptFromBatteryOptimization(serial);
    set(QStringLiteral("battery"), exempt ? TaskState::done() : TaskState::skipped(notAvailable()));

    // Later steps use this serial. After a successful hand-over it becomes the Wi-Fi address, so
    // keepon and the final serial aim at the wireless connection.
    QString working = serial;
    if (overUSB) {
        set(QStringLiteral("wifi"), TaskState::running());
        // The endpoint stays empty when the call throws, which leads to the failed row.
        std::optional<SetupServices::WifiEndpoint> endpoint;
        try {
            endpoint = co_await services_.enableWirelessOverUSB(serial);
        } catch (...) {
            // Every hand-over failure reads the same: the cable still works.
        }
        if (endpoint) {
            wifiAddress_ = endpoint->host;
            emit resultChanged();
            const QString host = endpoint->host.contains(QLatin1Char(':')) ? QLatin1Char('[') + endpoint->host + QLatin1Char(']')
                                                                          : endpoint->host;
            working = host + QLatin1Char(':') + QString::number(endpoint->port);
            set(QStringLiteral("wifi"), TaskState::done());
        } else {
            set(QStringLiteral("wifi"), TaskState::failed(L10n(QStringLiteral(
                                            "The phone isn't on Wi-Fi, or it's on a different network than this "
                                            "computer. You can keep using the cable."))));
        }
    } else if (const QString host = SetupRules::wifiHostOfSerial(serial); !host.isEmpty()) {
        wifiAddress_ = host;
        emit resultChanged();
    }

    set(QStringLiteral("keepon"), TaskState::running());
    const bool keepOn = co_await services_.enableWirelessDebugging(working);
    set(QStringLiteral("keepon"), keepOn ? TaskState::done() : TaskState::skipped(notAvailable()));

    // When the hand-over failed, this is still the USB serial given to the run.
    finalDeviceSerial_ = working;
    emit resultChanged();
    // A phone that could not be read or has no companion app is not set up:
    // the wizard must come back on the next start.
    bool companionDone = false;
    // Only a done companion row counts; a skipped one, as with no bundled APK and no app on the
    // phone, leaves setupCompleted unset.
    for (const TaskRow& row : rows_)
        if (row.id == QLatin1String("companion")) companionDone = row.state == TaskState::done();
    if (infoDone && companionDone) defaults_.setValue(AppPreferences::setupCompleted, true);
    // Called after the last row so that the companion link restarts on the serial the run ended
    // with.
    services_.recheckCompanion(working);
    services_.playSound(QStringLiteral("Glass"));
    setStep(Step::done);
    running_ = false;
}

// Runs without the "wifi" row, on the online Wi-Fi phone; without one, this does nothing.
void SetupModel::useConnectedPhone() {
    if (!wifiSerial_) return;
    detach(runSetup(*wifiSerial_, false));
}

void SetupModel::runSetupAgain() {
    setRows({});
    setStep(Step::prepare);
}

// Only authorized or denied come out of here; notDetermined is the value before the first check.
void SetupModel::refreshNotifications() {
    setNotifications(services_.desktopNotificationsAvailable() ? Notifications::authorized : Notifications::denied);
}

void SetupModel::requestNotifications() {
    // Linux has no settings page that grants it: a notification server has to run.
    if (notifications_ == Notifications::denied) return;
    services_.requestNotificationPermission();
    // The watch holds only a weak pointer and the clock, so an open wait never keeps a closed
    // wizard's model alive.
    detach(watchPermission(weak_from_this(), &clock_));
}

// Makes at most permissionChecks passes, one second apart, which is about thirty seconds in all.
// It stops early once the model is gone or the state is no longer notDetermined.
QCoro::Task<void> SetupModel::watchPermission(std::weak_ptr<SetupModel> model, Clock* clock) {
    for (int pass = 0; pass < permissionChecks; ++pass) {
        co_await clock->sleep(std::chrono::seconds(1));
        const auto self = model.lock();
        if (!self) co_return;
        self->refreshNotifications();
        if (self->notifications_ != Notifications::notDetermined) co_return;
    }
}

void SetupModel::openNotificationAccess() {
    // A Wi-Fi phone is preferred to the cable's; with neither, nothing opens.
    const std::optional<QString> serial = wifiSerial_ ? wifiSerial_ : cableSerial_;
    if (!serial) return;
    detach(services_.openNotificationAccess(*serial));
}

} // namespace veltrane
