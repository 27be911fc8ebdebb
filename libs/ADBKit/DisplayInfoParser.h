#pragma once

#include "SharedModels/DisplayInfo.h"

#include <QList>
#include <QString>

namespace veltrane {

// Reads the phone's displays out of the text of "dumpsys window".
struct DisplayInfoParser {
    DisplayInfoParser() = delete;

    // The displays below number 50, one per display number (the first line
    // that names it wins), sorted by id. Lines that do not describe a display
    // are passed over; never fails.
    static QList<DisplayInfo> parseWindowDump(const QString& text);
};

} // namespace veltrane
