#pragma once

#include "Veltrane/Core/Tools/LogTextSink.h"

#include <QPlainTextEdit>

namespace veltrane {

// The log text of the logcat window: read-only, selectable, one line a
// block in an 11-point fixed-width font, coloured by level.
class LogcatTextView : public QPlainTextEdit, public LogTextSink {
    Q_OBJECT
public:
    explicit LogcatTextView(QWidget* parent = nullptr);

    void appendLines(const QList<LogcatLine>& lines) override;
    void setLines(const QList<LogcatLine>& lines) override;
    bool isAtBottom() const override;
    void scrollToEnd() override;

    // The selection, or every line shown, each ended by a line feed.
    QString copyText() const;

    static QColor colour(LogcatLine::Level level, const QPalette& palette);

private:
    void insert(const QList<LogcatLine>& lines);
};

} // namespace veltrane
