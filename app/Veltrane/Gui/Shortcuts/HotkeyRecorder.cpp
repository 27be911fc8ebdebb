/*
 * Records the hotkey of one action. Recording starts from a button click, or from a show by the
 * program when autoStart is set, and it installs this widget as an event filter on the whole
 * application. Each key event is mapped to a KeyEvent and passed to handle, which commits a
 * KeyCombo, clears the binding or cancels. commit writes through HotkeyStore and stops when the
 * store accepts or quietly declines; a thrown RejectReason keeps recording on and shows its text.
 * refresh redraws the button, clear button and message from recording_, current_ and message_.
 */
#include "Veltrane/Gui/Shortcuts/HotkeyRecorder.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Shortcuts/KeyEventMapper.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// Shift, Control, Option, Command or Function still held.
constexpr quint64 anyModifierMask = 0x9e0000;

} // namespace

HotkeyRecorder::HotkeyRecorder(HotkeyAction action, bool autoStart, std::function<void()> onChange, QWidget* parent)
    : QWidget(parent), action_(std::move(action)), autoStart_(autoStart), onChange_(std::move(onChange)) {
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("recordButton"));
    button_->setMinimumWidth(110);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    button_->setFont(font);
    // The recorder owns every key while recording; the button must not take Space or Return.
    button_->setAutoDefault(false);
    // A second click while recording cancels and stores nothing.
    connect(button_, &QPushButton::clicked, this, [this] { recording_ ? stop() : start(); });

    clearButton_ = new QToolButton(this);
    clearButton_->setObjectName(QStringLiteral("clearButton"));
    clearButton_->setAutoRaise(true);
    clearButton_->setIcon(SymbolIcon::icon(QStringLiteral("xmark.circle.fill")));
    clearButton_->setToolTip(L10n(QStringLiteral("Clear shortcut")));
    // refresh makes this button visible only when a binding exists and no recording is running, so
    // this path clears without ever entering recording; onChange_ still runs.
    connect(clearButton_, &QToolButton::clicked, this, [this] {
        HotkeyStore::clear(action_);
        current_.reset();
        message_.reset();
        refresh();
        if (onChange_) onChange_();
    });

    messageLabel_ = new QLabel(this);
    messageLabel_->setObjectName(QStringLiteral("messageLabel"));
    messageLabel_->setWordWrap(true);
    messageLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    messageLabel_->setStyleSheet(QStringLiteral("color: #e8860c;"));
    QFont caption = messageLabel_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    messageLabel_->setFont(caption);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(button_);
    row->addWidget(clearButton_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addLayout(row);
    column->addWidget(messageLabel_);

    // Another row, a reset or an assign sheet can change this action's binding. While recording,
    // the notification is ignored so the "Press key…" state stays, and commit or stop decide what
    // current_ shows next.
    NotificationCenter::shared().observe(HotkeyStore::didChangeNotification, this, [this](QObject*, const QVariantMap&) {
        if (recording_) return;
        auto binding = HotkeyStore::binding(action_);
        current_ = binding ? std::optional<KeyCombo>(binding->combo) : std::nullopt;
        refresh();
    });

    // With no stored binding current_ stays empty and the button reads "Record Shortcut".
    auto binding = HotkeyStore::binding(action_);
    if (binding) current_ = binding->combo;
    refresh();
}

HotkeyRecorder::~HotkeyRecorder() {
    // Removes the application-wide filter when the widget is destroyed while still recording.
    if (filterInstalled_) qApp->removeEventFilter(this);
}

void HotkeyRecorder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shows that come from the window system neither reload nor auto-start; only shows the program
    // triggers do.
    if (event->spontaneous()) return;
    if (!recording_) {
        auto binding = HotkeyStore::binding(action_);
        current_ = binding ? std::optional<KeyCombo>(binding->combo) : std::nullopt;
        refresh();
    }
    if (autoStart_ && !recording_) start();
}

void HotkeyRecorder::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hide by the program ends recording and removes the application filter; a spontaneous hide
    // leaves recording running.
    if (!event->spontaneous()) stop();
}

void HotkeyRecorder::start() {
    message_.reset();
    recording_ = true;
    // A lone-modifier tap begun in an earlier recording must not commit in this one.
    pendingSoloModifierKeyCode_.reset();
    // The flag pairs each install with exactly one removal, so repeated start calls never install
    // the filter twice.
    if (!filterInstalled_) {
        qApp->installEventFilter(this);
        filterInstalled_ = true;
    }
    refresh();
}

void HotkeyRecorder::stop() {
    recording_ = false;
    pendingSoloModifierKeyCode_.reset();
    if (filterInstalled_) {
        qApp->removeEventFilter(this);
        filterInstalled_ = false;
    }
    refresh();
}

bool HotkeyRecorder::eventFilter(QObject* watched, QEvent* event) {
    // Outside recording the filter changes nothing.
    if (!recording_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taking the override keeps every shortcut of every window from firing;
        // the key press that follows comes here too.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Events the mapper cannot translate go on to their target and recording continues.
        auto mapped = KeyEventMapper::map(*static_cast<QKeyEvent*>(event));
        if (!mapped) return false;
        return handle(*mapped);
    }
    default: return QWidget::eventFilter(watched, event);
    }
}

bool HotkeyRecorder::handle(const KeyEvent& event) {
    if (event.type == KeyEvent::flagsChanged) {
        // Key code 57 commits on its first flagsChanged event, with no release to wait for, unlike
        // the other solo modifiers below.
        if (event.keyCode == 57) {
            auto combo = KeyCombo::fromEvent(event);
            if (!combo) return false;
            commit(*combo);
            return true;
        }
        // Modifier changes of keys without a solo label pass through, so they can join the combo
        // formed on the next keyDown.
        if (!KeyCombo::soloModifierLabel(event.keyCode)) return false;
        // While any modifier bit is set, the key counts as pressed: its code is remembered and the
        // event passes. Example: a labelled modifier goes down, so pending becomes its code. Its
        // release arrives with no modifier bits and the same code, and the lone modifier is
        // committed. A keyDown in between resets pending, so that release commits nothing.
        if (event.modifierFlags & anyModifierMask) {
            pendingSoloModifierKeyCode_ = event.keyCode;
            return false;
        }
        if (!pendingSoloModifierKeyCode_ || *pendingSoloModifierKeyCode_ != event.keyCode) return false;
        auto combo = KeyCombo::fromEvent(event);
        if (!combo) return false;
        pendingSoloModifierKeyCode_.reset();
        commit(*combo);
        return true;
    }
    if (event.type != KeyEvent::keyDown) return false;
    pendingSoloModifierKeyCode_.reset();
    // Code 51 (shown as ⌫ in the settings footer) clears the binding whatever modifiers are held.
    if (event.keyCode == 51) {
        clearBinding();
        return true;
    }
    // Code 53 (⎋ in the settings footer) cancels and keeps the old binding.
    if (event.keyCode == 53) {
        stop();
        return true;
    }
    auto combo = KeyCombo::fromEvent(event);
    // A key that fromEvent refuses passes through, and recording goes on.
    if (!combo) return false;
    commit(*combo);
    return true;
}

void HotkeyRecorder::clearBinding() {
    HotkeyStore::clear(action_);
    current_.reset();
    // stop runs before onChange_, so a callback that closes the enclosing sheet finds recording
    // already over.
    stop();
    if (onChange_) onChange_();
}

void HotkeyRecorder::commit(const KeyCombo& combo) {
    try {
        // set can return false without throwing; current_ then shows whatever the store still
        // holds for this action, and onChange_ is skipped.
        const bool stored = HotkeyStore::set(combo, action_);
        message_.reset();
        if (stored) {
            current_ = combo;
        } else {
            auto binding = HotkeyStore::binding(action_);
            current_ = binding ? std::optional<KeyCombo>(binding->combo) : std::nullopt;
        }
        stop();
        if (stored && onChange_) onChange_();
    } catch (const HotkeyStore::RejectReason& reason) {
        message_ = reason.errorDescription();
        refresh();
    }
}

void HotkeyRecorder::refresh() {
    if (recording_)
        button_->setText(L10n(QStringLiteral("Press key…")));
    else if (current_)
        button_->setText(current_->display());
    else
        button_->setText(L10n(QStringLiteral("Record Shortcut")));
    // The accent tint while recording.
    button_->setStyleSheet(recording_ ? QStringLiteral("QPushButton { color: palette(highlighted-text); "
                                                        "background: palette(highlight); border-radius: 5px; "
                                                        "padding: 3px 10px; }")
                                      : QString());
    // While recording, ⌫ clears instead, so the clear button is hidden then.
    clearButton_->setVisible(current_.has_value() && !recording_);
    messageLabel_->setVisible(message_.has_value());
    messageLabel_->setText(message_.value_or(QString()));
}

} // namespace veltrane
