#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrane {

// One physical display of a phone as its window manager reports it.
struct DisplayInfo {
    // The power state; the raw values are the window manager's own words.
    enum class State { on, doze, dozeSuspend, onSuspend, off, unknown };

    static QString rawValue(State state);
    // Exact and case-sensitive; any other word is no state.
    static std::optional<State> stateFromRaw(const QString& raw);
    // Lit or dozing: every state but off and unknown.
    static bool isActive(State state);
    // How much a state is preferred when the display to mirror is chosen.
    static int rank(State state);

    std::int64_t id = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    State state = State::unknown;
    bool isInternal = true;
    // Quarter turns, 0 to 3.
    std::int64_t rotation = 0;

    // width × height; saturates instead of overflowing for absurd sizes.
    std::int64_t area() const;

    bool operator==(const DisplayInfo&) const = default;
};

} // namespace veltrane
