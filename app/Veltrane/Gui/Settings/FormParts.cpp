/*
 * Shared builders for the Settings panes: small captions, titled group boxes whose column the
 * caller fills, and a layout clear that panes run before refilling.
 */
#include "Veltrane/Gui/Settings/FormParts.h"

#include "Veltrane/Gui/Common/ShownText.h"

#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

namespace veltrane {

QLabel* settingsCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    // Captions are 85% of the label's size: 12 points become 10.2.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return label;
}

QVBoxLayout* settingsSection(QVBoxLayout* form, const QString& title, QWidget* parent, int spacing) {
    auto* group = new QGroupBox(mnemonicFree(title), parent);
    auto* column = new QVBoxLayout(group);
    column->setSpacing(spacing);
    form->addWidget(group);
    return column;
}

void clearSettingsLayout(QLayout* layout) {
    // takeAt(0) returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hiding and unparenting take the widget off screen now, while deleteLater waits for
            // the event loop, so a widget whose own signal started the rebuild is not destroyed
            // under its handler.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace veltrane
