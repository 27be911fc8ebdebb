#pragma once

#include <QString>

#include <optional>

namespace veltrane {

// Moves a file that could not be understood out of the way before a new one
// is started in its place, so that nothing in it is lost: to <path>.damaged,
// or <path>.damaged-2, -3 … when earlier damaged copies are there. The new
// name, or nothing when the file could not be moved.
std::optional<QString> moveDamagedFileAside(const QString& path);

} // namespace veltrane
