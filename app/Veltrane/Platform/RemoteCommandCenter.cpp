/*
 * Gives RemoteCommandCenter's destructor its defaulted definition.
 */
#include "Veltrane/Platform/RemoteCommandCenter.h"

namespace veltrane {

RemoteCommandCenter::~RemoteCommandCenter() = default;

} // namespace veltrane
