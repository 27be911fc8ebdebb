#pragma once

#include "Veltrane/Core/Media/RemoteCommandCenter.h"
#include "Veltrane/Core/Common/AdbProcess.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace veltrane {

class MirrorWindowSource;
class UserDefaults;

// Passes the desktop's media keys to a phone: play 126, pause 127,
// play/pause 85, next 87, previous 88, each as one "input keyevent" through
// adb on the phone of the key mirror window, else on the first online
// phone. While passthrough is on (MediaPreferences::passthroughEnabled)
// the commands are registered with the desktop, which sees the phone as
// playing only while one is online, so that other players get the keys
// when no phone can.
class MediaRemoteBridge : public QObject {
    Q_OBJECT
public:
    using AdbRunner = std::function<QCoro::Task<AdbProcess::Result>(QStringList args, double timeout)>;


    MediaRemoteBridge(UserDefaults& defaults, MirrorWindowSource& windows, std::unique_ptr<RemoteCommandCenter> center,
                      AdbRunner runAdb = {}, QObject* parent = nullptr);
    ~MediaRemoteBridge() override;

    bool isEnabled() const { return isEnabled_; }
    void setIsEnabled(bool enabled);
    bool isRegistered() const { return isRegistered_; }

    // Tells the desktop whether a phone is online now; call on every change
    // of the device list.
    void refreshPlaybackStatus();

    RemoteCommandCenter& commandCenter() const { return *center_; }

signals:
    void isEnabledChanged();
    // After each key's adb run ended (tests wait on it).
    void keySent(int keyCode, const QString& serial, int status);

private:
    void setupCommandCenter();
    void teardownCommandCenter();
    void sendKey(int keyCode);

    UserDefaults& defaults_;
    MirrorWindowSource& windows_;
    std::unique_ptr<RemoteCommandCenter> center_;
    AdbRunner runAdb_;
    bool isEnabled_ = true;
    bool isRegistered_ = false;
};

} // namespace veltrane
