#pragma once

#include "Veltrane/Core/Common/WindowCommand.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;
class QToolButton;

namespace veltrane {

class GameKeymapStore;

// The content of a mirror window's More popover: a grid of the window's phone
// actions (twenty tiles, then the four frame rates) showing the toggles'
// states, a row that docks the Quick Bar and keeps it visible, and four
// shortcuts at the foot. The panel does no phone work: every tile asks the
// window for one command. It is made afresh from a snapshot each time
// the popover opens; only the keymap, privacy-lock and ringing tiles follow
// their services while it is open. A tile or footer button whose action is
// absent stays in its place, disabled, saying it is not available.
class MoreActionsPanel : public QWidget {
    Q_OBJECT
public:
    // The window's toggles when the popover opened.
    struct State {
        bool isRecording = false;
        bool isClipboardSyncing = false;
        bool isScreenOff = false;
        bool isPinned = false;
        // "mac", "phone" or anything else (muted).
        QString audioOutput = QStringLiteral("mac");
        bool isStayOn = false;
        int currentFps = 60;
        bool isForcedOpen = false;
    };

    // The window's commands behind the tiles and footer buttons, asked once
    // as the panel is made, and the frame-rate change.
    struct Actions {
        std::function<void(WindowCommand command)> perform;
        // Whether the window has the command; unset, it has none.
        std::function<bool(WindowCommand command)> canPerform;
        std::function<void(int fps)> changeFps;
    };

    // The services whose state three tiles show while the panel is open. An
    // absent question reads as false (no lock engaged, nothing ringing); the
    // owner calls refreshObserved() when one of them changes. The keymap
    // store is followed by the panel itself.
    struct Observed {
        std::function<bool()> isPrivacyLocked;
        std::function<bool()> isAnyPhoneRinging;
        GameKeymapStore* keymapper = nullptr;
    };

    // How one tile looks: its symbol (or, for the frame rates, its text in
    // place of a symbol), label and tint (none: the primary colour).
    struct TileLook {
        QString symbol;
        QString label;
        std::optional<QColor> tint;
        QString text;
        bool operator==(const TileLook&) const = default;
    };

    static constexpr int panelWidth = 340;
    static constexpr int maximumHeight = 460;
    static constexpr int columns = 4;
    static constexpr int frameRates[] = {30, 60, 90, 120};
    static constexpr int minimumPopoverHeight = 400;
    static constexpr int maximumPopoverHeight = 520;

    // The popover round a panel of the given fitting height: 340 wide, its
    // height clamped to 400 … 520.
    static QSize popoverSize(int fittingHeight);
    // Where the popover opens by the Quick Bar's More button (global
    // coordinates): below it when the bar is at the top, beside it, away
    // from the edge, when the bar is at a side; kept inside `area` (when
    // valid) along the other direction.
    static QPoint popoverOrigin(const QRect& anchor, QSize size, HUDDockPosition dock, const QRect& area = {});

    MoreActionsPanel(State state, Actions actions, Observed observed, QWidget* parent = nullptr);
    ~MoreActionsPanel() override;

    // "MacBook", "Earphones" or "Muted" for the snapshot's audio output.
    QString audioLabel() const;
    static QString audioLabel(const QString& audioOutput);

    // The 24 tiles' looks for a snapshot and the three observed states.
    static QList<TileLook> tileLooks(const State& state, bool keymapPlaying, bool privacyLocked, bool anyRinging);
    // Whether the keymap plays: a session is on and its profile enabled.
    static bool keymapPlaying(GameKeymapStore* keymapper);

    // The height the panel asks for: its content's, at most 460.
    int fittingHeight() const { return fittingHeight_; }

    // The tiles, the frame rates last; the look each shows now.
    QList<QAbstractButton*> tiles() const { return tiles_; }
    TileLook lookOf(int tile) const;
    QList<QToolButton*> dockButtons() const { return dockButtons_; }
    QToolButton* keepVisibleButton() const { return keepVisibleButton_; }
    QList<QToolButton*> footerButtons() const { return footerButtons_; }
    QToolButton* editButton() const { return editButton_; }
    const State& state() const { return state_; }

    // The colours the panel draws with.
    static QColor accent();
    static QColor tint(const char* name);

    // Redraws the tiles driven by the observed services.
    void refreshObserved();

private:
    QWidget* makeHeader();
    QWidget* makeGrid();
    QWidget* makeQuickBarRow();
    QWidget* makeFooter();
    QToolButton* footerButton(const QString& symbol, const QString& title, const std::function<void()>& action);
    // What a control of `command` runs; nothing when the window lacks it.
    std::function<void()> command(WindowCommand command) const;
    void refreshQuickBarRow();
    void applyLooks();

    State state_;
    int fittingHeight_ = 0;
    Actions actions_;
    Observed observed_;
    QList<QAbstractButton*> tiles_;
    QList<QToolButton*> dockButtons_;
    QToolButton* keepVisibleButton_ = nullptr;
    QList<QToolButton*> footerButtons_;
    QToolButton* editButton_ = nullptr;
};

} // namespace veltrane
