/*
 * Builds three Settings sections, each a widget over one service: a walk-away privacy lock, the
 * export of phone apps to the desktop's app menu, and an automatic photo pull. Each view writes
 * user changes straight to its service through setters. Each view redraws itself in refresh()
 * whenever its service emits changed, so the values shown always come from the service. The two
 * views with checkboxes block the boxes' signals while refresh() sets them. Those two views also
 * keep their secondary options in a box that is shown only while the main toggle is on.
 */
#include "Veltrane/Gui/Settings/ServicePanes.h"

#include "Veltrane/Gui/Common/ShownText.h"

#include "Veltrane/Gui/Settings/FormParts.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Settings/SettingsServices.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// Object names arrive as Latin-1 C strings and are converted here; the wrapping checkbox lets long
// titles break across lines.
QCheckBox* serviceToggle(const QString& title, const char* name, QWidget* parent) {
    auto* box = new WrappingCheckBox(title, parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// Scales the button's own font to 90%; for example, 13 pt becomes 11.7 pt.
QPushButton* smallButton(const QString& title, const char* name, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    button->setFont(font);
    return button;
}

} // namespace

// ---- Walk-away privacy ----

QString WalkAwayPrivacySettingsView::dotColour(std::optional<int> rssi, bool inFront) {
    // Being in front wins. Otherwise a signal reading gives orange and no reading gives grey. The
    // name returned is a key into the colour table in refresh().
    if (inFront) return QStringLiteral("green");
    return rssi ? QStringLiteral("orange") : QStringLiteral("grey");
}

QString WalkAwayPrivacySettingsView::statusText(std::optional<int> rssi, bool inFront, bool canScan) {
    // Cases are checked in order. No reading and no scanning means Bluetooth is unavailable. No
    // reading while scanning means still searching. In front adds the strength, for example "In
    // Front of Computer (-52 dBm)". Otherwise the text reads "Phone BLE Signal: -70 dBm".
    if (!rssi && !canScan)
        return L10n(QStringLiteral("Bluetooth is unavailable: the phone's signal cannot be read (display sleep and "
                                   "screen lock still lock the mirror)"));
    if (!rssi) return L10n(QStringLiteral("Scanning for phone Bluetooth LE signal\u2026"));
    if (inFront) return L10n(QStringLiteral("In Front of Computer")) + QStringLiteral(" (") + QString::number(*rssi) + QStringLiteral(" dBm)");
    // The separator pattern goes through L10n as well, so a translation can change it.
    return L10n(QStringLiteral("%1: %2"))
        .arg(L10n(QStringLiteral("Phone BLE Signal")), QString::number(*rssi) + QStringLiteral(" dBm"));
}

WalkAwayPrivacySettingsView::WalkAwayPrivacySettingsView(PrivacyLockService& mgr, QWidget* parent)
    : QWidget(parent), mgr_(mgr) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    enabled_ = serviceToggle(L10n(QStringLiteral("Automatically lock mirror screen when I walk away")), "walkAwayLockEnabled", this);
    column->addWidget(enabled_);
    column->addWidget(settingsCaption(
        L10n(QStringLiteral("Uses Bluetooth LE signal strength (RSSI) + the computer's idle time and display sleep to cover "
                            "the phone window with a frosted privacy shield when you step away from your desk.")),
        this));
    // more_ holds the options that matter only while the walk-away lock is on; refresh() shows it
    // only then.
    more_ = new QWidget(this);
    more_->setObjectName(QStringLiteral("walkAwayMore"));
    auto* moreColumn = new QVBoxLayout(more_);
    moreColumn->setContentsMargins(0, 0, 0, 0);
    autoUnlock_ = serviceToggle(L10n(QStringLiteral("Auto-unlock when my phone is in front of the computer")), "autoUnlockOnReturn", more_);
    requireOwner_ = serviceToggle(L10n(QStringLiteral("Require the computer's password for manual unlock")), "requireTouchID", more_);
    moreColumn->addWidget(autoUnlock_);
    moreColumn->addWidget(requireOwner_);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    dot_ = new QLabel(more_);
    dot_->setObjectName(QStringLiteral("signalDot"));
    dot_->setFixedSize(8, 8);
    status_ = new QLabel(more_);
    status_->setObjectName(QStringLiteral("signalText"));
    // Without Bluetooth the line is long: it wraps beside the button.
    status_->setWordWrap(true);
    // Its text is set in refresh(), because it depends on whether the lock is engaged.
    lockButton_ = smallButton(QString(), "privacyLockButton", more_);
    row->addWidget(dot_);
    row->addWidget(status_, 1);
    row->addWidget(lockButton_);
    moreColumn->addLayout(row);
    column->addWidget(more_);

    // Each control only calls a service method; what the view shows afterward comes from refresh()
    // reading the service again.
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { mgr_.setWalkAwayLockEnabled(on); });
    connect(autoUnlock_, &QCheckBox::toggled, this, [this](bool on) { mgr_.setAutoUnlockOnReturn(on); });
    connect(requireOwner_, &QCheckBox::toggled, this, [this](bool on) { mgr_.setRequireOwnerForUnlock(on); });
    connect(lockButton_, &QPushButton::clicked, this, [this] {
        // Read afresh: the lock may have changed since the label was drawn.
        if (mgr_.isPrivacyLocked())
            mgr_.requestUnlock();
        else
            mgr_.engagePrivacyLock(QStringLiteral("Locked manually"), true);
    });
    // Every service change redraws the whole view, including the signal dot and status text.
    connect(&mgr_, &PrivacyLockService::changed, this, &WalkAwayPrivacySettingsView::refresh);
    refresh();
}

void WalkAwayPrivacySettingsView::refresh() {
    // Blocks the three boxes' toggled signals while they are set, so showing the service's values
    // does not call its setters back.
    const QSignalBlocker b1(enabled_), b2(autoUnlock_), b3(requireOwner_);
    enabled_->setChecked(mgr_.walkAwayLockEnabled());
    autoUnlock_->setChecked(mgr_.autoUnlockOnReturn());
    requireOwner_->setChecked(mgr_.requireOwnerForUnlock());
    more_->setVisible(mgr_.walkAwayLockEnabled());
    const std::optional<int> rssi = mgr_.smoothedRSSI();
    const bool inFront = mgr_.isPhoneInFrontOfComputer();
    const QString colour = dotColour(rssi, inFront);
    // Maps the colour names from dotColour to style values; the table is built once and shared by
    // all calls.
    static const QHash<QString, QString> css{{QStringLiteral("green"), QStringLiteral("#34c759")},
                                             {QStringLiteral("orange"), QStringLiteral("#ff9500")},
                                             {QStringLiteral("grey"), QStringLiteral("#8e8e93")}};
    // The colour name is kept as a property, so it can be read without the style sheet.
    dot_->setProperty("colour", colour);
    dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(css.value(colour)));
    status_->setText(statusText(rssi, inFront, mgr_.canScan()));
    QFont font = status_->font();
    // Scaled from the view's own font rather than from status_'s, so repeated refreshes keep the
    // text at 85% instead of shrinking it each time.
    font.setPointSizeF(QWidget::font().pointSizeF() * 0.85);
    status_->setFont(font);
    // Without a reading, the text is drawn in the palette's mid colour.
    status_->setStyleSheet(rssi ? QString() : QStringLiteral("color: palette(mid);"));
    // The label names the action the next click takes; the click handler still reads the lock
    // state again itself.
    lockButton_->setText(mgr_.isPrivacyLocked() ? L10n(QStringLiteral("Unlock Now")) : L10n(QStringLiteral("Test Privacy Lock")));
}

// ---- App export ----

SpotlightExportSettingsView::SpotlightExportSettingsView(AppExportService& exporter, QWidget* parent)
    : QWidget(parent), exporter_(exporter) {
    // A count line and caption sit on the left and a folder button on the right; refresh()
    // rewrites the count whenever the exporter changes.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("exportedCount"));
    QFont medium = count_->font();
    medium.setWeight(QFont::Medium);
    count_->setFont(medium);
    count_->setWordWrap(true);
    texts->addWidget(count_);
    texts->addWidget(settingsCaption(
        L10n(QStringLiteral("Exported to ~/.local/share/applications \u2014 launch from your desktop's app menu or pin to "
                            "your dock.")),
        this));
    row->addLayout(texts, 1);
    QPushButton* open = smallButton(L10n(QStringLiteral("Open Folder in File Manager")), "openAppsFolder", this);
    connect(open, &QPushButton::clicked, this, [this] { exporter_.openAppsFolder(); });
    row->addWidget(open);
    connect(&exporter_, &AppExportService::changed, this, &SpotlightExportSettingsView::refresh);
    refresh();
}

void SpotlightExportSettingsView::refresh() {
    // For example, three exported packages read "3 Android apps in the desktop's app menu"; only
    // the words after the number are translated.
    count_->setText(QString::number(exporter_.exportedPackages().size()) + QLatin1Char(' ') +
                    L10n(QStringLiteral("Android apps in the desktop's app menu")));
}

// ---- Photo drop ----

InstantPhotoDropSettingsView::InstantPhotoDropSettingsView(PhotoDropService& photoDrop, QWidget* parent)
    : QWidget(parent), photoDrop_(photoDrop) {
    // Laid out like the walk-away view: a main toggle and caption, then a more_ box with two
    // options, the latest photo's name and a folder button, shown only while the service is
    // enabled.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    enabled_ = serviceToggle(L10n(QStringLiteral("Automatically pull new phone photos & screenshots to this computer")),
                             "photoDropEnabled", this);
    column->addWidget(enabled_);
    column->addWidget(settingsCaption(
        L10n(QStringLiteral("Whenever you snap a photo or take a screenshot on your phone, Lumrick instantly transfers it "
                            "over the binary SYNC protocol to ~/Pictures/Lumrick Mirror/Photo Stream/.")),
        this));
    more_ = new QWidget(this);
    more_->setObjectName(QStringLiteral("photoDropMore"));
    auto* moreColumn = new QVBoxLayout(more_);
    moreColumn->setContentsMargins(0, 0, 0, 0);
    clipboard_ = serviceToggle(
        L10n(QStringLiteral("Auto-copy to the clipboard (ready to paste with Ctrl+V in Slack, Notion, Figma)")),
        "photoDropClipboard", more_);
    thumbnail_ = serviceToggle(L10n(QStringLiteral("Show floating drag-and-drop thumbnail in bottom-right corner")),
                               "photoDropThumbnail", more_);
    moreColumn->addWidget(clipboard_);
    moreColumn->addWidget(thumbnail_);
    auto* row = new QHBoxLayout;
    latest_ = settingsCaption(QString(), more_);
    latest_->setObjectName(QStringLiteral("latestPhoto"));
    row->addWidget(latest_, 1);
    QPushButton* open = smallButton(L10n(QStringLiteral("Open Photo Stream Folder")), "openPhotoStream", more_);
    connect(open, &QPushButton::clicked, this, [this] { photoDrop_.openPhotoStreamFolder(); });
    row->addWidget(open);
    moreColumn->addLayout(row);
    column->addWidget(more_);

    // Each control only calls a service setter; the checkboxes and more_ are brought in line by
    // refresh() when the service reports the change.
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { photoDrop_.setEnabled(on); });
    connect(clipboard_, &QCheckBox::toggled, this, [this](bool on) { photoDrop_.setCopyToClipboard(on); });
    connect(thumbnail_, &QCheckBox::toggled, this, [this](bool on) { photoDrop_.setShowFloatingThumbnail(on); });
    connect(&photoDrop_, &PhotoDropService::changed, this, &InstantPhotoDropSettingsView::refresh);
    refresh();
}

void InstantPhotoDropSettingsView::refresh() {
    // Blocks the three boxes' toggled signals while they are set, so showing the service's state
    // does not call its setters back.
    const QSignalBlocker b1(enabled_), b2(clipboard_), b3(thumbnail_);
    enabled_->setChecked(photoDrop_.isEnabled());
    clipboard_->setChecked(photoDrop_.copyToClipboard());
    thumbnail_->setChecked(photoDrop_.showFloatingThumbnail());
    more_->setVisible(photoDrop_.isEnabled());
    const std::optional<QString> last = photoDrop_.lastDroppedName();
    // Shows "Latest: <name>" once a file has arrived, and otherwise a waiting line; the name is
    // read from the service on each refresh.
    latest_->setText(last ? L10n(QStringLiteral("%1: %2")).arg(L10n(QStringLiteral("Latest")), *last)
                          : L10n(QStringLiteral("Waiting for new photos or screenshots on phone\u2026")));
}

} // namespace veltrane
