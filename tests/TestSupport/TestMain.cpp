/*
 * Entry point for the suites without widgets. It marks and sandboxes the environment before
 * QCoreApplication and gtest start, then runs all tests, draining queued work after each one.
 */
#include "TestSupport/TestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    veltrane::test::markTestProcess(argc, argv);
    veltrane::test::keepAdbOffTheUsersServer();
    veltrane::test::isolateUserFolders();
    veltrane::test::keepOffTheDesktop();
    veltrane::test::useDummySoundOutput();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    veltrane::test::finishQueuedWorkAfterEachTest();
    return RUN_ALL_TESTS();
}
