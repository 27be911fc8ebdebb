/*
 * Plays the device side of adb over one TCP socket. onReadyRead() collects bytes in inbox_, cuts
 * them into whole messages and passes each to handle(), which answers CNXN and routes OPEN, OKAY,
 * WRTE and CLSE by the local id the server names. handleOpen() applies any fault set for the
 * service, registers a pending stream and offers it to a registered handler or the built-in
 * services before accepting or refusing it. Streams stay in streams_ until they call forget().
 * Once gone_ is set, nothing more is sent or parsed, and every stream is closed.
 */
#include "phone/PhoneTransport.h"

#include "phone/PhoneBytes.h"

#include "phone/PhoneStream.h"
#include "phone/ShellSession.h"
#include "phone/SyncService.h"
#include "phone/TestPhone.h"

#include <QTcpSocket>

#include <algorithm>
#include <vector>

namespace veltrane::test {

namespace {

// A reply on a service stream that the adb server passes to its client as
// it stands: "OKAY", or "FAIL" and a length-prefixed message.
QByteArray failReply(const QString& message) {
    // The length counts UTF-8 bytes in four hex digits, so the message "no such" gives "FAIL0007no
    // such".
    const QByteArray text = message.toUtf8();
    return "FAIL" + QByteArray::number(text.size(), 16).rightJustified(4, '0') + text;
}

// This uses the same four-hex-digit prefix without a status word; an empty listing sends "0000".
QByteArray lengthPrefixed(const QByteArray& text) {
    return QByteArray::number(text.size(), 16).rightJustified(4, '0') + text;
}

} // namespace

PhoneTransport::PhoneTransport(QTcpSocket* socket, TestPhone& phone, int number, QObject* parent)
    : QObject(parent), socket_(socket), phone_(phone), number_(number) {
    // As a child of this object, the socket is deleted with the transport.
    socket_->setParent(this);
    // LowDelayOption sets TCP_NODELAY, so small messages such as OKAY are not held back for
    // coalescing.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, &PhoneTransport::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &PhoneTransport::onDisconnected);
    // An error that leaves the socket connected does not end the transport.
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
        if (socket_->state() != QAbstractSocket::ConnectedState) onDisconnected();
    });
}

PhoneTransport::~PhoneTransport() {
    // With gone_ set, any send is a no-op. Disconnecting keeps the socket's signals from reaching
    // this object while its child socket is deleted.
    gone_ = true;
    socket_->disconnect(this);
}

PhoneStream* PhoneTransport::openStream(const QString& destination) {
    // Before the handshake or after the connection dropped, the caller gets nullptr.
    if (!online_ || gone_) return nullptr;
    // Server-opened streams draw from this same counter. Ids start at 1 and are not reused on this
    // connection, and the remote id stays 0 until the server's OKAY.
    const std::uint32_t id = nextLocalId_++;
    auto* stream = new PhoneStream(this, id, 0, destination, PhoneStream::State::opening);
    streams_[id] = stream;
    // The destination goes out NUL-terminated.
    send({AdbMessage::OPEN, id, 0, destination.toUtf8() + '\0'});
    return stream;
}

std::optional<QString> PhoneTransport::reverseTarget(const QString& phoneSocket) const {
    const auto it = reverses_.constFind(phoneSocket);
    if (it == reverses_.cend()) return std::nullopt;
    return it.value();
}

void PhoneTransport::disconnectFromServer() {
    if (gone_) return;
    socket_->abort();
    // Calling onDisconnected() directly does the cleanup now; its gone_ check makes a later
    // disconnected signal do nothing.
    onDisconnected();
}

void PhoneTransport::send(const AdbMessage& message) { sendRaw(message.encode()); }

void PhoneTransport::sendRaw(const QByteArray& bytes) {
    if (gone_) return;
    socket_->write(bytes);
    // Out at once, as a phone's adbd writes, not when the phone's thread
    // next returns to its event loop (an encoder may hold it for a while).
    socket_->flush();
}

void PhoneTransport::forget(PhoneStream* stream) {
    // The entry is erased only if it holds this very stream.
    const auto it = streams_.find(stream->localId());
    if (it != streams_.end() && it->second == stream) streams_.erase(it);
}

PhoneStream* PhoneTransport::find(std::uint32_t localId) const {
    const auto it = streams_.find(localId);
    return it == streams_.end() ? nullptr : it->second;
}

void PhoneTransport::onReadyRead() {
    // A message split across reads waits in inbox_ until its rest arrives; offset walks past the
    // messages already parsed.
    inbox_ += socket_->readAll();
    qsizetype offset = 0;
    while (!gone_) {
        const auto header = AdbMessage::peekHeader(inbox_.constData() + offset, inbox_.size() - offset);
        if (!header) break;
        // The server never sends these; a phone would drop such a peer.
        if (!header->magicValid() || header->length > std::min(phoneMaxPayload, phone_.profile().maxPayload)) {
            // A bad magic or a length above the smaller of the phone's and the profile's limits
            // drops the connection.
            disconnectFromServer();
            return;
        }
        const qsizetype total = AdbMessage::headerSize + header->length;
        // A 100-byte WRTE needs headerSize + 100 bytes from offset; with fewer, parsing stops
        // until the next read.
        if (inbox_.size() - offset < total) break;
        QByteArray payload = inbox_.mid(offset + AdbMessage::headerSize, header->length);
        offset += total;
        // Checksums are not checked: with version 0x01000001 the server may
        // leave them at zero.
        if (!handle(*header, std::move(payload))) return;
    }
    // Parsed messages are removed in one go; after a disconnect, inbox_ is left as it is.
    if (!gone_) inbox_.remove(0, offset);
}

void PhoneTransport::onDisconnected() {
    // This runs once, whether it comes from the socket signal, an error or disconnectFromServer().
    if (gone_) return;
    gone_ = true;
    online_ = false;
    // The list is copied first because each handleTransportGone() calls forget(), which erases
    // from streams_.
    std::vector<PhoneStream*> open;
    for (const auto& [id, stream] : streams_) open.push_back(stream);
    for (PhoneStream* stream : open) stream->handleTransportGone();
    streams_.clear();
    // Reverse tunnels end with the connection.
    reverses_.clear();
    emit disconnected();
}

bool PhoneTransport::handle(const AdbMessage::Header& header, QByteArray payload) {
    // CNXN and AUTH are handled even before the handshake; every other command is ignored until
    // online_ is set.
    switch (header.command) {
    case AdbMessage::CNXN:
        handleConnect(header, payload);
        return true;
    case AdbMessage::AUTH:
        // The phone never asks for AUTH, so the server has no reason to send
        // one; nothing to answer.
        return true;
    default:
        break;
    }
    if (!online_) return true;
    switch (header.command) {
    // The service name arrives NUL-terminated, and all trailing NULs are stripped before lookup.
    case AdbMessage::OPEN: {
        while (payload.endsWith('\0')) payload.chop(1);
        // Bytes that are not UTF-8 (file names) stay what they were.
        handleOpen(header.arg0, phoneText(payload));
        break;
    }
    // In OKAY, arg1 is the phone's id and arg0 the server's. An OKAY for an abandoned id is
    // answered with CLSE once and the id is forgotten; an OKAY for an unknown id is ignored.
    case AdbMessage::OKAY:
        if (PhoneStream* stream = find(header.arg1))
            stream->handleOkay(header.arg0);
        else if (abandoned_.erase(header.arg1) > 0)
            send({AdbMessage::CLSE, header.arg1, header.arg0, {}});
        break;
    case AdbMessage::WRTE:
        if (PhoneStream* stream = find(header.arg1)) stream->handleWrite(payload);
        break;
    // A CLSE for an abandoned id is the server's refusal, so that id no longer waits for a late
    // OKAY.
    case AdbMessage::CLSE:
        if (PhoneStream* stream = find(header.arg1))
            stream->handlePeerClose();
        else
            abandoned_.erase(header.arg1);
        break;
    default:
        break;
    }
    // False tells onReadyRead() to stop, since a handler may have dropped the connection.
    return !gone_;
}

void PhoneTransport::handleConnect(const AdbMessage::Header& header, const QByteArray& payload) {
    // A repeated CNXN updates the banner and the limit and is answered again, without a second
    // online().
    serverBanner_ = payload;
    // A server that names no maximum gets the old 4 KiB one.
    const std::uint32_t own = std::min(phoneMaxPayload, phone_.profile().maxPayload);
    // With a profile limit above 256 KiB and a server asking 1 MiB, both own and maxPayload_ are
    // 262144. A server that names 0 gets 4096.
    maxPayload_ = std::min(own, header.arg1 == 0 ? 4096u : header.arg1);
    // Counted before the reply leaves: once the server lists the phone as a
    // device, the phone already counts the connection as online.
    if (!online_) {
        online_ = true;
        wasOnline_ = true;
        emit online();
    }
    // The reply announces the phone's own limit, not the agreed one.
    send({AdbMessage::CNXN, AdbMessage::versionSkipChecksum, own, phone_.banner().toUtf8()});
}

void PhoneTransport::handleOpen(std::uint32_t remoteId, const QString& service) {
    // The service is recorded before faults apply, so faulted services are recorded too.
    phone_.recordService(service);
    const TestPhone::Fault fault = phone_.faultFor(service);
    switch (fault) {
    case TestPhone::Fault::badMagic: {
        // The magic field (bytes 20–23) is overwritten with the command itself, so it no longer
        // equals the command XOR 0xffffffff. Each such fault uses up a local id but registers no
        // stream.
        QByteArray bytes = AdbMessage{AdbMessage::OKAY, nextLocalId_++, remoteId, {}}.encode();
        bytes.replace(20, 4, AdbMessage::le32(AdbMessage::OKAY));
        sendRaw(bytes);
        return;
    }
    case TestPhone::Fault::oversizedLength: {
        // A header that announces far more than the agreed maximum payload.
        QByteArray bytes = AdbMessage{AdbMessage::WRTE, nextLocalId_++, remoteId, {}}.encode();
        // The length field (bytes 12–15) is set high, and no payload follows.
        bytes.replace(12, 4, AdbMessage::le32(0x7ffffff0u));
        sendRaw(bytes);
        return;
    }
    case TestPhone::Fault::dropConnection:
        disconnectFromServer();
        return;
    case TestPhone::Fault::none:
    // closeMidReply proceeds like none, but the stream's first write is cut in half.
    case TestPhone::Fault::closeMidReply:
        break;
    }

    const std::uint32_t id = nextLocalId_++;
    auto* stream = new PhoneStream(this, id, remoteId, service, PhoneStream::State::pending);
    // The stream is registered before the handler runs, so find() reaches it during the handler.
    streams_[id] = stream;
    if (fault == TestPhone::Fault::closeMidReply) stream->cutNextWrite();

    bool accepted = false;
    if (const TestPhone::ServiceHandler handler = phone_.serviceHandlerFor(service))
        accepted = handler(*stream);
    else
        accepted = serveBuiltin(stream);
    // A stream already accepted, refused or closed is left alone; only a still-pending one is
    // decided by the return value.
    if (stream->state() != PhoneStream::State::pending) return;
    if (accepted)
        stream->accept();
    else
        stream->refuse();
}

bool PhoneTransport::serveBuiltin(PhoneStream* stream) {
    const QString& service = stream->service();
    if (auto request = ShellSession::parseService(service)) {
        auto* session = new ShellSession(stream, *request);
        // The stream is accepted before the shell runs, so output goes out as it is written.
        stream->accept();
        phone_.runShell(*session);
        return true;
    }
    if (service == QLatin1String("sync:")) {
        // The sync stream is left pending; returning true lets handleOpen() accept it.
        new SyncService(stream, phone_.filesRoot(), phone_.openSyncSession());
        return true;
    }
    // "reverse:" is 8 characters; the rest goes to serveReverse().
    if (service.startsWith(QLatin1String("reverse:"))) return serveReverse(stream, service.mid(8));
    if (service.startsWith(QLatin1String("tcpip:"))) {
        bool ok = false;
        // "tcpip:5555" gives port 5555, while "tcpip:0" or "tcpip:x" gets "invalid port".
        const int port = service.mid(6).toInt(&ok);
        if (ok && port > 0 && port < 65536) {
            // Listening before the answer, so a connect right after it finds the port open.
            phone_.enterTcpMode(quint16(port));
            stream->write(QStringLiteral("restarting in TCP mode port: %1\n").arg(port).toUtf8());
        }
        else
            stream->write("invalid port\n");
        // The stream is still pending here, so the text and the close wait in it until
        // handleOpen() accepts it.
        stream->close();
        return true;
    }
    if (service == QLatin1String("usb:")) {
        stream->write("restarting in USB mode\n");
        stream->close();
        return true;
    }
    // Forward targets ("localabstract:…", "tcp:…") without a registered
    // handler have nobody listening on the phone.
    return false;
}

bool PhoneTransport::serveReverse(PhoneStream* stream, const QString& request) {
    if (request.startsWith(QLatin1String("forward:"))) {
        QString spec = request.mid(8);
        bool noRebind = false;
        if (spec.startsWith(QLatin1String("norebind:"))) {
            noRebind = true;
            spec = spec.mid(9);
        }
        const qsizetype semicolon = spec.indexOf(QLatin1Char(';'));
        // "localabstract:scrcpy;tcp:27183" splits into local "localabstract:scrcpy" and remote
        // "tcp:27183". Without a ';' both are empty, so the spec is refused.
        const QString local = semicolon < 0 ? QString() : spec.left(semicolon);
        const QString remote = semicolon < 0 ? QString() : spec.mid(semicolon + 1);
        if (!local.contains(QLatin1Char(':')) || !remote.contains(QLatin1Char(':'))) {
            stream->write(failReply(QStringLiteral("bad forward spec '%1'").arg(spec)));
        } else if (noRebind && reverses_.contains(local)) {
            stream->write(failReply(QStringLiteral("cannot rebind existing socket")));
        } else {
            reverses_.insert(local, remote);
            stream->write("OKAY");
        }
    } else if (request.startsWith(QLatin1String("killforward:"))) {
        const QString local = request.mid(12);
        if (reverses_.remove(local) > 0)
            stream->write("OKAY");
        else
            stream->write(failReply(QStringLiteral("listener '%1' not found").arg(local)));
    } else if (request == QLatin1String("killforward-all")) {
        reverses_.clear();
        stream->write("OKAY");
    } else if (request == QLatin1String("list-forward")) {
        QByteArray listing;
        for (auto it = reverses_.cbegin(); it != reverses_.cend(); ++it)
            listing += QStringLiteral("host-%1 %2 %3\n").arg(number_).arg(it.key(), it.value()).toUtf8();
        stream->write(lengthPrefixed(listing));
    } else {
        stream->write(failReply(QStringLiteral("not a reverse forwarding command")));
    }
    // Every reverse request gets one reply and a close, and the function returns true in every
    // case.
    stream->close();
    return true;
}

} // namespace veltrane::test
