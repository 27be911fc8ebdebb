/*
 * Turns an install's progress and adb's refusals into the translated lines of the files window's
 * banner. text() picks the wording by phase and fills in the file, the package or the message.
 */
#include "Veltrane/Core/Files/InstallState.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"

namespace veltrane {

QString InstallState::text() const {
    switch (phase) {
    case Phase::installing: return L10n(QStringLiteral("Installing %1…")).arg(filename);
    // The package name adb reported comes first; without one, the banner names the file.
    case Phase::succeeded: return L10n(QStringLiteral("Installed %1")).arg(packageName.value_or(filename));
    case Phase::failed: return L10n(QStringLiteral("Install failed: %1")).arg(message);
    }
    return {};
}

QString InstallState::humanInstallError(const ADBInstaller::InstallError& error) {
    using Kind = ADBInstaller::InstallError::Kind;
    switch (error.kind()) {
    case Kind::unsupportedFileType: return L10n(QStringLiteral("Unsupported file type: .%1")).arg(error.payload());
    case Kind::incompatible: return L10n(QStringLiteral("Install rejected: %1")).arg(error.payload());
    case Kind::adbStderr:
        // Stderr text is shown just as adb wrote it, untranslated; only an empty one falls back to
        // a generic line.
        return error.payload().isEmpty() ? L10n(QStringLiteral("adb error")) : error.payload();
    case Kind::adbMissing: return L10n(QStringLiteral("Bundled adb binary missing"));
    case Kind::alreadyInstalled: return L10n(QStringLiteral("App already installed"));
    case Kind::versionDowngrade: return L10n(QStringLiteral("Newer version already on device"));
    }
    return {};
}

} // namespace veltrane
