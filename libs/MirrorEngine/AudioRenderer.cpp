/*
 * Decodes the phone's sound packets into 48 kHz interleaved stereo floats and hands them to an SDL
 * output through a shared queue. feed picks the path: raw 16-bit packets go through convertRaw,
 * and compressed ones go through a libavcodec decoder. That decoder is built on first use from the
 * last configuration packet, and a resampler is built from its first decoded frame. play gives
 * each block to the tap, opens the output if needed (waiting longer after each failure) and
 * enqueues the block. SDL's audio thread drains the queue in pullAudio under queueLock_, while
 * lock_ guards the output's state, the paused flag and the callbacks.
 */
#include "MirrorEngine/AudioRenderer.h"

#include "SharedModels/SarnoltError.h"

#include <QLoggingCategory>

#include <SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <new>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(audioLog, "com.sarnolt.app.audio")

// Sound blocks are sized by what the phone sends: a block too large to hold
// is the stream's fault, reported like any other buffer that cannot be made.
[[noreturn]] void throwAllocationFailed() {
    throw SarnoltError::decoder(QStringLiteral("AVAudioPCMBuffer alloc failed"));
}

// Raw streams never reach the decoder, since feed converts them itself; the PCM id only gives the
// switch a value for them.
AVCodecID codecId(AudioCodec codec) {
    switch (codec) {
    case AudioCodec::opus: return AV_CODEC_ID_OPUS;
    case AudioCodec::aac: return AV_CODEC_ID_AAC;
    case AudioCodec::flac: return AV_CODEC_ID_FLAC;
    case AudioCodec::raw: break;
    }
    return AV_CODEC_ID_PCM_S16LE;
}

} // namespace

// The audio subsystem started here is quit in the destructor, after stop has closed the device.
AudioRenderer::AudioRenderer(AudioCodec codec, Clock& clock) : codec_(codec), clock_(clock) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        qCWarning(audioLog, "[audio] no sound system: %s", SDL_GetError());
        throw SarnoltError::decoder(QStringLiteral("AVAudioFormat init failed"));
    }
}

AudioRenderer::~AudioRenderer() {
    stop();
    // The frame and packet outlive decoder rebuilds and are freed only here.
    av_frame_free(&decoded_);
    av_packet_free(&packet_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioRenderer::start() {
    // lock_ is recursive because resume calls start while already holding it.
    std::lock_guard lock(lock_);
    if (engineStarted_) return;
    // Each failed open costs the sound library's own error output and a
    // device scan: wait before the next.
    if (startFailing_ && clock_.now() < nextStartAttempt_) return;
    // Counted before the open, so successful and failed opens both count.
    ++startAttempts_;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(sampleRate);
    want.format = AUDIO_F32SYS;
    want.channels = channels;
    want.samples = 480; // 10 ms
    want.callback = &AudioRenderer::pullAudio;
    want.userdata = this;
    SDL_AudioSpec have{};
    // With no allowed changes, SDL converts for the device itself, so pullAudio always receives
    // float stereo at 48 kHz.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        // Every decoded block retries: say it once per run of failures, not
        // once per block, or the log (and the support report) fills up.
        if (!startFailing_) {
            qCCritical(audioLog, "[audio] engine start failed: %s", SDL_GetError());
            qCWarning(audioLog, "[audio] no sound output; trying again now and then");
            // Example: the first failure waits 1 s; later ones wait 2, 4, 8 and 16 s, then min(32,
            // 30) = 30 s from then on.
            retryDelay_ = firstRetryDelay;
            if (onNoOutput_) onNoOutput_();
        } else {
            retryDelay_ = std::min(retryDelay_ * 2, longestRetryDelay);
        }
        startFailing_ = true;
        nextStartAttempt_ = clock_.now() + retryDelay_;
        return;
    }
    startFailing_ = false;
    // SDL opens a device paused; this starts the callbacks.
    SDL_PauseAudioDevice(device_, 0);
    playing_ = true;
    engineStarted_ = true;
    qCInfo(audioLog, "[audio] engine started, output format %f Hz", double(have.freq));
}

void AudioRenderer::stop() {
    {
        std::lock_guard lock(lock_);
        if (engineStarted_) {
            SDL_CloseAudioDevice(device_); // waits for the audio thread's callback to return
            device_ = 0;
            engineStarted_ = false;
            playing_ = false;
        }
    }
    // The decoder goes with the output, but the configuration is kept, so the next compressed
    // packet rebuilds it.
    disposeConverter();
    // Cleared after the device is closed, so no callback can refill the output from the old queue.
    std::lock_guard queueLock(queueLock_);
    queue_.clear();
}

void AudioRenderer::pause() {
    std::lock_guard lock(lock_);
    isPaused_ = true;
    // Only a running, playing device is paused; a pause before start just sets the flag.
    if (engineStarted_ && playing_) {
        SDL_PauseAudioDevice(device_, 1);
        playing_ = false;
    }
}

void AudioRenderer::resume() {
    std::lock_guard lock(lock_);
    isPaused_ = false;
    // An output never opened is tried now, subject to the retry wait.
    if (!engineStarted_) start();
    else if (!playing_) {
        SDL_PauseAudioDevice(device_, 0);
        playing_ = true;
    }
}

bool AudioRenderer::isPaused() const {
    std::lock_guard lock(lock_);
    return isPaused_;
}

void AudioRenderer::setOnAudioPCM(PCMCallback callback) {
    std::lock_guard lock(lock_);
    onAudioPCM_ = std::move(callback);
}

void AudioRenderer::setOnNoOutput(std::function<void()> callback) {
    std::lock_guard lock(lock_);
    onNoOutput_ = std::move(callback);
}

qint64 AudioRenderer::queuedFrames() const {
    std::lock_guard lock(queueLock_);
    // Example: 960 queued floats are 480 stereo frames.
    return static_cast<qint64>(queue_.size() / channels);
}

void AudioRenderer::feed(const QByteArray& packet, bool isConfig, MediaTime pts) {
    const bool paused = isPaused();
    if (codec_ == AudioCodec::raw) {
        // Raw sound has no configuration to keep, and paused sound is dropped, not queued.
        if (isConfig || paused) return;
        play(convertRaw(packet), pts);
        return;
    }
    if (isConfig) {
        // Kept even while paused: compressed sound cannot be decoded after
        // the resume without the configuration that came during the pause.
        magicCookie_ = packet;
        // The decoder and resampler are rebuilt from the new configuration on the next packet.
        disposeConverter();
        return;
    }
    if (paused) return;
    if (!converter_) buildConverter();
    if (!converter_) return;
    decodeCompressed(packet, pts);
}

std::vector<float> AudioRenderer::convertRaw(const QByteArray& packet) {
    // Four bytes per stereo frame: a 10-byte packet gives 2 frames and 4 floats, and its last 2
    // bytes are ignored.
    const qsizetype frames = packet.size() / 4;
    std::vector<float> samples;
    try {
        samples.resize(static_cast<std::size_t>(frames) * 2);
    } catch (const std::bad_alloc&) {
        throwAllocationFailed();
    }
    const auto* bytes = reinterpret_cast<const quint8*>(packet.constData());
    for (qsizetype i = 0; i < frames * 2; ++i) {
        // Little-endian bytes into a signed 16-bit value; dividing by 32768 maps -32768 to -1.0
        // and 32767 to just under 1.0.
        const auto value = static_cast<qint16>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        samples[static_cast<std::size_t>(i)] = value / 32768.0f;
    }
    return samples;
}

void AudioRenderer::buildConverter() {
    const AVCodec* decoder = avcodec_find_decoder(codecId(codec_));
    AVCodecContext* context = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!context)
        throw SarnoltError::decoder(QStringLiteral("AudioConverterNew status=") + QString::number(AVERROR_DECODER_NOT_FOUND));
    context->sample_rate = static_cast<int>(sampleRate);
    av_channel_layout_default(&context->ch_layout, channels);
    if (magicCookie_ && !magicCookie_->isEmpty()) {
        // libavcodec reads configuration with zeroed padding beyond its end; the context owns this
        // buffer and frees it with itself.
        context->extradata = static_cast<uint8_t*>(
            av_mallocz(static_cast<std::size_t>(magicCookie_->size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context->extradata, magicCookie_->constData(), static_cast<std::size_t>(magicCookie_->size()));
        context->extradata_size = static_cast<int>(magicCookie_->size());
    }
    const int status = avcodec_open2(context, decoder, nullptr);
    if (status < 0) {
        // A failed open frees the context, so converter_ stays null and the next packet tries
        // again.
        avcodec_free_context(&context);
        throw SarnoltError::decoder(QStringLiteral("AudioConverterNew status=") + QString::number(status));
    }
    converter_ = context;
    // Allocated once and reused by every later decoder.
    if (!decoded_) decoded_ = av_frame_alloc();
    if (!packet_) packet_ = av_packet_alloc();
}

void AudioRenderer::disposeConverter() {
    // The resampler goes too, since its input layout, format and rate came from the old decoder's
    // frames.
    avcodec_free_context(&converter_);
    swr_free(&resampler_);
}

void AudioRenderer::decodeCompressed(const QByteArray& packet, MediaTime pts) {
    // The reused packet is emptied before a new payload is copied into it.
    av_packet_unref(packet_);
    if (av_new_packet(packet_, static_cast<int>(packet.size())) < 0)
        throw SarnoltError::decoder(QStringLiteral("AVAudioPCMBuffer alloc failed"));
    std::memcpy(packet_->data, packet.constData(), static_cast<std::size_t>(packet.size()));
    ++decodedPackets_;

    std::vector<float> interleaved;
    // One packet may yield several frames; the loop receives until the decoder asks for more input
    // (EAGAIN) or fails.
    int status = avcodec_send_packet(converter_, packet_);
    while (status >= 0) {
        status = avcodec_receive_frame(converter_, decoded_);
        if (status < 0) break;
        // Built from the first decoded frame because only a frame tells its layout, sample format
        // and rate. A failure leaves it null, so the next frame tries again.
        if (!resampler_) {
            AVChannelLayout stereo;
            av_channel_layout_default(&stereo, channels);
            swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_FLT, static_cast<int>(sampleRate),
                                &decoded_->ch_layout, static_cast<AVSampleFormat>(decoded_->format),
                                decoded_->sample_rate, 0, nullptr);
            if (!resampler_ || swr_init(resampler_) < 0) {
                swr_free(&resampler_);
                av_frame_unref(decoded_);
                status = AVERROR(EINVAL);
                break;
            }
        }
        // An upper bound on output frames, including any the resampler still holds; the vector is
        // shrunk to what swr_convert actually wrote.
        const int capacity = swr_get_out_samples(resampler_, decoded_->nb_samples);
        if (capacity < 0) {
            av_frame_unref(decoded_);
            status = capacity;
            break;
        }
        const std::size_t offset = interleaved.size();
        try {
            interleaved.resize(offset + static_cast<std::size_t>(capacity) * channels);
        } catch (const std::bad_alloc&) {
            av_frame_unref(decoded_);
            throwAllocationFailed();
        }
        auto* out = reinterpret_cast<uint8_t*>(interleaved.data() + offset);
        const int converted = swr_convert(resampler_, &out, capacity, const_cast<const uint8_t**>(decoded_->extended_data),
                                          decoded_->nb_samples);
        // Example: a capacity of 1000 frames with 960 converted leaves offset plus 1920 floats.
        interleaved.resize(offset + static_cast<std::size_t>(std::max(converted, 0)) * channels);
        av_frame_unref(decoded_);
    }
    // EAGAIN and EOF end a packet normally; any other status drops the whole packet, including
    // frames already converted.
    if (status < 0 && status != AVERROR(EAGAIN) && status != AVERROR_EOF) {
        ++decodeErrors_;
        // Only the first five errors are logged, so a broken stream cannot flood the log.
        if (decodeErrors_ <= 5)
            qCCritical(audioLog, "[audio] decode status=%d (packet %lld, %lld bytes)", status,
                       static_cast<long long>(decodedPackets_), static_cast<long long>(packet.size()));
        return;
    }
    const auto frames = static_cast<unsigned>(interleaved.size() / channels);
    if (frames == 0) {
        ++emptyDecodes_;
        // Logged on the first empty decode and every 500th after it.
        if (emptyDecodes_ == 1 || emptyDecodes_ % 500 == 0)
            qCCritical(audioLog, "[audio] decoder returned 0 frames (%lld so far, cookie %lld bytes)",
                       static_cast<long long>(emptyDecodes_),
                       static_cast<long long>(magicCookie_ ? magicCookie_->size() : 0));
        return;
    }
    if (decodedPackets_ % 500 == 0)
        qCInfo(audioLog, "[audio] decoded %lld packets, %u frames in last", static_cast<long long>(decodedPackets_),
               frames);
    play(interleaved, pts);
}

void AudioRenderer::play(const std::vector<float>& interleaved, MediaTime pts) {
    if (interleaved.empty()) return;
    PCMCallback tap;
    {
        std::lock_guard lock(lock_);
        // The tap is copied under the lock and called outside it, so it may call back into the
        // renderer.
        tap = onAudioPCM_;
    }
    // The tap sees every block, even when no output is open.
    if (tap) tap(interleaved, pts);
    // start returns early while the retry wait runs, so those blocks are not queued.
    if (!engineStarted()) start();
    // Nothing plays a queue without an output.
    if (engineStarted()) enqueue(interleaved);
}

void AudioRenderer::enqueue(const std::vector<float>& interleaved) {
    // 7200 frames × 2 channels = 14,400 floats.
    const std::size_t limit = static_cast<std::size_t>(maxQueuedFrames) * channels;
    // Of a block longer than the queue only its end could stay: copy no more.
    const std::size_t kept = std::min(interleaved.size(), limit);
    std::lock_guard lock(queueLock_);
    try {
        queue_.insert(queue_.end(), interleaved.end() - static_cast<std::ptrdiff_t>(kept), interleaved.end());
    } catch (const std::bad_alloc&) {
        // The insertion left the queue as it was; the block is not played.
        throwAllocationFailed();
    }
    // Example: 12,000 queued floats plus a 3,840-float block give 15,840, so the oldest 1,440 are
    // erased.
    if (queue_.size() > limit) queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_.size() - limit));
}

void AudioRenderer::pullAudio(void* renderer, quint8* stream, int length) {
    auto* self = static_cast<AudioRenderer*>(renderer);
    auto* out = reinterpret_cast<float*>(stream);
    // The length is in bytes: a 480-frame callback asks for 3,840 bytes, which is 960 floats.
    const std::size_t wanted = static_cast<std::size_t>(length) / sizeof(float);
    std::lock_guard lock(self->queueLock_);
    const std::size_t available = std::min(wanted, self->queue_.size());
    // Played sound is removed at once; what is left waits for the next callback.
    std::copy_n(self->queue_.begin(), available, out);
    self->queue_.erase(self->queue_.begin(), self->queue_.begin() + static_cast<std::ptrdiff_t>(available));
    // An empty queue plays silence rather than stale sound.
    std::fill(out + available, out + wanted, 0.0f);
}

} // namespace veltrane
