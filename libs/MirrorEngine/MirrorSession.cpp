#include "MirrorEngine/MirrorSession.h"

#include "SharedModels/FreedMemory.h"

#include "ScrcpyClient/AudioStream.h"
#include "ScrcpyClient/VideoStream.h"
#include "SharedModels/AttachTrace.h"
#include "SharedModels/CancellationError.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/SarnoltError.h"

#include <QCoroFuture>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(mirrorLog, "com.sarnolt.app.mirror")

} // namespace

// What one start sets up for its loops. The loops hold it, not the session,
// so a loop never reaches into a session that is gone.
struct MirrorSession::Run {
    std::shared_ptr<VideoStream> stream;
    std::shared_ptr<VTDecoder> decoder;
    std::shared_ptr<AudioStream> audioStream;
    std::shared_ptr<AudioRenderer> audioRenderer;
    std::shared_ptr<Tap> tap;
    bool cancelled = false;
    // The phone, for the marks of its first packet and picture.
    QString serial;
    bool packetSeen = false;
};

// The owner's sound tap, read by the renderer's forwarder for every block.
struct MirrorSession::Tap {
    std::mutex mutex;
    AudioRenderer::PCMCallback callback;
};

MirrorSession::MirrorSession(FrameSink frameSink, QObject* parent)
    : QObject(parent), frameSink_(std::move(frameSink)), tap_(std::make_shared<Tap>()) {}

MirrorSession::~MirrorSession() {
    // An owner that lets go without stop() keeps no loop or decoder running
    // behind its back: the sink it gave may go with it. The loops are parked
    // at a read (they run on this thread), so this cannot cut into a feed.
    // Ending the server needs a wait, which only stop() can give.
    if (!run_) return;
    run_->cancelled = true;
    if (run_->stream) run_->stream->close();
    if (run_->audioStream) run_->audioStream->close();
    if (run_->decoder) run_->decoder->reset();
    if (run_->audioRenderer) run_->audioRenderer->stop();
    FreedMemory::giveBackSoon();
}

void MirrorSession::setOnAudioPCM(AudioRenderer::PCMCallback callback) {
    std::lock_guard lock(tap_->mutex);
    tap_->callback = std::move(callback);
}

std::optional<VTDecoder::Codec> MirrorSession::decoderCodec(const QString& videoCodec) {
    if (videoCodec == QLatin1String("h264")) return VTDecoder::Codec::h264;
    if (videoCodec == QLatin1String("h265")) return VTDecoder::Codec::h265;
    if (videoCodec == QLatin1String("av1")) return VTDecoder::Codec::av1;
    return std::nullopt;
}

void MirrorSession::setState(State state) {
    if (state_ == state) return;
    state_ = std::move(state);
    emit stateChanged(state_);
}

QCoro::Task<void> MirrorSession::start(std::shared_ptr<ScrcpyServerLauncher> launcher, ScrcpyOptions options) {
    const quint64 generation = ++generation_;
    setState(State{State::Kind::starting, {}});
    launcher_ = launcher;
    QPointer<MirrorSession> self(this);
    const FrameSink sink = frameSink_;
    const auto tap = tap_;
    // A stream no decoder here takes would show nothing: no server for it.
    const std::optional<VTDecoder::Codec> codec = decoderCodec(options.videoCodec);
    if (!codec)
        throw SarnoltError::decoder(QStringLiteral("no decoder for the video codec \"%1\"").arg(options.videoCodec));

    std::optional<ScrcpyServerLauncher::Sockets> launched;
    std::exception_ptr failure;
    try {
        launched = co_await launcher->launch(options);
    } catch (...) {
        failure = std::current_exception();
    }
    // A stop() (or a newer start) came while the server started, or the owner
    // let go of the session: this start is called off and leaves the session
    // as the newer call made it. Its sockets and server are its own to end.
    if (!self || self->generation_ != generation) {
        if (launched) {
            launched->video.close();
            if (launched->audio) launched->audio->close();
            if (launched->control) launched->control->close();
            co_await launcher->stop();
        }
        throw CancellationError();
    }
    if (failure) std::rethrow_exception(failure);
    ScrcpyServerLauncher::Sockets& sockets = *launched;

    deviceName_ = sockets.deviceName;
    dimensions_ = Dimensions{sockets.videoWidth, sockets.videoHeight};
    if (sockets.control) {
        control_ = std::make_shared<ControlSocketWriter>(*sockets.control);
        deviceMessageReader_ = std::make_shared<DeviceMessageReader>(*sockets.control);
    }

    auto run = std::make_shared<Run>();
    run->tap = tap;
    run->serial = launcher->serial();
    // Pictures go to the sink on the decoder's thread, with no hop; the
    // first is told on this thread through a relay that lives here (and
    // goes from here, whichever thread lets go of it last).
    const std::shared_ptr<QObject> relay(new QObject, [](QObject* object) { object->deleteLater(); });
    run->decoder = std::make_shared<VTDecoder>(
        *codec, [sink, serial = run->serial, first = std::make_shared<std::once_flag>(), relay, self,
                 generation](const PixelBuffer& frame, MediaTime pts) {
            bool isFirst = false;
            std::call_once(*first, [&] {
                AttachTrace::mark(serial, AttachTrace::Step::firstPicture);
                isFirst = true;
            });
            sink(frame, pts);
            // Told once the picture is in the sink: the owner may look for it.
            if (isFirst)
                QMetaObject::invokeMethod(
                    relay.get(),
                    [self, generation] {
                        if (self && self->generation_ == generation) emit self->firstPicture();
                    },
                    Qt::QueuedConnection);
        });
    run->stream = std::make_shared<VideoStream>(sockets.video);
    run_ = run;
    setState(State{State::Kind::streaming, {}});

    receiveTask_.emplace(runReceiveLoop(run, self));
    if (sockets.audio) {
        run->audioStream = std::make_shared<AudioStream>(*sockets.audio);
        audioTask_.emplace(runAudioLoop(run, self));
        audioEnabled_ = true;
    }
}

QCoro::Task<void> MirrorSession::runReceiveLoop(std::shared_ptr<Run> run, QPointer<MirrorSession> owner) {
    while (!run->cancelled) {
        VideoFrame frame;
        QString failure;
        try {
            frame = co_await run->stream->nextFrame();
        } catch (...) {
            failure = errorDescription(std::current_exception());
        }
        if (run->cancelled) co_return; // stop() closed the reader
        if (!run->packetSeen && failure.isEmpty() && !frame.isConfig) {
            run->packetSeen = true;
            AttachTrace::mark(run->serial, AttachTrace::Step::firstPacket);
        }
        if (!failure.isEmpty()) {
            // The reader fails at once on every further call: end here and
            // tell the owner instead of spinning or freezing silently. The
            // pictures fed before the cut are still on the decoding thread;
            // they reach the sink before the owner hears of the end, since an
            // owner that stops at once would throw them away.
            qCCritical(mirrorLog, "video receive loop ended: %s", qUtf8Printable(failure));
            const std::shared_ptr<VTDecoder> decoder = run->decoder;
            auto decoded = QtConcurrent::run([decoder] { decoder->waitForAsynchronousFrames(); });
            co_await decoded;
            if (run->cancelled) co_return;
            if (owner) owner->videoEnded(run, failure);
            co_return;
        }
        try {
            run->decoder->feed(frame.payload, MediaTime::microseconds(static_cast<qint64>(frame.pts)), frame.isConfig);
        } catch (const SarnoltError& error) {
            qCCritical(mirrorLog, "video receive loop transient frame error: %s", qUtf8Printable(error.description()));
        }
    }
}

void MirrorSession::videoEnded(const std::shared_ptr<Run>& run, const QString& message) {
    if (run != run_ || state_.kind != State::Kind::streaming) return;
    setState(State::failed(message));
}

QCoro::Task<void> MirrorSession::runAudioLoop(std::shared_ptr<Run> run, QPointer<MirrorSession> owner) {
    std::optional<AudioCodec> codec;
    try {
        codec = co_await run->audioStream->readCodecHeader();
    } catch (...) {
        if (!run->cancelled) qCCritical(mirrorLog, "audio codec header failed: %s", qUtf8Printable(errorDescription(std::current_exception())));
        // Nobody reads the socket any more: let it go, or the phone's sound
        // piles up in its buffer for the rest of the run.
        run->audioStream->close();
        co_return;
    }
    if (run->cancelled) co_return;
    std::shared_ptr<AudioRenderer> renderer;
    try {
        renderer = std::make_shared<AudioRenderer>(*codec);
    } catch (...) {
        qCCritical(mirrorLog, "AudioRenderer init failed: %s", qUtf8Printable(errorDescription(std::current_exception())));
        run->audioStream->close();
        co_return;
    }
    renderer->setOnNoOutput([owner] {
        if (owner) emit owner->soundOutputUnavailable();
    });
    std::weak_ptr<Tap> weakTap = run->tap;
    renderer->setOnAudioPCM([weakTap](const std::vector<float>& samples, MediaTime pts) {
        const auto tap = weakTap.lock();
        if (!tap) return;
        AudioRenderer::PCMCallback callback;
        {
            std::lock_guard lock(tap->mutex);
            callback = tap->callback;
        }
        if (callback) callback(samples, pts);
    });
    run->audioRenderer = renderer;
    renderer->start();
    qCInfo(mirrorLog, "audio: stream open, codec %s", qUtf8Printable(codec->debugName()));

    long packets = 0;
    long bytes = 0;
    while (!run->cancelled) {
        AudioFrame frame;
        QString failure;
        try {
            frame = co_await run->audioStream->nextFrame();
        } catch (...) {
            failure = errorDescription(std::current_exception());
        }
        if (run->cancelled) co_return;
        if (failure.isEmpty()) {
            ++packets;
            bytes += frame.payload.size();
            if (packets == 1 || packets % 500 == 0)
                qCInfo(mirrorLog, "audio: %ld packets, %ld bytes so far", packets, bytes);
            try {
                renderer->feed(frame.payload, frame.isConfig, MediaTime::microseconds(static_cast<qint64>(frame.pts)));
            } catch (...) {
                failure = errorDescription(std::current_exception());
            }
        }
        if (!failure.isEmpty()) {
            qCCritical(mirrorLog, "audio loop ended after %ld packets: %s", packets, qUtf8Printable(failure));
            run->audioStream->close();
            co_return;
        }
    }
}

QCoro::Task<void> MirrorSession::stop() {
    const quint64 generation = ++generation_;
    setState(State{State::Kind::stopping, {}});
    // Everything this stop ends is taken now: after the first wait the session
    // may be gone, and a new start may already fill the fields.
    QPointer<MirrorSession> self(this);
    auto run = std::move(run_);
    auto receiveTask = std::move(receiveTask_);
    auto audioTask = std::move(audioTask_);
    receiveTask_.reset();
    audioTask_.reset();
    auto control = std::move(control_);
    auto reader = std::move(deviceMessageReader_);
    auto launcher = std::move(launcher_);
    audioEnabled_ = false;

    if (run) {
        run->cancelled = true;
        if (run->stream) run->stream->close();
        if (run->audioStream) run->audioStream->close();
    }
    // The loops use the decoder and the renderer: let them end first.
    if (receiveTask) co_await std::move(*receiveTask);
    if (audioTask) co_await std::move(*audioTask);
    if (run && run->audioRenderer) run->audioRenderer->stop();
    if (control) control->close();
    if (reader) reader->close();
    if (run && run->decoder) run->decoder->reset();
    if (launcher) co_await launcher->stop();
    // The decoder's pictures are freed as the run goes; their memory goes
    // back to the system rather than waiting in the heaps of threads that
    // are gone (the next session's threads would take new ones).
    FreedMemory::giveBackSoon();
    // A start that came meanwhile owns the state now.
    if (self && self->generation_ == generation) self->setState(State{State::Kind::stopped, {}});
}

void MirrorSession::pauseAudio() {
    if (run_ && run_->audioRenderer) run_->audioRenderer->pause();
}

void MirrorSession::resumeAudio() {
    if (run_ && run_->audioRenderer) run_->audioRenderer->resume();
}

} // namespace veltrane
