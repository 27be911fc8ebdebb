#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "phone/TestPhone.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QProcess;

namespace veltrane::test {

// A private adb server for one test: the real adb executable run as
// "adb -L tcp:<free port> server nodaemon" (never port 5037), with
// ANDROID_ADB_SERVER_PORT pointing the process at it while it lives.
// Attaches emulated phones with "adb connect" and waits until the server
// lists them as "device". The destructor kills the server and everything it
// started, also when a test fails or throws; the server is also told to die
// with the process that started it, so a crashed test leaves nothing behind.
//
// Use it from the thread that made it (the test's). Its waits block that
// thread: the emulated phones run on threads of their own.
class AdbTestServer {
public:
    using Duration = std::chrono::milliseconds;

    struct Options {
        // Empty: $VELTRANE_TEST_ADB, else "adb" on the PATH.
        QString adbPath;
        Duration startTimeout{10000};
    };

    // What one run of the adb executable gave.
    struct Result {
        bool finished = false; // false: killed at the time-out
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // Starts the server; throws std::runtime_error when it does not answer.
    AdbTestServer();
    explicit AdbTestServer(Options options);
    ~AdbTestServer();
    AdbTestServer(const AdbTestServer&) = delete;
    AdbTestServer& operator=(const AdbTestServer&) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    // The adb executable the server runs, for code that runs adb itself.
    QString adbPath() const { return adbPath_; }
    quint16 port() const { return port_; }
    qint64 pid() const;
    bool isRunning() const;

    // "adb connect <endpoint>", then waits until the phone is listed as
    // "device"; returns its serial. Throws std::runtime_error on failure.
    QString attach(const TestPhone& phone, Duration timeout = Duration(10000));
    // Starts a phone that this server owns, attaches it and returns it; the
    // phone stops when the server does. Its serial is phone.endpoint().
    TestPhone& addPhone(TestPhone::Options options = {});
    // "adb disconnect <serial>".
    void detach(const QString& serial);
    // Polls the device list until the serial has the state ("device",
    // "offline", …), or is absent when the state is empty.
    bool waitForState(const QString& serial, const QString& state, Duration timeout = Duration(10000));
    // The serial's state in the device list, if listed.
    std::optional<QString> deviceState(const QString& serial);
    // The server's answer to "host:devices-l".
    QString devicesText();

    // One request to the server itself ("host:…"): returns the
    // length-prefixed text after "OKAY"; a "FAIL" throws std::runtime_error
    // with the server's reason.
    QByteArray hostRequest(const QString& request);
    // Runs "adb -P <port> <args…>" with the given input, then closes it.
    Result adb(const QStringList& args, Duration timeout = Duration(20000), const QByteArray& input = {});

    // What the server wrote to its output so far.
    QString serverLog() const;
    // Kills the server, then stops the phones it owns; the destructor does it
    // too.
    void stop();

private:
    bool tryStart(QString& failure);
    bool answersVersion();

    Options options_;
    QString adbPath_;
    quint16 port_ = 0;
    QString logPath_;
    std::unique_ptr<QProcess> process_;
    std::vector<std::unique_ptr<TestPhone>> phones_;
    std::optional<QByteArray> previousPortVariable_;
    bool changedEnvironment_ = false;
};

} // namespace veltrane::test
