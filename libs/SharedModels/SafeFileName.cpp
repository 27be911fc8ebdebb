/*
 * Checks or rewrites outside names as single path components, sharing one reserved-name test.
 */
#include "SharedModels/SafeFileName.h"

namespace veltrane {

namespace {
bool isReserved(const QString& name) {
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
}
} // namespace

bool isSafeLocalFileName(const QString& name) {
    return !isReserved(name) && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

std::optional<QString> safeLocalFileName(const QString& name) {
    if (isReserved(name)) return std::nullopt;
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    // For example, "a/../b" becomes "a_.._b", which is one component.
    safe.replace(QChar(u'\0'), QLatin1Char('_'));
    return safe;
}

} // namespace veltrane
