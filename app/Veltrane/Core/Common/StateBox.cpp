/*
 * Defines StateBoxSignals' destructor here, out of line, rather than in the header.
 */
#include "Veltrane/Core/Common/StateBox.h"

namespace veltrane {

StateBoxSignals::~StateBoxSignals() = default;

} // namespace veltrane
