/*
 * Shows log lines in a read-only, wrapping plain-text widget, one block per line, each coloured by
 * its level through colour(). setLines clears the document and appendLines adds to the end; both
 * write the batch through insert as one edit block. appendLines then puts the scroll position
 * back, and copyText gives the selection or all the text.
 */
#include "Veltrane/Gui/Tools/LogcatTextView.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <cmath>

namespace veltrane {

LogcatTextView::LogcatTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Appended batches would otherwise pile up as undo history in a document nobody edits.
    setUndoRedoEnabled(false);
    // Long lines wrap at the widget's width, which is why the horizontal bar is turned off.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(11);
    setFont(font);
    document()->setDocumentMargin(6);
}

QColor LogcatTextView::colour(LogcatLine::Level level, const QPalette& palette) {
    switch (level) {
    case LogcatLine::Level::verbose: return palette.color(QPalette::PlaceholderText);
    case LogcatLine::Level::debug: return QColor(0x32, 0xAD, 0xE6);
    case LogcatLine::Level::info: return QColor(0x34, 0xC7, 0x59);
    case LogcatLine::Level::warning: return QColor(0xFF, 0x95, 0x00);
    case LogcatLine::Level::error: return QColor(0xFF, 0x3B, 0x30);
    case LogcatLine::Level::fatal: return QColor(0xFF, 0x2D, 0x55);
    }
    return palette.color(QPalette::Text);
}

void LogcatTextView::insert(const QList<LogcatLine>& lines) {
    if (lines.isEmpty()) return;
    // Indexed by a level's integer value, so every level must convert to 0 through 5.
    QTextCharFormat formats[6];
    for (LogcatLine::Level level : LogcatLine::allLevels)
        formats[static_cast<int>(level)].setForeground(colour(level, palette()));
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // An empty document still holds one empty block, so the first line goes into it rather than
    // after it. With "a" shown and lines b, c, a block goes before each, giving three blocks.
    bool first = document()->isEmpty();
    for (const LogcatLine& line : lines) {
        if (!first) cursor.insertBlock();
        first = false;
        cursor.insertText(line.raw, formats[static_cast<int>(line.level)]);
    }
    cursor.endEditBlock();
}

void LogcatTextView::appendLines(const QList<LogcatLine>& lines) {
    // Appending must not pull a reader who scrolled up back down.
    QScrollBar* bar = verticalScrollBar();
    const int kept = bar->value();
    insert(lines);
    // Putting the old value back holds the view still even for a reader already at the bottom, so
    // following new lines takes a separate scrollToEnd.
    bar->setValue(kept);
}

void LogcatTextView::setLines(const QList<LogcatLine>& lines) {
    document()->clear();
    insert(lines);
}

bool LogcatTextView::isAtBottom() const {
    // The bar counts lines here; 24 points of slack, as a reader sees it.
    const QScrollBar* bar = verticalScrollBar();
    // std::max keeps a zero line spacing from dividing by zero; with 16-pixel lines the slack is
    // ceil(24 / 16) = 2 lines.
    const int slack = int(std::ceil(24.0 / std::max(1, fontMetrics().lineSpacing())));
    return bar->value() >= bar->maximum() - slack;
}

void LogcatTextView::scrollToEnd() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString LogcatTextView::copyText() const {
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) return cursor.selection().toPlainText();
    if (document()->isEmpty()) return {};
    // The whole text gets one trailing line feed; a selection is returned as selected.
    return toPlainText() + QLatin1Char('\n');
}

} // namespace veltrane
