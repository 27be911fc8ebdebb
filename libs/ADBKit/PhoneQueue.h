#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <coroutine>
#include <deque>
#include <memory>

namespace veltrane {

// Lets one piece of work at a time run for each phone; the others wait their
// turn, strictly in the order they asked for it. A turn ends when its Turn
// goes, and passes straight to the next in line, so nothing that asks later
// can come between.
//
// Main thread only.
class PhoneQueue {
public:
    class Turn {
    public:
        Turn(std::shared_ptr<PhoneQueue> queue, QString serial);
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();
        // Ends the turn before the Turn goes.
        void release();
        const QString& serial() const { return serial_; }
        // Whether this turn is still held.
        bool holds() const { return queue_ != nullptr; }

    private:
        std::shared_ptr<PhoneQueue> queue_;
        QString serial_;
    };

    // Waits until every earlier taker's turn for the phone has ended, then
    // holds the turn. The place in line is taken when this is called, before
    // anything is awaited: work that calls it first goes first.
    static QCoro::Task<Turn> take(std::shared_ptr<PhoneQueue> queue, QString serial);
    bool isBusy(const QString& serial) const { return lines_.contains(serial); }
    // How many wait for the phone's turn.
    int waiting(const QString& serial) const;

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        // The turn was handed over before the waiter suspended.
        bool granted = false;
    };
    struct Line {
        std::deque<std::shared_ptr<Waiter>> waiting;
    };
    struct Wait;

    void pass(const QString& serial);

    // A phone is busy while it has a line.
    QHash<QString, Line> lines_;
};

} // namespace veltrane
