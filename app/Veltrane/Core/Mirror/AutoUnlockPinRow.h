#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace veltrane {

// The auto-unlock PIN row of the Mirror settings: no PIN, saved (hidden or
// shown) or being replaced. The PIN itself stays in the store; the row holds
// it only while it is shown. Main thread only.
class AutoUnlockPinRow : public QObject {
    Q_OBJECT
public:
    enum class State { noPin, savedHidden, savedShown, replacing };

    struct OwnerCheck {
        bool success = false;
        std::optional<QString> error; // why not, when the system said
    };
    // What the row needs of the PIN store and of the owner check.
    struct Store {
        std::function<QCoro::Task<bool>()> hasPin;
        std::function<QCoro::Task<bool>(QString pin)> setPin;
        std::function<QCoro::Task<void>()> deletePin;
        std::function<QCoro::Task<std::optional<QString>>()> getPin;
        std::function<QCoro::Task<bool>()> canAuthenticate;
        std::function<QCoro::Task<OwnerCheck>(QString reason)> authenticate;
    };

    static inline const QString revealReason =
        QStringLiteral("Enter your password to view your Auto-Unlock PIN");

    explicit AutoUnlockPinRow(Store store, QObject* parent = nullptr);
    // The user's keyring through AutoUnlockPINStore, the owner through polkit.
    static Store standardStore();

    // Reads whether a PIN is stored (once, when the pane is made).
    QCoro::Task<void> load();

    State state() const;
    bool hasSavedPin() const { return hasSavedPin_; }
    const std::optional<QString>& revealedPin() const { return revealedPin_; }
    // Why the PIN was not shown, until the next action.
    const std::optional<QString>& message() const { return message_; }
    bool isBusy() const { return busy_; }

    // The PIN only once the owner proved who they are.
    QCoro::Task<void> show();
    void hide();
    void change();
    QCoro::Task<void> remove();
    QCoro::Task<void> save(QString pin);
    void cancel();

signals:
    void changed();

private:
    Store store_;
    bool hasSavedPin_ = false;
    bool editingPin_ = false;
    std::optional<QString> revealedPin_;
    std::optional<QString> message_;
    bool busy_ = false;
};

} // namespace veltrane
