/*
 * Turns SDL2 game-controller events into the ControllerSource signals. start() brings up SDL's
 * controller subsystem, adds an event watch and a folder watch, and queues a first pump(). pump()
 * drains SDL's queue, opens and closes pads, and translates axis and button events for pads held
 * in pads_. Three things call pump(): the fast poll timer while any pad is open, the settle timer
 * for a while after the device folder changes, and queued calls from the event watch. Stick and
 * d-pad state is kept per pad so that each change can report both coordinates.
 */
#include "Veltrane/Core/GameInput/linux/SdlControllerSource.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>

#include <SDL.h>

#include <algorithm>

namespace veltrane {

Q_LOGGING_CATEGORY(lcSdlPads, "com.sarnolt.app.gamecontroller")

namespace {

// Maps SDL's signed 16-bit axis onto -1..1. For example, 16384 gives about 0.5, and -32768 would
// give slightly below -1, so it is clamped to -1.0.
double axisValue(Sint16 raw) { return std::clamp(raw / 32767.0, -1.0, 1.0); }

// Called by SDL on the thread that pushed the event: a device that SDL found
// or made itself (a virtual pad is attached on the caller's thread) has the
// queue read on the main thread.
int SDLCALL noticeDevice(void* source, SDL_Event* event) {
    // Only device arrivals and departures matter here; a queued call moves the pump onto the
    // source's own thread instead of reading SDL's queue from this one.
    switch (event->type) {
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        QMetaObject::invokeMethod(static_cast<SdlControllerSource*>(source), &SdlControllerSource::pump,
                                  Qt::QueuedConnection);
        break;
    default: break;
    }
    // SDL ignores an event watch's return value, so every event still lands in the queue for
    // pump().
    return 1;
}

} // namespace


SdlControllerSource::SdlControllerSource(QObject* parent, QString devicesFolder)
    : ControllerSource(parent), devicesFolder_(std::move(devicesFolder)) {
    // Timers are only configured here; nothing runs until start() and pump() start them.
    timer_.setInterval(pollInterval);
    connect(&timer_, &QTimer::timeout, this, &SdlControllerSource::pump);
    settle_.setInterval(settleInterval);
    connect(&settle_, &QTimer::timeout, this, &SdlControllerSource::settleTick);
}

SdlControllerSource::~SdlControllerSource() {
    // First: another thread's announcement must not reach a source going away.
    if (started_) SDL_DelEventWatch(noticeDevice, this);
    timer_.stop();
    settle_.stop();
    // Closes the one handle open() keeps per pad before the subsystem is shut down.
    for (const Pad& pad : std::as_const(pads_)) SDL_GameControllerClose(pad.controller);
    // Quit only when start() succeeded, so the init and quit calls stay paired.
    if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool SdlControllerSource::start() {
    // A second call succeeds without adding the event watch or the folder watcher again.
    if (started_) return true;
    // A keymap is played while another window (the phone's) has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // On failure started_ stays false, so pump() does nothing and the destructor skips the SDL
    // teardown.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        qCWarning(lcSdlPads) << "game controllers cannot be watched:" << SDL_GetError();
        return false;
    }
    started_ = true;
    SDL_AddEventWatch(noticeDevice, this);
    watchDevices();
    // Pads already present arrive as "added" events on the first pump.
    QMetaObject::invokeMethod(this, &SdlControllerSource::pump, Qt::QueuedConnection);
    return true;
}

void SdlControllerSource::watchDevices() {
    // The watcher is a child of this source, so it is deleted with it.
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &SdlControllerSource::devicesChanged);
    // A system without the folder yet (no input device at all) makes it when
    // the first device comes: its parent is watched until then.
    if (!watcher_->addPath(devicesFolder_)) {
        // For example, with the default /dev/input the folder watched instead is /dev.
        const QString parent = QFileInfo(devicesFolder_).absolutePath();
        if (!watcher_->addPath(parent))
            qCWarning(lcSdlPads) << "cannot watch" << devicesFolder_ << "nor" << parent
                                 << "for new devices; a pad attached later is not noticed";
    }
}

void SdlControllerSource::devicesChanged() {
    // When only the parent was watched and the folder has now appeared, the watch moves to the
    // folder itself so that changes inside it are seen.
    if (!watcher_->directories().contains(devicesFolder_) && QFileInfo(devicesFolder_).isDir()) {
        watcher_->removePaths(watcher_->directories());
        watcher_->addPath(devicesFolder_);
    }
    // Every change restarts the window: a change at time t gives a pump each settleInterval until
    // t + settleTime, unless a pad opens sooner.
    settleEnd_ = std::chrono::steady_clock::now() + settleTime;
    if (!settle_.isActive()) settle_.start();
    // One pump now as well, for a device SDL already knows about.
    pump();
}

void SdlControllerSource::settleTick() {
    pump();
    // Stops once a pad is open, since the poll timer then takes over, or once the window has
    // passed.
    if (!pads_.isEmpty() || std::chrono::steady_clock::now() >= settleEnd_) settle_.stop();
}

void SdlControllerSource::pump() {
    if (!started_) return;
    SDL_Event event;
    // Drains everything queued; axis and button events from instance ids not in pads_ are dropped.
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED: open(event.cdevice.which); break;
        case SDL_CONTROLLERDEVICEREMOVED: close(event.cdevice.which); break;
        case SDL_CONTROLLERAXISMOTION: {
            const int id = event.caxis.which;
            auto it = pads_.find(id);
            if (it == pads_.end()) break;
            const double value = axisValue(event.caxis.value);
            switch (event.caxis.axis) {
            case SDL_CONTROLLER_AXIS_LEFTX:
                // Each stick-axis event reports both coordinates, taking the other one from the
                // value stored on the pad.
                it->stickX = value;
                emit directionalChanged(id, Input::leftStick, it->stickX, it->stickY);
                break;
            case SDL_CONTROLLER_AXIS_LEFTY:
                // SDL counts down as positive; the keymap counts up.
                it->stickY = -value;
                emit directionalChanged(id, Input::leftStick, it->stickX, it->stickY);
                break;
            case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
                // Triggers report only 0..1; anything below zero is held at zero.
                emit triggerChanged(id, Input::leftTrigger, std::max(0.0, value));
                break;
            case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
                emit triggerChanged(id, Input::rightTrigger, std::max(0.0, value));
                break;
            default: break;
            }
            break;
        }
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            const int id = event.cbutton.which;
            auto it = pads_.find(id);
            if (it == pads_.end()) break;
            // Down and up events share this branch; the state field tells them apart.
            const bool pressed = event.cbutton.state == SDL_PRESSED;
            switch (event.cbutton.button) {
            case SDL_CONTROLLER_BUTTON_A: emit buttonChanged(id, Input::buttonA, pressed); break;
            case SDL_CONTROLLER_BUTTON_B: emit buttonChanged(id, Input::buttonB, pressed); break;
            case SDL_CONTROLLER_BUTTON_X: emit buttonChanged(id, Input::buttonX, pressed); break;
            case SDL_CONTROLLER_BUTTON_Y: emit buttonChanged(id, Input::buttonY, pressed); break;
            // D-pad buttons update the stored four directions and are reported together as one
            // direction through dpadChanged().
            case SDL_CONTROLLER_BUTTON_DPAD_UP: it->up = pressed; dpadChanged(id, *it); break;
            case SDL_CONTROLLER_BUTTON_DPAD_DOWN: it->down = pressed; dpadChanged(id, *it); break;
            case SDL_CONTROLLER_BUTTON_DPAD_LEFT: it->left = pressed; dpadChanged(id, *it); break;
            case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: it->right = pressed; dpadChanged(id, *it); break;
            default: break;
            }
            break;
        }
        default: break;
        }
    }
    // The queue is read often only while there is a pad to read.
    if (pads_.isEmpty()) timer_.stop();
    else if (!timer_.isActive()) timer_.start();
}

void SdlControllerSource::open(int deviceIndex) {
    // The added event carries a device index, while later events carry the joystick instance id;
    // pads_ is keyed by the instance id read here.
    SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
    if (!controller) {
        qCWarning(lcSdlPads) << "a game controller could not be opened:" << SDL_GetError();
        return;
    }
    const int id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    if (pads_.contains(id)) {
        // Announced twice (present at start and added): one handle is enough.
        SDL_GameControllerClose(controller);
        return;
    }
    pads_.insert(id, Pad{controller});
    const char* name = SDL_GameControllerName(controller);
    // A null name from SDL becomes an empty string.
    emit connected(id, name ? QString::fromUtf8(name) : QString());
}

void SdlControllerSource::close(int instanceId) {
    // A removal for a pad that was never opened, for instance because opening failed, is ignored
    // and emits nothing.
    auto it = pads_.find(instanceId);
    if (it == pads_.end()) return;
    SDL_GameControllerClose(it->controller);
    pads_.erase(it);
    emit disconnected(instanceId);
}

void SdlControllerSource::dpadChanged(int id, Pad& pad) {
    // Opposite directions cancel: right and left held together give x = 0; up alone gives (0, 1),
    // and up with right gives (1, 1).
    const double x = (pad.right ? 1.0 : 0.0) - (pad.left ? 1.0 : 0.0);
    const double y = (pad.up ? 1.0 : 0.0) - (pad.down ? 1.0 : 0.0);
    emit directionalChanged(id, Input::directionPad, x, y);
}

} // namespace veltrane
