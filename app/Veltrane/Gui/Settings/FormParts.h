#pragma once

#include <QString>

class QLabel;
class QLayout;
class QVBoxLayout;
class QWidget;

namespace veltrane {

// The pieces the Settings panes share.

// A caption: smaller text in the secondary colour, wrapped.
QLabel* settingsCaption(const QString& text, QWidget* parent);

// A titled group added to `form`; returns its column. A "&" in the title
// stays a "&" (it does not mark a keyboard mnemonic).
QVBoxLayout* settingsSection(QVBoxLayout* form, const QString& title, QWidget* parent, int spacing = 6);

// Empties a layout that a pane rebuilds, taking its widgets off screen at once.
void clearSettingsLayout(QLayout* layout);

} // namespace veltrane
