/*
 * Builds the Mirror settings pane: a scrolling form of titled sections, where each control reads
 * its preference from UserDefaults when built and writes it back only when the user changes it.
 * install() registers a maker under "Mirror" that creates the PIN row and the pane together. The
 * photo drop, privacy and app export sections appear only when their service is given, and the
 * lock-screen section only with a PIN row. The PIN row's controls are rebuilt whenever the row
 * reports a change, so they match its current state.
 */
#include "Veltrane/Gui/Settings/MirrorSettings.h"
#include "Veltrane/Gui/Common/ScrollWheelGuard.h"

#include "Veltrane/Gui/Common/ShownText.h"

#include "Veltrane/Gui/Settings/FormParts.h"

#include "Veltrane/Gui/Settings/ServicePanes.h"
#include "Veltrane/Gui/Settings/SettingsView.h"
#include "Veltrane/Gui/Shortcuts/HotkeyRecorder.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Mirror/AutoUnlockPinRow.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include "SharedModels/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace veltrane {

namespace {

using P = MirrorPreferences;

// A checkbox bound to a boolean preference: it is checked from the stored value, then each toggle
// writes the new value. The handler is owned by parent and captures defaults by reference, so the
// UserDefaults must outlive the pane.
QCheckBox* toggle(UserDefaults& defaults, const Setting<bool>& setting, const QString& title, QWidget* parent) {
    auto* box = new WrappingCheckBox(title, parent);
    box->setObjectName(setting.key);
    box->setChecked(defaults.value(setting));
    QObject::connect(box, &QCheckBox::toggled, parent, [&defaults, setting](bool on) { defaults.setValue(setting, on); });
    return box;
}

// A picker whose entries carry the stored texts. Showing it writes nothing:
// a stored text it does not know stays stored until the user picks.
template <class E>
QComboBox* picker(UserDefaults& defaults, const Setting<E>& setting, const QList<std::pair<QString, E>>& options,
                  QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(setting.key);
    // Each entry's item data is the setting's stored text for its value, so the current entry is
    // found by text rather than by position.
    for (const auto& [label, value] : options) combo->addItem(label, setting.text(value));
    // findData gives -1 for a text that no entry carries, and max turns that into the first entry;
    // nothing is written back.
    combo->setCurrentIndex(std::max(0, combo->findData(setting.text(defaults.value(setting)))));
    // activated fires only on a user's choice, not on the setCurrentIndex above, so building the
    // picker writes nothing; the index i maps back into the same options list.
    QObject::connect(combo, &QComboBox::activated, parent,
                     [&defaults, setting, options](int i) { defaults.setValue(setting, options.at(i).second); });
    return combo;
}

} // namespace

// Without services only the fixed sections appear, plus the lock-screen section because the maker
// always makes a PIN row.
void MirrorSettings::install() { install(Services{}); }

void MirrorSettings::install(Services services) {
    // Each time the maker runs, it builds a fresh PIN row and pane over the standard store and
    // defaults; services are copied into the maker.
    SettingsPanes::setMaker(QStringLiteral("Mirror"), [services] {
        auto* row = new AutoUnlockPinRow(AutoUnlockPinRow::standardStore());
        auto* pane = new MirrorSettings(UserDefaults::standard(), row, services);
        // The row is made without a parent and handed to the pane afterwards, so it is deleted
        // with the pane.
        row->setParent(pane);
        // The row reads the keyring once; until then it offers the entry form.
        // It runs on by itself and checks that the row is still there.
        (void)row->load();
        return pane;
    });
}

QString MirrorSettings::scrollSpeedText(double factor) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", factor);
    return QString::fromLatin1(text) + QStringLiteral("\u00d7");
}

int MirrorSettings::clampedInt(const UserDefaults& defaults, const Setting<qint64>& setting, int low, int high) {
    // The stored 64-bit value is clamped before it is narrowed, so an out-of-range store still
    // fits the control: 200 stored against 15–120 gives 120.
    return int(std::clamp<qint64>(defaults.value(setting), low, high));
}

MirrorSettings::MirrorSettings(UserDefaults& defaults, AutoUnlockPinRow* pinRow, QWidget* parent)
    : MirrorSettings(defaults, pinRow, Services{}, parent) {}

// The form sits in a resizable, frameless scroll area, so tall content scrolls instead of growing
// the window.
MirrorSettings::MirrorSettings(UserDefaults& defaults, AutoUnlockPinRow* pinRow, Services services, QWidget* parent)
    : QWidget(parent), defaults_(defaults), pinRow_(pinRow) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    ScrollWheelGuard::guard(*scroll);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(16, 12, 16, 12);
    form->setSpacing(12);
    scroll->setWidget(content);

    // Sections appear in the order of these calls; the optional ones follow, with the lock screen
    // placed between photo drop and privacy.
    addVideo(form);
    addAudio(form);
    addPower(form);
    addScrolling(form);
    addKeyboard(form);
    addClipboard(form);
    // Each service view gets its own titled section inside the scrolled content.
    auto host = [&](const QString& title, QWidget* view) {
        settingsSection(form, title, content)->addWidget(view);
    };
    if (services.photoDrop)
        host(L10n(QStringLiteral("Instant Camera Roll & Screenshot Drop")),
             new InstantPhotoDropSettingsView(*services.photoDrop, content));
    // The lock-screen section needs the PIN row; without one, rebuildPinRow is never connected or
    // run.
    if (pinRow_) addLockScreen(form);
    if (services.privacy)
        host(L10n(QStringLiteral("Walk-Away Privacy Lock & Find My Phone")),
             new WalkAwayPrivacySettingsView(*services.privacy, content));
    if (services.appExport)
        host(L10n(QStringLiteral("Desktop App Menu & Dock Apps")), new SpotlightExportSettingsView(*services.appExport, content));
    // The final stretch keeps the sections packed at the top when the form is shorter than the
    // view.
    form->addStretch(1);
}

void MirrorSettings::addVideo(QVBoxLayout* form) {
    // The form's parent widget is the scroll content, so each section becomes its child.
    QWidget* parent = form->parentWidget();
    QVBoxLayout* column = settingsSection(form, L10n(QStringLiteral("Video")), parent);
    QWidget* box = column->parentWidget();

    auto* codecRow = new QHBoxLayout;
    codecRow->addWidget(new QLabel(L10n(QStringLiteral("Codec")), box));
    codecRow->addStretch(1);
    // Any stored text other than the three shows as H.265 and stays stored
    // until the user picks.
    codecRow->addWidget(picker<VideoCodec>(defaults_, P::codec,
                                           {{QStringLiteral("H.265"), VideoCodec::h265},
                                            {QStringLiteral("H.264"), VideoCodec::h264},
                                            {QStringLiteral("AV1"), VideoCodec::av1}},
                                           box));
    column->addLayout(codecRow);

    // `valueText` writes the value with its unit, in the words of the
    // language tables, as the caption below writes it.
    auto stepper = [&](const Setting<qint64>& setting, const QString& word, QString (*valueText)(int), int low, int high,
                       int step) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(box);
        label->setObjectName(setting.key + QStringLiteral(".label"));
        auto* spin = new QSpinBox(box);
        spin->setObjectName(setting.key);
        spin->setRange(low, high);
        spin->setSingleStep(step);
        // The spin box is set from the clamped store before its signal is connected, so showing
        // the pane does not write the clamped value back.
        spin->setValue(clampedInt(defaults_, setting, low, high));
        auto show = [label, word, valueText](int value) {
            // The label joins the translated word and the value through the language's own "%1:
            // %2" pattern; a stored bitrate of 4 reads "Bitrate: 4 Mbps".
            label->setText(L10n(QStringLiteral("%1: %2")).arg(L10n(word), valueText(value)));
        };
        show(spin->value());
        // Each change writes the setting and refreshes the label; the lambda holds its own copies
        // of setting and show.
        connect(spin, &QSpinBox::valueChanged, this, [this, setting, show](int value) {
            defaults_.setValue(setting, value);
            show(value);
        });
        row->addWidget(label);
        row->addStretch(1);
        row->addWidget(spin);
        column->addLayout(row);
    };
    stepper(P::bitrate, QStringLiteral("Bitrate"), [](int value) { return L10n(QStringLiteral("%1 Mbps")).arg(value); }, 1,
            50, 1);
    stepper(P::maxFps, QStringLiteral("Max FPS"), [](int value) { return QString::number(value); }, 15, 120, 5);
    column->addWidget(settingsCaption(L10n(QStringLiteral("Lower bitrate / FPS = less heat. For 90/120Hz devices, increase FPS for "
                                                  "smoother motion. Defaults (4 Mbps / 60 fps) are tuned for thermals.")),
                              box));
}

void MirrorSettings::addAudio(QVBoxLayout* form) {
    QVBoxLayout* column = settingsSection(form, L10n(QStringLiteral("Audio")), form->parentWidget());
    QWidget* box = column->parentWidget();
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(L10n(QStringLiteral("Audio output")), box));
    row->addStretch(1);
    row->addWidget(picker<AudioOutput>(defaults_, P::audioOutput,
                                       {{L10n(QStringLiteral("Computer speakers")), AudioOutput::computer},
                                        {L10n(QStringLiteral("Phone speakers / Bluetooth")), AudioOutput::phone},
                                        {L10n(QStringLiteral("Mute")), AudioOutput::mute}},
                                       box));
    column->addLayout(row);
    // Each language writes its own colon ("Muet : aucun son" in French).
    const auto item = [](const QString& word, const QString& meaning) {
        return QStringLiteral("\u2022 ") + L10n(QStringLiteral("%1: %2")).arg(word, meaning);
    };
    column->addWidget(settingsCaption(
                          QStringList{item(L10n(QStringLiteral("Computer")),
                                           L10n(QStringLiteral("play audio through your computer"))),
                                      item(L10n(QStringLiteral("Phone")),
                                           L10n(QStringLiteral("audio stays on the device (use with BT speaker)"))),
                                      item(L10n(QStringLiteral("Mute")), L10n(QStringLiteral("no audio at all")))}
                              .join(QLatin1Char('\n')),
                      box));
}

void MirrorSettings::addPower(QVBoxLayout* form) {
    QVBoxLayout* column = settingsSection(form, L10n(QStringLiteral("Power & Display")), form->parentWidget());
    QWidget* box = column->parentWidget();
    // Both power toggles write their preferences directly on each click.
    column->addWidget(toggle(defaults_, P::keepAwake, L10n(QStringLiteral("Keep phone awake while mirroring")), box));
    column->addWidget(settingsCaption(L10n(QStringLiteral("Holds an active wake lock so your phone display and mirror stream will "
                                                  "not sleep or lock while Lumrick Mirror is open.")),
                              box));
    column->addWidget(toggle(defaults_, P::autoScreenOff,
                             L10n(QStringLiteral("Keep the phone screen off while mirroring")), box));
    column->addWidget(settingsCaption(
        L10n(QStringLiteral("The phone's display stays dark while you use the computer app \u2014 clicks, typing, Back, "
                            "Keep Awake and auto-unlock won't light it. Use the screen button (or Ctrl+L) to turn it on, "
                            "and again to hide it.")),
        box));
}

void MirrorSettings::addScrolling(QVBoxLayout* form) {
    QVBoxLayout* column = settingsSection(form, L10n(QStringLiteral("Scrolling")), form->parentWidget());
    QWidget* box = column->parentWidget();
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(L10n(QStringLiteral("Scroll speed")), box));
    // Quarter steps from 0.25 to 4: the slider counts quarters.
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(P::scrollSpeed.key);
    // 1 to 16 quarters is 0.25 to 4.0; a page step of 1 makes each page move one quarter.
    slider->setRange(1, 16);
    slider->setPageStep(1);
    // Stored values outside the range are clamped before the slider is placed: 6.0 becomes 4.0,
    // which is slider value 16.
    const double stored = std::clamp(defaults_.value(P::scrollSpeed), 0.25, 4.0);
    // lround picks the nearest quarter: 1.1 × 4 = 4.4 gives 4, which is 1.0.
    slider->setValue(int(std::lround(stored * 4)));
    auto* value = new QLabel(scrollSpeedText(stored), box);
    value->setObjectName(P::scrollSpeed.key + QStringLiteral(".value"));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont digits = value->font();
    // A monospace font and a minimum width keep the value label from jumping as its digits change.
    digits.setFamilies({QStringLiteral("monospace")});
    digits.setStyleHint(QFont::Monospace);
    value->setFont(digits);
    value->setMinimumWidth(52);
    // Connected after setValue, so only moves by the user write; a slider value of 6 stores 1.5
    // and shows "1.5×".
    connect(slider, &QSlider::valueChanged, this, [this, value](int quarters) {
        const double factor = quarters / 4.0;
        defaults_.setValue(P::scrollSpeed, factor);
        value->setText(scrollSpeedText(factor));
    });
    row->addWidget(slider, 1);
    row->addWidget(value);
    column->addLayout(row);
    column->addWidget(settingsCaption(L10n(QStringLiteral("How far the phone scrolls per trackpad swipe or mouse-wheel notch. "
                                                  "Hold Alt while scrolling for fine control.")),
                              box));
}

void MirrorSettings::addKeyboard(QVBoxLayout* form) {
    QVBoxLayout* column =
        settingsSection(form, L10n(QStringLiteral("Keyboard & Language Switch (\ud55c/\uc601 \u00b7 \U0001F310)")), form->parentWidget());
    QWidget* box = column->parentWidget();
    QCheckBox* enabled = toggle(defaults_, P::capsSwitchesKeyboard,
                                L10n(QStringLiteral("Enable keyboard language switch shortcut")), box);
    column->addWidget(enabled);

    // The recorder and the presets sit in one widget, so the switch can show or hide them
    // together.
    auto* rows = new QWidget(box);
    rows->setObjectName(QStringLiteral("languageSwitchRows"));
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(new QLabel(L10n(QStringLiteral("Language Switch Key")), rows));
    keyRow->addStretch(1);
    // The recorder edits the built-in language-switch action, the same action the presets set.
    auto* recorder = new HotkeyRecorder(HotkeyAction::builtin(BuiltinHotkey::switchLanguage), false, {}, rows);
    keyRow->addWidget(recorder);
    rowsLayout->addLayout(keyRow);

    rowsLayout->addWidget(settingsCaption(L10n(QStringLiteral("Presets:")), rows));
    auto* presetRow = new QHBoxLayout;
    presetRow->setSpacing(6);
    // Named as the recorder names them, by the desktop's key names; the
    // right-hand Ctrl is the Korean/English key of Korean keyboards, which
    // only the Korean texts point out.
    struct Preset {
        const char* name;
        KeyCombo combo;
        bool koreanKey;
    };
    const Preset presets[] = {
        {"capsLock", {57, 0, QStringLiteral("Caps Lock")}, false},
        {"rightCtrl", {54, 0, QStringLiteral("Right \u2318")}, true},
        {"rightAlt", {61, 0, QStringLiteral("Right \u2325")}, false},
        {"shiftSpace", {49, 0x20000, QStringLiteral("Space")}, false},
        {"metaSpace", {49, 0x40000, QStringLiteral("Space")}, false},
    };
    // Only when the shown language is Korean does the right-hand Ctrl preset gain the Korean key's
    // name.
    const bool korean = AppLanguageManager::shownLanguage() == QLatin1String("ko");
    for (const Preset& preset : presets) {
        QString title = preset.combo.display();
        if (preset.koreanKey && korean) title += QStringLiteral(" (\ud55c/\uc601)");
        // mnemonicFree keeps any "&" in a key name from becoming a keyboard mnemonic.
        auto* button = new QPushButton(mnemonicFree(title), rows);
        button->setObjectName(QStringLiteral("preset.") + QString::fromLatin1(preset.name));
        QFont small = button->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        button->setFont(small);
        // The combo is copied into the handler, so the click does not refer to the local array
        // after this method returns.
        const KeyCombo combo = preset.combo;
        connect(button, &QPushButton::clicked, this, [combo] {
            // A combination another action holds is refused: nothing changes.
            try {
                HotkeyStore::set(combo, HotkeyAction::builtin(BuiltinHotkey::switchLanguage));
            } catch (const HotkeyStore::RejectReason&) {
            }
        });
        presetRow->addWidget(button);
    }
    presetRow->addStretch(1);
    rowsLayout->addLayout(presetRow);
    column->addWidget(rows);
    // The rows start out matching the stored switch, then follow each toggle.
    rows->setVisible(enabled->isChecked());
    connect(enabled, &QCheckBox::toggled, rows, &QWidget::setVisible);

    column->addWidget(settingsCaption(
        L10n(QStringLiteral("Switches the phone's keyboard between its languages (e.g. Korean \u2194 English). Click the "
                            "shortcut button to record any key (Caps Lock, Right Ctrl, Right Alt, F-keys, or any "
                            "Ctrl/Super/Alt/Shift combo), or pick a preset above.")),
        box));
}

void MirrorSettings::addClipboard(QVBoxLayout* form) {
    QVBoxLayout* column = settingsSection(form, L10n(QStringLiteral("Clipboard")), form->parentWidget());
    QWidget* box = column->parentWidget();
    column->addWidget(toggle(defaults_, P::clipboardSync, L10n(QStringLiteral("Sync clipboard with device")), box));
    column->addWidget(settingsCaption(L10n(QStringLiteral("Two-way sync between the computer's clipboard and the Android clipboard.")), box));
}

void MirrorSettings::addLockScreen(QVBoxLayout* form) {
    QVBoxLayout* column = settingsSection(form, L10n(QStringLiteral("Lock Screen & Auto-Unlock")), form->parentWidget());
    QWidget* box = column->parentWidget();
    pinRowBox_ = new QWidget(box);
    pinRowBox_->setObjectName(QStringLiteral("pinRow"));
    // The new layout installs itself on pinRowBox_; rebuildPinRow reads it back through layout()
    // and casts it to QHBoxLayout.
    new QHBoxLayout(pinRowBox_);
    pinRowBox_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(pinRowBox_);

    auto* where = new QHBoxLayout;
    where->setSpacing(4);
    auto* shield = new QLabel(box);
    shield->setPixmap(SymbolIcon::icon(QStringLiteral("lock.shield.fill")).pixmap(14, 14));
    where->addWidget(shield);
    // The PIN lives in the login keyring here; there is no Keychain or Touch ID.
    QLabel* keyring = settingsCaption(L10n(QStringLiteral("Stored in your login keyring (Secret Service)")), box);
    // Wrapping is turned off for this one caption, so it stays a single line beside the shield
    // icon.
    keyring->setWordWrap(false);
    where->addWidget(keyring, 1);
    column->addLayout(where);
    column->addWidget(settingsCaption(
        L10n(QStringLiteral("Double-clicking inside the phone window (or pressing Ctrl+U) wakes your phone. If you set your "
                            "PIN here, it automatically unlocks straight to your home screen; otherwise, the on-screen "
                            "passcode keypad opens so you can click the numbers or type.")),
        box));
    // Every change of the row's state rebuilds its controls; the first build runs at once.
    connect(pinRow_, &AutoUnlockPinRow::changed, this, &MirrorSettings::rebuildPinRow);
    rebuildPinRow();
}

void MirrorSettings::rebuildPinRow() {
    // The cast holds because addLockScreen gave pinRowBox_ a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(pinRowBox_->layout());
    // Old controls go first, so each state shows only its own buttons.
    clearSettingsLayout(row);
    auto button = [&](const QString& title, const char* name) {
        auto* b = new QPushButton(L10n(title), pinRowBox_);
        b->setObjectName(QString::fromLatin1(name));
        row->addWidget(b);
        return b;
    };
    const AutoUnlockPinRow::State state = pinRow_->state();
    // Both saved states show the saved mark with Change and Remove; savedShown adds the PIN text
    // and Hide, and savedHidden adds Show.
    if (state == AutoUnlockPinRow::State::savedHidden || state == AutoUnlockPinRow::State::savedShown) {
        auto* saved = new QLabel(pinRowBox_);
        saved->setPixmap(SymbolIcon::icon(QStringLiteral("checkmark.shield")).pixmap(16, 16));
        row->addWidget(saved);
        row->addWidget(new QLabel(L10n(QStringLiteral("PIN saved")), pinRowBox_));
        row->addStretch(1);
        if (state == AutoUnlockPinRow::State::savedShown) {
            // The revealed PIN sits in a monospace label that the mouse can select but not edit.
            auto* pin = new QLabel(*pinRow_->revealedPin(), pinRowBox_);
            pin->setObjectName(QStringLiteral("revealedPin"));
            pin->setFont(QFont(QStringLiteral("monospace")));
            pin->setTextInteractionFlags(Qt::TextSelectableByMouse);
            row->addWidget(pin);
            connect(button(QStringLiteral("Hide"), "hide"), &QPushButton::clicked, pinRow_, &AutoUnlockPinRow::hide);
        } else {
            QPushButton* show = button(QStringLiteral("Show"), "show");
            // Show is disabled while the row reports itself busy.
            show->setEnabled(!pinRow_->isBusy());
            connect(show, &QPushButton::clicked, pinRow_, [this] { pinRow_->show(); });
        }
        connect(button(QStringLiteral("Change"), "change"), &QPushButton::clicked, pinRow_, &AutoUnlockPinRow::change);
        connect(button(QStringLiteral("Remove"), "remove"), &QPushButton::clicked, pinRow_, [this] { pinRow_->remove(); });
    } else {
        // Any other state gets the entry form; the replacing state also gets Cancel.
        auto* field = new QLineEdit(pinRowBox_);
        field->setObjectName(QStringLiteral("pinField"));
        field->setEchoMode(QLineEdit::Password);
        field->setPlaceholderText(L10n(QStringLiteral("Auto-Unlock PIN (Optional)")));
        row->addWidget(field, 1);
        QPushButton* save = button(QStringLiteral("Save"), "save");
        // Save starts disabled and is enabled only while the field holds text, so an empty PIN is
        // never sent from here.
        save->setEnabled(false);
        connect(field, &QLineEdit::textChanged, save, [save](const QString& text) { save->setEnabled(!text.isEmpty()); });
        // The field's text is read at click time, not when the button is built.
        connect(save, &QPushButton::clicked, pinRow_, [this, field] { pinRow_->save(field->text()); });
        if (state == AutoUnlockPinRow::State::replacing)
            connect(button(QStringLiteral("Cancel"), "cancel"), &QPushButton::clicked, pinRow_, &AutoUnlockPinRow::cancel);
    }
    // A message from the row, if there is one, goes at the end of the row as a caption.
    if (const auto why = pinRow_->message()) {
        auto* line = settingsCaption(*why, pinRowBox_);
        line->setObjectName(QStringLiteral("pinMessage"));
        row->addWidget(line);
    }
}

} // namespace veltrane
