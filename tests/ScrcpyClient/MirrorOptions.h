#pragma once

#include "ScrcpyClient/ScrcpyOptions.h"

namespace veltrane::test {

// The mirror window's usual settings: H.264 at 8 Mbit/s and 60 fps, raw
// audio and control on, display 0.
inline ScrcpyOptions mirrorOptions() {
    return ScrcpyOptions(8'000'000, 60, QStringLiteral("h264"), QStringLiteral("raw"), true, true, 0, 0, std::nullopt,
                         true, false, false, QStringLiteral("display"), std::nullopt, std::nullopt, std::nullopt);
}

} // namespace veltrane::test
