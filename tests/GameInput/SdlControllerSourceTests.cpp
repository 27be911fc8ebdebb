// The program's SDL source: SDL is read every few milliseconds only while a
// pad is attached, so an idle program sleeps; a pad attached later, and a
// change of the system's input devices, are still noticed.
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/VirtualPad.h"
#include "Veltrane/Core/GameInput/linux/SdlControllerSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

namespace {

// Lets the source's queued first reading run.
void settleEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

} // namespace

TEST(SdlControllerSource, ReadsSdlOftenOnlyWhileAPadIsAttached) {
    QTemporaryDir devices;
    ASSERT_TRUE(devices.isValid());
    SdlControllerSource source(nullptr, devices.path());
    QSignalSpy connected(&source, &ControllerSource::connected);
    QSignalSpy disconnected(&source, &ControllerSource::disconnected);
    QSignalSpy moved(&source, &ControllerSource::directionalChanged);
    ASSERT_TRUE(source.start());
    settleEvents();
    EXPECT_FALSE(source.isPolling()) << "no pad: nothing to read";
    EXPECT_FALSE(source.isSettling());
    EXPECT_EQ(connected.count(), 0);

    // Attached while idle: SDL's own announcement wakes the source.
    VirtualPad pad;
    ASSERT_TRUE(pad.isAttached()) << SDL_GetError();
    ASSERT_TRUE(processEventsUntil([&] { return connected.count() == 1; }, 5s));
    EXPECT_TRUE(source.isPolling());
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -1.0);
    ASSERT_TRUE(processEventsUntil([&] { return !moved.isEmpty(); }, 5s)) << "a pad's moves are read";
    EXPECT_DOUBLE_EQ(moved.last().at(2).toDouble(), -1.0);

    pad.detach();
    ASSERT_TRUE(processEventsUntil([&] { return disconnected.count() == 1; }, 5s));
    EXPECT_FALSE(source.isPolling()) << "the last pad went: reading stops";
}

// A device node coming or going asks SDL for a pad for a few seconds, then
// the source sleeps again; a folder that is not there yet is waited for.
TEST(SdlControllerSource, AChangeOfTheInputDevicesIsAskedAboutForAWhileOnly) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString devices = root.filePath(QStringLiteral("input"));
    SdlControllerSource source(nullptr, devices);
    ASSERT_TRUE(source.start());
    settleEvents();
    EXPECT_FALSE(source.isSettling());

    ASSERT_TRUE(QDir().mkdir(devices));
    ASSERT_TRUE(processEventsUntil([&] { return source.isSettling(); }, 5s)) << "the folder's creation is seen";
    EXPECT_FALSE(source.isPolling());
    ASSERT_TRUE(processEventsUntil([&] { return !source.isSettling(); }, SdlControllerSource::settleTime + 2s))
        << "with no pad found, the source sleeps again";

    // Now the folder itself is watched: a node in it is seen.
    QFile node(QDir(devices).filePath(QStringLiteral("event7")));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    EXPECT_TRUE(processEventsUntil([&] { return source.isSettling(); }, 5s)) << "a new device node is seen";
}
