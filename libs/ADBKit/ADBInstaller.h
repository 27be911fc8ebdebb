#pragma once

#include "SharedModels/Clock.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>

namespace veltrane {

// Installs an app on one phone with the adb executable: an APK with
// "install", an XAPK (a zip of a base APK and its splits) unpacked with unzip
// and installed with "install-multiple", base first. adb's printed text, not
// its exit status, decides the result.
class ADBInstaller {
public:
    // No message of its own: the windows word each case.
    class InstallError : public std::exception {
    public:
        enum class Kind { unsupportedFileType, incompatible, adbStderr, adbMissing, alreadyInstalled, versionDowngrade };

        static InstallError unsupportedFileType(QString extension) { return {Kind::unsupportedFileType, std::move(extension)}; }
        static InstallError incompatible(QString code) { return {Kind::incompatible, std::move(code)}; }
        static InstallError adbStderr(QString text) { return {Kind::adbStderr, std::move(text)}; }
        static InstallError adbMissing() { return {Kind::adbMissing, {}}; }
        static InstallError alreadyInstalled() { return {Kind::alreadyInstalled, {}}; }
        static InstallError versionDowngrade() { return {Kind::versionDowngrade, {}}; }

        Kind kind() const { return kind_; }
        const QString& payload() const { return payload_; }
        bool operator==(const InstallError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }
        const char* what() const noexcept override { return what_.c_str(); }

    private:
        InstallError(Kind kind, QString payload);
        Kind kind_;
        QString payload_;
        std::string what_;
    };

    // The reading of adb's output: a package name (or none) on success, else the error.
    struct ParseOutcome {
        std::optional<QString> packageName;
        std::optional<InstallError> error;

        bool isSuccess() const { return !error.has_value(); }
        static ParseOutcome success(std::optional<QString> packageName) { return {std::move(packageName), std::nullopt}; }
        static ParseOutcome failure(InstallError error) { return {std::nullopt, std::move(error)}; }
    };

    static constexpr double installTimeout = 300.0;
    // An XAPK is outside input: what it unpacks to is bounded.
    static constexpr qint64 maxUnpackedBytes = qint64(4) << 30;

    explicit ADBInstaller(QString adbBinary, Clock& clock = Clock::system());

    const QString& adbBinary() const { return adbBinary_; }

    // The package name adb reported, if any. Throws InstallError, or
    // ChildProcess::LaunchError when adb or unzip cannot be started.
    QCoro::Task<std::optional<QString>> install(QString localPath, QString serial, bool replace);

    static ParseOutcome parseInstallOutput(const QString& output);

private:
    struct AdbResult {
        int status = 0;
        QString stdout;
        QString stderr;
    };

    static QCoro::Task<std::optional<QString>> installApk(QString adbBinary, Clock* clock, QString localPath,
                                                          QString serial, bool replace);
    static QCoro::Task<std::optional<QString>> installXapk(QString adbBinary, Clock* clock, QString localPath,
                                                           QString serial, bool replace);
    static QCoro::Task<void> unzip(QString archive, QString into);
    static QStringList findApks(const QString& in);
    static QCoro::Task<AdbResult> runAdb(QString adbBinary, Clock* clock, QStringList arguments, double timeout);
    static std::optional<QString> verdict(const AdbResult& result);

    QString adbBinary_;
    Clock* clock_;
};

} // namespace veltrane
