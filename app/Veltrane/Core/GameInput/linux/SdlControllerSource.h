#pragma once

#include "Veltrane/Core/GameInput/ControllerSource.h"

#include <QHash>
#include <QTimer>

struct _SDL_GameController;

namespace veltrane {

// Game controllers through SDL2's game-controller API: every pad SDL knows is
// read as an extended gamepad. SDL is started for controllers only (no video),
// with events accepted while the program is in the background, and its queue
// is pumped every few milliseconds on the main thread.
class SdlControllerSource final : public ControllerSource {
    Q_OBJECT
public:
    explicit SdlControllerSource(QObject* parent = nullptr);
    ~SdlControllerSource() override;

    bool start() override;
    // Reads SDL's queue once; the timer calls it.
    void pump();

private:
    struct Pad {
        _SDL_GameController* controller = nullptr;
        double stickX = 0, stickY = 0;
        bool up = false, down = false, left = false, right = false;
    };

    void open(int deviceIndex);
    void close(int instanceId);
    void dpadChanged(int id, Pad& pad);

    bool started_ = false;
    QTimer timer_;
    QHash<int, Pad> pads_;
};

} // namespace veltrane
