/*
 * Gives the abstract controller source its out-of-line destructor.
 */
#include "Veltrane/Core/GameInput/ControllerSource.h"

namespace veltrane {

ControllerSource::~ControllerSource() = default;

} // namespace veltrane
