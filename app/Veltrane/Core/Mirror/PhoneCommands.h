#pragma once

// fileAddress and mediaScanCommand, shared with the settling of copies.
#include "Veltrane/Core/Common/PhoneDownloads.h"

#include <QString>

#include <optional>

namespace veltrane {

// The phone shell commands the mirror window's controls send that carry a
// value from outside (a PIN, a file name, a package): each such value is
// quoted for the phone's shell.

// "input text '<pin>' && input keyevent 66".
QString typePinCommand(const QString& pin);
// Looks up the media store's id of the file at `storePath`.
QString mediaStoreLookupCommand(const QString& storePath);
// Shares `address` into `package`, or through the phone's chooser without one.
QString shareCommand(const QString& mime, const QString& address, const std::optional<QString>& package);

} // namespace veltrane
