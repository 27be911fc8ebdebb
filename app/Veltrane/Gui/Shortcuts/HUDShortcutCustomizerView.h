#pragma once

#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"

#include <QList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace veltrane {

// The editor of the Quick Bar settings: dock position, the always-visible
// switch, two presets, a preview strip, the active actions (reorder with the
// arrows, remove) and the actions still available (add). Every change is
// stored at once through HUDShortcutManager; the editor rebuilds itself from
// the settings on every "HUDShortcutsDidChangeNotification", whoever posted it.
class HUDShortcutCustomizerView : public QWidget {
    Q_OBJECT
public:
    explicit HUDShortcutCustomizerView(QWidget* parent = nullptr);

    const QList<HUDShortcutAction>& selectedActions() const { return selectedActions_; }
    HUDDockPosition dockPosition() const { return dockPosition_; }
    bool alwaysVisible() const { return alwaysVisible_; }

private:
    void move(int from, int to);
    void remove(HUDShortcutAction action);
    void add(HUDShortcutAction action);
    void applyPreset(const QList<HUDShortcutAction>& actions, bool moveTopBarRight);
    void reload();
    void rebuild();
    void rebuildPreview();
    void rebuildActiveList();
    void rebuildAvailableList();

    QList<HUDShortcutAction> selectedActions_;
    HUDDockPosition dockPosition_;
    bool alwaysVisible_;

    QCheckBox* alwaysVisibleSwitch_;
    QList<QToolButton*> dockButtons_;
    // The two presets, highlighted only while the bar holds the preset's list.
    QPushButton* standardPreset_ = nullptr;
    QPushButton* powerUserPreset_ = nullptr;
    QLabel* previewHeading_;
    QHBoxLayout* previewStrip_;
    QLabel* activeHeading_;
    QVBoxLayout* activeList_;
    QVBoxLayout* availableList_;
};

// The customiser in a small sheet with a title and a Done button (Return
// presses it). Done calls onDone when one was given, else closes the window
// the sheet is in.
class HUDShortcutPickerSheet : public QWidget {
    Q_OBJECT
public:
    explicit HUDShortcutPickerSheet(std::function<void()> onDone = {}, QWidget* parent = nullptr);

    HUDShortcutCustomizerView* customizer() const { return customizer_; }

private:
    void done();

    std::function<void()> onDone_;
    HUDShortcutCustomizerView* customizer_;
};

} // namespace veltrane
