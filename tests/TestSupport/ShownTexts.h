#pragma once

// For widget suites: every interface language in turn, and the texts a widget
// shows. Header-only: only suites that link the GUI include it.

#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/ChosenLanguage.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Gui/Common/ElidedLabel.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QStringList>
#include <QTabWidget>
#include <QTextLayout>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>

namespace veltrane::test {

// The offered languages other than English, as the General pane lists them.
inline const QStringList& translatedLanguages() {
    static const QStringList codes{QStringLiteral("ko"), QStringLiteral("ja"), QStringLiteral("de"),
                                   QStringLiteral("fr"), QStringLiteral("es"), QStringLiteral("zh-Hans")};
    return codes;
}

// Every offered language, English first.
inline QStringList offeredLanguages() { return QStringList{QStringLiteral("en")} + translatedLanguages(); }

// Each text the widget and its children show, with where it shows:
// "<object name or class>: <text>". Rich text is reduced to its words and
// accelerator ampersands to the letter.
inline QList<QPair<QString, QString>> shownTexts(const QWidget& root) {
    QList<QPair<QString, QString>> texts;
    auto add = [&](const QObject* where, const QString& text) {
        QString plain = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
        plain.replace(QStringLiteral("&&"), QStringLiteral("\u0001")).remove(QLatin1Char('&')).replace(QChar(1), QLatin1Char('&'));
        if (!plain.trimmed().isEmpty())
            texts.append({where->objectName().isEmpty() ? QString::fromLatin1(where->metaObject()->className())
                                                        : where->objectName(),
                          plain});
    };
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>()) widgets << child;
    for (const QWidget* widget : widgets) {
        if (widget != &root && !widget->isVisibleTo(&root) && !qobject_cast<const QMenu*>(widget)) continue;
        add(widget, widget->toolTip());
        if (widget->isWindow()) add(widget, widget->windowTitle());
        if (const auto* label = qobject_cast<const QLabel*>(widget)) add(widget, label->text());
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) add(widget, button->text());
        if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) add(widget, edit->placeholderText());
        if (const auto* group = qobject_cast<const QGroupBox*>(widget)) add(widget, group->title());
        if (const auto* tabs = qobject_cast<const QTabWidget*>(widget))
            for (int i = 0; i < tabs->count(); ++i) add(widget, tabs->tabText(i));
        for (const QAction* action : widget->actions()) {
            add(action, action->text());
            add(action, action->toolTip() == action->text() ? QString() : action->toolTip());
        }
    }
    return texts;
}

// The shown texts that are English keys the table translates otherwise: texts
// that went to the screen without a lookup, or before the language was chosen.
inline QStringList untranslatedTexts(const QWidget& root, const LanguageBundle::Table& table) {
    QStringList found;
    for (const auto& [where, text] : shownTexts(root)) {
        const auto translation = table.constFind(text);
        if (translation != table.constEnd() && *translation != text) found << where + QStringLiteral(": ") + text;
    }
    return found;
}

// The rows of a list whose letters reach above or below the row (the style
// clips each row to its rectangle): a glyph of a fallback font (Hangul beside
// a Latin font) reaches past the row's own font, centred as the style lays
// the line out.
inline QStringList clippedRows(const QListWidget& list) {
    QStringList found;
    for (int row = 0; row < list.count(); ++row) {
        const QListWidgetItem* item = list.item(row);
        const QString text = item->text();
        if (text.trimmed().isEmpty()) continue;
        const QRect rect = list.visualItemRect(item);
        if (!rect.isValid()) continue;
        const QFont font = item->font();
        QTextLayout layout(text, font);
        layout.beginLayout();
        qreal height = 0;
        QList<QTextLine> lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(1 << 16);
            line.setPosition(QPointF(0, height));
            height += line.height();
            lines << line;
        }
        layout.endLayout();
        const qreal top = rect.top() + (rect.height() - height) / 2;
        const QStringList parts = text.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size() && i < parts.size(); ++i) {
            const QRect ink = QFontMetrics(font).tightBoundingRect(parts[i]);
            const qreal baseline = top + lines[i].y() + lines[i].ascent();
            if (baseline + ink.top() < rect.top() || baseline + ink.bottom() > rect.bottom())
                found << QStringLiteral("%1 (row %2 to %3: letters from %4 to %5)")
                             .arg(parts[i]).arg(rect.top()).arg(rect.bottom())
                             .arg(qRound(baseline + ink.top())).arg(qRound(baseline + ink.bottom()));
        }
    }
    return found;
}

// The placeholder of an empty field, when the field shows it cut (the field
// elides it at the right).
inline QStringList cutPlaceholder(const QLineEdit& edit) {
    const QString placeholder = edit.placeholderText();
    if (placeholder.isEmpty() || !edit.text().isEmpty()) return {};
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    // The field's own margin of 2 px on each side of its line.
    const int room = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit)
                         .marginsRemoved(edit.textMargins()).width() - 4;
    const int needed = edit.fontMetrics().horizontalAdvance(placeholder);
    if (needed <= room) return {};
    return {QStringLiteral("%1 (placeholder needs %2 px, has %3)").arg(placeholder).arg(needed).arg(room)};
}

// Texts that a person does not see whole: buttons and one-line labels whose
// text needs more width or height than they got (the style cuts it), texts
// that wrap to more lines than their height holds, texts that begin left of
// the window or reach past its right edge, and scroll areas that scroll
// sideways. The window must be shown, so that its layouts have run.
inline QStringList clippedTexts(const QWidget& root) {
    QStringList found;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(widget);
            scroll && scroll->horizontalScrollBar()->isVisible() && !qobject_cast<const QAbstractItemView*>(widget))
            found << QStringLiteral("%1 scrolls sideways").arg(widget->objectName().isEmpty()
                                                                ? QString::fromLatin1(widget->metaObject()->className())
                                                                : widget->objectName());
        QString text;
        bool wraps = false;
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            text = button->text();
            wraps = button->hasHeightForWidth();
        } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            text = label->text();
            wraps = label->wordWrap();
        } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
            text = group->title();
        }
        if (text.trimmed().isEmpty()) continue;
        const QPoint topLeft = widget->mapTo(&root, QPoint(0, 0));
        const int right = topLeft.x() + widget->width();
        // Inside a scroll area only the width counts: the area scrolls down.
        const QWidget* viewport = nullptr;
        for (const QWidget* up = widget->parentWidget(); up && up != &root; up = up->parentWidget())
            if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(up->parentWidget()); scroll && scroll->viewport() == up)
                viewport = up;
        const int rightEdge = viewport ? viewport->mapTo(&root, QPoint(viewport->width(), 0)).x() : root.width();
        QString fault;
        if (qobject_cast<const QGroupBox*>(widget)) {
            const int needed = widget->fontMetrics().horizontalAdvance(text) + 16;
            if (needed > widget->width()) fault = QStringLiteral("title needs %1 px").arg(needed);
        } else if (wraps) {
            const int needed = widget->heightForWidth(widget->width());
            if (needed > widget->height()) fault = QStringLiteral("wrapped, needs %1 px high, has %2").arg(needed).arg(widget->height());
        } else if (const auto* elided = qobject_cast<const ElidedLabel*>(widget)) {
            // Shortened on purpose: what it shows must fit.
            const QSize shown = elided->shownSize();
            if (shown.width() > widget->width() || shown.height() > widget->height())
                fault = QStringLiteral("shows %1×%2").arg(shown.width()).arg(shown.height());
        } else if (widget->sizeHint().width() > widget->width() || widget->sizeHint().height() > widget->height()) {
            fault = QStringLiteral("needs %1×%2").arg(widget->sizeHint().width()).arg(widget->sizeHint().height());
        }
        // A one-line plain label's letters above or below its height (the dots
        // of a capital Ü over the font's ascent).
        if (const auto* label = qobject_cast<const QLabel*>(widget);
            fault.isEmpty() && label && !wraps && !Qt::mightBeRichText(text) && !text.contains(QLatin1Char('\n'))) {
            const QFontMetrics metrics(label->font());
            const QRect inside = label->contentsRect();
            int baseline = inside.top() + metrics.ascent();
            if (label->alignment() & Qt::AlignVCenter) baseline += (inside.height() - metrics.height()) / 2;
            else if (label->alignment() & Qt::AlignBottom) baseline += inside.height() - metrics.height();
            const QRect ink = metrics.tightBoundingRect(text);
            if (baseline + ink.top() < 0 || baseline + ink.bottom() >= label->height())
                fault = QStringLiteral("letters reach from %1 to %2 of %3 px high")
                            .arg(baseline + ink.top())
                            .arg(baseline + ink.bottom())
                            .arg(label->height());
        }
        if (fault.isEmpty() && (topLeft.x() < 0 || right > rightEdge))
            fault = QStringLiteral("spans %1 to %2 of %3").arg(topLeft.x()).arg(right).arg(rightEdge);
        if (!fault.isEmpty())
            found << QStringLiteral("%1 (%2×%3 px: %4)").arg(text).arg(widget->width()).arg(widget->height()).arg(fault);
    }
    for (const QLineEdit* edit : root.findChildren<QLineEdit*>())
        if (edit->isVisible()) found << cutPlaceholder(*edit);
    for (const QListWidget* list : root.findChildren<QListWidget*>())
        if (list->isVisible()) found << clippedRows(*list);
    return found;
}

// Widgets cut at the side: reaching past the left or right edge of their
// window, or of the scroll area they sit in where it scrolls only down (a
// group's frame without its right border, buttons pressed to the edge). A
// widget is named once, not each of its children with it.
inline QStringList cutAtTheSides(const QWidget& root) {
    QStringList found;
    const QWidget* window = root.window();
    QList<const QWidget*> cut;
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>()) widgets << child;
    for (const QWidget* widget : widgets) {
        if (widget == window || widget->isWindow() || !widget->isVisible()) continue;
        // What shows it: the nearest scroll area's viewport, else the window.
        const QWidget* shownIn = window;
        bool scrollsSideways = false;
        for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget())
            if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
                scroll && scroll->viewport() == up) {
                shownIn = up;
                scrollsSideways = scroll->horizontalScrollBar()->isVisible();
                break;
            }
        if (scrollsSideways) continue;
        if (std::any_of(cut.cbegin(), cut.cend(), [widget](const QWidget* outer) { return outer->isAncestorOf(widget); }))
            continue;
        const int left = widget->mapTo(window, QPoint(0, 0)).x();
        const int shownLeft = shownIn == window ? 0 : shownIn->mapTo(window, QPoint(0, 0)).x();
        const int right = left + widget->width(), shownRight = shownLeft + shownIn->width();
        if (left >= shownLeft && right <= shownRight) continue;
        cut << widget;
        found << QStringLiteral("%1 spans %2 to %3, cut at %4 to %5")
                     .arg(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                         : widget->objectName())
                     .arg(left).arg(right).arg(shownLeft).arg(shownRight);
    }
    return found;
}

// Shown texts that write a key with a Mac symbol (⌘ ⌥ ⇧ ⌃, or ^ before a
// key) instead of the desktop's key names.
inline QStringList macKeySymbols(const QWidget& root) {
    static const QRegularExpression mac(QStringLiteral("[\u2318\u2325\u21e7\u2303]|\\^\\s*(?:[A-Z0-9]\\b|Space|Tab|Enter)"));
    QStringList found;
    for (const auto& [where, text] : shownTexts(root))
        if (text.contains(mac)) found << where + QStringLiteral(": ") + text;
    return found;
}

// Buttons, check boxes, group boxes, tabs and menu entries whose text holds a
// "&" that the widget takes for a keyboard mnemonic: the person sees the
// letter after it underlined and the "&" gone.
inline QStringList lostAmpersands(const QWidget& root) {
    QStringList found;
    auto check = [&](const QString& text) {
        if (QString(text).remove(QStringLiteral("&&")).contains(QLatin1Char('&'))) found << text;
    };
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>()) widgets << child;
    for (const QWidget* widget : widgets) {
        if (widget != &root && !widget->isVisibleTo(&root)) continue;
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) check(button->text());
        if (const auto* group = qobject_cast<const QGroupBox*>(widget)) check(group->title());
        if (const auto* tabs = qobject_cast<const QTabWidget*>(widget))
            for (int i = 0; i < tabs->count(); ++i) check(tabs->tabText(i));
        for (const QAction* action : widget->actions()) check(action->text());
    }
    return found;
}

// The window of `root`, when it does not fit the small screen every window
// is made for (the widget suites run on one: 1024×600 with a 24-px panel):
// its least size with a window manager's frame larger than 1024×576, or its
// frame, title bar included, reaching out of its screen's available area.
// Only the size counts for a window the program never placed: the window
// manager places it.
inline QStringList offScreenWindow(const QWidget& root) {
    QStringList found;
    const QWidget* window = root.window();
    if (!window->isVisible() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip) return found;
    const QString name =
        window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className()) : window->objectName();
    const QMargins frame =
        window->windowFlags() & Qt::FramelessWindowHint ? QMargins() : WindowPlacement::assumedFrame;
    const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint()).grownBy(frame);
    const QSize smallest = WindowPlacement::smallestArea;
    if (least.width() > smallest.width() || least.height() > smallest.height())
        found << QStringLiteral("%1 needs at least %2×%3 with its frame, more than %4×%5")
                     .arg(name).arg(least.width()).arg(least.height()).arg(smallest.width()).arg(smallest.height());
    // The title bar writes "title — program" beside its icon and buttons,
    // cut in the middle where the window is too narrow.
    if (!(window->windowFlags() & Qt::FramelessWindowHint)) {
        const int needed = WindowPlacement::titleBarWidth(*window);
        const int width = window->width() + frame.left() + frame.right();
        if (needed > width)
            found << QStringLiteral("%1's title bar cuts \"%2\": needs %3 px, has %4")
                         .arg(name, window->windowTitle()).arg(needed).arg(width);
    }
    if (const QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        const QPoint at = window->testAttribute(Qt::WA_Moved) ? window->frameGeometry().topLeft() : area.topLeft();
        const QRect outer(at, window->size().grownBy(frame));
        if (!area.contains(outer))
            found << QStringLiteral("%1 opens at %2,%3 %4×%5 with its frame, out of the available %6,%7 %8×%9")
                         .arg(name).arg(outer.x()).arg(outer.y()).arg(outer.width()).arg(outer.height())
                         .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
    }
    return found;
}

// Everything above that a person would see wrong in a shown window.
inline QStringList faultsOnScreen(const QWidget& root) {
    return clippedTexts(root) + cutAtTheSides(root) + macKeySymbols(root) + lostAmpersands(root) + offScreenWindow(root);
}

} // namespace veltrane::test
