#include "ScrcpyClient/ControlSocketWriter.h"

namespace veltrane {

ControlSocketWriter::ControlSocketWriter(ScrcpySocket connection) : conn_(std::move(connection)) {}

QCoro::Task<void> ControlSocketWriter::send(ControlMessage message) {
    if (closed_) co_return;
    // The bytes are queued before the first suspension, so sends keep their
    // order; afterwards only locals are touched.
    ScrcpySocket socket = conn_;
    co_await socket.send(message.serialize());
}

void ControlSocketWriter::close() {
    closed_ = true;
    conn_.close();
}

} // namespace veltrane
