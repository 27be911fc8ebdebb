/*
 * Holds the state of one app launcher for one phone and drives its listing, search, keyboard
 * selection and launches. load() fills apps_ from the per-phone cache first and then from the
 * phone, and filtered() derives the visible list from apps_ and search_ on every read. The
 * selection, move() and handle() all work inside that filtered list. launch() and launchInWindow()
 * either hand the app to the pick callback or start a detached task that ends by calling close().
 * Coroutines hold a QPointer so that a model destroyed during an await is never touched
 * afterwards.
 */
#include "Veltrane/Core/Apps/AppLauncherModel.h"

#include "Veltrane/Core/Apps/AppListCache.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Shortcuts/KeyEvent.h"

#include "FusionEngine/AppCatalog.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"

#include <QPointer>

#include <algorithm>

namespace veltrane {

namespace {

// macOS virtual key codes, as stored bindings keep them.
constexpr quint16 returnKey = 36;
constexpr quint16 enterKey = 76;
constexpr quint16 leftArrow = 123;
constexpr quint16 rightArrow = 124;
constexpr quint16 downArrow = 125;
constexpr quint16 upArrow = 126;
constexpr quint16 kKey = 40;

// Fills the localised template with the app's label first and the reason second.
QString launchFailure(const QString& label, const QString& why) {
    return L10n(QStringLiteral("Couldn't launch %1: %2")).arg(label, why);
}

} // namespace

// An empty onClose makes close() do nothing, and a non-empty pick switches every launch path to
// handing the app over.
AppLauncherModel::AppLauncherModel(Environment environment, QString serial, QString deviceName,
                                   std::function<void()> onClose, std::function<void(const InstalledApp&)> pick,
                                   QObject* parent)
    : QObject(parent), env_(std::move(environment)), serial_(std::move(serial)), deviceName_(std::move(deviceName)),
      onClose_(std::move(onClose)), pick_(std::move(pick)) {
    // The tiles read their hotkeys again.
    NotificationCenter::shared().observe(HotkeyStore::didChangeNotification, this,
                                         [this](QObject*, const QVariantMap&) { emit changed(); });
}

AppLauncherModel::~AppLauncherModel() = default;

// Any change to the query moves the selection to the first match, or clears it when nothing
// matches, so the selection never points at a hidden tile.
void AppLauncherModel::setSearch(const QString& search) {
    if (search == search_) return;
    search_ = search;
    selectFirstFiltered();
    emit changed();
}

// selectionMoved fires only for a real app; clearing the selection emits changed alone.
void AppLauncherModel::setSelectedID(const std::optional<QString>& id) {
    if (id == selectedID_) return;
    selectedID_ = id;
    if (id) emit selectionMoved(*id);
    emit changed();
}

void AppLauncherModel::setLaunchTarget(int target) {
    if (target == launchTarget_) return;
    launchTarget_ = target;
    emit changed();
}

// The popover counts as closed only on a change from a target to none; changed goes out first so
// views already see the cleared target.
void AppLauncherModel::setHotkeyTargetID(const std::optional<QString>& id) {
    if (id == hotkeyTargetID_) return;
    const bool closed = hotkeyTargetID_ && !id;
    hotkeyTargetID_ = id;
    emit changed();
    if (closed) emit hotkeyPopoverClosed();
}

// Matching is a case-insensitive substring test on the label or the package name. For example, "
// Maps\t" becomes "maps", while an empty or all-blank query returns every app.
QList<InstalledApp> AppLauncherModel::filtered() const {
    // Blanks and tabs only: a line break typed into the query stays in it.
    qsizetype start = 0, end = search_.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(search_.at(start))) ++start;
    while (end > start && blank(search_.at(end - 1))) --end;
    const QString query = search_.mid(start, end - start).toLower();
    if (query.isEmpty()) return apps_;
    QList<InstalledApp> matches;
    for (const InstalledApp& app : apps_)
        if (app.label.toLower().contains(query) || app.packageName.toLower().contains(query)) matches.append(app);
    return matches;
}

// A selected ID that the current search hides counts as no selection, so Return does nothing for
// it.
std::optional<InstalledApp> AppLauncherModel::selectedApp() const {
    if (!selectedID_) return std::nullopt;
    for (const InstalledApp& app : filtered())
        if (app.packageName == *selectedID_) return app;
    return std::nullopt;
}

void AppLauncherModel::selectFirstFiltered() {
    const QList<InstalledApp> list = filtered();
    setSelectedID(list.isEmpty() ? std::nullopt : std::optional<QString>(list.first().packageName));
}

void AppLauncherModel::setLaunching(const std::optional<QString>& id) {
    if (id == launching_) return;
    launching_ = id;
    emit changed();
}

void AppLauncherModel::setLaunchError(const std::optional<QString>& text) {
    if (text == launchError_) return;
    launchError_ = text;
    emit changed();
}

// Returns at once with the cached list when there is one, setting loading_ to false and keeping
// any existing selection; only a fresh answer or a failure ends the coroutine.
QCoro::Task<void> AppLauncherModel::load() {
    QPointer<AppLauncherModel> self(this);
    if (env_.cache) {
        if (std::optional<QList<InstalledApp>> cached = env_.cache->apps(serial_)) {
            apps_ = std::move(*cached);
            loading_ = false;
            if (!selectedID_) selectFirstFiltered();
            emit changed();
        }
    }
    // The cached list stays on screen, without a progress state, while the
    // phone is asked again.
    const QString serial = serial_;
    AppListCache* cache = env_.cache;
    std::optional<QList<InstalledApp>> fresh;
    QString failure;
    try {
        AppCatalog catalog = env_.catalog();
        fresh = co_await catalog.listLaunchable(serial);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    // The cache outlives the launcher: a list that arrives after it closed
    // still serves the next one.
    if (fresh && cache) cache->store(serial, *fresh);
    // After this point members may be used only if the model still exists.
    if (!self) co_return;
    loading_ = false;
    // On failure apps_ is kept, so a cached list stays visible next to loadError_; on success the
    // selection survives only if the new list still has it.
    if (fresh) {
        apps_ = std::move(*fresh);
        loadError_.reset();
        if (!selectedApp()) selectFirstFiltered();
    } else {
        loadError_ = failure;
    }
    emit changed();
}

// Clears the last error and marks the app as launching before the detached task starts;
// launchOnPhone clears the mark again.
void AppLauncherModel::launch(const InstalledApp& app) {
    if (pick_) {
        pick_(app);
        return;
    }
    setLaunchError(std::nullopt);
    setLaunching(app.packageName);
    detach(launchOnPhone(app));
}

// Takes the app by value so that it outlives the caller's reference across the await. A separate
// flag records failure because the error text may be empty; on success the launcher closes, and on
// failure it stays open with the error.
QCoro::Task<void> AppLauncherModel::launchOnPhone(InstalledApp app) {
    QPointer<AppLauncherModel> self(this);
    QString failure;
    bool failed = false;
    try {
        AppCatalog catalog = env_.catalog();
        co_await catalog.launch(app, serial_);
    } catch (...) {
        failed = true;
        failure = errorDescription(std::current_exception());
    }
    if (!self) co_return;
    setLaunching(std::nullopt);
    if (failed) {
        setLaunchError(launchFailure(app.label, failure));
        co_return;
    }
    close();
}

void AppLauncherModel::launchInWindow(const InstalledApp& app, bool desktopStyle) {
    // A picker hands every choice over, whichever way the user chose it.
    if (pick_) {
        pick_(app);
        return;
    }
    // The phone as the last device list knows it: its real SDK level decides
    // whether it can show apps in windows at all.
    const std::optional<Device> device = env_.onlineDevice ? env_.onlineDevice(serial_) : std::nullopt;
    if (!device || !env_.launchFusionApp) {
        setLaunchError(launchFailure(app.label, L10n(QStringLiteral("The phone is not connected."))));
        return;
    }
    // Failures of the pop-out are the coordinator's to show; the launcher goes.
    detach(env_.launchFusionApp(*device, app, QSize(2560, 1440), std::nullopt, desktopStyle));
    close();
}

// Moves by dx within the grid and dy whole rows. For example, with 4 columns, index 5 and dy = 1,
// the target is 9, clamped to size − 1. A selection not in the list starts from index 0, and a
// column count below 1 counts as 1.
void AppLauncherModel::move(int dx, int dy) {
    const QList<InstalledApp> list = filtered();
    if (list.isEmpty()) return;
    qsizetype current = 0;
    if (selectedID_) {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i].packageName == *selectedID_) current = i;
    }
    const qsizetype next =
        std::clamp<qsizetype>(current + dx + qsizetype(dy) * std::max(columns_, 1), 0, list.size() - 1);
    setSelectedID(list[next].packageName);
}

// Returns true only for keys it consumed; Return with no selection is still consumed.
bool AppLauncherModel::handle(const KeyEvent& event, bool composing) {
    if (event.type != KeyEvent::keyDown) return false;
    if (hotkeyTargetID_) return false; // the popover's recorder has the keys
    if (composing) return false;       // Return and arrows belong to the input method
    const bool option = event.has(ModifierFlag::option);
    const bool command = event.has(ModifierFlag::command);
    switch (event.keyCode) {
    case returnKey:
    case enterKey:
        if (const std::optional<InstalledApp> app = selectedApp()) {
            // Option, Command or the pop-up target sends Return to a window, always without
            // desktop style.
            if (option || command || launchTarget_ == popUpWindow) launchInWindow(*app, false);
            else launch(*app);
        }
        return true;
    case leftArrow:
    case rightArrow:
        // Plain arrows stay with the search field's cursor.
        if (!event.has(ModifierFlag::shift)) return false;
        move(event.keyCode == leftArrow ? -1 : 1, 0);
        return true;
    case downArrow: move(0, 1); return true;
    case upArrow: move(0, -1); return true;
    // Command-K opens the hotkey popover for the selection outside pick mode; it is consumed even
    // when nothing is selected.
    case kKey:
        if (!command || pick_) return false;
        if (selectedID_) setHotkeyTargetID(selectedID_);
        return true;
    default: return false;
    }
}

void AppLauncherModel::close() {
    if (onClose_) onClose_();
}

} // namespace veltrane
