#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

namespace veltrane {

// Crash reports: once started with a configured endpoint, a fatal signal
// leaves a small record (the signal, the stack frames, the release and the
// environment) in the reports folder, written with async-signal-safe calls
// only, and the signal is raised again. The next start sends each pending
// record as JSON and deletes it only after the server took it (2xx). A
// session marker tells that the last run ended abnormally. Nothing personal
// is sent: frames keep only the module's file name, never its folder.
class CrashReporter {
public:
    struct Config {
        // "https://<public key>@<host>/<project>"; the placeholder or empty: off.
        QString endpoint;
        // Where records and the session marker live.
        QString folder;
        // Both known: the release "lumrick-mirror@<version>+<build>".
        QString version;
        QString build;
        std::chrono::milliseconds timeout{10000};
    };

    // A build that has not been configured carries this in place of key and host.
    static inline const QString placeholderPrefix = QStringLiteral("https://YOUR_PUBLIC_KEY@YOUR_INGEST_HOST");

    // The build's endpoint and version; reports under the app data folder.
    static Config defaultConfig();

    // Called once at launch.
    static void start();
    // Returns whether the handler was installed. Sends pending records in
    // the background (on the running application's event loop).
    static bool start(const Config& config);

    // Sends the pending records; garbage ones are moved to "rejected".
    // Returns how many the server took.
    static QCoro::Task<int> uploadPending(Config config);

    // The JSON sent for one record; nothing when it is not a record.
    static std::optional<QJsonObject> parseRecord(const QByteArray& record);
};

} // namespace veltrane
