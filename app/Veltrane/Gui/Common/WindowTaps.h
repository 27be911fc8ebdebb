#pragma once

#include "MirrorEngine/MediaTime.h"
#include "MirrorEngine/PixelBuffer.h"

#include <QSize>

#include <functional>
#include <memory>

class QObject;

namespace veltrane {

class FrameRenderer;
class MirrorSession;
class ScreenRecorder;

// What a window that shows a session's pictures taps: the pictures, from
// the decoder's thread, into its renderer (and from there its recorder),
// and the whole application's input into its event filter. The window
// releases them first thing when it goes, so a session still stopping
// draws into nothing and no event reaches a half-destroyed window.
// Main thread only, but render() and the sink.
class WindowTaps {
public:
    using Sink = std::function<void(const PixelBuffer& frame, MediaTime time)>;

    WindowTaps();
    ~WindowTaps();
    WindowTaps(const WindowTaps&) = delete;
    WindowTaps& operator=(const WindowTaps&) = delete;

    // The pictures go to `renderer` from now on.
    void drawInto(FrameRenderer* renderer);
    // Besides (after drawInto()): every drawn picture is appended to `recorder`, and a changed
    // picture size reaches `sizeChanged` later on the main thread while
    // `window` lives.
    void hook(QObject* window, std::shared_ptr<ScreenRecorder> recorder, std::function<void(QSize)> sizeChanged);
    // The session's sound goes to the recorder `hook` was given.
    void recordSound(MirrorSession& session);
    // The next picture drawn posts `arrived` to the renderer's thread (once).
    void awaitPicture(std::function<void()> arrived);

    // Any thread: draws the picture while a renderer is connected.
    void render(const PixelBuffer& frame);
    // For a session: holds the taps' state, never the window.
    Sink sink() const;

    // `filter` sees every event of the application until stopWatchingInput().
    void watchInput(QObject* filter);
    void stopWatchingInput();

    // No picture reaches the renderer from here on, the renderer feeds no
    // recorder and the input filter is removed. Also done at destruction.
    void release();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    FrameRenderer* renderer_ = nullptr;
    std::shared_ptr<ScreenRecorder> recorder_;
    bool hooked_ = false;
    QObject* filter_ = nullptr;
};

} // namespace veltrane
