#pragma once

#include <QCoroTask>

#include <optional>

namespace veltrane {

// How long nobody has touched the computer's mouse or keyboard.
class IdleTimeSource {
public:
    virtual ~IdleTimeSource() = default;
    // Seconds since the last input; nothing when the desktop does not say.
    virtual QCoro::Task<std::optional<double>> idleSeconds() = 0;
};

} // namespace veltrane
