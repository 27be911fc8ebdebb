#pragma once

#include <QMutex>
#include <QRegularExpression>
#include <QString>

#include <functional>

namespace veltrane::test {

class ShellSession;
class TestPhone;

// One shell command that the phone takes and keeps: it neither runs nor
// answers until the test lets it go, as on a phone slow to get to it, so a
// test can make another command reach the phone first. Made by
// TestPhone::holdNextShell; thread-safe.
class HeldShell {
public:
    explicit HeldShell(QRegularExpression pattern) : pattern_(std::move(pattern)) {}
    HeldShell(const HeldShell&) = delete;
    HeldShell& operator=(const HeldShell&) = delete;

    const QRegularExpression& pattern() const { return pattern_; }
    // The phone has the command and keeps it.
    bool arrived() const;
    // The command as the phone received it; empty before it came.
    QString command() const;
    // The command runs now and answers (at once when it comes later).
    void release();
    // The server closed the command's stream, or the link went, before the
    // command was let go: it never ran.
    bool abandoned() const;

private:
    friend class TestPhone;
    // On the phone's thread: the first command that matches takes the hold.
    bool claim(const QString& command);
    // Keeps the session until release(), which then runs `resume` on the
    // session's (the phone's) thread; false when released already, and the
    // command runs at once.
    bool park(ShellSession* session, std::function<void()> resume);
    // On the phone's thread: the session closed or went.
    void abandon(const ShellSession* session);

    const QRegularExpression pattern_;
    mutable QMutex mutex_;
    bool claimed_ = false;
    bool arrived_ = false;
    bool released_ = false;
    bool abandoned_ = false;
    QString command_;
    ShellSession* parkedAt_ = nullptr;
    std::function<void()> resume_;
};

} // namespace veltrane::test
