#pragma once

#include <QString>

#include <memory>

namespace veltrane {

// A running activity that keeps the desktop from going idle (the screen
// saver, idle suspend) while it is held; it ends when the token goes.
class ActivityToken {
public:
    virtual ~ActivityToken() = default;
};

// Begins such activities.
class ActivityInhibitor {
public:
    virtual ~ActivityInhibitor() = default;
    virtual std::unique_ptr<ActivityToken> beginActivity(const QString& reason) = 0;

    // logind's "idle" inhibitor on the system bus; without logind the
    // activity is only logged, and the desktop may go idle.
    static ActivityInhibitor& system();
};

} // namespace veltrane
