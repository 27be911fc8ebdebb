#pragma once

#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include <QCoroTask>

namespace veltrane {

// A phone's logcat window as the coordinator drives it.
class LogcatWindow : public WindowHandle {
public:
    // Whether its log stream runs.
    virtual bool isRunning() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// A phone's camera window as the coordinator drives it.
class CameraWindow : public WindowHandle {
public:
    // Starts (or starts again) the camera stream; reports its own failures.
    virtual QCoro::Task<void> restartCamera() = 0;
};

} // namespace veltrane
