#pragma once

#include "Veltrane/Core/GameInput/ControllerSource.h"

#include <QHash>
#include <QString>
#include <QTimer>

#include <chrono>

class QFileSystemWatcher;
struct _SDL_GameController;

namespace veltrane {

// Game controllers through SDL2's game-controller API: every pad SDL knows is
// read as an extended gamepad. SDL is started for controllers only (no video),
// with events accepted while the program is in the background. While a pad is
// attached its queue is pumped every few milliseconds on the main thread;
// without one nothing runs until the system's input devices change (a watch
// on their folder) or SDL announces a device itself (a pad SDL makes, as the
// virtual ones), so an idle program sleeps.
class SdlControllerSource final : public ControllerSource {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollInterval{4};
    // A new device node comes before the device manager has made it readable
    // and told SDL: SDL is asked this often, this long, after a change.
    static constexpr std::chrono::milliseconds settleInterval{100};
    static constexpr std::chrono::milliseconds settleTime{3000};

    // `devicesFolder`: where the system puts its input devices.
    explicit SdlControllerSource(QObject* parent = nullptr, QString devicesFolder = QStringLiteral("/dev/input"));
    ~SdlControllerSource() override;

    bool start() override;
    // Reads SDL's queue once; the timers call it.
    void pump();
    // Whether SDL is read every few milliseconds: only while a pad is attached.
    bool isPolling() const { return timer_.isActive(); }
    // Whether SDL is being asked for a pad after the input devices changed.
    bool isSettling() const { return settle_.isActive(); }

private:
    struct Pad {
        _SDL_GameController* controller = nullptr;
        double stickX = 0, stickY = 0;
        bool up = false, down = false, left = false, right = false;
    };

    void open(int deviceIndex);
    void close(int instanceId);
    void dpadChanged(int id, Pad& pad);
    void watchDevices();
    void devicesChanged();
    void settleTick();

    QString devicesFolder_;
    QFileSystemWatcher* watcher_ = nullptr;
    bool started_ = false;
    QTimer timer_;
    QTimer settle_;
    std::chrono::steady_clock::time_point settleEnd_;
    QHash<int, Pad> pads_;
};

} // namespace veltrane
