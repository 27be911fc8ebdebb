#pragma once

#include <QString>

#include <array>
#include <optional>

namespace veltrane {

// One line of the phone's log as "logcat -v threadtime" writes it:
// date, time, process id, thread id, priority letter, then "tag: message".
// A line in any other format is kept whole as a verbose line without a
// process id or tag.
struct LogcatLine {
    enum class Level { verbose = 0, debug = 1, info = 2, warning = 3, error = 4, fatal = 5 };
    static constexpr std::array<Level, 6> allLevels{Level::verbose, Level::debug,   Level::info,
                                                    Level::warning, Level::error,   Level::fatal};

    // The whole line as received, without its line end: what is shown.
    QString raw;
    Level level = Level::verbose;
    std::optional<int> pid;
    QString tag;

    LogcatLine() = default;
    explicit LogcatLine(const QString& line);

    // "V", "D", "I", "W", "E", "F" and "A" (fatal); anything else, "S" too, is none.
    static std::optional<Level> levelFromLetter(QChar letter);
    static std::optional<Level> levelFromRaw(int rawValue);
    static QString letter(Level level);
    // The untranslated name ("Verbose" … "Fatal").
    static QString name(Level level);
};

} // namespace veltrane
