#pragma once

#include <QByteArray>

#include <optional>

namespace veltrane {

// The four-letter frame identifiers of the SYNC protocol.
enum class SyncCommand { stat, list, send, recv, data, done, okay, fail, dent, quit };

// The identifier's four ASCII letters.
QByteArray syncCommandRaw(SyncCommand command);
// Exact and case-sensitive; any other four bytes are no identifier.
std::optional<SyncCommand> syncCommandFromRaw(const QByteArray& raw);

} // namespace veltrane
