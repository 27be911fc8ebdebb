// A pad's stick moving to the touch message written to the control socket:
// SDL's virtual joystick, the program's SDL source (pumped every few
// milliseconds), the game-controller bridge and the keymap, then the bytes
// handed to a loopback socket. Prints the median and 99th percentile.
#include "SharedModels/UserDefaults.h"
#include "ScrcpyClient/ControlMessage.h"
#include "GameInput/GameInputDoubles.h"
#include "TestSupport/VirtualPad.h"
#include "Veltrane/Core/GameInput/GameControllerBridge.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/GameInput/linux/SdlControllerSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace veltrane;
using namespace veltrane::test;
using Clock = std::chrono::steady_clock;

namespace {

// Sorts its own copy and takes the nearest rank by rounding p·(n−1): with the 1000 latencies
// below, p = 0.99 gives 989.01 + 0.5, so index 989, and p = 0.5 gives index 500; the min keeps the
// index inside the vector for any p up to 1.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv) {
    // The platform is read when QApplication is constructed, so it has to be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    // The settings file lives in a temporary folder that is removed when `folder` goes out of
    // scope.
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));

    QTcpServer server;
    // With no port given, the server takes any free one, which serverPort() then reports.
    server.listen(QHostAddress::LocalHost);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    // Both ends must be ready: the client has connected and the server has a connection to accept.
    if (!socket.waitForConnected(5000) || !server.waitForNewConnection(5000)) {
        std::fprintf(stderr, "no loopback connection\n");
        return 1;
    }
    QTcpSocket* peer = server.nextPendingConnection();

    Clock::time_point written;
    int messages = 0;
    auto window = std::make_shared<RecordingMirrorWindow>(QStringLiteral("bench"), QSizeF(1080, 2340));
    // The sink serializes, writes and flushes before it stamps the time, so each latency includes
    // handing the bytes to the socket. `messages` is what the wait loop watches for.
    window->customSink = [&](const ControlMessage& message) {
        socket.write(message.serialize());
        socket.flush();
        written = Clock::now();
        ++messages;
    };
    window->showWindow();
    ListedMirrorWindows windows;
    windows.windows = {window};
    GameKeymapStore store(defaults);
    store.setIsEnabled(true);
    GameControllerBridge bridge(std::make_unique<SdlControllerSource>(), windows, store);
    bridge.startMonitoring();

    VirtualPad pad;
    // On failure the reason comes from SDL's own error text.
    if (!pad.isAttached()) {
        std::fprintf(stderr, "no virtual joystick: %s\n", SDL_GetError());
        return 1;
    }
    // Waits up to 5 s, turning the event loop in 5 ms slices, for the bridge to see the pad. If it
    // never does, the bench does not stop here; the first move then reports that no touch arrived.
    QElapsedTimer waited;
    waited.start();
    while (!bridge.hasConnectedController() && waited.elapsed() < 5000) app.processEvents(QEventLoop::AllEvents, 5);

    const int rounds = 500;
    std::vector<double> latencies;
    // 1000 moves that alternate between full left (−1.0 on even i) and centre (0.0 on odd i), so
    // every move changes the axis. `moved` is stamped before the axis call, so SDL's handling is
    // included.
    for (int i = 0; i < rounds * 2; ++i) {
        const int before = messages;
        const Clock::time_point moved = Clock::now();
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, i % 2 == 0 ? -1.0 : 0.0);
        // Each move gets 2 s, with the event loop turned in 1 ms slices.
        waited.restart();
        while (messages == before && waited.elapsed() < 2000) app.processEvents(QEventLoop::AllEvents, 1);
        if (messages == before) {
            std::fprintf(stderr, "no touch for move %d\n", i);
            return 1;
        }
        // `written` holds the time of the latest sink call, so if one turn of the loop delivered
        // several messages, the last of them is measured.
        latencies.push_back(std::chrono::duration<double, std::milli>(written - moved).count());
        // Draining the server's end keeps the received bytes from piling up over the 1000 rounds.
        peer->readAll();
    }
    std::printf("stick change to touch message written, %zu touches: median %.3f ms, 99th percentile %.3f ms\n",
                latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99));
    pad.detach();
    return 0;
}
