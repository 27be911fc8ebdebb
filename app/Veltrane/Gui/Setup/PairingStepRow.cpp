/*
 * Builds one numbered step row: a 20×20 bold number badge beside a word-wrapped rich-text label
 * made from the step's markup. The badge's background is the parent's accent colour at 15%
 * opacity, and its 10 px corner radius, half its side, makes it a circle.
 */
#include "Veltrane/Gui/Setup/PairingStepRow.h"

#include "Veltrane/Gui/Setup/MarkupText.h"
#include "Veltrane/Gui/Setup/SetupSymbols.h"

#include <QHBoxLayout>
#include <QLabel>

namespace veltrane {

QWidget* PairingStepRow::make(int number, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* badge = new QLabel(QString::number(number), row);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(20, 20);
    QFont bold = badge->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 0.85);
    badge->setFont(bold);
    QColor tint = SetupSymbols::accent(parent);
    badge->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 0.15); border-radius: 10px;")
                             .arg(tint.red())
                             .arg(tint.green())
                             .arg(tint.blue()));
    auto* label = new QLabel(MarkupText::toRichText(text), row);
    label->setObjectName(QStringLiteral("stepText"));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    // Top alignment keeps the badge level with the first line when the text wraps. The label's
    // stretch of 1 gives it all the remaining width.
    layout->addWidget(badge, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

} // namespace veltrane
