#pragma once

#include "ScrcpyClient/DeviceMessage.h"
#include "ScrcpyClient/ScrcpySocket.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace veltrane {

// Reads the phone's messages from the control socket, which the control
// writer writes to.
class DeviceMessageReader {
public:
    // Clipboard texts beyond this are refused: a corrupt length must not make
    // us wait for, and hold, gigabytes.
    static constexpr quint32 maxTextLength = 1024 * 1024;

    // The messages of one read loop, in wire order, none dropped. The loop
    // reads in the background whether or not anyone waits; it ends at the
    // first error (logged: a dead clipboard link must be visible), at
    // close() between messages, or when this object goes away.
    class Messages {
    public:
        struct State;
        explicit Messages(std::shared_ptr<State> state);
        Messages(Messages&&) = default;
        Messages& operator=(Messages&&) = default;
        ~Messages();

        // The next message, or nothing once the sequence has finished.
        QCoro::Task<std::optional<DeviceMessage>> next();

    private:
        std::shared_ptr<State> state_;
    };

    explicit DeviceMessageReader(ScrcpySocket connection);

    // Starts a read loop and returns its messages.
    Messages messages();
    // Stops the loop between messages; a read in progress goes on until a
    // message or a failure arrives. Leaves the connection open.
    void close();
    bool isClosed() const { return *closed_; }

private:
    ScrcpySocket conn_;
    // Shared with the read loops, which outlive no message but may outlive us.
    std::shared_ptr<bool> closed_;
};

} // namespace veltrane
