/*
 * Builds the curtain as a column centred by stretches. It holds a badge that draws the lock's
 * symbol in the accent colour, the title, the translated reason, the unlock button and a hidden
 * note line. Symbols come from SymbolIcon and are recoloured by tinted. Reasons pass through
 * shownReason, which translates the known wordings and the walk-away pattern and leaves any other
 * reason as given. The widget paints its own nearly opaque gradient and accepts mouse, wheel and
 * drag events, so they stop at it.
 */
#include "Veltrane/Gui/Privacy/PrivacyLockOverlayView.h"

#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace veltrane {

namespace {

// Every user-facing string here uses the "PrivacyLockOverlayView" translation context, the same
// one the QT_TRANSLATE_NOOP marks below use, so the lookup matches what the translation files
// hold.
QString text(const char* source) { return QCoreApplication::translate("PrivacyLockOverlayView", source); }

// The reasons the program's own locks give, and how each is shown: they stay
// stored and compared as they were given, and only read in the chosen language.
struct OwnReason {
    const char* given;
    const char* shown;
};
// Entries are matched exactly on `given`. `shown` is only marked for the translation tools and is
// read through text() at display time. For the tray entry, the shown wording differs from the
// stored one.
constexpr OwnReason ownReasons[] = {
    {"Locked for Privacy", QT_TRANSLATE_NOOP("PrivacyLockOverlayView", "Locked for Privacy")},
    {"Locked manually", QT_TRANSLATE_NOOP("PrivacyLockOverlayView", "Locked manually")},
    {"Locked from Menu Bar", QT_TRANSLATE_NOOP("PrivacyLockOverlayView", "Locked from the tray")},
    {"Computer display slept", QT_TRANSLATE_NOOP("PrivacyLockOverlayView", "Computer display slept")},
    {"Computer screen locked", QT_TRANSLATE_NOOP("PrivacyLockOverlayView", "Computer screen locked")},
};

// The symbol drawn in one colour at `side` pixels (the bundled symbols are
// single-colour shapes whose holes stay clear).
QPixmap tinted(const QString& symbol, const QColor& colour, int side, qreal ratio) {
    const QIcon icon = SymbolIcon::icon(symbol);
    // A missing symbol or an empty pixmap gives a null pixmap, and the caller then shows no
    // symbol.
    if (icon.isNull()) return {};
    QPixmap pixmap = icon.pixmap(QSize(side, side), ratio);
    if (pixmap.isNull()) return {};
    QPainter painter(&pixmap);
    // SourceIn keeps each pixel's alpha and replaces its colour, so the filled rectangle takes the
    // symbol's shape and its holes stay clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), colour);
    return pixmap;
}

// The round badge with the lock's symbol.
class Badge : public QWidget {
public:
    Badge(QString symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) {
        setFixedSize(PrivacyLockOverlayView::badgeSize, PrivacyLockOverlayView::badgeSize);
        setObjectName(QStringLiteral("privacyBadge"));
        setProperty("symbol", symbol_);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = PrivacyLockOverlayView::accentColor();
        // The circle is the accent colour at 18% opacity, behind the symbol drawn at full
        // strength.
        fill.setAlphaF(0.18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(rect());
        // A 34-point symbol: its pixel size from the screen's points.
        const int side = qRound(PrivacyLockOverlayView::symbolPointSize * logicalDpiY() / 72.0);
        const QPixmap symbol = tinted(symbol_, PrivacyLockOverlayView::accentColor(), side, devicePixelRatioF());
        if (symbol.isNull()) return;
        // The pixmap was made at the device ratio, so centring uses its logical size. A 45-pixel
        // symbol in the 72-pixel badge sits at (72 − 45) / 2 = 13.
        const QSize shown = symbol.deviceIndependentSize().toSize();
        painter.drawPixmap(QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown), symbol);
    }

private:
    const QString symbol_;
};

} // namespace

QColor PrivacyLockOverlayView::accentColor() { return QColor(0x0a, 0x84, 0xff); }

QString PrivacyLockOverlayView::authenticationUnavailableNote() {
    return text("Your password cannot be asked for here: no polkit agent is running. Start your desktop's polkit "
                "agent, or turn off the password for unlocking in Settings.");
}

QString PrivacyLockOverlayView::shownReason(const QString& reason) {
    // A reason equal to one of ours, such as "Locked manually", comes back in the chosen language.
    // The comparison is exact, so a different case or spacing falls through.
    for (const OwnReason& own : ownReasons)
        if (reason == QLatin1String(own.given)) return text(own.shown);
    // "Phone walked away (-90 dBm)": the walk-away lock's, with its reading.
    static const QRegularExpression walkedAway(QStringLiteral("^Phone walked away \\((-?\\d+) dBm\\)$"));
    const QRegularExpressionMatch match = walkedAway.match(reason);
    // For "Phone walked away (-90 dBm)" the capture is "-90", which is inserted into the
    // translated pattern. A reading without the minus sign matches too.
    if (match.hasMatch()) return text(QT_TRANSLATE_NOOP("PrivacyLockOverlayView", "Phone walked away (%1 dBm)")).arg(match.captured(1));
    // Anything else, including an empty reason, is shown unchanged.
    return reason;
}

PrivacyLockOverlayView::PrivacyLockOverlayView(const QString& deviceName, const QString& reason, bool requireTouchID,
                                               std::function<void()> onUnlock, QWidget* parent)
    : QWidget(parent), deviceName_(deviceName), reason_(reason), requireTouchID_(requireTouchID),
      onUnlock_(std::move(onUnlock)) {
    setObjectName(QStringLiteral("privacyLockOverlay"));
    setAcceptDrops(true);
    // This stays off because the gradient is slightly translucent, so what lies behind the curtain
    // is painted first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(spacing);
    // The stretches above and below keep the content vertically centred as the curtain's height
    // changes.
    column->addStretch(1);

    auto* badge = new Badge(badgeSymbol(), this);
    column->addWidget(badge, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(textSpacing);
    // The title is fixed at construction, so a new device name needs a new curtain.
    title_ = new QLabel(text("%1 Locked").arg(deviceName_), this);
    title_->setObjectName(QStringLiteral("privacyTitle"));
    title_->setAlignment(Qt::AlignHCenter);
    title_->setWordWrap(true);
    QFont headline = title_->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    headline.setBold(true);
    title_->setFont(headline);
    title_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    texts->addWidget(title_);
    reasonLabel_ = new QLabel(shownReason(reason_), this);
    reasonLabel_->setObjectName(QStringLiteral("privacyReason"));
    // Plain text, so a reason given from outside is never read as markup.
    reasonLabel_->setTextFormat(Qt::PlainText);
    reasonLabel_->setAlignment(Qt::AlignHCenter);
    reasonLabel_->setWordWrap(true);
    QFont caption = reasonLabel_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    reasonLabel_->setFont(caption);
    reasonLabel_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 166); background: transparent;"));
    texts->addWidget(reasonLabel_);
    column->addLayout(texts);

    button_ = new QPushButton(requireTouchID_ ? text("Unlock with Password") : text("Unlock Screen"), this);
    button_->setObjectName(QStringLiteral("privacyUnlockButton"));
    button_->setProperty("symbol", buttonSymbol());
    // The icon is tinted white at 32 pixels and scale 1.0, then shown at 16 × 16.
    button_->setIcon(QIcon(tinted(buttonSymbol(), Qt::white, 32, 1.0)));
    button_->setIconSize(QSize(16, 16));
    button_->setCursor(Qt::PointingHandCursor);
    button_->setDefault(true);
    QFont semibold = button_->font();
    semibold.setWeight(QFont::DemiBold);
    semibold.setPointSizeF(semibold.pointSizeF() * 1.05);
    button_->setFont(semibold);
    const QColor accent = accentColor();
    // The hover and pressed states use the accent lightened and darkened, so all three colours
    // follow accentColor().
    button_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 8px;"
                                          " padding: 8px 16px; }"
                                          "QPushButton:hover { background: %2; }"
                                          "QPushButton:pressed { background: %3; }"
                                          "QPushButton:focus { outline: none; }")
                               .arg(accent.name(), accent.lighter(112).name(), accent.darker(120).name()));
    // With no callback set, the click does nothing.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (onUnlock_) onUnlock_();
    });
    column->addWidget(button_, 0, Qt::AlignHCenter);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("privacyNote"));
    note_->setTextFormat(Qt::PlainText);
    note_->setAlignment(Qt::AlignHCenter);
    note_->setWordWrap(true);
    note_->setFont(caption);
    note_->setStyleSheet(QStringLiteral("color: #ffb340; background: transparent;"));
    // Hidden until setNote gives it text.
    note_->hide();
    column->addWidget(note_);
    column->addStretch(1);
}

void PrivacyLockOverlayView::setNote(const QString& note) {
    note_->setText(note);
    // An empty note hides the line, so the layout closes the gap under the button.
    note_->setVisible(!note.isEmpty());
}

QString PrivacyLockOverlayView::badgeSymbol() const {
    return requireTouchID_ ? QStringLiteral("touchid") : QStringLiteral("lock.shield.fill");
}

QString PrivacyLockOverlayView::buttonSymbol() const {
    return requireTouchID_ ? QStringLiteral("touchid") : QStringLiteral("lock.open.fill");
}

void PrivacyLockOverlayView::paintEvent(QPaintEvent*) {
    // Dark whatever the desktop's appearance, and dense enough that nothing
    // of the phone's screen shows through.
    QPainter painter(this);
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, QColor(28, 30, 36, 246));
    shade.setColorAt(1, QColor(14, 15, 19, 250));
    painter.fillRect(rect(), shade);
}

// What the curtain covers is not reached through it.
void PrivacyLockOverlayView::dragEnterEvent(QDragEnterEvent* event) {
    // Accepting the enter with IgnoreAction claims the drag for the curtain while refusing any
    // drop, so the drag neither reaches the host nor drops anything.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void PrivacyLockOverlayView::dropEvent(QDropEvent* event) {
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

// Accepting these events stops them from propagating to the host window beneath.
void PrivacyLockOverlayView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void PrivacyLockOverlayView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void PrivacyLockOverlayView::wheelEvent(QWheelEvent* event) { event->accept(); }

} // namespace veltrane
