#pragma once

#include "ScrcpyClient/ScrcpyServerLauncher.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace veltrane {

class ADBClient;
class CameraWindow;
class FreeformActivation;
class FusionAppWindow;
class FusionLaunching;
class LogcatWindow;
class MirrorWindow;
class PhoneStateLedger;
class WindowHandle;
struct Device;

// Makes the windows the session coordinator owns. Each kind of window
// installs its maker in the program's factory at start-up (the mirror
// window's own code does so for MirrorWindowController); tests give the
// coordinator a factory of stand-ins.
class WindowFactory {
public:
    using MirrorWindowMaker = std::function<std::shared_ptr<MirrorWindow>(const QString& deviceName)>;
    using WaitingWindowMaker = std::function<std::shared_ptr<WindowHandle>()>;

    virtual ~WindowFactory();

    // A new mirror window for the phone named `deviceName`, not yet on
    // screen. Throws as the window's constructor does (a decoder error when
    // its renderer cannot be made); throws SarnoltError::unimplemented naming
    // the window when no maker is installed.
    virtual std::shared_ptr<MirrorWindow> makeMirrorWindow(const QString& deviceName);
    // The waiting window, built and centred, not yet on screen
    // (WaitingMirrorWindowController::install sets its maker); throws
    // SarnoltError::unimplemented when no maker is installed.
    virtual std::shared_ptr<WindowHandle> makeWaitingWindow();

    // The windows and helpers of the phone tools and phone apps. Each throws
    // SarnoltError::unimplemented naming what is missing until the feature
    // that provides it installs its maker (by overriding in its factory).
    virtual std::shared_ptr<WindowHandle> makeFilesWindow(const Device& device);
    virtual std::shared_ptr<LogcatWindow> makeLogcatWindow(const Device& device);
    virtual std::shared_ptr<CameraWindow> makeCameraWindow(const QString& serial, const ADBClient& adb,
                                                           const ScrcpyServerLauncher::Resources& resources);
    virtual std::shared_ptr<FusionAppWindow> makeFusionAppWindow(const QString& appLabel, const QString& serial,
                                                                 const QString& zoomKey, int dpi);
    virtual std::shared_ptr<FreeformActivation> makeFreeformActivator(const ADBClient& adb, PhoneStateLedger& ledger);
    virtual std::shared_ptr<FusionLaunching> makeFusionLauncher(const ADBClient& adb,
                                                                const ScrcpyServerLauncher::Resources& resources);
    // The app launcher for the More panel of a mirror window.
    virtual QWidget* makeAppLauncherView(const QString& serial, const QString& deviceName);

    void setMirrorWindowMaker(MirrorWindowMaker maker);
    bool hasMirrorWindowMaker() const { return static_cast<bool>(mirrorWindowMaker_); }
    void setWaitingWindowMaker(WaitingWindowMaker maker);

    // The program's factory.
    static WindowFactory& shared();

private:
    MirrorWindowMaker mirrorWindowMaker_;
    WaitingWindowMaker waitingWindowMaker_;
};

} // namespace veltrane
