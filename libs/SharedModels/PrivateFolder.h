#pragma once

#include <QString>

#include <system_error>

namespace veltrane {

// Makes the folder and any missing parent for the user alone (mode 0700), for
// files of the program's that others must not read or change; a folder that
// is there already is taken as it is. An error code when one cannot be made.
std::error_code makePrivateFolder(const QString& folder);

} // namespace veltrane
