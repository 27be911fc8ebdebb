#pragma once

#include <QApplication>
#include <QStandardPaths>

#include <functional>

namespace veltrane::test {

// Runs a benchmark of windows: offscreen unless there is a display (where
// OpenGL draws), sound to SDL's dummy driver, settings in Qt's test folders.
inline int runWindowBench(int argc, char** argv, const std::function<int()>& run) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsSet("VELTRANE_BENCH_OFFSCREEN"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "dummy");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    return run();
}

} // namespace veltrane::test
