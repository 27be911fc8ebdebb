/*
 * A single launcher tile: a button that paints an app's initial (or a spinner while launching),
 * its label and its hotkey or package name, and turns mouse input into signals. A single click is
 * held back by a one-shot timer for the double-click interval, so that a double click can replace
 * it with a pop-out request. In pick mode the click emits opened at once. State arrives whole
 * through setState, which drives the enabled flag, the spinner timer and the hover pop-out button.
 * Hover and resize re-place that button through updateChildren.
 */
#include "Veltrane/Gui/Apps/AppTile.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>

namespace veltrane {

namespace {

// These feed sizeHint and iconRect. With a 16 px label font the height is 8+48+6+16+6+14+8 = 106.
constexpr int iconSide = 48;
constexpr int padding = 8;

} // namespace

AppTile::AppTile(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus); // the launcher's keys move the selection, not the focus
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // The timer fires opened once, a double-click interval after a click, unless a double click or
    // the pop-out button stops it first.
    clickDelay_.setSingleShot(true);
    connect(&clickDelay_, &QTimer::timeout, this, &AppTile::opened);
    connect(this, &QAbstractButton::clicked, this, &AppTile::onClicked);
    // Each 60 ms tick advances the arc by 30 degrees, so a full turn takes 12 ticks (720 ms). Only
    // the icon square repaints.
    spin_.setInterval(60);
    connect(&spin_, &QTimer::timeout, this, [this] {
        spinAngle_ = (spinAngle_ + 30) % 360;
        update(iconRect());
    });

    popOut_ = new QToolButton(this);
    popOut_->setObjectName(QStringLiteral("popOutButton"));
    popOut_->setAutoRaise(true);
    popOut_->setCursor(Qt::PointingHandCursor);
    popOut_->setIcon(QIcon(SymbolIcon::tinted(QStringLiteral("arrow.up.right.square.fill"), 15, palette().color(QPalette::Highlight))));
    popOut_->setIconSize(QSize(15, 15));
    popOut_->setFixedSize(22, 22);
    popOut_->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,217); border-radius: 11px; border: none; }"));
    popOut_->setToolTip(L10n(QStringLiteral("Pop-up into a computer window (DeX)")));
    popOut_->hide();
    // Stopping the delay drops any tile click still pending, so the pop-out is the only action
    // taken.
    connect(popOut_, &QToolButton::clicked, this, [this] {
        clickDelay_.stop();
        emit openInWindowRequested();
    });
}

QSize AppTile::sizeHint() const {
    const QFontMetrics label(font());
    return {120, padding + iconSide + 6 + label.height() + 6 + 14 + padding};
}

QSize AppTile::minimumSizeHint() const { return sizeHint(); }

QRect AppTile::iconRect() const { return {(width() - iconSide) / 2, padding, iconSide, iconSide}; }

// An equal state returns early, so repeated refreshes neither restart the spinner nor repaint. A
// launching tile is disabled and takes no clicks until its state clears.
void AppTile::setState(const State& state) {
    if (state == state_) return;
    state_ = state;
    setEnabled(!state_.isLaunching);
    if (state_.isLaunching) spin_.start();
    else spin_.stop();
    setToolTip(L10n(QStringLiteral("Double-click to pop out into a computer window · Right-click to add to the "
                                   "applications menu · %1"))
                   .arg(state_.app.label));
    setAccessibleName(state_.app.label);
    updateChildren();
    update();
}

// doubleClicked_ is started by mouseDoubleClickEvent. A clicked signal within one double-click
// interval after it is swallowed once, and the timer is invalidated so later clicks pass.
void AppTile::onClicked() {
    // The press and release that come with a double click are no click.
    if (doubleClicked_.isValid() && doubleClicked_.elapsed() < QApplication::doubleClickInterval()) {
        doubleClicked_.invalidate();
        return;
    }
    if (state_.pickMode) {
        // No double-click action here: the choice is made at once.
        emit opened();
        return;
    }
    clickDelay_.start(QApplication::doubleClickInterval());
}

// Pick mode is skipped because its first click already emitted opened. A launching tile is skipped
// as well.
void AppTile::mouseDoubleClickEvent(QMouseEvent* event) {
    QAbstractButton::mouseDoubleClickEvent(event);
    if (state_.pickMode || state_.isLaunching) return;
    // The first click's action is dropped: the double click decides.
    clickDelay_.stop();
    doubleClicked_.start();
    emit openInWindowRequested();
}

void AppTile::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void AppTile::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void AppTile::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    updateChildren();
    update();
}

void AppTile::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    updateChildren();
}

void AppTile::updateChildren() {
    const QRect icon = iconRect();
    // The button's centre lands 8 px right of the icon's right edge and 2 px above its top: x =
    // right+8-11+11, y = top-6-11+4+11.
    popOut_->move(icon.right() + 8 - popOut_->width() / 2, icon.top() - 6 - popOut_->height() / 2 + 4);
    // paintEvent reads this visibility to decide whether the applications-menu badge is drawn in
    // the same corner.
    popOut_->setVisible(hovered_ && !state_.pickMode && !state_.isLaunching);
}

// The caller owns the returned menu through parent. In pick mode only the applications-menu
// entries appear.
QMenu* AppTile::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (!state_.pickMode) {
        menu->addAction(L10n(QStringLiteral("Open in New Window")), this, &AppTile::openInWindowRequested);
        menu->addAction(L10n(QStringLiteral("Open in New Window (DeX Desktop)")), this, &AppTile::openInDesktopRequested);
        menu->addSeparator();
    }
    menu->addAction(SymbolIcon::icon(QStringLiteral("sparkle.magnifyingglass")),
                    state_.isInSpotlight ? L10n(QStringLiteral("Update in Applications Menu"))
                                         : L10n(QStringLiteral("Add to Applications Menu")),
                    this, [this] { emit exportRequested(false); });
    menu->addAction(SymbolIcon::icon(QStringLiteral("dock.rectangle")),
                    L10n(QStringLiteral("Show Entry in File Manager…")), this, [this] { emit exportRequested(true); });
    if (state_.isInSpotlight) {
        QAction* remove = menu->addAction(SymbolIcon::icon(QStringLiteral("trash")),
                                          L10n(QStringLiteral("Remove from Applications Menu")), this,
                                          &AppTile::removeExportRequested);
        remove->setProperty("destructive", true);
    }
    menu->addSeparator();
    if (!state_.pickMode) {
        menu->addAction(L10n(QStringLiteral("Set Hotkey…")), this, &AppTile::setHotkeyRequested);
        if (state_.hotkey) menu->addAction(L10n(QStringLiteral("Remove Hotkey")), this, &AppTile::removeHotkeyRequested);
    }
    return menu;
}

void AppTile::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    // popup returns at once, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void AppTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);

    // The frame of the selected tile.
    if (state_.isSelected) {
        painter.setPen(QPen(accent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }

    const QRect icon = iconRect();
    QColor fill = accent;
    // The icon backdrop's alpha is 0.28 when hovered or selected and 0.15 otherwise.
    fill.setAlphaF(hovered_ || state_.isSelected ? 0.28f : 0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(icon, 12, 12);
    if (state_.isLaunching) {
        painter.setPen(QPen(accent, 3, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree. A 14 px inset leaves a 20 px ring inside the 48 px
        // icon. The 270° arc starts at -spinAngle_, so it turns clockwise as the angle grows.
        painter.drawArc(icon.adjusted(14, 14, -14, -14), -spinAngle_ * 16, 270 * 16);
    } else {
        QFont letter = font();
        letter.setPixelSize(22);
        letter.setWeight(QFont::DemiBold);
        painter.setFont(letter);
        painter.setPen(accent);
        painter.drawText(icon, Qt::AlignCenter, state_.app.label.left(1).toUpper());
    }

    // The applications-menu badge, unless the pop-out button stands there.
    if (state_.isInSpotlight && !popOut_->isVisible()) {
        // The centre is 6 px right of the icon's right edge at its top edge, with an 18 px circle,
        // close to where the pop-out button sits.
        const QRectF badge(icon.right() + 6 - 9, icon.top() - 4 - 9 + 4, 18, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 191));
        painter.drawEllipse(badge);
        painter.drawPixmap(badge.adjusted(3, 3, -3, -3).toRect(),
                           SymbolIcon::tinted(QStringLiteral("sparkle.magnifyingglass"), 12, QColor(52, 199, 89),
                                              devicePixelRatioF()));
    }

    QFont labelFont = font();
    labelFont.setWeight(QFont::Medium);
    painter.setFont(labelFont);
    // The label takes the disabled colour while the tile is launching.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QFontMetrics labelMetrics(labelFont);
    const QRect labelRect(4, icon.bottom() + 7, width() - 8, labelMetrics.height());
    painter.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop,
                     labelMetrics.elidedText(state_.app.label, Qt::ElideRight, labelRect.width()));

    QFont small = font();
    small.setPixelSize(state_.hotkey ? 10 : 9);
    if (state_.hotkey) small.setWeight(QFont::Medium);
    painter.setFont(small);
    painter.setPen(state_.hotkey ? accent : palette().color(QPalette::PlaceholderText));
    const QRect subRect(4, labelRect.bottom() + 5, width() - 8, 14);
    // With a hotkey, its text is shown at 10 px medium in the accent colour. Without one, the
    // package name is shown at 9 px in the placeholder colour. Either is elided in the middle so
    // both ends stay readable.
    const QString sub = state_.hotkey.value_or(state_.app.packageName);
    painter.drawText(subRect, Qt::AlignHCenter | Qt::AlignTop,
                     QFontMetrics(small).elidedText(sub, Qt::ElideMiddle, subRect.width()));
}

} // namespace veltrane
