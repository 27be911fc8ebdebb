#pragma once

// For widget suites: whether a value that came from a phone (a file name, a
// model, a message) is shown as the text it is, not read as markup.
// Header-only: only suites that link the GUI include it.

#include <QLabel>
#include <QStringList>
#include <QTextDocumentFragment>
#include <QWidget>

namespace veltrane::test {

// Whether the label shows its text as Qt would draw it: as markup (rich text
// set outright, or automatic text that looks like markup).
inline bool readsAsMarkup(const QLabel& label) {
    return label.textFormat() == Qt::RichText
        || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

// The labels under `root`, and `root` itself when it is one.
inline QList<const QLabel*> labelsOf(const QWidget& root) {
    QList<const QLabel*> labels;
    if (const auto* self = qobject_cast<const QLabel*>(&root)) labels << self;
    for (const QLabel* label : root.findChildren<QLabel*>()) labels << label;
    return labels;
}

// The labels of labelsOf(root) whose text holds `value` but which read that
// text as markup: "<object name or class>: <text as drawn>". Empty when every
// such label shows the value as it stands.
inline QStringList labelsReadingAsMarkup(const QWidget& root, const QString& value) {
    QStringList faults;
    for (const QLabel* label : labelsOf(root)) {
        if (!label->text().contains(value) || !readsAsMarkup(*label)) continue;
        const QString where = label->objectName().isEmpty() ? QString::fromLatin1(label->metaObject()->className())
                                                            : label->objectName();
        faults << where + QStringLiteral(": ") + QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    }
    return faults;
}

// How many labels under `root` show `value` as it stands.
inline int labelsShowingPlainly(const QWidget& root, const QString& value) {
    int count = 0;
    for (const QLabel* label : labelsOf(root))
        if (label->text().contains(value) && !readsAsMarkup(*label)) ++count;
    return count;
}

} // namespace veltrane::test
