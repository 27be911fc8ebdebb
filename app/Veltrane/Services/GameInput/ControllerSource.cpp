/*
 * Gives ControllerSource's destructor one defaulted definition, out of line.
 */
#include "Veltrane/Services/GameInput/ControllerSource.h"

namespace veltrane {

ControllerSource::~ControllerSource() = default;

} // namespace veltrane
