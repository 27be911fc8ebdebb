#pragma once

#include "ScrcpyClient/ScrcpyOptions.h"
#include "Veltrane/Core/Common/WindowCommand.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include <QCoroTask>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace veltrane {

class ControlMessage;
class MirrorSession;
class ScrcpyServerLauncher;

// The mirror window of one phone as the session coordinator drives it: made
// through the window registry, registered under the phone's serial, shown,
// started, restarted and closed by the coordinator. The window itself
// (MirrorWindowController) implements it; tests use recording stand-ins.
// Main thread only.
class MirrorWindow : public WindowHandle {
public:
    ~MirrorWindow() override;

    // The adb serial of the mirrored phone; set by the creator right after creation.
    virtual std::optional<QString> deviceSerial() const = 0;
    virtual void setDeviceSerial(const QString& serial) = 0;

    // window(), showWindow() (on screen, key and front: a person asked for
    // it) and makeKeyAndOrderFront() as every kept window has them. A mirror
    // window is never taken off screen without closing: orderOut() does nothing.
    void orderOut() override {}
    // Puts the window on screen or brings it forward without taking the
    // keyboard focus (an automatic start): Qt::WA_ShowWithoutActivating, raise().
    virtual void orderFront() = 0;

    // The window's stream session, made with the window. Null once the
    // window has closed: its closing work stops the session and lets it go,
    // so a caller that waited since it last looked asks again.
    virtual MirrorSession* session() = 0;
    // The coordinator's one road to session()->start() and session()->stop();
    // stand-ins override them to script launches. A start on a closed window
    // is called off (CancellationError); a stop there does nothing.
    virtual QCoro::Task<void> startSession(std::shared_ptr<ScrcpyServerLauncher> launcher, ScrcpyOptions options);
    virtual QCoro::Task<void> stopSession();
    // The phone name the stream announced at its last start.
    virtual QString sessionDeviceName();
    // At quit: ends the stream and puts back what the window changed on the
    // phone (stay-awake, rotation, volume), as close() does, and ends when
    // that is done. The base stops the session alone.
    virtual QCoro::Task<void> endForQuit();

    // After every successful start: hands the session's control writer and
    // device-message reader to the input, clipboard and keyboard parts and
    // applies the phone-side settings; clears isRestarting.
    virtual QCoro::Task<void> bindControl() = 0;
    virtual bool isRestarting() const = 0;
    virtual void setIsRestarting(bool restarting) = 0;

    // close(): tears the window down (stream, recording, phone-setting
    // changes) and closes it. Never touches coordinator state and never calls
    // onClosedByUser. The coordinator may let go of its last reference right
    // after the call: a teardown that outlives it keeps the window alive
    // until it has ended. Also called on a window the user is closing.

    // A one-line notice at the bottom of the window for 3 s.
    virtual void showToast(const QString& text) = 0;
    // Wakes the phone and unlocks it when needed; never fails.
    virtual QCoro::Task<void> wakeAndUnlockAsync(bool force) = 0;
    // Shows `content` (taken over) in a titled, closable window kept per id.
    virtual void presentPanel(const QString& id, const QString& title, QSize size, QWidget* content) = 0;

    // What the game-controller bridge needs of the window's input view: the
    // phone screen's size in pixels (not positive while unknown) and the
    // hand-over of a control message to the running session (empty while no
    // session is bound). The mirror window answers from its MirrorEventView;
    // a window without an input view has neither.
    virtual QSizeF deviceDimensions() const { return {}; }
    virtual std::function<void(const ControlMessage&)> controlSink() const { return {}; }
    // What the game-controller and media-key bridges ask to pick a window:
    // whether it is on screen (shown, though perhaps behind others) and
    // whether it is the active (key) window; both false without a window.
    virtual bool isWindowVisible() const = 0;
    virtual bool isKeyWindow() const = 0;

    // Carries out a command of the menus, the Quick Bar, the More panel or a
    // hotkey; false (and nothing done) when the window has no such command.
    virtual bool perform(WindowCommand command);

    // Set by the coordinator. The window calls it once when the user closes
    // it from its title bar (not through close()); the coordinator then drops
    // its entry as if close() had been asked for. The call may release the
    // coordinator's hold on the window; the window is not destroyed during it.
    std::function<void()> onClosedByUser;
};

} // namespace veltrane
