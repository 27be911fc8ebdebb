// Starts the crash reporter the way the program does, then crashes.
#include "Veltrane/Core/Support/CrashReporter.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    veltrane::CrashReporter::Config config;
    config.endpoint = QString::fromLocal8Bit(argv[1]);
    config.folder = QString::fromLocal8Bit(argv[2]);
    config.version = QStringLiteral("2.0.0");
    config.build = QStringLiteral("5");
    if (!veltrane::CrashReporter::start(config)) return 3;
    std::raise(SIGSEGV);
    return 0;
}
