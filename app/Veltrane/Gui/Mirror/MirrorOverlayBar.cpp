/*
 * Builds the Quick Bar, a row or column of icon buttons made from the saved shortcut list, with an
 * overflow chevron and a More button at the end, each wired through the handlers to window
 * commands. rebuildButtons discards every button and builds them again from the dock position and
 * action list, keeping pointers to the buttons whose looks follow window states. The update
 * methods store each state and restyle that button in place, so a later rebuild shows the same
 * state. fitLength hides the buttons a given length cannot hold and offers them in the overflow
 * menu. A right-click opens an options menu that writes dock position, visibility and the action
 * list through HUDShortcutManager, and a change notice from that manager brings a queued rebuild.
 */
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"

#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace veltrane {

namespace {

// Dynamic property names under which applyLook stores each button's symbol and tint, so lookOf can
// read them back later, as fitLength does for overflow menu entries.
const char* const symbolProperty = "quickBarSymbol";
const char* const tintProperty = "quickBarTint";

QString localized(const char* key) { return L10n(QString::fromUtf8(key)); }

// " (Ctrl+B)" when the action's built-in hotkey is bound, else nothing.
QString hint(HUDShortcutAction action) {
    const QString combo = HUDShortcutActions::shortcutHint(action);
    return combo.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(combo);
}

// The symbol drawn in one colour at the bar's icon size (both resolutions).
QIcon tintedIcon(const QString& symbol, const QColor& tint) {
    // A symbol with no icon gives a null QIcon, so the button shows no image.
    const QIcon source = SymbolIcon::icon(symbol);
    if (source.isNull()) return {};
    QIcon icon;
    // 14 is the bar's icon size and 28 is twice that for high-density screens; both go into one
    // QIcon and Qt picks one by the screen's pixel ratio.
    for (int side : {14, 28}) {
        QPixmap pixmap = source.pixmap(QSize(side, side));
        if (pixmap.isNull()) continue;
        // With a ratio of 1 the painter's coordinates are pixels, so fillRect over pixmap.rect()
        // covers the whole image.
        pixmap.setDevicePixelRatio(1.0);
        QPainter painter(&pixmap);
        // SourceIn keeps each pixel's alpha from the symbol and takes its colour from the tint, so
        // the shape stays and only the colour changes.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal);
        // The disabled variant paints the same shape in white at alpha 70 of 255, a faint outline
        // that replaces the tint.
        QPixmap dim = pixmap;
        QPainter dimmer(&dim);
        dimmer.setCompositionMode(QPainter::CompositionMode_SourceIn);
        dimmer.fillRect(dim.rect(), QColor(255, 255, 255, 70));
        dimmer.end();
        icon.addPixmap(dim, QIcon::Disabled);
    }
    return icon;
}

} // namespace

// Maps a colour name to a fixed RGB value, e.g. "green" gives (48, 209, 88); any name not listed,
// "white" included, gives white.
QColor MirrorOverlayBar::tint(const char* name) {
    const QString key = QString::fromLatin1(name);
    if (key == QLatin1String("teal")) return QColor(64, 200, 224);
    if (key == QLatin1String("indigo")) return QColor(94, 92, 230);
    if (key == QLatin1String("red")) return QColor(255, 69, 58);
    if (key == QLatin1String("yellow")) return QColor(255, 214, 10);
    if (key == QLatin1String("green")) return QColor(48, 209, 88);
    if (key == QLatin1String("cyan")) return QColor(100, 210, 255);
    if (key == QLatin1String("purple")) return QColor(191, 90, 242);
    if (key == QLatin1String("orange")) return QColor(255, 159, 10);
    return QColor(Qt::white);
}

// The audio mode starts from the saved preference in its text form, so the audio button's first
// look matches it before any updateAudioOutput call.
MirrorOverlayBar::MirrorOverlayBar(Handlers handlers, QWidget* parent)
    : QWidget(parent), handlers_(std::move(handlers)),
      audioOutputCurrent_(
          MirrorPreferences::audioOutput.text(UserDefaults::standard().value(MirrorPreferences::audioOutput))) {
    setObjectName(QStringLiteral("quickBar"));
    // The translucent background lets the corners outside paintEvent's rounded rectangle show what
    // lies beneath.
    setAttribute(Qt::WA_TranslucentBackground);
    stack_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    stack_->setContentsMargins(4, 4, 4, 4);
    stack_->setSpacing(3);
    // stack_ must exist first: rebuildButtons returns at once while it is null.
    rebuildButtons();
    // The notice may come while the list is being changed by a menu item of
    // this very bar: the rebuild waits for the event loop.
    NotificationCenter::shared().observe(HUDShortcutManager::didChangeNotification, this,
                                         [this](QObject*, const QVariantMap&) { shortcutsDidChange(); });
}

MirrorOverlayBar::~MirrorOverlayBar() = default;

void MirrorOverlayBar::shortcutsDidChange() {
    // The queued call runs after the current handler returns; the QPointer makes it do nothing if
    // the bar has been destroyed by then.
    QPointer<MirrorOverlayBar> self(this);
    QMetaObject::invokeMethod(
        this, [self] { if (self) self->rebuildButtons(); }, Qt::QueuedConnection);
}

// MARK: building

void MirrorOverlayBar::rebuildButtons() {
    if (!stack_) return;
    // Every laid-out widget, More and overflow included, is hidden now and freed by deleteLater,
    // which defers deletion to the event loop so a widget still on the call stack is not freed
    // under it.
    while (QLayoutItem* item = stack_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The state-button pointers are cleared because their buttons are going away; button() sets
    // them again for actions still listed, and for an absent action the update methods then only
    // store the state.
    moreButton_ = nullptr;
    audioButton_ = nullptr;
    screenOffButton_ = nullptr;
    foldButton_ = nullptr;
    recordButton_ = nullptr;

    const HUDDockPosition position = HUDShortcutManager::dockPosition();
    const QList<HUDShortcutAction> actions = HUDShortcutManager::loadActions();
    // Vertical docks stack top to bottom with width fixed to barThickness and free height;
    // horizontal ones the reverse. Spacing drops from 3 to 2 for long lists: more than 12 actions
    // on a side, more than 9 on top, e.g. 10 actions at the top use 2.
    if (HUDDockPositions::isVertical(position)) {
        stack_->setDirection(QBoxLayout::TopToBottom);
        stack_->setSpacing(actions.size() > 12 ? 2 : 3);
        setFixedWidth(barThickness);
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        stack_->setDirection(QBoxLayout::LeftToRight);
        stack_->setSpacing(actions.size() > 9 ? 2 : 3);
        setFixedHeight(barThickness);
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    // Centres each button across the bar's thickness.
    const Qt::Alignment centre = HUDDockPositions::isVertical(position) ? Qt::AlignHCenter : Qt::AlignVCenter;

    // Order is the saved actions, then overflow, then More last; fitLength relies on More being
    // the last entry of buttons().
    for (HUDShortcutAction action : actions) stack_->addWidget(button(action), 0, centre);

    const Look more{QStringLiteral("ellipsis"), moreToolTip(), tint("white")};
    // Made through commandButton, so More is disabled when the window cannot show its More menu.
    QToolButton* moreButton = commandButton(more, WindowCommand::showMoreMenu);
    moreButton->setObjectName(QStringLiteral("more"));
    // Offers the buttons a narrow window has no room for; shown only then.
    auto* overflow = makeButton({QStringLiteral("chevron.right"), localized("Buttons that do not fit the window"),
                                 tint("white")},
                                {});
    // makeButton with no action disables the button and appends a note to its tooltip; both are
    // undone here. The chevron has no click action: InstantPopup opens its menu on press.
    overflow->setEnabled(true);
    overflow->setToolTip(localized("Buttons that do not fit the window"));
    overflow->setObjectName(QStringLiteral("overflow"));
    overflow->setPopupMode(QToolButton::InstantPopup);
    overflow->setMenu(new QMenu(overflow));
    stack_->addWidget(overflow, 0, centre);
    overflowButton_ = overflow;
    stack_->addWidget(moreButton, 0, centre);
    moreButton_ = moreButton;
    // Buttons added to a bar on screen would only be shown by the event loop
    // later, after the size below was taken from an empty row: show them now.
    for (int i = 0; i < stack_->count(); ++i)
        if (QWidget* widget = stack_->itemAt(i)->widget()) widget->setVisible(widget != overflow);
    // rebuilt is emitted after sizing, so a receiver reading the bar's size sees the new one.
    adjustSize();
    emit rebuilt();
}

QString MirrorOverlayBar::moreToolTip() {
    // The stored bindings are seeded if needed, then searched for the More menu's built-in action;
    // the first match's combo goes into the tooltip.
    HotkeyStore::seedIfNeeded();
    QString label;
    const HotkeyAction wanted = HotkeyAction::builtin(BuiltinHotkey::moreMenu);
    for (const HotkeyBinding& binding : HotkeyStore::loadStored()) {
        if (binding.action == wanted) {
            label = binding.combo.display();
            break;
        }
    }
    // With no bound combo the tooltip has no shortcut part.
    if (label.isEmpty()) return localized("More Options · Right-click Quick Bar to change dock position or edit");
    return localized("More Options (%1) · Right-click Quick Bar to change dock position or edit").arg(label);
}

// Three audio modes: "mac" and "phone" as named, and any other string is treated as muted; each
// tooltip names the mode a click moves to.
MirrorOverlayBar::Look MirrorOverlayBar::audioVisuals(const QString& mode) {
    if (mode == QLatin1String("mac"))
        return {QStringLiteral("speaker.wave.2.fill"), localized("Sound: Computer Speakers · Click for Phone / Earphones"),
                tint("white")};
    if (mode == QLatin1String("phone"))
        return {QStringLiteral("headphones"), localized("Sound: Phone / Earphones · Click to Mute"), tint("green")};
    return {QStringLiteral("speaker.slash.fill"), localized("Sound: Muted · Click for Computer Speakers"),
            tint("orange")};
}

// Each action's symbol, tooltip and tint; record, hideScreen, switchDisplay and gamingMode change
// with the states passed in, and only some actions add the hotkey hint to their title.
MirrorOverlayBar::Look MirrorOverlayBar::look(HUDShortcutAction action, const QString& audioMode, bool screenOff,
                                              bool foldOpen, bool recording, bool gaming) {
    using A = HUDShortcutAction;
    const QString title = HUDShortcutActions::title(action);
    const QString symbol = HUDShortcutActions::symbol(action);
    const QColor white = tint("white");
    switch (action) {
    case A::back:
    case A::home:
    case A::recents:
    case A::notifications:
    case A::quickSettings:
        return {symbol, title + hint(action), white};
    case A::audioOutput: return audioVisuals(audioMode);
    case A::popUp: return {symbol, localized("%1 · Pop out current app into a computer window").arg(title + hint(action)), tint("teal")};
    case A::dex: return {symbol, localized("%1 · Samsung DeX desktop mode").arg(title + hint(action)), white};
    case A::camera: return {symbol, title + hint(action), tint("indigo")};
    case A::files:
    case A::screenshot:
    case A::rotate:
    case A::clipboard:
        return {symbol, title, white};
    case A::record:
        return {recording ? QStringLiteral("stop.circle.fill") : QStringLiteral("record.circle"), title,
                recording ? tint("red") : white};
    case A::hideScreen:
        return {screenOff ? QStringLiteral("eye.slash.fill") : QStringLiteral("eye"), title + hint(action),
                screenOff ? tint("yellow") : white};
    case A::switchDisplay:
        return {QStringLiteral("rectangle.2.swap"), title + hint(action), foldOpen ? tint("green") : white};
    case A::switchLanguage: return {symbol, title + hint(action), tint("cyan")};
    case A::gamingMode: return {symbol, title + hint(action), gaming ? tint("green") : white};
    case A::privacyLock: return {symbol, title + hint(action), tint("purple")};
    case A::ringPhone: return {symbol, title, tint("orange")};
    case A::phoneCall: return {symbol, title, tint("green")};
    case A::disconnect: return {symbol, title, tint("red")};
    }
    // Reached only for a value outside the listed cases.
    return {symbol, title, white};
}

bool MirrorOverlayBar::canPerform(WindowCommand command) const {
    // Both handlers must be set and canPerform must accept the command; otherwise the button is
    // built disabled.
    return handlers_.perform && handlers_.canPerform && handlers_.canPerform(command);
}

QToolButton* MirrorOverlayBar::commandButton(const Look& shown, WindowCommand command) {
    if (!canPerform(command)) return makeButton(shown, {});
    // The clicked button is the anchor; filled in once it exists.
    auto anchor = std::make_shared<QPointer<QToolButton>>();
    QToolButton* made = makeButton(shown, [perform = handlers_.perform, command, anchor] {
        if (*anchor) perform(command, anchor->data());
    });
    *anchor = made;
    return made;
}

QToolButton* MirrorOverlayBar::button(HUDShortcutAction action) {
    using A = HUDShortcutAction;
    GameKeymapStore* keymaps = handlers_.keymaps;
    // Gaming counts as on only with a keymap store whose session is active and whose active
    // profile is enabled.
    const bool gaming = keymaps && keymaps->isSessionActive() && keymaps->activeProfile().isEnabled;
    const Look shown =
        look(action, audioOutputCurrent_, isScreenOffCurrent_, isFoldOpenCurrent_, isRecordingCurrent_, gaming);
    QToolButton* made = commandButton(shown, HUDShortcutActions::command(action));
    made->setObjectName(HUDShortcutActions::rawValue(action));
    // Keeps the buttons the update methods restyle; if an action appears twice, the later button
    // is the one kept.
    switch (action) {
    case A::audioOutput: audioButton_ = made; break;
    case A::hideScreen: screenOffButton_ = made; break;
    case A::switchDisplay: foldButton_ = made; break;
    case A::record: recordButton_ = made; break;
    default: break;
    }
    return made;
}

QToolButton* MirrorOverlayBar::makeButton(const Look& shown, std::function<void()> action) {
    auto* made = new QToolButton(this);
    made->setAutoRaise(true);
    made->setFocusPolicy(Qt::NoFocus);
    made->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // 14 matches the smaller pixmap tintedIcon makes.
    made->setIconSize(QSize(14, 14));
    made->setMinimumWidth(22);
    made->setFixedHeight(buttonSize);
    made->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The style sheet keeps the width between 22 and 26 pixels; the height is fixed at buttonSize.
    made->resize(buttonSize, buttonSize);
    made->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; border-radius: 6px; background: transparent; min-width: 22px; max-width: 26px; }"
        "QToolButton:hover:enabled { background: rgba(255, 255, 255, 40); }"
        "QToolButton:pressed { background: rgba(255, 255, 255, 70); }"));
    applyLook(made, shown, true);
    // Without an action the button is disabled and its tooltip gains a note, e.g. "Home · Not
    // available in this window".
    if (action) {
        connect(made, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
    } else {
        made->setEnabled(false);
        made->setToolTip(shown.toolTip + QStringLiteral(" · ") + localized("Not available in this window"));
    }
    return made;
}

// Updates pass withToolTip false with an empty tooltip, so the tooltip and accessible name set at
// build time stay.
void MirrorOverlayBar::applyLook(QToolButton* target, const Look& shown, bool withToolTip) {
    target->setIcon(tintedIcon(shown.symbol, shown.tint));
    target->setProperty(symbolProperty, shown.symbol);
    target->setProperty(tintProperty, shown.tint);
    if (withToolTip) {
        target->setToolTip(shown.toolTip);
        target->setAccessibleName(shown.toolTip);
    }
}

// Reads back what applyLook stored; a null button gives an empty Look.
MirrorOverlayBar::Look MirrorOverlayBar::lookOf(const QToolButton* target) {
    if (!target) return {};
    return {target->property(symbolProperty).toString(), target->toolTip(),
            target->property(tintProperty).value<QColor>()};
}

// The overflow chevron is left out, More is kept, in layout order.
QList<QToolButton*> MirrorOverlayBar::buttons() const {
    QList<QToolButton*> result;
    if (!stack_) return result;
    for (int i = 0; i < stack_->count(); ++i)
        if (auto* made = qobject_cast<QToolButton*>(stack_->itemAt(i)->widget()); made && made != overflowButton_)
            result << made;
    return result;
}

// Margins plus count buttons plus count - 1 gaps; with margins 4 + 4 and spacing 3, five buttons
// need 8 + 5 × buttonSize + 12. A count of zero or less gives 0.
int MirrorOverlayBar::lengthFor(int count) const {
    if (!stack_ || count <= 0) return 0;
    const QMargins margins = stack_->contentsMargins();
    const bool vertical = stack_->direction() == QBoxLayout::TopToBottom;
    return (vertical ? margins.top() + margins.bottom() : margins.left() + margins.right()) + count * buttonSize
           + (count - 1) * stack_->spacing();
}

void MirrorOverlayBar::fitLength(int length) {
    if (!overflowButton_ || !moreButton_) return;
    const QList<QToolButton*> all = buttons();
    const qsizetype actions = all.size() - 1; // More is last
    // Every action button, More, and the overflow button while it is needed.
    qsizetype kept = actions;
    // If all actions and More fit, all stay. Otherwise kept grows while kept + 3 buttons fit: with
    // room for 8 buttons and 10 actions, lengthFor(11) is too long and kept stops at 5.
    if (lengthFor(int(actions) + 1) > length) {
        kept = 0;
        while (kept < actions && lengthFor(int(kept) + 3) <= length) ++kept;
    }
    QMenu* menu = overflowButton_->menu();
    // The menu is emptied on each call and refilled with only the hidden buttons.
    menu->clear();
    for (qsizetype i = 0; i < actions; ++i) {
        QToolButton* button = all[i];
        button->setVisible(i < kept);
        if (i < kept) continue;
        // The entry does what the button does, and is as available; its
        // symbol in the menu's own colours (the bar's white would vanish).
        QAction* entry = menu->addAction(SymbolIcon::icon(lookOf(button).symbol), button->toolTip());
        entry->setEnabled(button->isEnabled());
        // The entry calls the button's click(), so it runs the button's own closure; the QPointer
        // check makes it do nothing once the button is gone.
        connect(entry, &QAction::triggered, button, [button = QPointer<QToolButton>(button)] {
            if (button) button->click();
        });
    }
    // The chevron shows only while at least one action button is hidden.
    overflowButton_->setVisible(kept < actions);
    adjustSize();
}

// MARK: states

void MirrorOverlayBar::updateAudioOutput(const QString& mode) {
    // The mode is stored even when no audio button exists, so the next rebuild uses it.
    audioOutputCurrent_ = mode;
    if (!audioButton_) return;
    const Look shown = audioVisuals(mode);
    // An enabled button gets the new tooltip from applyLook; a disabled one gets it with the
    // not-available note added.
    applyLook(audioButton_, shown, audioButton_->isEnabled());
    if (!audioButton_->isEnabled()) {
        audioButton_->setToolTip(shown.toolTip + QStringLiteral(" · ") + localized("Not available in this window"));
    }
}

void MirrorOverlayBar::updateScreenOff(bool isOff) {
    isScreenOffCurrent_ = isOff;
    if (!screenOffButton_) return;
    // Only the icon and stored properties change; the tooltip from build time stays.
    applyLook(screenOffButton_,
              {isOff ? QStringLiteral("eye.slash.fill") : QStringLiteral("eye"), {}, isOff ? tint("yellow") : tint("white")},
              false);
}

void MirrorOverlayBar::updateOpenMode(bool isOpen) {
    isFoldOpenCurrent_ = isOpen;
    if (!foldButton_) return;
    applyLook(foldButton_, {QStringLiteral("rectangle.2.swap"), {}, isOpen ? tint("green") : tint("white")}, false);
}

void MirrorOverlayBar::updateRecording(bool isRecording) {
    isRecordingCurrent_ = isRecording;
    if (!recordButton_) return;
    applyLook(recordButton_,
              {isRecording ? QStringLiteral("stop.circle.fill") : QStringLiteral("record.circle"), {},
               isRecording ? tint("red") : tint("white")},
              false);
}

// MARK: options menu

QMenu* MirrorOverlayBar::makeOptionsMenu() {
    // The menu has no parent; contextMenuEvent deletes it on close. add captures by reference and
    // is only called within this function.
    auto* menu = new QMenu(localized("Quick Bar Options"));
    const HUDDockPosition position = HUDShortcutManager::dockPosition();
    QPointer<MirrorOverlayBar> self(this);
    auto add = [&](const QString& title, void (MirrorOverlayBar::*handler)(), std::optional<bool> checked) {
        QAction* item = menu->addAction(title);
        if (checked) {
            item->setCheckable(true);
            item->setChecked(*checked);
        }
        // Each item calls a member of the bar through a pointer, guarded by self in case the bar
        // is gone before the item fires.
        connect(item, &QAction::triggered, this, [self, handler] {
            if (self) (self.data()->*handler)();
        });
    };
    add(localized("Dock at Top (Horizontal)"), &MirrorOverlayBar::handleDockTop, position == HUDDockPosition::top);
    add(localized("Dock on Left Side (Vertical)"), &MirrorOverlayBar::handleDockLeft, position == HUDDockPosition::left);
    add(localized("Dock on Right Side (Vertical)"), &MirrorOverlayBar::handleDockRight, position == HUDDockPosition::right);
    menu->addSeparator();
    add(localized("Always Keep Bar Visible"), &MirrorOverlayBar::handleToggleAlwaysVisible, HUDShortcutManager::alwaysVisible());
    menu->addSeparator();
    // The counts are those of the lists the items load.
    add(localized("⚡ Load Power-User Bar (%1 Tools)").arg(HUDShortcutManager::powerUserActions().size()),
        &MirrorOverlayBar::handleLoadPowerUser, std::nullopt);
    add(localized("✏️ Customize Quick Bar…"), &MirrorOverlayBar::handleCustomizeContext, std::nullopt);
    add(localized("Reset to Default Quick Bar (%1 Tools)").arg(HUDShortcutManager::defaultActions().size()),
        &MirrorOverlayBar::handleResetContext, std::nullopt);
    menu->addSeparator();
    add(localized("More Phone Options… (⋯)"), &MirrorOverlayBar::handleMoreContext, std::nullopt);
    // Separators count as actions: index 7 is Customize and index 10 is More Phone Options.
    const QList<QAction*> items = menu->actions();
    if (!canPerform(WindowCommand::customize)) items.at(7)->setEnabled(false);
    if (!canPerform(WindowCommand::showMoreMenu)) items.at(10)->setEnabled(false);
    return menu;
}

void MirrorOverlayBar::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeOptionsMenu();
    // Deleted once closed; popup returns at once without waiting for a choice.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void MirrorOverlayBar::dock(HUDDockPosition position) { HUDShortcutManager::setDockPosition(position); }
void MirrorOverlayBar::handleDockTop() { dock(HUDDockPosition::top); }
void MirrorOverlayBar::handleDockLeft() { dock(HUDDockPosition::left); }
void MirrorOverlayBar::handleDockRight() { dock(HUDDockPosition::right); }

void MirrorOverlayBar::handleToggleAlwaysVisible() {
    HUDShortcutManager::setAlwaysVisible(!HUDShortcutManager::alwaysVisible());
}

void MirrorOverlayBar::handleLoadPowerUser() {
    // A failed save changes nothing more; after a save, a top dock is moved to the right side.
    if (!HUDShortcutManager::saveActions(HUDShortcutManager::powerUserActions())) return;
    if (HUDShortcutManager::dockPosition() == HUDDockPosition::top) dock(HUDDockPosition::right);
}

void MirrorOverlayBar::handleCustomizeContext() {
    // No anchor is passed: the command comes from the menu, not from a button.
    if (canPerform(WindowCommand::customize)) handlers_.perform(WindowCommand::customize, nullptr);
}

// The save's result is not checked.
void MirrorOverlayBar::handleResetContext() { HUDShortcutManager::saveActions(HUDShortcutManager::defaultActions()); }

void MirrorOverlayBar::handleMoreContext() {
    // The popover is anchored at the More button, as a click on it would do.
    if (moreButton_ && canPerform(WindowCommand::showMoreMenu)) handlers_.perform(WindowCommand::showMoreMenu, moreButton_);
}

// MARK: drawing

void MirrorOverlayBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 0.4 is half the 0.8 pen width, so the border's stroke stays inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4);
    // The radius is at most 17 and at most half the shorter side, e.g. a bar 30 high gets 15, so
    // its ends are fully round.
    const double radius = std::min(17.0, std::min(frame.width(), frame.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(frame, radius, radius);
    QColor fill = QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.92f);
    painter.fillPath(path, fill);
    QPen border(QColor::fromRgbF(0.35f, 0.35f, 0.35f, 0.6f));
    border.setWidthF(0.8);
    painter.setPen(border);
    painter.drawPath(path);
}

} // namespace veltrane
