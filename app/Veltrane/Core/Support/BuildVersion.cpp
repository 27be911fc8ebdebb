/*
 * Turns the build's UTF-8 version constant into a QString.
 */
#include "Veltrane/Core/Support/BuildVersion.h"

#include "Veltrane/BuildInfo.h"

namespace veltrane {

QString buildVersion() { return QString::fromUtf8(buildinfo::version); }

} // namespace veltrane
