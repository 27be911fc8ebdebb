#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrane {

// The bytes as UTF-8 text, or nothing when they are not valid UTF-8.
std::optional<QString> decodeStrictUtf8(const QByteArray& bytes);

} // namespace veltrane
