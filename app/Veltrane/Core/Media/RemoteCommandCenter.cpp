/*
 * Defines the abstract command centre's destructor once, out of line.
 */
#include "Veltrane/Core/Media/RemoteCommandCenter.h"

namespace veltrane {

RemoteCommandCenter::~RemoteCommandCenter() = default;

} // namespace veltrane
