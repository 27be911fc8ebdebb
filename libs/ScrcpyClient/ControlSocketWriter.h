#pragma once

#include "ScrcpyClient/ControlMessage.h"
#include "ScrcpyClient/ScrcpySocket.h"

#include <QCoroTask>

namespace veltrane {

// Puts control messages on the control socket, in the order send() is called.
// The device-message reader reads the same connection.
class ControlSocketWriter {
public:
    explicit ControlSocketWriter(ScrcpySocket connection);

    // Returns once the bytes are handed to the system. After close() it does
    // nothing; a failed connection throws NetworkError and the next send
    // tries again.
    QCoro::Task<void> send(ControlMessage message);
    // Cancels the connection (the device-message reader's too).
    void close();
    bool isClosed() const { return closed_; }

private:
    ScrcpySocket conn_;
    bool closed_ = false;
};

} // namespace veltrane
