#pragma once

#include "Veltrane/Core/Common/WindowCommand.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QMenu;

namespace veltrane {

class GameKeymapStore;

// The Quick Bar: one icon button per action of the user's Quick Bar list, in
// the list's order, then the More button. The bar does no phone work: each
// button asks the window for its action's command. A button whose command
// the window lacks is shown disabled, its tooltip saying it is not available.
// The window reports four states back (audio output, screen off, fold
// display forced open, recording). Where the bar sits and when it fades is
// the window's business; the bar only lays itself out as a row (docked at
// the top) or a column (docked at a side). Main thread only.
class MirrorOverlayBar : public QWidget {
    Q_OBJECT
public:
    struct Handlers {
        // Carries out a button's window command; the clicked button is the
        // anchor of what opens beside it (the dialer, the More popover).
        std::function<void(WindowCommand command, QWidget* anchor)> perform;
        // Whether the window has the command; unset, it has none.
        std::function<bool(WindowCommand command)> canPerform;
        // The keymaps whose play state the gaming button shows; none, it shows off.
        GameKeymapStore* keymaps = nullptr;
    };

    // How a button looks: its symbol (SymbolIcon name), tooltip and tint.
    struct Look {
        QString symbol;
        QString toolTip;
        QColor tint;
    };

    static constexpr int barThickness = 34;
    static constexpr int buttonSize = 26;

    explicit MirrorOverlayBar(Handlers handlers, QWidget* parent = nullptr);
    ~MirrorOverlayBar() override;

    // Makes every button again from the stored list and dock position.
    void rebuildButtons();

    void updateAudioOutput(const QString& mode);
    void updateScreenOff(bool isOff);
    void updateOpenMode(bool isOpen);
    void updateRecording(bool isRecording);

    QString audioOutputCurrent() const { return audioOutputCurrent_; }
    bool isScreenOffCurrent() const { return isScreenOffCurrent_; }
    bool isFoldOpenCurrent() const { return isFoldOpenCurrent_; }
    bool isRecordingCurrent() const { return isRecordingCurrent_; }

    // The buttons in order, the More button last (the overflow button is
    // not one of them).
    QList<QToolButton*> buttons() const;
    // Fits the bar into `length` points along its row or column: the
    // buttons that do not fit are left off the bar and offered, in order,
    // in the menu of an overflow button before More, which always stays.
    void fitLength(int length);
    // The overflow button, shown while buttons are left off; none before
    // the first rebuild.
    QToolButton* overflowButton() const { return overflowButton_; }
    // The length the bar needs for `count` buttons in a row or column.
    int lengthFor(int count) const;
    QToolButton* moreButton() const { return moreButton_; }
    QToolButton* audioButton() const { return audioButton_; }
    QToolButton* screenOffButton() const { return screenOffButton_; }
    QToolButton* foldButton() const { return foldButton_; }
    QToolButton* recordButton() const { return recordButton_; }
    QBoxLayout* stack() const { return stack_; }
    // The look a button was last given (its symbol and tint are kept on it).
    static Look lookOf(const QToolButton* button);

    // "Quick Bar Options", built afresh with current titles and check marks.
    // The caller owns it.
    QMenu* makeOptionsMenu();

    static Look audioVisuals(const QString& mode);
    // The look of an action's button for the given states.
    static Look look(HUDShortcutAction action, const QString& audioMode, bool screenOff, bool foldOpen,
                     bool recording, bool gaming = false);
    static QString moreToolTip();

    // System tints.
    static QColor tint(const char* name);

    // The menu's actions.
    void handleDockTop();
    void handleDockLeft();
    void handleDockRight();
    void handleToggleAlwaysVisible();
    void handleLoadPowerUser();
    void handleCustomizeContext();
    void handleResetContext();
    void handleMoreContext();

signals:
    // A rebuild finished: the bar's size may have changed.
    void rebuilt();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* makeButton(const Look& look, std::function<void()> action);
    // A button that performs `command` with itself as the anchor, disabled
    // when the window lacks the command.
    QToolButton* commandButton(const Look& look, WindowCommand command);
    bool canPerform(WindowCommand command) const;
    QToolButton* button(HUDShortcutAction action);
    static void applyLook(QToolButton* button, const Look& look, bool withToolTip);
    void shortcutsDidChange();
    void dock(HUDDockPosition position);

    const Handlers handlers_;
    QPointer<QToolButton> moreButton_;
    QPointer<QToolButton> overflowButton_;
    QPointer<QToolButton> audioButton_;
    QPointer<QToolButton> screenOffButton_;
    QPointer<QToolButton> foldButton_;
    QPointer<QToolButton> recordButton_;
    QBoxLayout* stack_ = nullptr;
    QString audioOutputCurrent_;
    bool isScreenOffCurrent_ = false;
    bool isFoldOpenCurrent_ = false;
    bool isRecordingCurrent_ = false;
};

} // namespace veltrane
