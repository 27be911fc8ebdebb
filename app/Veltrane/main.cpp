// Until the menu-bar application arrives, the program reports what it sees
// through the adb server: its version and the phones it lists.
#include "ADBKit/ADBClient.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<int> report() {
    QTextStream out(stdout);
    QTextStream err(stderr);
    veltrane::ADBClient adb;
    try {
        // The version is asked first, so an unreachable server fails here, before any listing.
        const int version = co_await adb.serverVersion();
        out << "adb server at " << adb.config().serverHost << ':' << adb.config().serverPort << ", version "
            << version << Qt::endl;
        const auto devices = co_await adb.listDevices();
        // Each phone prints its id, state, transport and model, with "-" for an empty model.
        if (devices.isEmpty()) out << "no phones connected" << Qt::endl;
        for (const auto& d : devices)
            out << d.id << "  " << veltrane::Device::rawValue(d.state) << "  "
                << veltrane::Device::rawValue(d.transport) << "  " << (d.model.isEmpty() ? QStringLiteral("-") : d.model)
                << Qt::endl;
        co_return 0;
    } catch (const veltrane::NetworkError& e) {
        err << "cannot reach the adb server at " << adb.config().serverHost << ':' << adb.config().serverPort << ": "
            << e.description() << Qt::endl;
    } catch (const veltrane::SarnoltError& e) {
        err << e.description() << Qt::endl;
    }
    co_return 1;
}

QCoro::Task<void> runAndQuit(int* status) {
    *status = co_await report();
    // Quitting here ends app.exec() only after the report has set the status.
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Veltrane"));
    // Starts at 1 so the process fails if the event loop ends before the report finishes.
    int status = 1;
    // The zero-delay timer starts the coroutine once exec() is running. status lives on main's
    // stack, which outlives the event loop.
    QTimer::singleShot(0, [&status] { runAndQuit(&status); });
    app.exec();
    return status;
}
