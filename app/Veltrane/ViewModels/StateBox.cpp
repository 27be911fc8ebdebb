/*
 * Gives StateBoxSignals' destructor one defaulted definition, out of line.
 */
#include "Veltrane/ViewModels/StateBox.h"

namespace veltrane {

StateBoxSignals::~StateBoxSignals() = default;

} // namespace veltrane
