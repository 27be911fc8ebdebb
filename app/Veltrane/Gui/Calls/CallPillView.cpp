/*
 * Builds and keeps current the floating call pill: a rounded dark card with the caller's round
 * photo, name and status line, the buttons for the call's phase, and a dial keypad, all drawn from
 * a CallModel. The constructor lays the widgets out once and ties the model's changed signal to
 * refresh. Refresh redraws the avatar, cuts both text lines to fit, shows or hides the keypad,
 * rebuilds the buttons only when what decides them has changed, and widens the surrounding panel
 * when the status line is cut short. makePanel wraps a pill in a frameless, always-on-top tool
 * window that is kept on every desktop, and dragging the pill's background moves that window.
 * Button clicks and keypad keys go straight back to the model's handlers.
 */
#include "Veltrane/Gui/Calls/CallPillView.h"

#include "Veltrane/Gui/Calls/linux/AllDesktops.h"

#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Calls/CallModel.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrane {

namespace {

// Looks the English string up under the "Calls" translation context; without a translation the
// string comes back as given.
QString text(const char* english) { return QCoreApplication::translate("Calls", english); }

// Fixed button fills: red for decline and end, green for accept and the phone speaker, orange for
// muted, gray for idle states, and accent for the computer or headset route and an open keypad.
const QColor red(255, 59, 48);
const QColor green(52, 199, 89);
const QColor orange(255, 149, 0);
const QColor gray(142, 142, 147);
const QColor accent(10, 132, 255);

// The pixmap has side × scale device pixels but a device pixel ratio of scale, so painting happens
// in 52-point logical coordinates; at scale 2 the pixmap is 104×104 and still fills a 52×52 label
// sharply.
QPixmap avatarPixmap(const QImage& photo, qreal scale) {
    constexpr int side = 52;
    QPixmap pixmap(QSize(side, side) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(0, 0, side, side);
    painter.setClipPath(circle);
    if (!photo.isNull()) {
        // Fills the circle: cropped, not letterboxed.
        const QImage filled = photo.scaled(QSize(side, side) * scale, Qt::KeepAspectRatioByExpanding,
                                           Qt::SmoothTransformation);
        // Crops the middle of the expanded image; for example, a 200×100 photo at scale 1 expands
        // to 104×52, so the source starts at x = (104 − 52) / 2 = 26, y = 0, and is 52×52.
        const QRect source((filled.width() - side * scale) / 2, (filled.height() - side * scale) / 2,
                           side * scale, side * scale);
        painter.drawImage(QRect(0, 0, side, side), filled, source);
    } else {
        // Without a photo: a faint white disc with a 22-point person symbol inset 15 points on
        // each side, which centres it, since 15 + 22 + 15 = 52.
        painter.fillRect(QRect(0, 0, side, side), QColor(255, 255, 255, 46));
        painter.drawPixmap(QRect(15, 15, 22, 22), SymbolIcon::tinted(QStringLiteral("person.fill"), 22, QColor(235, 235, 245, 153), scale));
    }
    return pixmap;
}

} // namespace

CallPillView::CallPillView(CallModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // Only paintEvent's rounded card is drawn, so the corners outside it stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    avatar_ = new QLabel(this);
    avatar_->setFixedSize(52, 52);
    top->addWidget(avatar_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    name_ = new QLabel(this);
    QFont headline = name_->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    headline.setBold(true);
    name_->setFont(headline);
    name_->setStyleSheet(QStringLiteral("color: white;"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusLine"));
    QFont caption = status_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    caption.setStyleHint(QFont::Monospace); // digits keep their width as the time runs
    status_->setFont(caption);
    status_->setStyleSheet(QStringLiteral("color: rgba(235, 235, 245, 0.6);"));
    // Plain text, so a name or status containing markup characters is shown literally instead of
    // being read as rich text.
    for (QLabel* label : {name_, status_}) label->setTextFormat(Qt::PlainText);
    name_->setMinimumWidth(10);
    status_->setMinimumWidth(10);
    // With an ignored horizontal policy and a small minimum width, long text cannot push the row
    // wider; each label takes the width the row gives it, and setElided cuts the text to that
    // width.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name_);
    texts->addWidget(status_);
    top->addLayout(texts, 1);
    top->addSpacing(4);

    // A container of its own, so the phase buttons are its only widget children and phaseButtons
    // can find them all and nothing else.
    buttons_ = new QWidget(this);
    buttonRow_ = new QHBoxLayout(buttons_);
    buttonRow_->setContentsMargins(0, 0, 0, 0);
    top->addWidget(buttons_);
    column->addLayout(top);

    keypad_ = new QWidget(this);
    auto* pad = new QVBoxLayout(keypad_);
    pad->setContentsMargins(0, 0, 0, 0);
    pad->setSpacing(6);
    digits_ = new QLabel(keypad_);
    digits_->setFixedHeight(24);
    digits_->setAlignment(Qt::AlignCenter);
    QFont title3 = digits_->font();
    title3.setPointSizeF(title3.pointSizeF() * 1.4);
    QFont mono = title3;
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    digits_->setFont(mono);
    digits_->setStyleSheet(QStringLiteral("color: white;"));
    pad->addWidget(digits_);
    // Four rows of three keys; each key sends its own character to the model's onDigit.
    const QStringList rows{QStringLiteral("123"), QStringLiteral("456"), QStringLiteral("789"), QStringLiteral("*0#")};
    for (const QString& row : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addStretch();
        for (const QChar key : row) {
            auto* button = new QToolButton(keypad_);
            button->setText(QString(key));
            button->setFixedSize(64, 32);
            QFont keyFont = title3;
            keyFont.setWeight(QFont::Medium);
            button->setFont(keyFont);
            button->setFocusPolicy(Qt::NoFocus);
            button->setStyleSheet(QStringLiteral(
                "QToolButton { color: white; background: rgba(255,255,255,0.18); border: none; border-radius: 8px; }"
                "QToolButton:pressed { background: rgba(255,255,255,0.32); }"));
            connect(button, &QToolButton::clicked, this, [this, key] { model_.onDigit(QString(key)); });
            line->addWidget(button);
        }
        line->addStretch();
        pad->addLayout(line);
    }
    column->addWidget(keypad_);
    column->addStretch(1);

    // Every model change refreshes the pill; the first call fills it before it is ever shown.
    connect(&model_, &CallModel::changed, this, &CallPillView::refresh);
    refresh();
}

namespace {

// The call panel's window: on every desktop, hinted before it is mapped and
// asked again once it is (a window manager that dropped the hint adds it).
class CallPanelWindow : public QWidget {
public:
    CallPanelWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {}

    void setVisible(bool visible) override {
        // True only when a hidden window is being shown; hiding, or showing a window already
        // visible, leaves the desktop hint alone.
        const bool mapping = visible && !isVisible();
        if (mapping) AllDesktops::keep(this);
        QWidget::setVisible(visible);
        if (mapping) AllDesktops::keep(this);
    }
};

} // namespace

// The panel has no parent, so the caller owns it. The pill fills it with no margins, so the card
// is the whole visible window, and showing it does not activate it.
QWidget* CallPillView::makePanel(CallModel& model) {
    auto* panel = new CallPanelWindow();
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setObjectName(QStringLiteral("CallPanel"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CallPillView(model, panel));
    return panel;
}

// Returns the whole text that setElided stored, not the label's possibly shortened text.
QString CallPillView::nameText() const { return name_->property("fullText").toString(); }
QString CallPillView::statusText() const { return status_->property("fullText").toString(); }

QList<QToolButton*> CallPillView::phaseButtons() const {
    // Direct children only, so any widgets nested inside the buttons are not counted.
    return buttons_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
}

// A 38-point circle (its border radius is half the side) holding a white symbol tinted for the
// current pixel ratio. The symbol name doubles as the object name, so buttons can be found by
// their symbol. While pressed, the fill is darkened by a factor of 1.25.
QToolButton* CallPillView::roundButton(const QString& symbol, const QColor& fill, const QString& help) {
    auto* button = new QToolButton(buttons_);
    button->setFixedSize(38, 38);
    button->setIcon(QIcon(SymbolIcon::tinted(symbol, 17, Qt::white, devicePixelRatioF())));
    button->setIconSize(QSize(17, 17));
    button->setToolTip(help);
    button->setObjectName(symbol);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 19px; }"
                                         "QToolButton:pressed { background: %2; }")
                              .arg(fill.name(), fill.darker(125).name()));
    buttonRow_->addWidget(button);
    button->show(); // added to a pill that may already be showing
    return button;
}

void CallPillView::rebuildButtons() {
    const bool mac = model_.audioRoute() == QLatin1String("mac");
    const bool bluetooth = model_.audioRoute() == QLatin1String("bluetooth");
    // Holds every input that decides which buttons appear and how they look. A change that leaves
    // the key the same, such as only the status line's running time, keeps the existing buttons.
    // Muting or changing the sound route changes the key and rebuilds the row.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6")
                            .arg(int(model_.phase()))
                            .arg(model_.muted())
                            .arg(mac)
                            .arg(bluetooth)
                            .arg(model_.speakerphone())
                            .arg(model_.showKeypad());
    if (key == buttonsKey_) return;
    buttonsKey_ = key;
    // Deleting a widget also takes it out of buttonRow_.
    for (QToolButton* button : phaseButtons()) delete button;

    switch (model_.phase()) {
    case CallModel::Phase::ringing: {
        buttonRow_->setSpacing(10);
        connect(roundButton(QStringLiteral("phone.down.fill"), red, text("Decline")), &QToolButton::clicked,
                this, [this] { model_.onDecline(); });
        connect(roundButton(QStringLiteral("phone.fill"), green, text("Accept")), &QToolButton::clicked, this,
                [this] { model_.onAccept(); });
        break;
    }
    case CallModel::Phase::active: {
        buttonRow_->setSpacing(8);
        const bool muted = model_.muted();
        // Shows the current state (an orange crossed-out microphone when muted); the tooltip
        // offers the opposite action.
        connect(roundButton(muted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"), muted ? orange : gray,
                            muted ? text("Unmute") : text("Mute")),
                &QToolButton::clicked, this, [this] { model_.onMute(); });
        QString symbol;
        QColor fill;
        QString help;
        // The route button's look is chosen in this order: computer, headset, phone speaker,
        // earpiece. Whatever it shows, a click goes to onToggleSpeakerphone.
        if (mac) {
            symbol = QStringLiteral("laptopcomputer");
            fill = accent;
            help = text("Audio: Computer Speakers (click for phone speaker)");
        } else if (bluetooth) {
            symbol = QStringLiteral("headphones");
            fill = accent;
            help = text("Audio: Galaxy Buds / Headset");
        } else if (model_.speakerphone()) {
            symbol = QStringLiteral("speaker.wave.3.fill");
            fill = green;
            help = text("Audio: Phone Speaker (click for computer)");
        } else {
            symbol = QStringLiteral("speaker.wave.1.fill");
            fill = gray;
            help = text("Audio: Phone Earpiece (click for computer)");
        }
        connect(roundButton(symbol, fill, help), &QToolButton::clicked, this, [this] { model_.onToggleSpeakerphone(); });
        connect(roundButton(QStringLiteral("circle.grid.3x3.fill"), model_.showKeypad() ? accent : gray,
                            text("Keypad")),
                &QToolButton::clicked, this, [this] {
                    // Only flips the model's flag; the model's changed signal then reaches
                    // refresh, which shows the keypad and rebuilds this button in accent.
                    model_.setShowKeypad(!model_.showKeypad());
                });
        connect(roundButton(QStringLiteral("phone.down.fill"), red, text("End call")), &QToolButton::clicked,
                this, [this] { model_.onEnd(); });
        break;
    }
    case CallModel::Phase::ended:
        break;
    }
    // An ended call has no buttons, so the empty row is hidden and takes no room.
    buttons_->setVisible(model_.phase() != CallModel::Phase::ended);
}

void CallPillView::refresh() {
    avatar_->setPixmap(avatarPixmap(model_.photo(), devicePixelRatioF()));
    setElided(name_, model_.name());
    setElided(status_, model_.statusLine());
    digits_->setText(model_.digits().isEmpty() ? QStringLiteral(" ") : model_.digits());
    // The keypad appears only during an active call, and only while the model asks for it.
    keypad_->setVisible(model_.showKeypad() && model_.phase() == CallModel::Phase::active);
    // The buttons are rebuilt first because the panel width that fitStatus measures depends on the
    // button row's width.
    rebuildButtons();
    fitStatus();
}

// Beside four buttons the line of time, sound route and "Muted" needs more
// than the panel's usual width: the panel grows around its middle instead
// of cutting the route short ("Compu…"), up to the screen's width.
int CallPillView::panelWidthShowingStatus() const {
    const QWidget* panel = window();
    // A pill that is itself a top-level window has no panel around it to widen.
    if (panel == this) return 0;
    // Laid out as the panel stands now (the buttons of a new phase take
    // their room first), so that everything beside the status label has its
    // fixed width.
    if (QLayout* outer = panel->layout()) outer->activate();
    layout()->activate();
    // Not yet laid out in the panel (a hidden panel's first sizing): nothing to measure.
    if (status_->width() <= 0 || width() != panel->width()) return 0;
    // Everything except the status label keeps its width, so for example a 360-wide panel with a
    // 150-wide label whose text needs 210 gives 360 − 150 + 210 + 2 = 422.
    return panel->width() - status_->width() + status_->fontMetrics().horizontalAdvance(model_.statusLine()) + 2;
}

void CallPillView::fitStatus() {
    QWidget* panel = window();
    int width = panelWidthShowingStatus();
    if (width <= panel->width()) return;
    // Capped at the screen's usable width less 24; on a screen 1920 wide, the panel grows to at
    // most 1896.
    if (const QScreen* screen = panel->screen()) width = std::min(width, screen->availableGeometry().width() - 24);
    if (width <= panel->width()) return;
    // Keeps the centre in place: a 360-wide panel at x = 780 growing to 422 moves left by 31, to x
    // = 749.
    const int left = panel->x() - (width - panel->width()) / 2;
    panel->setFixedWidth(width);
    panel->move(left, panel->y());
}

// One line each: what does not fit ends in an ellipsis; the whole text is
// kept as the tooltip and for readers of the label.
void CallPillView::setElided(QLabel* label, const QString& full) {
    label->setProperty("fullText", full);
    label->setToolTip(full);
    // A label that has not been laid out yet is cut against a very large width, so the whole text
    // shows until resizeEvent cuts it again at the real width.
    const int width = label->width() > 0 ? label->width() : 10000;
    label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, width));
}

void CallPillView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setElided(name_, model_.name());
    setElided(status_, model_.statusLine());
    // The panel may have been set back to its usual width (a keypad shown):
    // after this resize, widen it again if the line needs it.
    QMetaObject::invokeMethod(this, &CallPillView::fitStatus, Qt::QueuedConnection);
}

void CallPillView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half a pixel so the 1-pixel outline lies on pixel centres; the corners have a
    // radius of 22.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
    painter.fillPath(shape, QColor(38, 38, 42, 235));
    painter.setPen(QPen(QColor(255, 255, 255, 31), 1));
    painter.drawPath(shape);
}

} // namespace veltrane

namespace veltrane {

void CallPillView::mousePressEvent(QMouseEvent* event) {
    // The pointer's offset from the window's frame corner, so the window follows the pointer
    // without jumping under it.
    dragOffset_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    event->accept();
}

void CallPillView::mouseMoveEvent(QMouseEvent* event) {
    // The window moves only while the left button is held.
    if (event->buttons() & Qt::LeftButton) window()->move(event->globalPosition().toPoint() - dragOffset_);
    event->accept();
}

} // namespace veltrane
