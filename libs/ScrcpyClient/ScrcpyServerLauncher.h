#pragma once

#include "ADBKit/ADBClient.h"
#include "ScrcpyClient/ScrcpyOptions.h"
#include "ScrcpyClient/ScrcpySocket.h"
#include "SharedModels/Clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrane {

// Starts one mirror server on a phone and hands back its connected sockets:
// pushes the server archive with the adb executable, listens on a loopback
// port, opens the reverse tunnel "scrcpy_<id>", starts the server in a shell
// whose connection stays open, and accepts video, audio and control in that
// order. The push, the tunnel and the shell all go to the adb server of the
// client it is given.
//
// Lives on the thread that made it. stop() may run while launch() waits (the
// launch then fails); the launcher may be destroyed while either runs.
class ScrcpyServerLauncher {
public:
    struct Resources {
        QString serverJar;                // the archive on this computer
        std::optional<QString> adbBinary; // the adb executable used for the push
    };

    // The result of a launch. The caller owns the sockets and closes them.
    struct Sockets {
        ScrcpySocket video; // just after its 76-byte header
        std::optional<ScrcpySocket> audio;
        std::optional<ScrcpySocket> control;
        QString deviceName;
        quint32 videoWidth = 0;
        quint32 videoHeight = 0;
    };

    // The video socket's header: 64 bytes of name, then codec id, width and
    // height, big-endian 32-bit each.
    struct VideoMetadata {
        static constexpr int size = 76;
        QString deviceName; // zero bytes at either end removed; empty when not UTF-8
        quint32 codecId = 0;
        quint32 width = 0;
        quint32 height = 0;
        static VideoMetadata parse(const QByteArray& header);
    };

    static constexpr std::chrono::seconds socketTimeout{10};
    // The launch's error when no adb executable was found.
    static inline const QString adbMissingMessage =
        QStringLiteral("adb is missing; install Debian's adb package (apt-get install adb), which provides it");
    // The archive is small, so this is generous even over slow Wi-Fi.
    static constexpr std::chrono::seconds pushTimeout{60};

    ScrcpyServerLauncher(ADBClient adb, QString serial, Resources resources);
    ScrcpyServerLauncher(ADBClient adb, QString serial, Resources resources, Clock& clock);

    const ADBClient& adb() const;
    const QString& serial() const;
    const Resources& resources() const;
    // Eight lower-case hex digits, fixed for the launcher's life.
    const QString& sessionId() const;

    // The whole start-up. A failure closes and removes everything this launch
    // set up before it is thrown (see the failures in the .cpp).
    QCoro::Task<Sockets> launch(ScrcpyOptions options);
    // Starts the archive's push now, so that it runs beside what the caller
    // still does before launch(); the next launch() then awaits that push
    // instead of starting its own, and fails as the push did. Does nothing
    // while an earlier one is still unclaimed.
    void pushAhead();
    // Ends whatever a launch set up: the shell, the listener, the tunnel and
    // the server; a launch still pushing fails once its push is over. Safe
    // at any time and more than once; never fails.
    QCoro::Task<void> stop();
    // Whether a loopback listener of any of its launches is still open: a
    // launch that failed, and stop(), leave none.
    bool isListening() const;

    // The id for a random r < 0x7FFFFFFF, "%08x".
    static QString formatSessionId(quint32 r);
    // Where the archive goes on the phone.
    static QString serverArchivePath(const QString& sessionId);
    static QString tunnelName(const QString& sessionId);
    // "CLASSPATH=<archive> app_process / com.genymobile.scrcpy.Server 3.3.4 <args>".
    static QString buildAppProcessCommand(const ScrcpyOptions& options, const QString& sessionId);
    // The same line for any archive on the phone and any server options: the
    // mirror's server and the call audio's are started alike.
    static QString appProcessCommand(const QString& archivePath, const QStringList& serverArgs);
    // Logs what a server prints on its shell connection, each piece after
    // "<label>: ", until the connection ends; returns at once.
    static void drainShellOutput(std::shared_ptr<ADBConnection> shell, const QString& label);
    // Ends every process on the phone whose command line holds this session's "scid=".
    static QString killCommand(const QString& sessionId);
    // The server's last error line in what it printed ("[server] ERROR: …", a
    // Java exception or its "Caused by: …"), without the "[server] ERROR: "
    // tag; nothing when it printed no error. Stack frames are not lines of
    // their own.
    static std::optional<QString> lastErrorLine(const QString& output);
    // The start's error when the server ended with its own error before its
    // sockets were all there.
    static inline const QString serverStoppedMessage = QStringLiteral("the mirror server stopped: ");

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace veltrane
