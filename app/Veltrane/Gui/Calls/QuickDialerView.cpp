/*
 * Builds the keypad dialer's widgets and wires them so that every change to the number field or
 * the speakerphone switch runs refresh(), which updates the backspace button, the call button and
 * the speaker icon. Digits come from the keypad buttons or from typing. A call goes out through
 * placeCall(), from the call button or from Return in the field. The outside world is reached only
 * through the Environment: dialling, sounds, and the user defaults that hold the speakerphone
 * preference.
 */
#include "Veltrane/Gui/Calls/QuickDialerView.h"

#include "Veltrane/Core/Calls/CallPreferences.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Calls/CallManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrane {

namespace {

// Looks the UTF-8 key up through L10n, so each visible string passes through the app's language
// manager.
QString localized(const char* key) { return L10n(QString::fromUtf8(key)); }

// Used for the phone icons, the enabled call button and the speaker icon when it is on.
const QColor green(52, 199, 89);

// What a frameless QLineEdit keeps free on each side of its text (the style's
// horizontal margin and the cursor's room).
constexpr int lineEditSideMargin = 4;

} // namespace

// Both closures hold a QPointer to the manager rather than the reference. Once the manager is
// destroyed, dialling and sounds do nothing, so a dialer that outlives it needs no extra check.
QuickDialerView::Environment QuickDialerView::environmentFor(CallManager& calls) {
    Environment env;
    env.defaults = &UserDefaults::standard();
    QPointer<CallManager> manager(&calls);
    env.dial = [manager](const QString& number, bool speakerphone) {
        if (manager) manager->dial(number, speakerphone);
    };
    env.playSound = [manager](const QString& name) {
        if (manager) manager->playSystemSound(name);
    };
    return env;
}

// onDismiss is run both by the close button and just before a call is dialled; it may be empty.
QuickDialerView::QuickDialerView(Environment environment, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)), onDismiss_(std::move(onDismiss)) {
    // This is the narrowest width the view ever has; further down it is widened only when the
    // placeholder needs more room.
    setFixedWidth(250);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    // Header
    auto* header = new QHBoxLayout;
    header->setContentsMargins(2, 0, 2, 0);
    header->setSpacing(8);
    auto* phone = new QLabel(this);
    phone->setPixmap(SymbolIcon::tinted(QStringLiteral("phone.fill"), 14, green));
    header->addWidget(phone);
    auto* title = new QLabel(localized("Quick Dialer"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch();
    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setIcon(SymbolIcon::icon(QStringLiteral("xmark")));
    // When the symbol has no icon on this system, the button shows a text cross instead of staying
    // blank.
    if (close_->icon().isNull()) close_->setText(QStringLiteral("✕"));
    close_->setAccessibleName(QStringLiteral("Close"));
    connect(close_, &QToolButton::clicked, this, [this] { if (onDismiss_) onDismiss_(); });
    header->addWidget(close_);
    column->addLayout(header);

    // Number field
    auto* fieldBox = new QWidget(this);
    fieldBox->setObjectName(QStringLiteral("numberBox"));
    fieldBox->setStyleSheet(QStringLiteral("#numberBox { background: palette(midlight); border-radius: 10px; }"));
    auto* fieldRow = new QHBoxLayout(fieldBox);
    fieldRow->setContentsMargins(10, 8, 10, 8);
    fieldRow->setSpacing(6);
    field_ = new QLineEdit(fieldBox);
    field_->setPlaceholderText(localized("Enter number…"));
    field_->setAlignment(Qt::AlignCenter);
    field_->setFrame(false);
    field_->setStyleSheet(QStringLiteral("background: transparent;"));
    QFont big = field_->font();
    // The number is shown at 1.6 times the normal size, and the same font measures the placeholder
    // below.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setWeight(QFont::DemiBold);
    field_->setFont(big);
    // Typing, backspace and keypad presses all change the text, so this one connection keeps the
    // buttons current for every path.
    connect(field_, &QLineEdit::textChanged, this, &QuickDialerView::refresh);
    connect(field_, &QLineEdit::returnPressed, this, &QuickDialerView::placeCall);
    fieldRow->addWidget(field_, 1);
    // As wide as the keypad, or wider where the placeholder needs it whole
    // (German's "Nummer eingeben…" in the large font).
    const QMargins around = column->contentsMargins() + fieldRow->contentsMargins() + field_->textMargins();
    // The room the placeholder needs: its advance in the large font, plus the left and right
    // margins of the column (14 each), the field box (10 each) and the line edit's text margins,
    // plus 4 on each side. For example, a 180-pixel placeholder with no text margins needs 180 +
    // 48 + 8 = 236, so the 250 width stays; at 230 pixels it needs 286.
    const int placeholder = QFontMetrics(big).horizontalAdvance(field_->placeholderText()) + around.left() + around.right()
                            + 2 * lineEditSideMargin;
    // minimumWidth() is still the 250 set above, so the width only ever grows from there.
    setFixedWidth(std::max(minimumWidth(), placeholder));
    backspace_ = new QToolButton(fieldBox);
    backspace_->setAutoRaise(true);
    backspace_->setText(QStringLiteral("⌫"));
    backspace_->setAccessibleName(QStringLiteral("Delete"));
    connect(backspace_, &QToolButton::clicked, this, [this] {
        QString text = field_->text();
        // On an empty field, chop leaves it empty. Going through setText fires textChanged, so
        // refresh() hides the button once the last character is gone.
        text.chop(1);
        field_->setText(text);
    });
    fieldRow->addWidget(backspace_);
    column->addWidget(fieldBox);

    // Keypad
    static const struct {
        const char* digit;
        const char* letters;
    } pad[4][3] = {{{"1", ""}, {"2", "ABC"}, {"3", "DEF"}},
                   {{"4", "GHI"}, {"5", "JKL"}, {"6", "MNO"}},
                   {{"7", "PQRS"}, {"8", "TUV"}, {"9", "WXYZ"}},
                   {{"*", ""}, {"0", "+"}, {"#", ""}}};
    // Four rows of three keys, laid out in the order of the pad table above.
    auto* keypad = new QVBoxLayout;
    keypad->setSpacing(7);
    // The stretches on either side of each row keep the fixed-size keys centred when the view is
    // wider than the keys need.
    for (const auto& row : pad) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        // Kept together in the middle of a dialer widened for its placeholder.
        line->addStretch();
        for (const auto& entry : row) {
            const QString digit = QString::fromLatin1(entry.digit);
            auto* button = new QToolButton(this);
            // key() finds buttons by this name, e.g. "key 5" or "key #", so it must stay in step
            // with the lookup there.
            button->setObjectName(QStringLiteral("key ") + digit);
            button->setFixedSize(68, 40);
            // Clicking a key does not take keyboard focus, so the number field keeps it and Return
            // still places the call.
            button->setFocusPolicy(Qt::NoFocus);
            button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(120,120,128,0.16); border: none; border-radius: 9px; }"
                                                 "QToolButton:pressed { background: rgba(120,120,128,0.32); }"));
            auto* label = new QVBoxLayout(button);
            label->setContentsMargins(0, 3, 0, 3);
            label->setSpacing(0);
            auto* digitLabel = new QLabel(digit, button);
            QFont digitFont = digitLabel->font();
            digitFont.setPointSizeF(digitFont.pointSizeF() * 1.45);
            digitFont.setWeight(QFont::Medium);
            digitLabel->setFont(digitFont);
            digitLabel->setAlignment(Qt::AlignCenter);
            // Both labels let clicks pass through to the button under them, so pressing anywhere
            // on a key clicks it.
            digitLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto* letters = new QLabel(QString::fromLatin1(entry.letters), button);
            QFont small = letters->font();
            small.setPixelSize(8);
            small.setBold(true);
            letters->setFont(small);
            // As high as the small letters' line needs, their descent too.
            letters->setFixedHeight(letters->sizeHint().height());
            letters->setAlignment(Qt::AlignCenter);
            letters->setStyleSheet(QStringLiteral("color: palette(dark);"));
            letters->setAttribute(Qt::WA_TransparentForMouseEvents);
            label->addWidget(digitLabel);
            label->addWidget(letters);
            // The digit is captured by value, so each button appends its own character.
            connect(button, &QToolButton::clicked, this, [this, digit] { pressDigit(digit); });
            line->addWidget(button);
        }
        line->addStretch();
        keypad->addLayout(line);
    }
    column->addLayout(keypad);

    // Speakerphone switch
    auto* speakerRow = new QHBoxLayout;
    speakerRow->setContentsMargins(0, 2, 0, 2);
    speakerRow->setSpacing(6);
    speaker_ = new QCheckBox(this);
    // With no defaults available, the switch starts on.
    speaker_->setChecked(env_.defaults ? env_.defaults->value(CallPreferences::autoSpeakerphone) : true);
    speakerIcon_ = new QLabel(this);
    auto* speakerText = new QLabel(localized("Speakerphone (Hands-free)"), this);
    QFont caption = speakerText->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    speakerText->setFont(caption);
    speakerText->setBuddy(speaker_);
    // Each toggle is written to the shared preference and then redraws the speaker icon.
    connect(speaker_, &QCheckBox::toggled, this, [this](bool on) {
        if (env_.defaults) env_.defaults->setValue(CallPreferences::autoSpeakerphone, on);
        refresh();
    });
    speakerRow->addWidget(speaker_);
    speakerRow->addWidget(speakerIcon_);
    speakerRow->addWidget(speakerText);
    speakerRow->addStretch();
    column->addLayout(speakerRow);

    // Call button
    call_ = new QToolButton(this);
    call_->setObjectName(QStringLiteral("callButton"));
    call_->setText(localized("Call"));
    call_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    call_->setIcon(QIcon(SymbolIcon::tinted(QStringLiteral("phone.fill"), 16, Qt::white)));
    call_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    call_->setFixedHeight(36);
    call_->setFont(headline);
    connect(call_, &QToolButton::clicked, this, &QuickDialerView::placeCall);
    column->addWidget(call_);

    // The setting is shared with the Calls pane: follow its changes there.
    if (env_.defaults)
        connect(env_.defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
            // Keys other than the speakerphone preference are ignored. setChecked emits toggled
            // only when the state actually changes, so an echo of this view's own write does
            // nothing further.
            if (key == CallPreferences::autoSpeakerphone.key)
                speaker_->setChecked(env_.defaults->value(CallPreferences::autoSpeakerphone));
        });
    // Sets the first state of the buttons and icon, since no textChanged or toggled has fired yet.
    refresh();
}

QString QuickDialerView::number() const { return field_->text(); }

bool QuickDialerView::useSpeakerphone() const { return speaker_->isChecked(); }

// Returns null for a digit that has no key, since no child has that name.
QToolButton* QuickDialerView::key(const QString& digit) const {
    return findChild<QToolButton*>(QStringLiteral("key ") + digit);
}

// The sound plays before the text changes, and the change then runs refresh() through textChanged.
void QuickDialerView::pressDigit(const QString& digit) {
    if (env_.playSound) env_.playSound(QStringLiteral("Tink"));
    field_->setText(field_->text() + digit);
}

// Reached from both the call button and Return in the field.
void QuickDialerView::placeCall() {
    const QString composed = field_->text();
    // Return still reaches this even when the call button is disabled, so an empty number is
    // dropped here.
    if (composed.isEmpty()) return;
    // The dialer is dismissed before the call is dialled, so its window goes away first.
    if (onDismiss_) onDismiss_();
    if (env_.dial) env_.dial(composed, speaker_->isChecked());
}

// Everything shown depends only on whether the field is empty and on the switch's state, so it is
// safe to call repeatedly.
void QuickDialerView::refresh() {
    const bool empty = field_->text().isEmpty();
    backspace_->setVisible(!empty);
    call_->setEnabled(!empty);
    // The call button is grey (#8e8e93) and disabled while the field is empty, and green with the
    // call enabled once it holds any character.
    call_->setStyleSheet(QStringLiteral("QToolButton { color: white; background: %1; border: none; border-radius: 10px; }")
                             .arg(empty ? QStringLiteral("#8e8e93") : green.name()));
    const bool on = speaker_->isChecked();
    // The speaker icon shows three waves in green when the switch is on, and one wave in the
    // palette's placeholder colour when it is off.
    speakerIcon_->setPixmap(SymbolIcon::tinted(on ? QStringLiteral("speaker.wave.3.fill") : QStringLiteral("speaker.wave.1.fill"),
                                         14, on ? green : palette().color(QPalette::PlaceholderText)));
}

} // namespace veltrane
