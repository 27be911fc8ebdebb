#pragma once

#include "Veltrane/Core/Tools/LogcatLine.h"

#include <QList>

namespace veltrane {

// Where the logcat model writes the lines it shows: the window's text view,
// each line styled by its level. Main thread.
class LogTextSink {
public:
    virtual ~LogTextSink();
    virtual void appendLines(const QList<LogcatLine>& lines) = 0;
    // Replaces everything shown.
    virtual void setLines(const QList<LogcatLine>& lines) = 0;
    // The view shows its last line (scrolled up by at most 24 points).
    virtual bool isAtBottom() const = 0;
    virtual void scrollToEnd() = 0;
};

} // namespace veltrane
