/*
 * Runs the state machine of one adb stream. A stream the server opens starts pending and becomes
 * open through accept(), which sends OKAY, or closes through refuse(). A stream the phone opens
 * goes from opening to open when the server sends OKAY. write() cuts bytes into chunks of the
 * transport's agreed maxPayload and queues them; pump() sends the front chunk as WRTE and waits
 * for the server's OKAY, which handleOkay() turns into the next pump. Every path to closed goes
 * through finish().
 */
#include "phone/PhoneStream.h"

#include "phone/AdbMessage.h"
#include "phone/PhoneTransport.h"

namespace veltrane::test {

PhoneStream::PhoneStream(PhoneTransport* transport, std::uint32_t localId, std::uint32_t remoteId, QString service,
                         State state)
    : QObject(transport), transport_(transport), localId_(localId), remoteId_(remoteId), service_(std::move(service)),
      state_(state) {}

void PhoneStream::write(QByteArray bytes) {
    // Empty writes are dropped, so no empty WRTE is ever queued. Once close() or a cut write has
    // set closeRequested_, later bytes are discarded.
    if (bytes.isEmpty() || state_ == State::closed || closeRequested_) return;
    if (cutNextWrite_) {
        cutNextWrite_ = false;
        // Under the fault, a 10-byte write queues only its first 5 bytes, and the stream closes
        // after those are acknowledged.
        bytes.truncate(bytes.size() / 2);
        closeRequested_ = true;
    }
    const qsizetype chunk = transport_->maxPayload();
    // With maxPayload 4096, a 10000-byte write becomes chunks of 4096, 4096 and 1808 bytes.
    for (qsizetype offset = 0; offset < bytes.size(); offset += chunk) queue_.push_back(bytes.mid(offset, chunk));
    pump();
}

// Only chunks still in the queue count; the chunk pump() handed over and that awaits its OKAY is
// no longer included.
qsizetype PhoneStream::queuedBytes() const {
    qsizetype total = 0;
    for (const QByteArray& chunk : queue_) total += chunk.size();
    return total;
}

void PhoneStream::close() {
    if (state_ == State::closed) return;
    // pump() finishes at once if nothing is queued or in flight; otherwise the pump after the last
    // OKAY does it.
    closeRequested_ = true;
    pump();
}

void PhoneStream::abort() {
    if (state_ == State::closed) return;
    queue_.clear();
    // A stream that was never accepted answers the server's OPEN with a refusal, not with a CLSE
    // carrying its own id.
    if (state_ == State::pending) {
        refuse();
        return;
    }
    // The server has not answered yet, so the transport keeps the id to close a late OKAY.
    // finish(false) sends nothing for a stream that is not open.
    if (state_ == State::opening) transport_->abandon(localId_);
    finish(state_ == State::open);
}

void PhoneStream::accept() {
    if (state_ != State::pending) return;
    state_ = State::open;
    // The OKAY carries the phone's id, so the server learns where to send. pump() sends whatever a
    // handler wrote while the stream was still pending.
    transport_->send({AdbMessage::OKAY, localId_, remoteId_, {}});
    pump();
}

void PhoneStream::refuse() {
    if (state_ != State::pending) return;
    // CLSE with a zero local id is how a device refuses an OPEN.
    transport_->send({AdbMessage::CLSE, 0, remoteId_, {}});
    finish(false);
}

void PhoneStream::handleOkay(std::uint32_t remoteId) {
    if (state_ == State::opening) {
        // The server's id for this stream is zero until its OKAY names it.
        remoteId_ = remoteId;
        state_ = State::open;
        emit opened();
        pump();
        return;
    }
    if (state_ != State::open) return;
    // Each OKAY on an open stream acknowledges the single WRTE in flight.
    awaitingAck_ = false;
    pump();
    // pump() may have closed the stream, and then written() is not emitted after closed().
    if (state_ == State::open) emit written();
}

void PhoneStream::handleWrite(const QByteArray& payload) {
    if (state_ != State::open) return;
    // Held WRTEs are only counted; releasing the hold sends one OKAY for each.
    if (acknowledgementsHeld_)
        ++unacknowledged_;
    else
        transport_->send({AdbMessage::OKAY, localId_, remoteId_, {}});
    // After a close is requested, incoming data is still acknowledged but no longer passed on.
    if (!closeRequested_) emit dataReceived(payload);
}

void PhoneStream::holdAcknowledgements(bool held) {
    acknowledgementsHeld_ = held;
    if (held) return;
    // If the stream closed in the meantime, the count still drops to zero but no OKAY goes out.
    for (; unacknowledged_ > 0; --unacknowledged_)
        if (state_ == State::open) transport_->send({AdbMessage::OKAY, localId_, remoteId_, {}});
}

void PhoneStream::handlePeerClose() {
    if (state_ == State::closed) return;
    // The server already closed its end, so no CLSE is sent back.
    queue_.clear();
    finish(false);
}

void PhoneStream::handleTransportGone() {
    if (state_ == State::closed) return;
    queue_.clear();
    finish(false);
}

void PhoneStream::pump() {
    // Only one WRTE is in flight at a time. A pending or opening stream keeps its queue until it
    // opens.
    if (state_ != State::open || awaitingAck_) return;
    if (!queue_.empty()) {
        QByteArray chunk = std::move(queue_.front());
        queue_.pop_front();
        awaitingAck_ = true;
        transport_->send({AdbMessage::WRTE, localId_, remoteId_, std::move(chunk)});
        emit sent();
        return;
    }
    // This is reached only with an empty queue and nothing awaiting acknowledgement, so a
    // requested close follows the last acknowledged byte.
    if (closeRequested_) finish(true);
}

void PhoneStream::finish(bool sendClose) {
    // This is read before state_ changes, so CLSE goes out only for a stream that was open.
    const bool wasOpen = state_ == State::open;
    state_ = State::closed;
    if (sendClose && wasOpen) transport_->send({AdbMessage::CLSE, localId_, remoteId_, {}});
    // forget() comes first, so handlers of closed() no longer find this stream by its id.
    // deleteLater() keeps the object alive until control returns to the event loop.
    transport_->forget(this);
    emit closed();
    deleteLater();
}

} // namespace veltrane::test
