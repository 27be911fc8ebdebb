/*
 * Builds the program's commands once, as QActions owned by this object, each reading the key
 * window, the window list or the phone list from the Host when triggered and then calling back
 * into it. CommandTargets holds the selection rules the triggers share. The constructor fills
 * three lists (phone, app, help) in a fixed order and arranges them into the tray menu.
 * fillMenuBar later arranges the same action objects into a window's menu bar, so both places
 * share enabled state and shortcuts. Both depend on the app and help lists keeping the order of
 * the add calls, since they pick actions by index.
 */
#include "Veltrane/App/MenuCommands.h"

#include "Veltrane/Core/Support/BuildVersion.h"

#include <QAction>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <QUrlQuery>

namespace veltrane {

namespace {
Q_LOGGING_CATEGORY(lcCommands, "com.sarnolt.app.commands")
}

MenuCommands::Host::~Host() = default;

// Only a mirror window counts. When an app window or any other window is key, the result is empty
// and the command does nothing.
std::optional<CommandWindow> CommandTargets::key(const std::optional<CommandWindow>& keyWindow) {
    if (keyWindow && keyWindow->kind == CommandWindow::Kind::mirror) return keyWindow;
    return std::nullopt;
}

// When the key window is not a mirror, the first mirror in list order is used. With no mirror
// anywhere, the result is empty.
std::optional<CommandWindow> CommandTargets::keyElseFirst(const std::optional<CommandWindow>& keyWindow,
                                                          const QList<CommandWindow>& windows) {
    if (auto target = key(keyWindow)) return target;
    for (const CommandWindow& window : windows)
        if (window.kind == CommandWindow::Kind::mirror) return window;
    return std::nullopt;
}

// Rejects only the other kind, so an app window that is key is accepted as well as a mirror
// window.
std::optional<CommandWindow> CommandTargets::keyMirrorOrApp(const std::optional<CommandWindow>& keyWindow) {
    if (keyWindow && keyWindow->kind != CommandWindow::Kind::other) return keyWindow;
    return std::nullopt;
}

// Example: the key mirror has serial "A" and the devices are A and B, so the result is [A]. If the
// phone with that serial is no longer listed, the result is an empty list, not every device.
QList<Device> CommandTargets::disconnectTargets(const std::optional<CommandWindow>& keyWindow, const QList<Device>& devices) {
    const auto target = key(keyWindow);
    if (!target || !target->serial) return devices;
    QList<Device> matching;
    for (const Device& device : devices)
        if (device.id == *target->serial) matching.append(device);
    return matching;
}

// Transport is unknown and state is online whatever the real phone's state is; callers only have a
// serial and a name to give.
Device CommandTargets::record(const QString& serial, const QString& model) {
    Device device;
    device.id = serial;
    device.model = model;
    device.transport = Device::Transport::unknown;
    device.state = Device::State::online;
    return device;
}

// Returns the first device in list order; an empty list or one with no online device gives
// nullopt.
std::optional<Device> CommandTargets::firstOnline(const QList<Device>& devices) {
    for (const Device& device : devices)
        if (device.state == Device::State::online) return device;
    return std::nullopt;
}

QString MenuCommands::supportMailto() {
    // The subject is encoded once, by the URL itself.
    QUrl url(QStringLiteral("mailto:") + supportAddress);
    // The address becomes the URL's path and the subject becomes its one query item.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Lumrick Mirror Support"));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// %1 receives the build version and %2 the translated description; both are placed into rich text.
QString MenuCommands::aboutText() {
    // The version the update check and the support report give: the build's own.
    return QStringLiteral("<b>Lumrick Mirror</b> %1<br>%2")
        .arg(buildVersion(), tr("Shows and controls Android phones from the desktop."));
}

// Parenting to this object ties each action's lifetime to MenuCommands. An empty shortcut leaves
// the action without one. The action is returned so callers can set its role or disable it.
QAction* MenuCommands::add(QList<QAction*>& into, const QString& title, const QString& shortcut,
                           std::function<void()> effect) {
    auto* action = new QAction(title, this);
    if (!shortcut.isEmpty()) action->setShortcut(QKeySequence(shortcut));
    connect(action, &QAction::triggered, this, [effect = std::move(effect)] { effect(); });
    into.append(action);
    return action;
}

// menu_ is created without a parent, so it must be deleted here; the submenus made by addMenu
// belong to it and go with it.
MenuCommands::~MenuCommands() { delete menu_; }

MenuCommands::MenuCommands(Host& host, QObject* parent) : QObject(parent), host_(host) {
    // Makes a trigger that acts only on a key mirror window. When perform reports the window lacks
    // the command, it is only logged and the user sees nothing.
    auto onKey = [this](WindowCommand command) {
        return [this, command] {
            if (const auto target = CommandTargets::key(host_.keyWindow()))
                if (!host_.perform(*target, command))
                    qCInfo(lcCommands) << "the mirror window has no command" << WindowCommands::name(command);
        };
    };
    // Gives the window's serial, or nothing when there is no window or the window has no serial.
    auto serialOf = [](const std::optional<CommandWindow>& target) -> std::optional<QString> {
        if (!target || !target->serial) return std::nullopt;
        return target->serial;
    };
    // ⌘ is Ctrl and ⌃ is Meta; ⌥ is Alt.
    add(phone_, tr("Refresh Active Display"), QStringLiteral("Ctrl+R"), [this, serialOf] {
        // The bare record is replaced by the listed device with the same id, so the listed model
        // and state are passed on. With no match, a record with an empty model is sent; with
        // several matches, the last one wins.
        const auto serial = serialOf(CommandTargets::key(host_.keyWindow()));
        if (!serial) return;
        Device device = CommandTargets::record(*serial, {});
        for (const Device& listed : host_.devices())
            if (listed.id == *serial) device = listed;
        host_.refreshActiveDisplay(device);
    });
    // Unlike the key-only commands, rotate falls back to the first mirror in the window list.
    add(phone_, tr("Rotate (Landscape / Portrait)"), QStringLiteral("Ctrl+Alt+R"), [this] {
        if (const auto target = CommandTargets::keyElseFirst(host_.keyWindow(), host_.windows()))
            host_.perform(*target, WindowCommand::rotateDevice);
    });
    add(phone_, tr("Hide/Show Phone Screen"), QStringLiteral("Ctrl+L"), onKey(WindowCommand::toggleScreenOff));
    add(phone_, tr("Switch Display Mode"), QStringLiteral("Ctrl+D"), onKey(WindowCommand::toggleFoldDisplay));
    add(phone_, tr("Launch Samsung DeX"), QStringLiteral("Ctrl+Shift+X"), onKey(WindowCommand::openDesktop));
    add(phone_, tr("Pop-up App into Floating Window"), QStringLiteral("Ctrl+Shift+O"), onKey(WindowCommand::popOutCurrentApp));
    add(phone_, tr("Open Studio Camera"), QStringLiteral("Ctrl+Shift+C"), onKey(WindowCommand::openCamera));
    add(phone_, tr("Open App Launcher\u2026"), QStringLiteral("Ctrl+Shift+A"), [this] {
        // The launcher also falls back to the first mirror, but needs a serial on the chosen
        // window.
        const auto target = CommandTargets::keyElseFirst(host_.keyWindow(), host_.windows());
        if (target && target->serial) host_.perform(*target, WindowCommand::openLauncher);
    });
    add(phone_, tr("Make Phone Call\u2026"), {}, [this] { host_.showDialer(); });
    add(phone_, tr("Browse Phone Files\u2026"), QStringLiteral("Ctrl+Shift+F"), [this] {
        const auto target = CommandTargets::keyElseFirst(host_.keyWindow(), host_.windows());
        // The window's deviceName is passed as the model of the record.
        if (target && target->serial) host_.openFiles(CommandTargets::record(*target->serial, target->deviceName));
    });
    add(phone_, tr("Toggle Gaming Keymapper\u2026"), QStringLiteral("Ctrl+G"), [this] {
        // The keymapper also toggles when an app window is key.
        if (const auto target = CommandTargets::keyMirrorOrApp(host_.keyWindow())) host_.perform(*target, WindowCommand::toggleGameKeymapper);
    });
    add(phone_, tr("Customize Quick Bar\u2026"), {}, onKey(WindowCommand::customize));
    add(phone_, tr("Open Logcat Viewer"), QStringLiteral("Ctrl+Alt+L"), [this] {
        // Logcat never falls back to the window list; only a key mirror with a serial opens it.
        const auto target = CommandTargets::key(host_.keyWindow());
        if (target && target->serial) host_.openLogcat(CommandTargets::record(*target->serial, target->deviceName));
    });
    // The pointer is kept so the tray menu can place a separator after this action. The call shown
    // uses the fixed sample caller and detail, with active set to false.
    QAction* simulate = add(phone_, tr("Simulate Fake Incoming Call"), {}, [this] {
        host_.simulateCall(sampleCaller, QStringLiteral("+1 (555) 019-2834 \u00b7 Mobile"), false);
    });
    // One action both locks and unlocks, depending on the current state; a lock made here is
    // marked manual.
    QAction* lock = add(phone_, tr("Lock Mirror for Privacy"), QStringLiteral("Ctrl+Meta+L"), [this] {
        if (host_.isPrivacyLocked()) host_.requestUnlock();
        else host_.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    });
    QAction* ring = add(phone_, tr("Ring / Find My Phone"), {}, [this] {
        // The name shown falls back to the serial when the phone's model is empty. With no online
        // phone, nothing rings.
        if (const auto phone = CommandTargets::firstOnline(host_.devices()))
            host_.toggleRing(phone->id, phone->model.isEmpty() ? phone->id : phone->model);
    });
    add(phone_, tr("Disconnect Phone"), QStringLiteral("Ctrl+Alt+D"), [this] {
        const QList<Device> targets = CommandTargets::disconnectTargets(host_.keyWindow(), host_.devices());
        // No key mirror means every listed phone is disconnected. An empty list (for example, the
        // key mirror's phone is gone) makes no call.
        if (!targets.isEmpty()) host_.disconnectPhones(targets);
    });
    // An unavailable command stays in the menus, disabled, with a tooltip instead of being
    // removed.
    auto missing = [](QAction* action) {
        action->setEnabled(false);
        action->setToolTip(tr("Not available in this build"));
    };
    if (!host_.hasPrivacyLock()) missing(lock);
    if (!host_.hasFindMyPhone()) missing(ring);

    // The app list's order is Check for Updates, About, Settings, Quit, at indexes 0 to 3. The
    // tray menu and fillMenuBar pick actions by these indexes.
    QAction* updates = add(app_, tr("Check for Updates\u2026"), {}, [this] { host_.checkForUpdates(); });
    if (!host_.hasUpdates()) missing(updates);
    add(app_, tr("About Lumrick Mirror"), {}, [this] { host_.showAbout(); });
    QAction* settings = add(app_, tr("Settings\u2026"), QStringLiteral("Ctrl+,"), [this] { host_.openSettings(); });
    // The menu roles let Qt move Settings and Quit to the platform's standard places when the
    // actions are in a menu bar.
    settings->setMenuRole(QAction::PreferencesRole);
    QAction* quit = add(app_, tr("Quit Lumrick Mirror"), QStringLiteral("Ctrl+Q"), [this] { host_.quit(); });
    quit->setMenuRole(QAction::QuitRole);
    // Quit's shortcut works from any window of the application, not only from a widget that holds
    // the action.
    quit->setShortcutContext(Qt::ApplicationShortcut);

    // The help list's order is Set Up, Copy Diagnostics, Contact Support; fillMenuBar uses indexes
    // 0 to 2.
    add(help_, tr("Set Up Your Phone\u2026"), {}, [this] { host_.openSetupWizard(); });
    QAction* diagnostics = add(help_, tr("Copy Diagnostics"), {}, [this] { host_.copyDiagnostics(); });
    if (!host_.hasDiagnostics()) missing(diagnostics);
    add(help_, tr("Contact Support\u2026"), {}, [this] { host_.openUrl(supportMailto()); });

    // The tray menu is parentless; the destructor deletes it.
    menu_ = new QMenu;
    menu_->setObjectName(QStringLiteral("trayMenu"));
    QMenu* phone = menu_->addMenu(tr("Phone"));
    for (QAction* action : phone_) {
        phone->addAction(action);
        // The separators split the phone commands into three groups: up to the fake call, up to
        // ring, and the rest.
        if (action == simulate || action == ring) phone->addSeparator();
    }
    QMenu* help = menu_->addMenu(tr("Help"));
    help->addActions(help_);
    menu_->addSeparator();
    // The tray order (Settings, Updates, About, Quit) differs from the order of the add calls,
    // hence the explicit indexes.
    menu_->addAction(app_[2]); // Settings…
    menu_->addAction(app_[0]); // Check for Updates…
    menu_->addAction(app_[1]); // About
    menu_->addSeparator();
    menu_->addAction(app_[3]); // Quit
}

// Matches the action's current (translated) text exactly, searching the phone, app and help lists
// in that order, and returns the first match or nullptr.
QAction* MenuCommands::action(const QString& title) const {
    for (const auto* list : {&phone_, &app_, &help_})
        for (QAction* action : *list)
            if (action->text() == title) return action;
    return nullptr;
}

// Each call adds three new menus, so calling it twice on one bar duplicates them. The same action
// objects are inserted as in the tray menu.
void MenuCommands::fillMenuBar(QMenuBar* bar) const {
    QMenu* app = bar->addMenu(tr("Lumrick Mirror"));
    app->addAction(app_[1]);
    app->addAction(app_[0]);
    app->addSeparator();
    app->addAction(app_[2]);
    app->addSeparator();
    app->addAction(app_[3]);
    QMenu* view = bar->addMenu(tr("View"));
    for (QAction* action : phone_) {
        view->addAction(action);
        // Separators are placed by comparing translated text here, rather than by pointer as in
        // the constructor. Another action with the same text would also get a separator.
        if (action->text() == tr("Simulate Fake Incoming Call") || action->text() == tr("Ring / Find My Phone"))
            view->addSeparator();
    }
    QMenu* help = bar->addMenu(tr("Help"));
    help->addAction(help_[0]);
    help->addAction(help_[1]);
    help->addSeparator();
    help->addAction(help_[2]);
}

} // namespace veltrane
