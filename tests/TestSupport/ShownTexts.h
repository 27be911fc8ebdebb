#pragma once

// For widget suites: every interface language in turn, and the texts a widget
// shows. Header-only: only suites that link the GUI include it.

#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/ChosenLanguage.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QWidget>

#include <functional>
#include <memory>

namespace veltrane::test {

// The offered languages other than English, as the General pane lists them.
inline const QStringList& translatedLanguages() {
    static const QStringList codes{QStringLiteral("ko"), QStringLiteral("ja"), QStringLiteral("de"),
                                   QStringLiteral("fr"), QStringLiteral("es"), QStringLiteral("zh-Hans")};
    return codes;
}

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

// Buttons and one-line labels whose text needs more width than they got (the
// style cuts or elides it), or that reach past the right edge of the window.
// The window must be shown, so that its layouts have run.
inline QStringList clippedTexts(const QWidget& root) {
    QStringList found;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        QString text;
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            text = button->text();
        else if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->wordWrap())
            text = label->text();
        if (text.trimmed().isEmpty()) continue;
        const int right = widget->mapTo(&root, QPoint(widget->width(), 0)).x();
        if (widget->sizeHint().width() > widget->width() || right > root.width())
            found << QStringLiteral("%1 (%2 px wide, needs %3, ends at %4 of %5)")
                         .arg(text)
                         .arg(widget->width())
                         .arg(widget->sizeHint().width())
                         .arg(right)
                         .arg(root.width());
    }
    return found;
}

} // namespace veltrane::test
