#pragma once

#include <QString>

#include <optional>

namespace veltrane {

// Names that come from a phone (file names, serials) become names of local
// files and folders only through here, so none can leave the folder it is
// meant for.

// True when the name can stand as one path component as it is: not empty,
// not "." or "..", and free of "/" and NUL.
bool isSafeLocalFileName(const QString& name);

// The name made safe as one path component: "/" and NUL become "_".
// Nothing when the name is empty, "." or "..", which no rewriting makes
// a name of its own.
std::optional<QString> safeLocalFileName(const QString& name);

} // namespace veltrane
