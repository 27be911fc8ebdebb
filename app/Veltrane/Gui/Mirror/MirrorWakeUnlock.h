#pragma once

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Mirror/MirrorControlContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace veltrane {

class ControlMessage;
class UnlockKeypadView;

// Waking a mirrored phone and getting it past its lock screen: screen on,
// keyguard dismissed, the stored PIN typed while (and only while) the lock
// screen is up, then the keypad over the window when the phone is still
// locked.
class MirrorWakeUnlock : public QObject {
    Q_OBJECT
public:
    class Context : public MirrorControlContext {
    public:
        // The window's own idea of the phone's panel.
        virtual bool isScreenOff() const = 0;
        virtual void setScreenOff(bool isOff) = 0;
        virtual std::function<void(const ControlMessage&)> controlSink() const = 0;
        // Where the keypad is shown.
        virtual QWidget& keypadHost() = 0;
        // Nothing wakes or unlocks the phone under the privacy curtain.
        virtual bool isCurtained() const = 0;
    };

    // The stored PIN comes from, and a remembered one goes to, the unlock PIN
    // store unless a test says otherwise.
    struct PinAccess {
        std::function<QCoro::Task<std::optional<QString>>()> read;
        std::function<QCoro::Task<bool>(QString)> store;
    };

    MirrorWakeUnlock(Context& context, Clock& clock, QObject* parent = nullptr);

    void setPinAccess(PinAccess access) { pinAccess_ = std::move(access); }

    // The whole sequence. One at a time: a second start while one runs does
    // nothing.
    QCoro::Task<void> wakeAndUnlockAsync(bool force);
    void wakeAndUnlock(bool force);
    // Whether the lock screen is up; none when the phone could not be asked.
    QCoro::Task<std::optional<bool>> queryDeviceLocked(QString serial);
    // Whether the phone's panel is off ("mWakefulness=" not followed by
    // "Awake"); the window's own state when the phone does not say.
    QCoro::Task<bool> queryDeviceScreenOff(QString serial);
    void showUnlockKeypad();
    void hideUnlockKeypad();
    QCoro::Task<void> handleKeypadUnlock(QString pin, bool remember);
    UnlockKeypadView* unlockKeypad() const;
    bool isWaking() const { return isWaking_; }

    static std::optional<bool> lockedFromTrust(const QString& dumpsysTrust);
    static std::optional<bool> screenOffFromPower(const QString& dumpsysPower);

private:
    Context& context_;
    Clock& clock_;
    PinAccess pinAccess_;
    QPointer<QWidget> keypad_;
    bool isWaking_ = false;
};

} // namespace veltrane
