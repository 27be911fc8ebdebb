#include "TestSupport/TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    veltrane::test::isolateUserFolders();
    veltrane::test::useDummySoundOutput();
    // Widget suites never need a display; the few runs made on purpose under
    // Xvfb (to read back OpenGL drawing) keep the platform they were given.
    if (!qEnvironmentVariableIsSet("VELTRANE_TEST_ON_DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    veltrane::test::finishQueuedWorkAfterEachTest();
    return RUN_ALL_TESTS();
}
