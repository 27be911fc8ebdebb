#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace veltrane {

class MirrorWindow;
class WindowHandle;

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
