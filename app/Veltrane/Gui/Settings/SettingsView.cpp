/*
 * Builds the Settings window and its parts. SettingsPanes keeps one table of pane makers shared by
 * every call, so other parts of the program must install their makers before a SettingsView or
 * GeneralSettings is built; a pane asked for without a maker shows a disabled not-available label
 * instead. LoginItem writes or removes an XDG autostart entry. GeneralSettings binds each of its
 * check boxes both ways to UserDefaults and passes language, relaunch and update actions to the
 * Hooks it was given. SettingsView wraps each pane in a scroll area and adds seven tabs.
 */
#include "Veltrane/Gui/Settings/SettingsView.h"
#include "Veltrane/Gui/Common/ScrollWheelGuard.h"

#include "Veltrane/Gui/Common/ShownText.h"

#include "Veltrane/Core/Common/AppPreferences.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"
#include "Veltrane/Gui/Settings/FormParts.h"

#include "SharedModels/UserDefaults.h"
#include "Veltrane/Gui/Settings/CallsSettings.h"
#include "Veltrane/Gui/Settings/NotificationsSettings.h"
#include "Veltrane/Gui/Shortcuts/HUDShortcutCustomizerView.h"
#include "Veltrane/Gui/Shortcuts/HotkeySettingsView.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// The table is a function-local static built on first use. setMaker, hasMaker, make and clear
// therefore all act on the same entries, whatever order static objects start in.
QHash<QString, SettingsPanes::Maker>& makers() {
    static QHash<QString, SettingsPanes::Maker> table;
    return table;
}

// Builds the Exec value for LoginItem::apply. Every path is wrapped in double quotes, whether or
// not it has spaces. For example, the path a"b becomes "a\"b".
QString desktopQuote(const QString& path) {
    // The Exec key's quoting: a path with spaces or specials goes in double
    // quotes with ", `, $ and \ escaped.
    QString escaped = path;
    // Backslash comes first in the list. If it came later, the backslashes already added before ",
    // ` and $ would be escaped a second time.
    for (const QString& special : {QStringLiteral("\\"), QStringLiteral("\""), QStringLiteral("`"), QStringLiteral("$")})
        escaped.replace(special, QStringLiteral("\\") + special);
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

// ---- SettingsPanes ----

void SettingsPanes::setMaker(const QString& pane, Maker maker) { makers().insert(pane, std::move(maker)); }
bool SettingsPanes::hasMaker(const QString& pane) { return makers().contains(pane); }
// Empties the shared table. Panes made afterwards get the not-available label until their makers
// are set again.
void SettingsPanes::clear() { makers().clear(); }

QWidget* SettingsPanes::make(const QString& pane, QWidget* parent) {
    // A maker is used only when one is stored and it is non-empty. A maker that returns null falls
    // through to the fallback label, the same as having no maker.
    if (const auto it = makers().constFind(pane); it != makers().constEnd() && *it) {
        QWidget* widget = (*it)();
        if (widget) {
            // Makers take no parent argument, so the built widget is reparented here. With a null
            // parent, the caller takes ownership, for example a scroll area through setWidget.
            widget->setParent(parent);
            return widget;
        }
    }
    // The fallback is a centred, disabled label. Its object name carries the pane key, for example
    // "missingPane:Mirror", so the missing pane can still be found by name.
    auto* missing = new QLabel(L10n(QStringLiteral("These settings are not available in this build.")), parent);
    missing->setObjectName(QStringLiteral("missingPane:") + pane);
    missing->setAlignment(Qt::AlignCenter);
    missing->setEnabled(false);
    return missing;
}

// ---- LoginItem ----

QString LoginItem::autostartPath() {
    // GenericConfigLocation is the user's config folder, commonly ~/.config on Linux, which gives
    // ~/.config/autostart/veltrane.desktop.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/veltrane.desktop");
}

bool LoginItem::apply(bool enabled, const QString& executable) {
    const QString path = autostartPath();
    // Turning the entry off succeeds when no file exists or when removal works. Only a failed
    // removal returns false.
    if (!enabled) return !QFileInfo::exists(path) || QFile::remove(path);
    // The autostart folder may not exist yet on a fresh profile. mkpath also succeeds when the
    // folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    // QSaveFile writes to a temporary file and replaces the entry only on commit. A failed write
    // therefore leaves any earlier entry untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Lumrick Mirror\nExec=") +
                          desktopQuote(executable) +
                          QStringLiteral("\nIcon=veltrane\nX-GNOME-Autostart-enabled=true\nNoDisplay=false\n");
    file.write(entry.toUtf8());
    // commit fails if any earlier write failed, so the write result needs no separate check. The
    // return value covers both the write and the final rename.
    return file.commit();
}

// ---- GeneralSettings ----

const QList<Setting<bool>>& GeneralSettings::settings() {
    // The order here is part of the contract. The constructor picks switches by index 0 to 4, so
    // inserting or reordering entries would attach preferences to the wrong labels.
    static const QList<Setting<bool>> table{
        AppPreferences::launchAtLogin,
        AppPreferences::showMenuBarIcon,
        MirrorPreferences::autoOnConnect,
        MirrorPreferences::standbyMode,
        MirrorPreferences::openOnNotification,
    };
    return table;
}

const QList<std::pair<QString, QString>>& GeneralSettings::languages() {
    // Each pair is a stored code and its label. Only the "system" label is marked with QT_TR_NOOP
    // and passed through L10n when the picker is filled; every other label stays in its own
    // language.
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral("system"), QStringLiteral(QT_TR_NOOP("System Default"))},
        {QStringLiteral("ko"), QStringLiteral("한국어 (Korean)")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("ja"), QStringLiteral("日本語 (Japanese)")},
        {QStringLiteral("de"), QStringLiteral("Deutsch (German)")},
        {QStringLiteral("fr"), QStringLiteral("Français (French)")},
        {QStringLiteral("es"), QStringLiteral("Español (Spanish)")},
        {QStringLiteral("zh-Hans"), QStringLiteral("简体中文 (Simplified Chinese)")},
    };
    return table;
}

QString GeneralSettings::initialLanguageCode(const UserDefaults& defaults) {
    // An explicit stored choice wins. A stored "de" returns "de" even when the preferred-language
    // list starts with "fr".
    if (const auto stored = defaults.stored(AppPreferences::selectedLanguage)) return *stored;
    // The fallback is the first entry of the preferred-language list, but only when the list is
    // non-empty and that entry really holds a string. A list whose first entry is a number, for
    // instance, yields "system".
    if (const auto preferred = defaults.stored(AppPreferences::appleLanguages);
        preferred && !preferred->isEmpty() && preferred->first().typeId() == QMetaType::QString)
        return preferred->first().toString();
    return QStringLiteral("system");
}

GeneralSettings::GeneralSettings(UserDefaults& defaults, Hooks hooks, QWidget* parent)
    : QWidget(parent), defaults_(defaults), hooks_(std::move(hooks)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);

    // Adds a titled group box to the column and returns its inner layout for the caller to fill.
    // The title is translated before it is shown.
    auto section = [&](const QString& title) {
        auto* group = new QGroupBox(mnemonicFree(L10n(title)), this);
        auto* inner = new QVBoxLayout(group);
        inner->setSpacing(6);
        column->addWidget(group);
        return inner;
    };
    // Builds one check box bound both ways to a preference: a click writes the value to defaults_,
    // and a valueChanged for the same key updates the box. The box's object name is the preference
    // key.
    auto toggle = [&](QVBoxLayout* into, const QString& text, const Setting<bool>& setting) {
        auto* box = new WrappingCheckBox(L10n(text), this);
        box->setObjectName(setting.key);
        // A value of another type reads as the default.
        box->setChecked(defaults_.value(setting));
        connect(box, &QCheckBox::toggled, this, [this, setting](bool on) { defaults_.setValue(setting, on); });
        // This handler gets every key's change and ignores all but its own. It calls setChecked
        // only when the box differs from the stored value; the toggled signal that follows then
        // writes back the value just read.
        connect(&defaults_, &UserDefaults::valueChanged, box, [this, box, setting](const QString& key) {
            if (key != setting.key) return;
            const bool value = defaults_.value(setting);
            if (box->isChecked() != value) box->setChecked(value);
        });
        into->addWidget(box);
    };
    // The indexes below follow settings(): 0 launchAtLogin, 1 showMenuBarIcon, 2 autoOnConnect, 3
    // standbyMode, 4 openOnNotification.
    const auto& table = settings();

    QVBoxLayout* startup = section(QStringLiteral("Startup"));
    toggle(startup, QStringLiteral("Launch at login"), table[0]);
    toggle(startup, QStringLiteral("Show tray icon"), table[1]);

    QVBoxLayout* behaviour = section(QStringLiteral("Connection Behavior"));
    toggle(behaviour, QStringLiteral("Open Mirror automatically when a device connects"), table[2]);
    behaviour->addWidget(settingsCaption(L10n(QStringLiteral("The phone picker is skipped: the mirror window opens straight away for "
                                                     "the first phone that comes online in each run of the program.")),
                                 this));

    QVBoxLayout* alerts = section(QStringLiteral("Alerts & Standby"));
    toggle(alerts, QStringLiteral("Standby mode"), table[3]);
    alerts->addWidget(settingsCaption(L10n(QStringLiteral("Don't open the mirror when the phone connects. It stays closed until "
                                                  "something needs you \u2014 an incoming call always opens it.")),
                              this));
    toggle(alerts, QStringLiteral("Open the mirror when a notification arrives"), table[4]);
    alerts->addWidget(settingsCaption(
        L10n(QStringLiteral("Off: you get a desktop banner and the mirror opens when you click it. On: the mirror also opens by "
                            "itself (without taking keyboard focus). The app must be running and the phone connected.")),
        this));

    QVBoxLayout* walkAway = section(QStringLiteral("Walk-Away Privacy Lock & Find My Phone"));
    // Filled by the "WalkAway" maker when one is installed. Otherwise this section holds the
    // not-available label.
    walkAway->addWidget(SettingsPanes::make(QStringLiteral("WalkAway"), this));

    QVBoxLayout* language = section(QStringLiteral("Language"));
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(new QLabel(L10n(QStringLiteral("App Language")), this));
    language_ = new QComboBox(this);
    language_->setObjectName(QStringLiteral("languagePicker"));
    // Each language by its own name; only "System Default" is in the interface's language.
    for (const auto& [code, name] : languages())
        language_->addItem(code == QLatin1String("system") ? L10n(name) : name, code);
    // The starting code may not be one of the picker's entries, for example "pt". findData then
    // gives -1, while showLanguageLine still treats the code as applied because it is neither "en"
    // nor "system".
    const QString initial = initialLanguageCode(defaults_);
    language_->setCurrentIndex(language_->findData(initial)); // -1: no entry selected
    pickerRow->addWidget(language_);
    pickerRow->addStretch(1);
    // The button is always enabled. A click does nothing when no relaunch hook was given.
    auto* relaunch = new QPushButton(L10n(QStringLiteral("\U0001F504 Relaunch Now")), this);
    relaunch->setObjectName(QStringLiteral("relaunch"));
    connect(relaunch, &QPushButton::clicked, this, [this] {
        if (hooks_.relaunch) hooks_.relaunch();
    });
    pickerRow->addWidget(relaunch);
    language->addLayout(pickerRow);
    // appliedRow_ and languageLine_ are shown alternately by showLanguageLine, so both must exist
    // before its first call below.
    appliedRow_ = new QWidget(this);
    appliedRow_->setObjectName(QStringLiteral("languageApplied"));
    auto* applied = new QHBoxLayout(appliedRow_);
    applied->setContentsMargins(0, 2, 0, 2);
    applied->setSpacing(6);
    auto* check = new QLabel(appliedRow_);
    check->setPixmap(SymbolIcon::icon(QStringLiteral("checkmark.circle.fill")).pixmap(14, 14));
    applied->addWidget(check);
    auto* appliedText = settingsCaption(L10n(QStringLiteral("Language applied. Click 'Relaunch Now' to completely apply to all "
                                                    "system menus and open windows.")),
                                appliedRow_);
    appliedText->setStyleSheet(QStringLiteral("color: #248a3d;"));
    applied->addWidget(appliedText, 1);
    language->addWidget(appliedRow_);
    languageLine_ = settingsCaption(L10n(QStringLiteral("Select the display language for menus, toolbars, and settings. Click "
                                                "'Relaunch Now' to refresh all open windows.")),
                            this);
    languageLine_->setObjectName(QStringLiteral("languageHint"));
    language->addWidget(languageLine_);
    // Sets the starting visibility. The currentIndexChanged connection is made only after
    // setCurrentIndex has run, so building the pane never calls the setLanguage hook.
    showLanguageLine(initial);
    connect(language_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when the picker has no current entry, and there is no code to apply
        // then.
        if (index < 0) return;
        const QString code = language_->itemData(index).toString();
        showLanguageLine(code);
        if (hooks_.setLanguage) hooks_.setLanguage(code);
    });

    QVBoxLayout* updates = section(QStringLiteral("Software Updates"));
    auto* updateRow = new QHBoxLayout;
    auto* updateText = new QVBoxLayout;
    updateText->setSpacing(2);
    // Nothing looks for updates by itself, and nothing is installed: the
    // check reads the release feed when asked and offers the release's page.
    // A build without a feed says so instead of promising a search.
    const bool feed = hooks_.hasUpdateFeed;
    auto* updateTitle = new QLabel(feed ? L10n(QStringLiteral("Updates are checked when you ask"))
                                        : L10n(QStringLiteral("This build checks no update feed")),
                                   this);
    updateTitle->setObjectName(QStringLiteral("updateTitle"));
    updateText->addWidget(updateTitle);
    QLabel* updateCaption = settingsCaption(
        feed ? L10n(QStringLiteral("“Check for Updates…” looks for a newer release and offers to open its download page. "
                                   "Nothing is downloaded or installed by itself."))
             : L10n(QStringLiteral("Its updates come the way it was installed. “Check for Updates…” tells which "
                                   "version is running.")),
        this);
    updateCaption->setObjectName(QStringLiteral("updateCaption"));
    updateText->addWidget(updateCaption);
    updateRow->addLayout(updateText, 1);
    auto* check4 = new QPushButton(L10n(QStringLiteral("Check for Updates\u2026")), this);
    check4->setObjectName(QStringLiteral("checkForUpdates"));
    // An empty checkForUpdates hook leaves the button disabled with a tooltip. The click handler
    // still checks the hook before calling it.
    if (!hooks_.checkForUpdates) {
        check4->setEnabled(false);
        check4->setToolTip(L10n(QStringLiteral("No update checker in this build")));
    }
    connect(check4, &QPushButton::clicked, this, [this] {
        if (hooks_.checkForUpdates) hooks_.checkForUpdates();
    });
    updateRow->addWidget(check4);
    updates->addLayout(updateRow);
    // The stretch keeps all sections at the top when the pane is taller than its content.
    column->addStretch(1);
}

void GeneralSettings::showLanguageLine(const QString& code) {
    // Only "en" and "system" show the plain hint. Any other code, for example "ja", shows the
    // applied row with its relaunch advice instead.
    const bool applied = code != QLatin1String("en") && code != QLatin1String("system");
    appliedRow_->setVisible(applied);
    languageLine_->setVisible(!applied);
}

// ---- SettingsView ----

SettingsView::SettingsView(UserDefaults& defaults, DeviceMonitor* monitor, GeneralSettings::Hooks hooks, QWidget* parent)
    : QTabWidget(parent) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(L10n(QStringLiteral("Settings")));
    setFixedSize(620, 530);
    // Seven tabs fit the fixed width side by side, without scroll arrows.
    setIconSize(QSize(12, 12));
    setUsesScrollButtons(false);
    setStyleSheet(QStringLiteral("QTabBar::tab { padding: 4px 3px; }"));
    // Wraps a pane in a frameless scroll area with no horizontal bar and applies ScrollWheelGuard
    // to it. A margin above 0 puts the pane inside a padded holder widget; the Quick Bar pane uses
    // 24 px.
    auto scrolled = [this](QWidget* content, int margin) {
        auto* scroll = new QScrollArea(this);
        // A resizable widget stretches the content to the viewport. With the horizontal bar off,
        // this keeps each pane at the window's width and lets it scroll only vertically.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        ScrollWheelGuard::guard(*scroll);
        if (margin > 0) {
            auto* holder = new QWidget;
            auto* box = new QVBoxLayout(holder);
            box->setContentsMargins(margin, margin, margin, margin);
            box->addWidget(content);
            scroll->setWidget(holder);
        } else {
            scroll->setWidget(content);
        }
        return scroll;
    };
    // GeneralSettings is built without a parent. setWidget in scrolled gives it to the scroll
    // area, which belongs to this tab widget.
    addTab(scrolled(new GeneralSettings(defaults, std::move(hooks)), 0), SymbolIcon::icon(QStringLiteral("gearshape")),
           L10n(QStringLiteral("General")));
    addTab(scrolled(new HUDShortcutCustomizerView, 24), SymbolIcon::icon(QStringLiteral("slider.horizontal.3")),
           L10n(QStringLiteral("Quick Bar")));
    addTab(scrolled(SettingsPanes::make(QStringLiteral("Mirror"), nullptr), 0),
           SymbolIcon::icon(QStringLiteral("rectangle.on.rectangle")), L10n(QStringLiteral("Mirror")));
    // The Calls pane runs without a hands-free controller too: its settings
    // still apply, and its status row says the controller is missing.
    QWidget* calls = SettingsPanes::hasMaker(QStringLiteral("Calls")) ? SettingsPanes::make(QStringLiteral("Calls"), nullptr)
                                                                       : new CallsSettings(defaults, nullptr);
    addTab(scrolled(calls, 0), SymbolIcon::icon(QStringLiteral("phone")),
           L10n(QStringLiteral("Calls")));
    addTab(scrolled(SettingsPanes::make(QStringLiteral("Notifications"), nullptr), 0), SymbolIcon::icon(QStringLiteral("bell")),
           L10n(QStringLiteral("Notifications")));
    // Hotkeys is the one tab added without a scroll area. Without a monitor, the view gets a
    // device lister that always returns an empty list.
    addTab(monitor ? new HotkeySettingsView(monitor) : new HotkeySettingsView(std::function<QList<Device>()>([] { return QList<Device>(); })),
           SymbolIcon::icon(QStringLiteral("keyboard")), L10n(QStringLiteral("Hotkeys")));
    addTab(scrolled(SettingsPanes::make(QStringLiteral("Advanced"), nullptr), 0),
           SymbolIcon::icon(QStringLiteral("wrench.and.screwdriver")), L10n(QStringLiteral("Advanced")));
}

} // namespace veltrane
