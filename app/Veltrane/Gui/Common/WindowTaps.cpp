/*
 * Splits the taps into Shared, which the sessions' sinks hold and use under its mutex on the
 * decoder's thread, and the members the window uses on the main thread. drawInto() and release()
 * set and clear Shared's renderer under that mutex, so a picture that arrives after release()
 * draws nothing. hook() ties the renderer to the recorder and to the window's size callback.
 */
#include "Veltrane/Gui/Common/WindowTaps.h"

#include "MirrorEngine/MirrorSession.h"
#include "MirrorEngine/ScreenRecorder.h"
#include "MirrorView/FrameRenderer.h"

#include <QCoreApplication>
#include <QPointer>

#include <mutex>

namespace veltrane {

// Held by the sessions' sinks as well: it outlives the window.
struct WindowTaps::Shared {
    std::mutex mutex;
    FrameRenderer* renderer = nullptr;
    std::function<void()> pictureArrived;

    void render(const PixelBuffer& frame) {
        std::lock_guard lock(mutex);
        // With no renderer connected the picture is dropped, and a pending pictureArrived keeps
        // waiting for a later picture.
        if (!renderer) return;
        renderer->render(frame);
        // std::exchange empties the callback while the lock is held, so it is posted only once,
        // queued to the renderer's thread.
        if (pictureArrived)
            QMetaObject::invokeMethod(renderer, std::exchange(pictureArrived, {}), Qt::QueuedConnection);
    }
};

WindowTaps::WindowTaps() : shared_(std::make_shared<Shared>()) {}

WindowTaps::~WindowTaps() { release(); }

void WindowTaps::drawInto(FrameRenderer* renderer) {
    renderer_ = renderer;
    std::lock_guard lock(shared_->mutex);
    shared_->renderer = renderer;
}

void WindowTaps::hook(QObject* window, std::shared_ptr<ScreenRecorder> recorder,
                      std::function<void(QSize)> sizeChanged) {
    recorder_ = std::move(recorder);
    hooked_ = true;
    // The size is queued to qApp for the main thread, and the QPointer drops it if the window has
    // gone by the time it runs.
    renderer_->setOnDimensionsChanged([window = QPointer<QObject>(window), sizeChanged](QSize size) {
        QMetaObject::invokeMethod(
            qApp, [window, sizeChanged, size] { if (window) sizeChanged(size); }, Qt::QueuedConnection);
    });
    // The lambda holds its own share of the recorder, so the recorder stays alive while the
    // renderer keeps this callback.
    renderer_->setOnFrame([recorder = recorder_](const PixelBuffer& frame, MediaTime time) { recorder->append(frame, time); });
}

void WindowTaps::recordSound(MirrorSession& session) {
    session.setOnAudioPCM([recorder = recorder_](const std::vector<float>& samples, MediaTime time) {
        recorder->append(samples, 48000, time);
    });
}

void WindowTaps::awaitPicture(std::function<void()> arrived) {
    std::lock_guard lock(shared_->mutex);
    shared_->pictureArrived = std::move(arrived);
}

void WindowTaps::render(const PixelBuffer& frame) { shared_->render(frame); }

WindowTaps::Sink WindowTaps::sink() const {
    // Captures the shared state, never `this`, so a sink may outlive the WindowTaps.
    return [shared = shared_](const PixelBuffer& frame, MediaTime) { shared->render(frame); };
}

void WindowTaps::watchInput(QObject* filter) {
    qApp->installEventFilter(filter);
    filter_ = filter;
}

void WindowTaps::stopWatchingInput() {
    // std::exchange clears filter_ before the filter is removed, so a second call does nothing.
    if (filter_) qApp->removeEventFilter(std::exchange(filter_, nullptr));
}

void WindowTaps::release() {
    {
        std::lock_guard lock(shared_->mutex);
        // Cleared under the lock, so a render() running on another thread finishes before this
        // step, and any render() after it draws nothing.
        shared_->renderer = nullptr;
        shared_->pictureArrived = nullptr;
    }
    // From here on the renderer stops feeding the recorder.
    if (hooked_ && renderer_) renderer_->setOnFrame({});
    hooked_ = false;
    stopWatchingInput();
}

} // namespace veltrane
