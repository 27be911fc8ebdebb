/*
 * Builds the Calls settings tab: a fixed switch for call controls sits above a box that rebuild()
 * refills from scratch. The switch writes its preference and drives the backend. Both the switch
 * and the backend's stateChanged signal call rebuild(), so the lower controls follow the stored
 * switch and the backend's current hands-free state. With a null backend the tab still shows, with
 * status text saying calls are unavailable and the backend buttons absent or disabled. The typed
 * dial number is kept in number_, so it survives each rebuild.
 */
#include "Veltrane/Gui/Settings/CallsSettings.h"

#include "Veltrane/Gui/Common/ShownText.h"

#include "Veltrane/Core/Calls/CallPreferences.h"
#include "Veltrane/Gui/Settings/FormParts.h"

#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane {

CallsSettings::CallsSettings(UserDefaults& defaults, CallsBackend* backend, QWidget* parent)
    : QWidget(parent), defaults_(defaults), backend_(backend) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    // The style's own spacing in the group, as in a plain column.
    QVBoxLayout* column = settingsSection(outer, L10n(QStringLiteral("Phone Calls on this computer (Bluetooth)")), this, -1);
    // The returned column belongs to the group box that settingsSection made, so its parent widget
    // is that box and the children below go into it.
    QWidget* group = column->parentWidget();
    // The stretch keeps the group at the top of the tab instead of spreading it over the whole
    // height.
    outer->addStretch(1);

    auto* enabled = new WrappingCheckBox(L10n(QStringLiteral("Enable Phone Call Controls on this computer")), group);
    enabled->setObjectName(CallPreferences::handsFreeEnabled.key);
    enabled->setChecked(defaults_.value(CallPreferences::handsFreeEnabled));
    column->addWidget(enabled);
    column->addWidget(settingsCaption(
        L10n(QStringLiteral("Answer, decline, mute, and dial phone calls right from your computer's floating pill. An answered "
                            "call plays through this computer; when that link cannot start, the phone's speakerphone or your "
                            "Bluetooth earbuds (e.g. Galaxy Buds) carry the sound.")),
        group));
    // Everything under the switch lives in this one box, so rebuild() can empty it and hide it as
    // a whole.
    belowBox_ = new QWidget(group);
    below_ = new QVBoxLayout(belowBox_);
    below_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(belowBox_);

    // Only a change runs the handler; showing the pane asks nothing.
    connect(enabled, &QCheckBox::toggled, this, [this](bool on) {
        // The preference is written before rebuild(), which reads it back to decide whether the
        // lower box shows.
        defaults_.setValue(CallPreferences::handsFreeEnabled, on);
        if (backend_) {
            if (on) {
                // Turning on asks for the microphone and rescans Bluetooth calls; turning off
                // drops the hands-free link and refreshes with an empty argument.
                backend_->requestMicrophoneAccess();
                backend_->refreshBluetoothCalls();
            } else {
                backend_->disconnectHandsFree();
                backend_->refresh({});
            }
        }
        rebuild();
    });
    // Without a backend there is no state to follow, so only the switch triggers rebuilds.
    if (backend_) connect(backend_, &CallsBackend::stateChanged, this, &CallsSettings::rebuild);
    rebuild();
}

void CallsSettings::rebuild() {
    // Old rows are removed first, so each rebuild starts from an empty box and never doubles them.
    clearSettingsLayout(below_);
    const bool enabled = defaults_.value(CallPreferences::handsFreeEnabled);
    belowBox_->setVisible(enabled);
    // With calls off, the box stays empty and hidden until the switch turns back on.
    if (!enabled) return;

    auto* speaker = new WrappingCheckBox(L10n(QStringLiteral("Automatically use Speakerphone when answering on the computer")), belowBox_);
    speaker->setObjectName(CallPreferences::autoSpeakerphone.key);
    speaker->setChecked(defaults_.value(CallPreferences::autoSpeakerphone));
    connect(speaker, &QCheckBox::toggled, this,
            [this](bool on) { defaults_.setValue(CallPreferences::autoSpeakerphone, on); });
    below_->addWidget(speaker);
    below_->addWidget(settingsCaption(L10n(QStringLiteral("Engages the phone's speakerphone automatically so you can talk hands-free "
                                                  "at your desk without reaching for your phone.")),
                              belowBox_));

    auto* status = new QWidget(belowBox_);
    status->setObjectName(QStringLiteral("handsFreeRow"));
    auto* row = new QHBoxLayout(status);
    row->setContentsMargins(0, 0, 0, 0);
    // Without a backend the state is default-constructed; its kind then feeds only the dot,
    // because the text and buttons below test backend_ themselves.
    const HandsFreeState state = backend_ ? backend_->state() : HandsFreeState{};
    auto* dot = new QLabel(status);
    dot->setObjectName(QStringLiteral("dot"));
    dot->setFixedSize(8, 8);
    const bool connected = state.kind == HandsFreeState::Kind::connected;
    // The property and the inline colour both follow only the connected kind; every other kind
    // gets the second colour.
    dot->setProperty("green", connected);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(connected ? QStringLiteral("#34c759")
                                                                                           : QStringLiteral("#8e8e93")));
    // The dot stands by the first line of a text that wraps: a long reason
    // ("… need the system bus …") must not push the buttons past the window.
    auto* dotColumn = new QVBoxLayout;
    // The top margin centres the 8-pixel dot on the text's first line: with a font height of 16 it
    // is (16 − 8) / 2 = 4.
    dotColumn->setContentsMargins(0, (status->fontMetrics().height() - dot->height()) / 2, 0, 0);
    dotColumn->addWidget(dot);
    dotColumn->addStretch(1);
    row->addLayout(dotColumn);
    auto* text = new QLabel(backend_ ? state.display() : L10n(QStringLiteral("Bluetooth calls are not available in this build")), status);
    text->setObjectName(QStringLiteral("handsFreeText"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    // Each button is parented to the status row, placed after the text, and runs its action on
    // click.
    auto button = [&](const QString& title, const QString& name, std::function<void()> action) {
        auto* b = new QPushButton(L10n(title), status);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, std::move(action));
        row->addWidget(b);
        return b;
    };
    if (backend_) {
        // Ready and failed offer Connect, connected offers Disconnect, and needsPairing offers the
        // system Bluetooth settings plus a recheck; connecting and off show the text alone.
        switch (state.kind) {
        case HandsFreeState::Kind::ready:
        case HandsFreeState::Kind::failed: {
            QPushButton* connectButton =
                button(QStringLiteral("Connect"), QStringLiteral("connect"), [this] { backend_->connectHandsFree(); });
            // Without the system's Bluetooth pieces a click could only fail again.
            if (const std::optional<QString> blocked = backend_->connectBlocked()) {
                connectButton->setEnabled(false);
                connectButton->setToolTip(*blocked);
            }
            break;
        }
        case HandsFreeState::Kind::connected:
            button(QStringLiteral("Disconnect"), QStringLiteral("disconnect"), [this] { backend_->disconnectHandsFree(); });
            break;
        case HandsFreeState::Kind::needsPairing:
            button(QStringLiteral("Open Bluetooth Settings"), QStringLiteral("openBluetooth"), [this] { backend_->openBluetoothSettings(); });
            button(QStringLiteral("Check Again"), QStringLiteral("checkAgain"), [this] { backend_->refreshBluetoothCalls(); });
            break;
        case HandsFreeState::Kind::connecting:
        case HandsFreeState::Kind::off: break;
        }
    }
    below_->addWidget(status);

    // Dialing is offered only with a backend and either a live hands-free link or an online phone.
    if (backend_ && (connected || backend_->hasOnlinePhone())) {
        auto* dialRow = new QWidget(belowBox_);
        dialRow->setObjectName(QStringLiteral("dialRow"));
        auto* dialLayout = new QHBoxLayout(dialRow);
        dialLayout->setContentsMargins(0, 0, 0, 0);
        // The field starts from number_, so a number typed before a state change reappears after
        // the rebuild.
        auto* field = new QLineEdit(number_, dialRow);
        field->setObjectName(QStringLiteral("number"));
        field->setPlaceholderText(L10n(QStringLiteral("Number to call")));
        auto* call = new QPushButton(L10n(QStringLiteral("Call")), dialRow);
        call->setObjectName(QStringLiteral("call"));
        // Not auto-default, so the Call button does not become the default button when it takes
        // focus.
        call->setAutoDefault(false);
        // Call stays disabled while the number is empty, both here and on each edit below.
        call->setEnabled(!number_.isEmpty());
        connect(field, &QLineEdit::textChanged, this, [this, call](const QString& text) {
            number_ = text;
            call->setEnabled(!text.isEmpty());
        });
        connect(call, &QPushButton::clicked, this, [this] {
            // The speakerphone preference is read at click time, so a change to the box above
            // applies to the next call.
            backend_->dial(number_, defaults_.value(CallPreferences::autoSpeakerphone));
        });
        dialLayout->addWidget(field, 1);
        dialLayout->addWidget(call);
        below_->addWidget(dialRow);
    }

    auto* simulateRow = new QWidget(belowBox_);
    auto* simulate = new QHBoxLayout(simulateRow);
    simulate->setContentsMargins(0, 4, 0, 0);
    simulate->setSpacing(10);
    auto* ringing = new QPushButton(L10n(QStringLiteral("Simulate Fake Incoming Call")), simulateRow);
    ringing->setObjectName(QStringLiteral("simulateIncoming"));
    auto* active = new QPushButton(L10n(QStringLiteral("Simulate Active Call")), simulateRow);
    active->setObjectName(QStringLiteral("simulateActive"));
    // Without a backend both buttons are disabled with a tooltip, so their handlers, which call
    // backend_ directly, get no clicks.
    for (QPushButton* b : {ringing, active}) {
        if (!backend_) {
            b->setEnabled(false);
            b->setToolTip(L10n(QStringLiteral("Not available in this build")));
        }
        simulate->addWidget(b);
    }
    simulate->addStretch(1);
    connect(ringing, &QPushButton::clicked, this, [this] {
        // The last argument is false here for a ringing call and true below for a call already in
        // progress.
        backend_->simulate(sampleCaller, QStringLiteral("+1 (555) 019-2834 \u00b7 Mobile"), false);
    });
    connect(active, &QPushButton::clicked, this, [this] {
        backend_->simulate(sampleCaller, QStringLiteral("+1 (555) 019-2834 \u00b7 In Call"), true);
    });
    below_->addWidget(simulateRow);
}

} // namespace veltrane
