// What a phone window taps: the session's pictures into its renderer, the
// first picture's call, and the application's input; all of it let go of
// when the window goes, while the session may still hold its sink.
#include "Veltrane/Gui/Common/WindowTaps.h"

#include "MirrorView/FrameRenderer.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <thread>

using namespace veltrane;

namespace {

PixelBuffer picture() { return PixelBuffer::allocate(64, 128, PixelBuffer::Format::yuv420p, false); }

// Counts the events of one type that pass through it.
class Counter : public QObject {
public:
    explicit Counter(QEvent::Type type) : type_(type) {}
    int seen = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) ++seen;
        return false;
    }

private:
    QEvent::Type type_;
};

} // namespace

TEST(WindowTaps, ASinkThatOutlivesTheWindowDrawsNothing) {
    FrameRenderer renderer;
    WindowTaps::Sink sink;
    {
        WindowTaps taps;
        taps.drawInto(&renderer);
        sink = taps.sink();
        // From the decoder's thread, as a session hands it.
        std::thread([&] { sink(picture(), MediaTime{}); }).join();
        EXPECT_FALSE(renderer.lastPixelBuffer().isNull());
        taps.release();
    }
    FrameRenderer later;
    {
        WindowTaps taps;
        taps.drawInto(&later);
        sink = taps.sink();
    }
    // The window and its taps are gone; the session still sends.
    sink(picture(), MediaTime{});
    EXPECT_TRUE(later.lastPixelBuffer().isNull());
}

TEST(WindowTaps, TheAwaitedPictureIsToldOnceOnTheEventLoopForEachWait) {
    FrameRenderer renderer;
    WindowTaps taps;
    taps.drawInto(&renderer);
    int told = 0;
    taps.render(picture());
    taps.awaitPicture([&] { ++told; });
    EXPECT_EQ(told, 0);
    taps.render(picture());
    taps.render(picture());
    EXPECT_EQ(told, 0) << "posted, not called on the decoder's thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 1);

    taps.awaitPicture([&] { ++told; });
    taps.render(picture());
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 2);

    // A wait the window let go of is never told.
    taps.awaitPicture([&] { ++told; });
    taps.release();
    taps.render(picture());
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 2);
}

TEST(WindowTaps, TheInputFilterSeesTheApplicationsEventsUntilLetGo) {
    const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    QObject target;
    Counter filter(type);
    const auto send = [&] {
        QEvent event(type);
        QCoreApplication::sendEvent(&target, &event);
    };
    {
        WindowTaps taps;
        send();
        EXPECT_EQ(filter.seen, 0);
        taps.watchInput(&filter);
        send();
        EXPECT_EQ(filter.seen, 1);
        taps.stopWatchingInput();
        send();
        EXPECT_EQ(filter.seen, 1);
        taps.watchInput(&filter);
        send();
        EXPECT_EQ(filter.seen, 2);
    }
    // Going, the taps remove it too.
    send();
    EXPECT_EQ(filter.seen, 2);
}
