#pragma once

#include "Veltrane/Core/Shortcuts/HotkeyAction.h"
#include "Veltrane/Core/Shortcuts/KeyCombo.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace veltrane {

struct KeyEvent;

// The inline control that shows the hotkey of one action and records a new
// one: a click starts recording, and the next key (or a lone right-hand
// modifier, or Caps Lock) is checked and stored through HotkeyStore. While
// recording, the control is an event filter on the whole application, so no
// key reaches any window and no shortcut fires (it accepts every shortcut
// override); ⌫ clears the hotkey and Esc cancels, whatever the modifiers.
class HotkeyRecorder : public QWidget {
    Q_OBJECT
public:
    HotkeyRecorder(HotkeyAction action, bool autoStart = false, std::function<void()> onChange = {},
                   QWidget* parent = nullptr);
    ~HotkeyRecorder() override;

    const HotkeyAction& action() const { return action_; }
    bool isRecording() const { return recording_; }
    const std::optional<KeyCombo>& current() const { return current_; }
    const std::optional<QString>& message() const { return message_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void stop();
    void clearBinding();
    // True when the event is to be swallowed.
    bool handle(const KeyEvent& event);
    void commit(const KeyCombo& combo);
    void refresh();

    HotkeyAction action_;
    bool autoStart_;
    std::function<void()> onChange_;

    bool recording_ = false;
    std::optional<KeyCombo> current_;
    std::optional<QString> message_;
    std::optional<quint16> pendingSoloModifierKeyCode_;
    bool filterInstalled_ = false;

    QPushButton* button_;
    QToolButton* clearButton_;
    QLabel* messageLabel_;
};

} // namespace veltrane
