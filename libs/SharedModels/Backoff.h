#pragma once

#include <QList>

#include <cstdint>

namespace veltrane {

// A schedule of retry delays in seconds. Attempts past the end repeat the last
// delay; an empty schedule is the single delay 1.0.
class Backoff {
public:
    explicit Backoff(QList<double> delays);

    const QList<double>& delays() const { return delays_; }
    // The delay at index min(last, max(0, attempt)).
    double delay(std::int64_t forAttempt) const;

    bool operator==(const Backoff&) const = default;

private:
    QList<double> delays_;
};

} // namespace veltrane
