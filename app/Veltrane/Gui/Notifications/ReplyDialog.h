#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace veltrane {

// Asks for the text of a reply to a desktop notification (its title and
// body) in a small dialog, for desktops whose notification server has no
// inline reply. Returns at once; `done` gets the text, or nothing when the
// user cancelled.
void showReplyDialog(const QString& title, const QString& body, std::function<void(std::optional<QString>)> done);

} // namespace veltrane
