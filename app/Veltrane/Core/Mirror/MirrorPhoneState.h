#pragma once

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Mirror/MirrorControlContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class ControlSocketWriter;
class PhoneSessions;

// A mirror window's actions on the phone as a whole: its other windows
// (files, desktop, camera, an app popped out), keep-awake, the frame rate,
// the keyboard language, ringing and disconnecting.
class MirrorPhoneState : public QObject {
    Q_OBJECT
public:
    class Context : public MirrorControlContext {
    public:
        // The session's name for the phone, else the window's.
        virtual QString deviceName() const = 0;
        virtual bool isStayOn() const = 0;
        virtual void setStayOn(bool on) = 0;
        virtual bool isScreenOff() const = 0;
        // The session's control channel; none while no session runs.
        virtual std::shared_ptr<ControlSocketWriter> controlWriter() const = 0;
        virtual void setIsRestarting(bool restarting) = 0;
        // The phone's home key.
        virtual void pressHome() = 0;
    };

    MirrorPhoneState(Context& context, Clock& clock, QObject* parent = nullptr);

    // The phone's other windows, restarts and letting the phone go come from
    // the session coordinator, given here by whoever makes the window;
    // without it they do nothing.
    void setPhoneSessions(PhoneSessions* sessions) { sessions_ = sessions; }
    PhoneSessions* phoneSessions() const { return sessions_; }
    void openFiles();
    void openDesktop();
    void openCamera();
    void popUpCurrentApp();
    // Keep-awake on or off, stored in MirrorPreferences::keepAwake; with a
    // serial the phone is held awake (or let go) through the phone-state ledger.
    void toggleStayOn();
    QCoro::Task<void> toggleStayOnAsync();
    // Stores the rate in MirrorPreferences::maxFps and restarts the session
    // with it.
    void changeFps(int fps);
    // Ctrl+Space on the phone. Unforced (the input view's Caps Lock or lone
    // modifier) it obeys MirrorPreferences::capsSwitchesKeyboard; forced or
    // not, a switch within 0.35 s of the last one is dropped.
    void switchPhoneKeyboardLanguage(bool force);
    static constexpr Clock::Duration languageSwitchDebounce{350};
    // The find-my-phone service; without one (this build) the ring control
    // stays disabled and ringing does nothing.
    struct FindMyPhone {
        std::function<bool(const QString& serial)> isRinging;
        // `started` hears, once the phone rings, whether its volume went up to full.
        std::function<void(const QString& serial, const QString& deviceName,
                           std::function<void(bool fullVolume)> started)>
            toggleRing;
    };
    void setFindMyPhone(FindMyPhone service);
    bool hasFindMyPhone() const { return bool(findMyPhone_.toggleRing); }
    void ringConnectedPhone();
    void disconnectPhone();
    // The app in front on the phone into a computer window of its own; the
    // phone goes home only once that window has opened.
    void popOutCurrentApp();
    QCoro::Task<void> popOutCurrentAppAsync();
    // The window label of a package popped out: its last dot-separated part
    // with the first letter upper-cased ("com.example.notes" → "Notes").
    static QString popOutLabel(const QString& package);

signals:
    // A find-my-phone service came or went.
    void findMyPhoneChanged();

private:
    Context& context_;
    Clock& clock_;
    PhoneSessions* sessions_ = nullptr;
    std::optional<Clock::TimePoint> lastLanguageSwitch_;
    FindMyPhone findMyPhone_;
};

} // namespace veltrane
