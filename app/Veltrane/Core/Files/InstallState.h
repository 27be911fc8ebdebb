#pragma once

#include "ADBKit/ADBInstaller.h"

#include <QString>

#include <optional>

namespace veltrane {


// The install banner of the files window: which package file, and how far.
struct InstallState {
    enum class Phase { installing, succeeded, failed };

    QString filename;
    Phase phase = Phase::installing;
    // succeeded: the package adb named, if any; failed: the message shown.
    std::optional<QString> packageName;
    QString message;

    bool operator==(const InstallState&) const = default;

    // The banner's text for this state.
    QString text() const;

    // The message of a refused install, as the banner words it.
    static QString humanInstallError(const ADBInstaller::InstallError& error);
};

} // namespace veltrane
