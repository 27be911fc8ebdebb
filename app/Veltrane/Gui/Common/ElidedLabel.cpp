/*
 * Keeps the shown text a shortened copy of full_ that fits the label's width. setFullText stores
 * the text and refits, and a resize, font change or style change refits again. Both size hints add
 * chrome(), the room the label takes around whatever text it shows, to the width of the whole text
 * or of a few characters.
 */
#include "Veltrane/Gui/Common/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

namespace veltrane {

namespace {

// The least the label shows: a few characters around the "…".
constexpr int leastCharacters = 8;

} // namespace

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    refit();
    updateGeometry();
}

int ElidedLabel::chrome() const {
    // QLabel's hint for the text shown now, less that text's own width, leaves only what surrounds
    // it, whatever the text is.
    return QLabel::sizeHint().width() - fontMetrics().horizontalAdvance(text());
}

QSize ElidedLabel::sizeHint() const {
    return {chrome() + fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const int least = fontMetrics().horizontalAdvance(QLatin1Char('x')) * leastCharacters;
    // With an 'x' 7 px wide the least is 56 px, but a whole text only 30 px wide asks for just 30.
    return {chrome() + std::min(least, fontMetrics().horizontalAdvance(full_)), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::refit() {
    // A label narrower than its chrome has negative room, clamped to 0 before eliding.
    const int room = width() - chrome();
    const QString shown = fontMetrics().horizontalAdvance(full_) <= room
                            ? full_
                            : fontMetrics().elidedText(full_, mode_, std::max(room, 0));
    // A text that would not change is not set again.
    if (shown != text()) setText(shown);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) refit();
}

} // namespace veltrane
