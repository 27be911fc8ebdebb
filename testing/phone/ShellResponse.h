#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace veltrane::test {

// What the emulated phone's shell answers to one command.
struct ShellResponse {
    QByteArray out; // stdout
    QByteArray err; // stderr
    int exitCode = 0;
    // Runs on the phone's thread when the command runs, before its output is
    // sent; gets the command as received.
    std::function<void(const QString& command)> sideEffect;

    static ShellResponse output(QByteArray out, int exitCode = 0) { return {std::move(out), {}, exitCode, {}}; }
    static ShellResponse failure(QByteArray err, int exitCode) { return {{}, std::move(err), exitCode, {}}; }
};

} // namespace veltrane::test
