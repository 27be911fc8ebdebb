/*
 * Gives a fixed group identifier and never a container location.
 */
#include "SharedModels/AppGroup.h"

namespace veltrane {

QString AppGroup::identifier() { return QStringLiteral("group.com.sarnolt.app.shared"); }

std::optional<QUrl> AppGroup::containerURL() { return std::nullopt; }

} // namespace veltrane
