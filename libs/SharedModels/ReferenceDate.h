#pragma once

#include "SharedModels/Clock.h"

namespace veltrane {

// Stored times count seconds from 2001-01-01 00:00:00 UTC, as the program's
// files have always written them.
double secondsSinceReferenceDate(Clock::TimePoint time);
Clock::TimePoint fromSecondsSinceReferenceDate(double seconds);

} // namespace veltrane
