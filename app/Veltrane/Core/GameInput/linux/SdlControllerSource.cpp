#include "Veltrane/Core/GameInput/linux/SdlControllerSource.h"

#include <QLoggingCategory>

#include <SDL.h>

#include <algorithm>

namespace veltrane {

Q_LOGGING_CATEGORY(lcSdlPads, "com.sarnolt.app.gamecontroller")

namespace {

double axisValue(Sint16 raw) { return std::clamp(raw / 32767.0, -1.0, 1.0); }

} // namespace


SdlControllerSource::SdlControllerSource(QObject* parent) : ControllerSource(parent) {
    timer_.setInterval(4);
    connect(&timer_, &QTimer::timeout, this, &SdlControllerSource::pump);
}

SdlControllerSource::~SdlControllerSource() {
    timer_.stop();
    for (const Pad& pad : std::as_const(pads_)) SDL_GameControllerClose(pad.controller);
    if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool SdlControllerSource::start() {
    if (started_) return true;
    // A keymap is played while another window (the phone's) has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        qCWarning(lcSdlPads) << "game controllers cannot be watched:" << SDL_GetError();
        return false;
    }
    started_ = true;
    // Pads already present arrive as "added" events on the first pump.
    timer_.start();
    return true;
}

void SdlControllerSource::pump() {
    SDL_Event event;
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
                it->stickX = value;
                emit directionalChanged(id, Input::leftStick, it->stickX, it->stickY);
                break;
            case SDL_CONTROLLER_AXIS_LEFTY:
                // SDL counts down as positive; the keymap counts up.
                it->stickY = -value;
                emit directionalChanged(id, Input::leftStick, it->stickX, it->stickY);
                break;
            case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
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
            const bool pressed = event.cbutton.state == SDL_PRESSED;
            switch (event.cbutton.button) {
            case SDL_CONTROLLER_BUTTON_A: emit buttonChanged(id, Input::buttonA, pressed); break;
            case SDL_CONTROLLER_BUTTON_B: emit buttonChanged(id, Input::buttonB, pressed); break;
            case SDL_CONTROLLER_BUTTON_X: emit buttonChanged(id, Input::buttonX, pressed); break;
            case SDL_CONTROLLER_BUTTON_Y: emit buttonChanged(id, Input::buttonY, pressed); break;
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
}

void SdlControllerSource::open(int deviceIndex) {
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
    emit connected(id, name ? QString::fromUtf8(name) : QString());
}

void SdlControllerSource::close(int instanceId) {
    auto it = pads_.find(instanceId);
    if (it == pads_.end()) return;
    SDL_GameControllerClose(it->controller);
    pads_.erase(it);
    emit disconnected(instanceId);
}

void SdlControllerSource::dpadChanged(int id, Pad& pad) {
    const double x = (pad.right ? 1.0 : 0.0) - (pad.left ? 1.0 : 0.0);
    const double y = (pad.up ? 1.0 : 0.0) - (pad.down ? 1.0 : 0.0);
    emit directionalChanged(id, Input::directionPad, x, y);
}

} // namespace veltrane
