/*
 * Builds the dark PIN card: a header, a row of dots that follows the PIN's length without showing
 * its digits, a 4×3 grid of key buttons, a remember box and Cancel. Clicks on keys and digit or
 * delete key presses all go through handleKey(), which edits pin_ up to maxLength and repaints the
 * dots. OK and Return go to submit(), which passes the PIN and the box's state to onUnlock_ and
 * disables every key button. Cancel and Escape call onCancel_ when it is set.
 */
#include "Veltrane/Gui/Mirror/UnlockKeypadView.h"

#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// These are both the labels the grid is built from and the values handleKey() and key() compare
// against.
const QString deleteKey = QStringLiteral("⌫");
const QString okKey = QStringLiteral("OK");

// The row of dots: one per character, at least four; the digits never show.
class PinDots : public QWidget {
public:
    // The dots read the keypad's PIN on every paint; as a child of the keypad they go with it.
    explicit PinDots(const UnlockKeypadView& keypad, QWidget* parent) : QWidget(parent), keypad_(keypad) {
        setFixedHeight(20);
    }
    // Example: an empty PIN or three digits show four dots; six digits show six.
    int count() const { return std::max<int>(4, int(keypad_.pin().size())); }
    // 14-px dots with 12-px gaps: four dots need 4·14 + 3·12 = 92 px.
    QSize sizeHint() const override { return QSize(count() * 14 + (count() - 1) * 12, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int n = count();
        const int total = n * 14 + (n - 1) * 12;
        // The dots are centred, each 26 px (dot plus gap) after the last.
        int x = (width() - total) / 2;
        for (int i = 0; i < n; ++i, x += 26) {
            const bool filled = i < keypad_.pin().size();
            painter.setBrush(filled ? QColor(255, 255, 255) : QColor(255, 255, 255, 51));
            painter.setPen(QPen(QColor(255, 255, 255, 102), 1));
            // The half-pixel offset puts the 1-px outline on pixel centres so it draws sharp.
            painter.drawEllipse(QRectF(x + 0.5, 3.5, 13, 13));
        }
    }

private:
    const UnlockKeypadView& keypad_;
};

// A symbol drawn in white, as it stands on the keypad's dark card.
QIcon whiteSymbol(const QString& name, int size) {
    QPixmap pixmap = SymbolIcon::icon(name).pixmap(size, size);
    // A symbol that yields no pixmap gives an empty icon, so the key or label just shows none.
    if (pixmap.isNull()) return {};
    QPainter painter(&pixmap);
    // SourceIn keeps the symbol's alpha shape and replaces its colour with white.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), Qt::white);
    painter.end();
    return QIcon(pixmap);
}

// The first character of typed text, a surrogate pair kept whole.
QString firstCharacter(const QString& text) {
    if (text.isEmpty()) return {};
    // A character outside the Basic Multilingual Plane is two UTF-16 units; taking one would split
    // it.
    return text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1);
}

} // namespace

// Built once on first call; the bottom row puts Delete and OK either side of 0.
const QList<QStringList>& UnlockKeypadView::rows() {
    static const QList<QStringList> layout{
        {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
        {QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6")},
        {QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")},
        {deleteKey, QStringLiteral("0"), okKey},
    };
    return layout;
}

UnlockKeypadView::UnlockKeypadView(OnUnlock onUnlock, std::function<void()> onCancel, QWidget* parent)
    : QFrame(parent), onUnlock_(std::move(onUnlock)), onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("unlockKeypad"));
    // StrongFocus lets key presses reach keyPressEvent(); the buttons take no focus, so it stays
    // on the card.
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(260);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "QFrame#unlockKeypad { background: rgba(31, 31, 31, 242); border: 1px solid rgba(255, 255, 255, 51);"
        " border-radius: 24px; }"
        "QLabel { color: white; background: transparent; border: none; }"
        "QPushButton[keypadKey=\"true\"] { background: rgba(255, 255, 255, 46); border: none; border-radius: 28px;"
        " color: white; }"
        "QPushButton[keypadKey=\"true\"]:disabled { color: rgba(255, 255, 255, 100); }"
        "QPushButton#okKey { background: palette(highlight); }"
        "QCheckBox { color: rgba(255, 255, 255, 217); background: transparent; spacing: 6px; }"
        "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid rgba(255, 255, 255, 160);"
        " border-radius: 3px; background: rgba(255, 255, 255, 30); }"
        "QCheckBox::indicator:checked { background: palette(highlight); border-color: palette(highlight); }"
        "QPushButton#cancel { color: rgba(255, 255, 255, 153); background: transparent; border: none; }"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 153));
    shadow->setBlurRadius(50);
    shadow->setOffset(0, 10);
    setGraphicsEffect(shadow);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    header->setContentsMargins(0, 4, 0, 0);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(whiteSymbol(QStringLiteral("lock.shield.fill"), 32).pixmap(32, 32));
    symbol->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(tr("Enter Passcode"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto* subtitle = new QLabel(tr("Unlock Galaxy Z Fold"), this);
    QFont subtitleFont = subtitle->font();
    subtitleFont.setPixelSize(12);
    subtitle->setFont(subtitleFont);
    subtitle->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 179);"));
    subtitle->setAlignment(Qt::AlignCenter);
    header->addWidget(symbol);
    header->addWidget(title);
    header->addWidget(subtitle);
    stack->addLayout(header);

    // Kept as a plain widget pointer; dotCount() casts it back, which holds because only a PinDots
    // is stored here.
    dots_ = new PinDots(*this, this);
    stack->addWidget(dots_);

    auto* grid = new QVBoxLayout;
    grid->setSpacing(10);
    for (const QStringList& row : rows()) {
        auto* line = new QHBoxLayout;
        line->setSpacing(14);
        line->addStretch();
        for (const QString& text : row) {
            auto* button = new QPushButton(this);
            // keypadKey matches the style sheet's selector; keyText is what key() searches.
            button->setProperty("keypadKey", true);
            button->setProperty("keyText", text);
            button->setFixedSize(56, 56);
            button->setFocusPolicy(Qt::NoFocus);
            button->setCursor(Qt::PointingHandCursor);
            // Delete and OK show only icons, so their accessible names carry the words.
            if (text == deleteKey || text == okKey) {
                if (text == okKey) button->setObjectName(QStringLiteral("okKey"));
                button->setIcon(whiteSymbol(text == okKey ? QStringLiteral("checkmark")
                                                          : QStringLiteral("delete.backward"), 22));
                button->setIconSize(QSize(22, 22));
                button->setAccessibleName(text == okKey ? tr("OK") : tr("Delete"));
            } else {
                button->setText(text);
                QFont digitFont = button->font();
                digitFont.setPixelSize(24);
                digitFont.setWeight(QFont::Medium);
                button->setFont(digitFont);
            }
            // The label is captured by value, so each button reports its own key.
            connect(button, &QPushButton::clicked, this, [this, text] { handleKey(text); });
            line->addWidget(button);
            keys_ << button;
        }
        line->addStretch();
        grid->addLayout(line);
    }
    stack->addLayout(grid);

    auto* footer = new QVBoxLayout;
    footer->setSpacing(8);
    footer->setContentsMargins(0, 2, 0, 0);
    remember_ = new QCheckBox(tr("Save PIN for 1-click auto-unlock"), this);
    QFont smallFont = remember_->font();
    smallFont.setPixelSize(11);
    remember_->setFont(smallFont);
    remember_->setFocusPolicy(Qt::NoFocus);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setFocusPolicy(Qt::NoFocus);
    cancel_->setCursor(Qt::PointingHandCursor);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    footer->addWidget(remember_, 0, Qt::AlignHCenter);
    footer->addWidget(cancel_, 0, Qt::AlignHCenter);
    stack->addLayout(footer);
    adjustSize();
}

// A linear search over the twelve keys; returns null for a label no key has.
QPushButton* UnlockKeypadView::key(const QString& text) const {
    for (QPushButton* button : keys_)
        if (button->property("keyText").toString() == text) return button;
    return nullptr;
}

int UnlockKeypadView::dotCount() const { return static_cast<PinDots*>(dots_)->count(); }

void UnlockKeypadView::handleKey(const QString& key) {
    if (key == deleteKey) {
        // Delete on an empty PIN changes nothing, but the dots are still refreshed.
        if (!pin_.isEmpty()) pin_.chop(1);
    } else if (key == okKey) {
        submit();
        // OK returns before refresh(), since it leaves the PIN as it was.
        return;
    } else if (pin_.size() < maxLength) {
        pin_ += key;
    }
    refresh();
}

void UnlockKeypadView::submit() {
    // One submission at a time: Return while one is under way is ignored.
    if (pin_.isEmpty() || isSubmitting_) return;
    isSubmitting_ = true;
    // The keys are switched off before onUnlock_ runs.
    for (QPushButton* button : keys_) button->setEnabled(false);
    if (onUnlock_) onUnlock_(pin_, remember_->isChecked());
}

void UnlockKeypadView::refresh() {
    // updateGeometry() is needed because the dots' size hint grows past four characters.
    dots_->updateGeometry();
    dots_->update();
}

void UnlockKeypadView::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    // Return and Enter both submit, whether known by key code or by a carriage return as text.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || text == QLatin1String("\r")) {
        submit();
    } else if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
               text == QString(QChar(127))) {
        handleKey(deleteKey);
    } else if (const QString first = firstCharacter(text); !first.isEmpty() && QChar::isNumber(first.toUcs4().value(0))) {
        handleKey(first);
    } else if (event->key() == Qt::Key_Escape) {
        if (onCancel_) onCancel_();
    } else {
        // Keys not handled here go to QFrame and are not accepted.
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace veltrane
