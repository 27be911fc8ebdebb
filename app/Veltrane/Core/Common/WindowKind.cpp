/*
 * Gives each WindowKind its stable text id, used by the window registry's signals.
 */
#include "Veltrane/Core/Common/WindowKind.h"

namespace veltrane {

QString windowKindId(WindowKind kind) {
    switch (kind) {
    // The two single windows keep the "sarnolt." prefix; every other kind uses "veltrane.".
    case WindowKind::setup: return QStringLiteral("sarnolt.setup");
    case WindowKind::pairing: return QStringLiteral("sarnolt.pairing");
    case WindowKind::waiting: return QStringLiteral("veltrane.waiting");
    case WindowKind::mirror: return QStringLiteral("veltrane.mirror");
    case WindowKind::files: return QStringLiteral("veltrane.files");
    case WindowKind::logcat: return QStringLiteral("veltrane.logcat");
    case WindowKind::camera: return QStringLiteral("veltrane.camera");
    case WindowKind::appWindow: return QStringLiteral("veltrane.appWindow");
    case WindowKind::appLauncher: return QStringLiteral("veltrane.appLauncher");
    }
    // Reached only for a value outside the named kinds (e.g. one cast from an int), which gets an
    // empty id.
    return QString();
}

} // namespace veltrane
