#include "Veltrane/Gui/Common/ShownText.h"

#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace veltrane {

namespace {

constexpr int wrapFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;

} // namespace

QString mnemonicFree(const QString& text) {
    QString shown = text;
    return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(mnemonicFree(text), parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString WrappingCheckBox::displayed() const { return QString(text()).replace(QStringLiteral("&&"), QStringLiteral("&")); }

int WrappingCheckBox::indicatorSpan() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this) +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this) + 4;
}

QSize WrappingCheckBox::sizeHint() const {
    const QSize line = QCheckBox::sizeHint();
    return {line.width(), heightForWidth(line.width())};
}

QSize WrappingCheckBox::minimumSizeHint() const {
    // As narrow as the longest word, and as low as one line, as a wrapping
    // label is: the layout asks heightForWidth for the height at the width it
    // gives. The height at the narrowest width would hold every pane that
    // scrolls as tall as if each box wrapped word by word.
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& word : displayed().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    const int line = QCheckBox::sizeHint().width();
    return {std::min(indicatorSpan() + widest, line), heightForWidth(line)};
}

int WrappingCheckBox::heightForWidth(int width) const {
    const int textWidth = std::max(1, width - indicatorSpan());
    const QRect text = QFontMetrics(font()).boundingRect(QRect(0, 0, textWidth, 100000), wrapFlags, displayed());
    return std::max(QCheckBox::sizeHint().height(), text.height() + 4);
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    painter.drawControl(QStyle::CE_CheckBox, option);
    const QRect text = rect().adjusted(indicatorSpan(), 0, 0, 0);
    style()->drawItemText(&painter, text, wrapFlags, palette(), isEnabled(), displayed(), QPalette::WindowText);
}

bool WrappingCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

} // namespace veltrane
