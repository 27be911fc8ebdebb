#include "phone/MirrorServerRun.h"

#include "phone/PhoneAudioSource.h"
#include "phone/PhoneStream.h"
#include "phone/PhoneTransport.h"
#include "phone/PhoneVideoEncoder.h"
#include "phone/ShellSession.h"
#include "phone/TestPhone.h"

#include <QMutexLocker>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <exception>

namespace veltrane::test {

namespace {

constexpr std::uint64_t configFlag = 0x8000000000000000ULL;
constexpr std::uint64_t keyFrameFlag = 0x4000000000000000ULL;

template <typename T>
QByteArray bigEndian(T value) {
    QByteArray bytes(sizeof(T), Qt::Uninitialized);
    qToBigEndian<T>(value, bytes.data());
    return bytes;
}

// The codec ids of the video header: the codec's name as four bytes.
std::uint32_t videoCodecId(const QString& codec) {
    if (codec == QLatin1String("h265")) return 0x68323635u;
    if (codec == QLatin1String("av1")) return 0x61763031u; // "av01"
    return 0x68323634u;                                     // "h264"
}

// How far the pictures' times may fall behind the clock before the emulated
// phone skips ahead: timers that fire a little late keep the pictures
// consecutive, an encoder that cannot keep up drops pictures as a phone's does.
constexpr std::int64_t kVideoClockSlackMs = 200;

// A phone hands its pictures to adbd as they come; while the link is busy
// they wait, and once the oldest waiting one is this old the encoder is not
// fed and the screen's changes pass it by, as a phone's encoder drops the
// frames it cannot hand on. (Here the phone's thread also encodes, so a slow
// encoder slows the link, which a phone's hardware encoder does not.)
constexpr std::int64_t kMaxUnsentMicros = 100'000;

// The device message that carries the phone's clipboard.
QByteArray clipboardMessage(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return QByteArray(1, '\0') + bigEndian<std::uint32_t>(static_cast<std::uint32_t>(utf8.size())) + utf8;
}

} // namespace

MirrorServerRun::MirrorServerRun(ShellSession& session, Config config, std::shared_ptr<MirrorServer::State> state)
    : session_(&session), config_(std::move(config)), state_(std::move(state)) {
    {
        QMutexLocker lock(&state_->mutex);
        state_->live.push_back(this);
    }
    // A shell that closes does not end the server: it goes on until it is
    // killed or its video socket closes.
}

MirrorServerRun::~MirrorServerRun() {
    QMutexLocker lock(&state_->mutex);
    std::erase(state_->live, this);
}

QByteArray MirrorServerRun::packet(std::uint64_t flagsAndTime, const QByteArray& payload) {
    return bigEndian<std::uint64_t>(flagsAndTime) + bigEndian<std::uint32_t>(static_cast<std::uint32_t>(payload.size()))
         + payload;
}

void MirrorServerRun::record(const std::function<void(MirrorServer::Run&)>& change) {
    state_->update(config_.scid, change);
}

void MirrorServerRun::start() {
    if (config_.video) toConnect_ << QStringLiteral("video");
    // A phone whose audio capture hangs (or cannot capture the source asked
    // for) never connects its audio socket, nor anything after it.
    if (config_.audio && (config_.switches.noAudioSocket ||
                          config_.switches.silentAudioSources.contains(config_.audioSource))) {
        connectNext();
        return;
    }
    if (config_.audio) toConnect_ << QStringLiteral("audio");
    if (config_.control) toConnect_ << QStringLiteral("control");
    connectNext();
}

void MirrorServerRun::connectNext() {
    if (!running_ || toConnect_.isEmpty() || !session_) return;
    const QString kind = toConnect_.takeFirst();
    PhoneStream* stream = session_->transport()->openStream(config_.tunnelTarget);
    if (!stream) {
        end(QStringLiteral("cannot connect the %1 socket").arg(kind));
        return;
    }
    streams_.insert(kind, stream);
    if (kind == QLatin1String("video")) connect(stream, &PhoneStream::sent, this, [this, stream] { stampSent(stream); });
    connect(stream, &PhoneStream::opened, this, [this, kind, stream] { onOpened(kind, stream); });
    connect(stream, &PhoneStream::closed, this, [this, kind] { onStreamClosed(kind); });
}

void MirrorServerRun::onOpened(const QString& kind, PhoneStream* stream) {
    if (!running_) return;
    opened_ << kind;
    record([&](MirrorServer::Run& run) { run.sockets << kind; });
    try {
        if (kind == QLatin1String("video")) {
            video_ = std::make_unique<PhoneVideoEncoder>(config_.videoCodec, config_.width, config_.height, config_.fps,
                                                         config_.bitRate);
            record([&](MirrorServer::Run& run) { run.videoEncoder = video_->encoderName(); });
            sendVideoHeader();
            stream->write(packet(configFlag, video_->parameterSets()));
            record([](MirrorServer::Run& run) { ++run.videoPackets; });
            videoTimer_ = new QTimer(this);
            videoTimer_->setTimerType(Qt::PreciseTimer);
            connect(videoTimer_, &QTimer::timeout, this, &MirrorServerRun::sendPicture);
            videoTimer_->start(1000 / config_.fps);
            sendPicture();
        } else if (kind == QLatin1String("audio")) {
            startAudio(stream);
            if (!running_) return;
        } else {
            connect(stream, &PhoneStream::dataReceived, this, &MirrorServerRun::onControlData);
        }
    } catch (const std::exception& error) {
        end(QString::fromUtf8(error.what()));
        return;
    }
    connectNext();
}

void MirrorServerRun::onStreamClosed(const QString& kind) {
    const bool wasOpen = opened_.contains(kind);
    streams_.remove(kind);
    if (!running_) return;
    if (wasOpen) record([&](MirrorServer::Run& run) { run.closedSockets << kind; });
    if (!wasOpen)
        end(QStringLiteral("cannot connect the %1 socket").arg(kind));
    else if (kind == QLatin1String("video") && !videoCut_)
        end(QStringLiteral("video socket closed"));
    else if (kind == QLatin1String("audio") && !config_.video)
        end(QStringLiteral("audio socket closed"));
}

QByteArray MirrorServerRun::nameField() const {
    if (config_.switches.invalidUtf8Name) return QByteArray("\xC3\x28 Phone \xFF").leftJustified(64, '\0');
    // At most 63 bytes and a zero, cut before a character rather than inside
    // one: a split character makes the whole field invalid UTF-8.
    QByteArray name = config_.deviceName.toUtf8();
    if (name.size() > 63) {
        qsizetype end = 63;
        while (end > 0 && (static_cast<quint8>(name[end]) & 0xC0) == 0x80) --end;
        name.truncate(end);
    }
    return name.leftJustified(64, '\0');
}

void MirrorServerRun::startAudio(PhoneStream* stream) {
    // Connected, and then nothing: a capture that never delivers.
    if (config_.switches.silentSocket) return;
    audio_ = std::make_unique<PhoneAudioSource>(config_.audioCodec);
    // Without a video socket, the audio socket is the first and carries the name.
    const QByteArray name = config_.video ? QByteArray() : nameField();
    if (config_.switches.shortHead && !name.isEmpty()) {
        stream->write(name.left(20));
        streams_.remove(QStringLiteral("audio"));
        stream->close();
        end(QStringLiteral("short head"));
        return;
    }
    QByteArray head = name + audio_->codecHeader();
    if (const QByteArray config = audio_->config(); !config.isEmpty()) head += packet(configFlag, config);
    if (!config_.switches.headInPieces) {
        stream->write(head);
        startSound();
        return;
    }
    // Three writes a moment apart: the computer sees them arrive one by one.
    const QList<QByteArray> pieces{head.left(10), head.mid(10, 30), head.mid(40)};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QTimer::singleShot(std::chrono::milliseconds(40 * i), this, [this, piece = pieces[i], last = i + 1 == pieces.size()] {
            PhoneStream* audio = streams_.value(QStringLiteral("audio"));
            if (!running_ || !audio) return;
            audio->write(piece);
            if (last) startSound();
        });
    }
}

void MirrorServerRun::startSound() {
    audioTimer_ = new QTimer(this);
    audioTimer_->setTimerType(Qt::PreciseTimer);
    connect(audioTimer_, &QTimer::timeout, this, &MirrorServerRun::sendSound);
    audioTimer_->start(PhoneAudioSource::blockSamples * 1000 / PhoneAudioSource::sampleRate);
}

void MirrorServerRun::sendVideoHeader() {
    QByteArray header = nameField();
    header += bigEndian<std::uint32_t>(videoCodecId(config_.videoCodec));
    header += bigEndian<std::uint32_t>(static_cast<std::uint32_t>(config_.width));
    header += bigEndian<std::uint32_t>(static_cast<std::uint32_t>(config_.height));
    streams_.value(QStringLiteral("video"))->write(header);
}

void MirrorServerRun::sendPicture() {
    PhoneStream* stream = streams_.value(QStringLiteral("video"));
    if (!running_ || !stream || !video_) return;
    if (!videoClock_.isValid()) videoClock_.start();
    const std::int64_t due = (videoClock_.elapsed() - kVideoClockSlackMs) * config_.fps / 1000;
    frame_ = std::max(frame_, due);
    // The pictures not yet wholly sent are the newest ones whose bytes cover
    // what the stream still holds.
    qsizetype left = stream->queuedBytes();
    std::size_t waiting = 0;
    for (auto it = unsent_.rbegin(); it != unsent_.rend() && left > 0; ++it, ++waiting) left -= it->second;
    unsent_.erase(unsent_.begin(), unsent_.end() - std::ptrdiff_t(waiting));
    if (!unsent_.empty() && frame_ * 1'000'000 / config_.fps - unsent_.front().first > kMaxUnsentMicros) {
        ++frame_;
        record([](MirrorServer::Run& run) { ++run.picturesHeldBack; });
        return;
    }
    for (const PhoneVideoEncoder::Packet& picture : video_->encode(frame_)) {
        const QByteArray bytes =
            packet(static_cast<std::uint64_t>(picture.ptsMicros) | (picture.keyFrame ? keyFrameFlag : 0), picture.data);
        ++pictures_;
        if (config_.switches.endVideoMidPacket && pictures_ == 2) {
            // The stream ends inside this packet.
            stream->write(bytes.left(bytes.size() / 2));
            videoCut_ = true;
            stream->close();
            videoTimer_->stop();
            return;
        }
        unsent_.emplace_back(picture.ptsMicros, bytes.size());
        unstamped_.emplace_back(picture.ptsMicros, bytes.size());
        stream->write(bytes);
        record([](MirrorServer::Run& run) { ++run.videoPackets; });
    }
    ++frame_;
}

void MirrorServerRun::stampSent(PhoneStream* stream) {
    // The pictures whose last byte left are those before the ones whose
    // bytes cover what the stream still holds.
    qsizetype left = stream->queuedBytes();
    std::size_t waiting = 0;
    for (auto it = unstamped_.rbegin(); it != unstamped_.rend() && left > 0; ++it, ++waiting) left -= it->second;
    const std::size_t gone = unstamped_.size() - waiting;
    for (std::size_t i = 0; i < gone; ++i) state_->notePictureSent(config_.scid, unstamped_[i].first);
    unstamped_.erase(unstamped_.begin(), unstamped_.begin() + std::ptrdiff_t(gone));
}

void MirrorServerRun::sendSound() {
    PhoneStream* stream = streams_.value(QStringLiteral("audio"));
    if (!running_ || !stream || !audio_) return;
    for (const PhoneAudioSource::Packet& sound : audio_->next()) {
        stream->write(packet(static_cast<std::uint64_t>(sound.ptsMicros), sound.data));
        state_->noteSoundSent(config_.scid, sound.ptsMicros);
        record([](MirrorServer::Run& run) { ++run.audioPackets; });
        ++soundPackets_;
    }
    if (config_.switches.audioPacketLimit > 0 && soundPackets_ >= config_.switches.audioPacketLimit) {
        // The capture ends: what was written still leaves, then the socket closes.
        streams_.remove(QStringLiteral("audio"));
        stream->close();
        end(QStringLiteral("audio stream ended"));
    }
}

void MirrorServerRun::onControlData(const QByteArray& bytes) {
    PhoneStream* stream = streams_.value(QStringLiteral("control"));
    if (!running_ || !stream) return;
    for (const ControlMessageDecoder::Message& message : decoder_.feed(bytes)) {
        const auto arrived = std::chrono::steady_clock::now();
        record([&](MirrorServer::Run& run) {
            run.control << message.text;
            run.controlArrivals.push_back(arrived);
        });
        if (message.type == 8) { // get clipboard
            if (config_.switches.unknownDeviceMessage) {
                stream->write(QByteArray::fromHex("07000000000000"));
                continue;
            }
            QString text;
            {
                QMutexLocker lock(&state_->mutex);
                text = state_->clipboard;
            }
            stream->write(clipboardMessage(text));
        } else if (message.type == 9) { // set clipboard
            {
                QMutexLocker lock(&state_->mutex);
                state_->clipboard = message.clipboard;
            }
            // Sequence 0 asks for no acknowledgement.
            if (message.sequence != 0) stream->write(QByteArray(1, '\1') + bigEndian<std::uint64_t>(message.sequence));
        }
    }
}

void MirrorServerRun::sendClipboard(const QString& text) {
    PhoneStream* stream = streams_.value(QStringLiteral("control"));
    if (!running_ || !stream) return;
    stream->write(clipboardMessage(text));
}

void MirrorServerRun::end(const QString& reason) {
    if (!running_) return;
    running_ = false;
    if (videoTimer_) videoTimer_->stop();
    if (audioTimer_) audioTimer_->stop();
    // The process is gone: its sockets drop, its shell ends.
    const auto streams = streams_;
    streams_.clear();
    for (const QPointer<PhoneStream>& stream : streams)
        if (stream) stream->abort();
    if (session_) session_->finish(143);
    record([&](MirrorServer::Run& run) {
        run.running = false;
        run.ended = reason;
    });
    {
        QMutexLocker lock(&state_->mutex);
        std::erase(state_->live, this);
    }
    if (config_.virtualDisplayId) state_->phone->shell().removeVirtualDisplay(*config_.virtualDisplayId);
    deleteLater();
}

} // namespace veltrane::test
