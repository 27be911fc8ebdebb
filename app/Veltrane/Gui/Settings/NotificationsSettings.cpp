/*
 * Builds the Notifications tab of the Settings window, and adapts the program's notification
 * bridge to the abstract backend that the tab talks to. The ProgramBridge adapter forwards each
 * backend call to a NotificationBridge and turns the bridge's change signals into one changed
 * signal. The tab has a fixed top part, holding the master checkbox and its caption, and a lower
 * area. rebuild() clears the lower area and fills it again from the backend whenever that signal
 * arrives, the master checkbox flips, or an install starts or ends. State that must outlive a
 * rebuild lives in members rather than in widgets: the install in progress, the last message, and
 * whether the app list is open.
 */
#include "Veltrane/Gui/Settings/NotificationsSettings.h"

#include "Veltrane/Gui/Common/ShownText.h"

#include "Veltrane/Core/Notifications/BridgePreferences.h"
#include "Veltrane/Gui/Settings/FormParts.h"

#include "SharedModels/DetachedTask.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrane {

// Defined out of line so the class's virtual table has one home translation unit.
NotificationsBackend::~NotificationsBackend() = default;

namespace {

// Returns a sunken horizontal rule, parented to the given widget. rebuild() uses it to separate
// the phone rows, the filter options and the app list.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A pass-through adapter: each override forwards to the wrapped bridge unchanged. The constructor
// funnels the bridge's ten change signals into changed, so the pane needs only one connection.
class ProgramBridge final : public NotificationsBackend {
public:
    ProgramBridge(NotificationBridge& bridge, QObject* parent) : NotificationsBackend(parent), b_(bridge) {
        // The braced list must deduce a single pointer-to-member type, so this compiles only while
        // every listed signal has the same parameterless signature.
        for (auto signal : {&NotificationBridge::statusesChanged, &NotificationBridge::deviceNamesChanged,
                            &NotificationBridge::filterModeChanged, &NotificationBridge::allowCallsChanged,
                            &NotificationBridge::allowMessagesChanged, &NotificationBridge::chargingNoticeModeChanged,
                            &NotificationBridge::showDebuggingNoticesChanged, &NotificationBridge::allowedAppsChanged,
                            &NotificationBridge::mutedAppsChanged, &NotificationBridge::knownAppsChanged})
            connect(&b_, signal, this, &NotificationsBackend::changed);
    }
    QMap<QString, NotificationBridge::Status> statuses() const override { return b_.statuses(); }
    QMap<QString, QString> deviceNames() const override { return b_.deviceNames(); }
    QMap<QString, QString> knownApps() const override { return b_.knownApps(); }
    QSet<QString> allowedApps() const override { return b_.allowedApps(); }
    QSet<QString> mutedApps() const override { return b_.mutedApps(); }
    QString filterMode() const override { return b_.filterMode(); }
    bool allowCalls() const override { return b_.allowCalls(); }
    void setAllowCalls(bool on) override { b_.setAllowCalls(on); }
    bool allowMessages() const override { return b_.allowMessages(); }
    void setAllowMessages(bool on) override { b_.setAllowMessages(on); }
    QString chargingNoticeMode() const override { return b_.chargingNoticeMode(); }
    void setChargingNoticeMode(const QString& mode) override { b_.setChargingNoticeMode(mode); }
    bool showDebuggingNotices() const override { return b_.showDebuggingNotices(); }
    void setShowDebuggingNotices(bool on) override { b_.setShowDebuggingNotices(on); }
    void setMuteAllExceptPhoneMessagesAndChosenApps(bool on) override { b_.setMuteAllExceptPhoneMessagesAndChosenApps(on); }
    void selectCallsAndMessagesOnly() override { b_.selectCallsAndMessagesOnly(); }
    void allowAllApps() override { b_.allowAllApps(); }
    void muteAllApps() override { b_.muteAllApps(); }
    bool isAppAllowed(const QString& package) const override { return b_.isAppAllowed(package); }
    void setAppAllowed(const QString& package, bool allowed) override { b_.setAppAllowed(package, allowed); }
    QCoro::Task<std::optional<QString>> installCompanion(QString serial) override { return b_.installCompanion(serial); }
    QCoro::Task<void> openAccessSettings(QString serial) override { return b_.openAccessSettings(serial); }

private:
    // Not owned. The bridge must outlive this adapter.
    NotificationBridge& b_;
};

} // namespace

// The new adapter belongs to parent under QObject ownership; with a null parent the caller must
// delete it.
NotificationsBackend* NotificationsBackend::over(NotificationBridge& bridge, QObject* parent) {
    return new ProgramBridge(bridge, parent);
}

QString NotificationsSettings::appGroupTitle(const QString& filterMode, const QMap<QString, QString>& known,
                                             const QSet<QString>& allowed, const QSet<QString>& muted) {
    // Only packages present in known are counted, so stale entries in allowed or muted cannot push
    // the count outside 0..k. In "selected" mode, n is the number of allowed packages that are
    // known. In any other mode, n is k minus the number of muted packages that are known. Example:
    // 15 known apps, with 3 of them muted plus one unknown muted package, gives "Allowed Apps
    // (12/15)". In "selected" mode with allowed {a, x}, where only a is known, the result is
    // "Chosen Apps (1/15)".
    const qsizetype k = known.size();
    qsizetype n = 0;
    QString word;
    if (filterMode == QLatin1String("selected")) {
        for (const QString& package : allowed) n += known.contains(package) ? 1 : 0;
        word = L10n(QStringLiteral("Chosen Apps"));
    } else {
        n = k;
        for (const QString& package : muted) n -= known.contains(package) ? 1 : 0;
        word = L10n(QStringLiteral("Allowed Apps"));
    }
    return word + QStringLiteral(" (%1/%2)").arg(n).arg(k);
}

QStringList NotificationsSettings::appOrder(const QMap<QString, QString>& known) {
    // Sorts the package keys by display name using a case-insensitive collator in the default
    // locale. stable_sort keeps apps with equal names in the map's key order, which is by package.
    // Example: {"com.b": "zoom", "com.a": "Alpha"} gives com.a, then com.b.
    QStringList packages = known.keys();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(packages.begin(), packages.end(), [&](const QString& a, const QString& b) {
        return collator.compare(known.value(a), known.value(b)) < 0;
    });
    return packages;
}

NotificationsSettings::NotificationsSettings(UserDefaults& defaults, NotificationsBackend& bridge, QWidget* parent)
    : QWidget(parent), defaults_(defaults), bridge_(bridge) {
    // Everything built in the constructor survives every rebuild; only the contents of belowBox_
    // are replaced. This is why the master checkbox can call rebuild() from inside its own toggled
    // handler without deleting itself.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    // The style's own spacing in the group, as in a plain column.
    QVBoxLayout* column = settingsSection(outer, L10n(QStringLiteral("Phone Notifications")), this, -1);
    QWidget* group = column->parentWidget();
    outer->addStretch(1);
    auto* enabled = new WrappingCheckBox(L10n(QStringLiteral("Show my phone's notifications on this computer")), group);
    enabled->setObjectName(BridgePreferences::enabled.key);
    enabled->setChecked(defaults_.value(BridgePreferences::enabled));
    connect(enabled, &QCheckBox::toggled, this, [this](bool on) {
        // The preference is stored before rebuilding, because rebuild() reads that stored value to
        // decide whether the lower area appears at all.
        defaults_.setValue(BridgePreferences::enabled, on);
        rebuild();
    });
    column->addWidget(enabled);
    column->addWidget(settingsCaption(L10n(QStringLiteral("Needs the small Companion app on the phone. Notifications travel only over "
                                                  "your USB / Wi-Fi debugging connection, and you can reply from the banner.")),
                              group));
    // belowBox_ holds everything that depends on the bridge, so hiding it removes the whole
    // dependent area in one step when notifications are off.
    belowBox_ = new QWidget(group);
    below_ = new QVBoxLayout(belowBox_);
    below_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(belowBox_);
    // Queued, so a change the bridge announces while a rebuilt control is still inside its toggled
    // or clicked handler does not clear that control under it. The rebuild then runs later from
    // the event loop.
    connect(&bridge_, &NotificationsBackend::changed, this, &NotificationsSettings::rebuild, Qt::QueuedConnection);
    rebuild();
}

void NotificationsSettings::rebuild() {
    // Clears first, so the disabled case also leaves no stale rows to reappear when notifications
    // are switched back on.
    clearSettingsLayout(below_);
    const bool enabled = defaults_.value(BridgePreferences::enabled);
    belowBox_->setVisible(enabled);
    if (!enabled) return;
    QWidget* box = belowBox_;

    // Phone rows, by serial.
    const auto statuses = bridge_.statuses();
    // With no phones, this caption stands in for the rows; the filter options and app list still
    // follow.
    if (statuses.isEmpty()) {
        auto* none = settingsCaption(L10n(QStringLiteral("Connect a phone to set it up.")), box);
        none->setObjectName(QStringLiteral("noPhones"));
        below_->addWidget(none);
    }
    const auto names = bridge_.deviceNames();
    QStringList serials = statuses.keys();
    std::sort(serials.begin(), serials.end());
    for (const QString& serial : serials) {
        const auto status = statuses.value(serial, NotificationBridge::Status::of(NotificationBridge::Status::Kind::checking));
        auto* row = new QWidget(box);
        // Children get names such as "phone:<serial>", "dot", "name" and "status" so they can be
        // found by name, for example with findChild.
        row->setObjectName(QStringLiteral("phone:") + serial);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        const bool connected = status.kind == NotificationBridge::Status::Kind::connected;
        auto* dot = new QLabel(row);
        dot->setFixedSize(8, 8);
        dot->setObjectName(QStringLiteral("dot"));
        // The boolean property mirrors the dot's colour, so the connection state can be read
        // without parsing the style sheet.
        dot->setProperty("green", connected);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(connected ? QStringLiteral("#34c759")
                                                                                               : QStringLiteral("#8e8e93")));
        layout->addWidget(dot);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        // Falls back to the serial when the bridge has no name for that phone.
        auto* name = new QLabel(names.value(serial, serial), row);
        name->setObjectName(QStringLiteral("name"));
        lines->addWidget(name);
        auto* text = settingsCaption(status.text(), row);
        text->setObjectName(QStringLiteral("status"));
        lines->addWidget(text);
        layout->addLayout(lines, 1);
        // Only the needsAccess and notInstalled statuses get a button; every other status shows
        // just its text.
        if (status.kind == NotificationBridge::Status::Kind::needsAccess) {
            auto* open = new QPushButton(L10n(QStringLiteral("Open Notification Access")), row);
            open->setObjectName(QStringLiteral("openAccess"));
            connect(open, &QPushButton::clicked, this, [this, serial] { detach(bridge_.openAccessSettings(serial)); });
            layout->addWidget(open);
        } else if (status.kind == NotificationBridge::Status::Kind::notInstalled) {
            // Only the row whose serial is being installed reads "Installing…". Every install
            // button is disabled while any install runs, so this pane starts at most one install
            // at a time.
            auto* installButton = new QPushButton(installing_ == serial ? L10n(QStringLiteral("Installing\u2026"))
                                                                  : L10n(QStringLiteral("Install on Phone")),
                                            row);
            installButton->setObjectName(QStringLiteral("install"));
            installButton->setEnabled(!installing_);
            connect(installButton, &QPushButton::clicked, this, [this, serial] { install(serial); });
            layout->addWidget(installButton);
        }
        below_->addWidget(row);
    }
    // The last install result stays in message_ across rebuilds until the next install clears it.
    if (message_) {
        auto* message = settingsCaption(*message_, box);
        message->setObjectName(QStringLiteral("message"));
        message->setStyleSheet(QStringLiteral("color: #c93400;"));
        below_->addWidget(message);
    }
    below_->addWidget(divider(box));

    // Builds one checkbox bound to a setter. Capturing by reference is sound because the lambda is
    // only called during this rebuild. The box is checked before it is connected, so showing the
    // current value never calls the setter.
    auto toggle = [&](const QString& text, const QString& name, bool value, std::function<void(bool)> set) {
        auto* b = new WrappingCheckBox(L10n(text), box);
        b->setObjectName(name);
        b->setChecked(value);
        connect(b, &QCheckBox::toggled, this, std::move(set));
        below_->addWidget(b);
        return b;
    };
    // Checked when the filter mode is "selected"; the same mode string also picks the group title
    // and the caption under the app list.
    QCheckBox* muteAll = toggle(QStringLiteral("Mute all notifications except phone, messages and chosen apps"),
                                QStringLiteral("muteAllExcept"), bridge_.filterMode() == QLatin1String("selected"),
                                [this](bool on) { bridge_.setMuteAllExceptPhoneMessagesAndChosenApps(on); });
    QFont medium = muteAll->font();
    medium.setWeight(QFont::Medium);
    muteAll->setFont(medium);
    below_->addWidget(settingsCaption(L10n(QStringLiteral("Silences all phone notifications on your computer except incoming calls, "
                                                  "messages/chat apps, and your chosen apps below.")),
                              box));
    toggle(QStringLiteral("Phone calls"), QStringLiteral("allowCalls"), bridge_.allowCalls(),
           [this](bool on) { bridge_.setAllowCalls(on); });
    toggle(QStringLiteral("Messages & Chat apps"), QStringLiteral("allowMessages"), bridge_.allowMessages(),
           [this](bool on) { bridge_.setAllowMessages(on); });
    auto* chargingRow = new QHBoxLayout;
    chargingRow->addWidget(new QLabel(L10n(QStringLiteral("Phone charging notices")), box));
    auto* charging = new QComboBox(box);
    charging->setObjectName(QStringLiteral("chargingNotices"));
    charging->addItem(L10n(QStringLiteral("Never show (Muted)")), QStringLiteral("never"));
    charging->addItem(L10n(QStringLiteral("Show once when plugged in")), QStringLiteral("once"));
    charging->addItem(L10n(QStringLiteral("Show every minute")), QStringLiteral("always"));
    // findData returns -1 for a mode that is not listed, which leaves the combo with no selection.
    // activated fires only on a user choice, so this setCurrentIndex does not write the mode back.
    charging->setCurrentIndex(charging->findData(bridge_.chargingNoticeMode()));
    connect(charging, &QComboBox::activated, this,
            [this, charging](int index) { bridge_.setChargingNoticeMode(charging->itemData(index).toString()); });
    chargingRow->addWidget(charging);
    chargingRow->addStretch(1);
    auto* chargingBox = new QWidget(box);
    chargingBox->setLayout(chargingRow);
    chargingRow->setContentsMargins(0, 0, 0, 0);
    below_->addWidget(chargingBox);
    toggle(QStringLiteral("Show USB & wireless debugging notices"), QStringLiteral("debuggingNotices"),
           bridge_.showDebuggingNotices(), [this](bool on) { bridge_.setShowDebuggingNotices(on); });
    // Makes a handler that writes one boolean straight to the user defaults. The two options below
    // are stored there rather than through the bridge, and their object names are the setting
    // keys.
    auto storing = [this](const Setting<bool>& setting) {
        return [this, setting](bool on) { defaults_.setValue(setting, on); };
    };
    using P = BridgePreferences;
    toggle(QStringLiteral("Also show ongoing notifications (music, downloads)"), P::showOngoing.key,
           defaults_.value(P::showOngoing), storing(P::showOngoing));
    toggle(QStringLiteral("Open the app on the phone when I click a notification"), P::openAppOnClick.key,
           defaults_.value(P::openAppOnClick), storing(P::openAppOnClick));
    below_->addWidget(divider(box));

    // The app list, in a group that starts collapsed.
    const auto known = bridge_.knownApps();
    // appsExpanded_ is a member, so the group keeps its open or closed state through rebuilds;
    // here it is built in that state.
    auto* disclosure = new QToolButton(box);
    disclosure->setObjectName(QStringLiteral("appGroup"));
    disclosure->setText(appGroupTitle(bridge_.filterMode(), known, bridge_.allowedApps(), bridge_.mutedApps()));
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(appsExpanded_ ? Qt::DownArrow : Qt::RightArrow);
    disclosure->setCheckable(true);
    disclosure->setChecked(appsExpanded_);
    disclosure->setAutoRaise(true);
    below_->addWidget(disclosure);
    auto* apps = new QWidget(box);
    apps->setObjectName(QStringLiteral("appList"));
    apps->setVisible(appsExpanded_);
    auto* appColumn = new QVBoxLayout(apps);
    appColumn->setContentsMargins(12, 4, 0, 4);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto flat = [&](const QString& title, const QString& name, std::function<void()> action) {
        auto* b = new QPushButton(mnemonicFree(L10n(title)), apps);
        b->setObjectName(name);
        b->setFlat(true);
        connect(b, &QPushButton::clicked, this, std::move(action));
        buttons->addWidget(b);
    };
    flat(QStringLiteral("Calls & Messages Only"), QStringLiteral("callsAndMessagesOnly"), [this] { bridge_.selectCallsAndMessagesOnly(); });
    flat(QStringLiteral("Select All"), QStringLiteral("selectAll"), [this] { bridge_.allowAllApps(); });
    flat(QStringLiteral("Mute All"), QStringLiteral("muteAll"), [this] { bridge_.muteAllApps(); });
    buttons->addStretch(1);
    appColumn->addLayout(buttons);
    // This caption stands in for an empty list; the three bulk buttons are still shown.
    if (known.isEmpty()) appColumn->addWidget(settingsCaption(L10n(QStringLiteral("Apps appear here once they send a notification.")), apps));
    // Each checkbox shows the app's name and writes the allowed flag for its package.
    for (const QString& package : appOrder(known)) {
        auto* b = new WrappingCheckBox(known.value(package), apps);
        b->setObjectName(QStringLiteral("app:") + package);
        b->setChecked(bridge_.isAppAllowed(package));
        connect(b, &QCheckBox::toggled, this, [this, package](bool on) { bridge_.setAppAllowed(package, on); });
        appColumn->addWidget(b);
    }
    // The caption follows the filter mode, just as the group title does.
    appColumn->addWidget(settingsCaption(
        bridge_.filterMode() == QLatin1String("selected")
            ? L10n(QStringLiteral("Only phone calls, messages, and your chosen apps show banners on the computer (all other apps are muted)."))
            : L10n(QStringLiteral("Muted apps never show banners on the computer (the phone still gets them). You can also use "
                                  "\u201cMute This App\u201d on a banner.")),
        apps));
    // Toggling only records the state and shows or hides the list in place. There is no rebuild,
    // so the app checkboxes are not recreated.
    connect(disclosure, &QToolButton::toggled, this, [this, disclosure, apps](bool open) {
        appsExpanded_ = open;
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        apps->setVisible(open);
    });
    below_->addWidget(apps);
}

void NotificationsSettings::install(const QString& serial) {
    // Marks the serial as installing and clears the old message. The rebuild happens at once, so
    // the button reads "Installing…" and every install button is disabled before the install
    // begins.
    installing_ = serial;
    message_.reset();
    rebuild();
    // The coroutine lambda captures nothing and takes its inputs as parameters. Parameters are
    // copied into the coroutine frame, whereas captures would die with the temporary lambda once
    // the coroutine first suspends. self is a QPointer, so a pane destroyed during the install is
    // detected afterward.
    detach([](QPointer<NotificationsSettings> self, NotificationsBackend* bridge, QString serial) -> QCoro::Task<void> {
        std::optional<QString> error;
        // A thrown std::exception becomes the error text, so a failed install also clears
        // installing_ and re-enables the buttons.
        try {
            error = co_await bridge->installCompanion(serial);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // If the pane was destroyed while waiting, nothing of it is touched.
        if (!self) co_return;
        self->installing_.reset();
        // A returned string is an error: it is shown, and the access settings are not opened.
        if (error) {
            self->message_ = *error;
            self->rebuild();
            co_return;
        }
        // On success, the instruction is shown and the pane rebuilt before awaiting the phone's
        // access screen, so the note is visible while that runs.
        self->message_ = L10n(QStringLiteral("Installed. On the phone, switch on \u201cLumrick Mirror Companion\u201d under "
                                             "Notification access."));
        self->rebuild();
        co_await bridge->openAccessSettings(serial);
    }(QPointer<NotificationsSettings>(this), &bridge_, serial));
}

} // namespace veltrane
