#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace veltrane {

// The shared application-group container. Linux has no application groups,
// so there is never a container for the identifier.
struct AppGroup {
    static QString identifier();
    static std::optional<QUrl> containerURL();
};

} // namespace veltrane
