#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace veltrane {

class CallManager;
class UserDefaults;

// The keypad dialer: the user types or taps a number and the call manager
// dials it. The speakerphone switch is CallPreferences::autoSpeakerphone.
class QuickDialerView : public QWidget {
    Q_OBJECT
public:
    // What the view reaches outside itself.
    struct Environment {
        UserDefaults* defaults = nullptr;
        std::function<void(const QString& number, bool speakerphone)> dial;
        std::function<void(const QString& name)> playSound;
    };
    // The call manager's dial and sounds (while it lives) and the user's settings.
    static Environment environmentFor(CallManager& calls);

    QuickDialerView(Environment environment, std::function<void()> onDismiss, QWidget* parent = nullptr);

    QString number() const;
    bool useSpeakerphone() const;

    QLineEdit* numberField() const { return field_; }
    QToolButton* backspaceButton() const { return backspace_; }
    QToolButton* callButton() const { return call_; }
    QToolButton* closeButton() const { return close_; }
    QCheckBox* speakerphoneSwitch() const { return speaker_; }
    QToolButton* key(const QString& digit) const;

private:
    void pressDigit(const QString& digit);
    void placeCall();
    void refresh();

    Environment env_;
    std::function<void()> onDismiss_;
    QLineEdit* field_ = nullptr;
    QToolButton* backspace_ = nullptr;
    QToolButton* call_ = nullptr;
    QToolButton* close_ = nullptr;
    QCheckBox* speaker_ = nullptr;
    QLabel* speakerIcon_ = nullptr;
};

} // namespace veltrane
