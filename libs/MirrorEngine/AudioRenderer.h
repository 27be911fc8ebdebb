#pragma once

#include "MirrorEngine/MediaTime.h"
#include "ScrcpyClient/AudioCodec.h"
#include "SharedModels/Clock.h"

#include <QByteArray>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace veltrane {

// Plays a phone's sound stream through SDL: decodes Opus, AAC and FLAC with
// libavcodec, or converts raw 16-bit PCM itself, to 48 kHz stereo float, and
// queues each block at once. The queue holds at most about 150 ms: beyond
// that the oldest sound goes, so the delay cannot grow through a long session.
class AudioRenderer {
public:
    using PCMCallback = std::function<void(const std::vector<float>& samples, MediaTime pts)>;

    static constexpr double sampleRate = 48000.0;
    static constexpr quint32 channels = 2;
    // 150 ms at 48 kHz.
    static constexpr qint64 maxQueuedFrames = 7200;

    // Waits before the output is tried again after a failed open: 1 s,
    // doubling up to 30 s, until an open succeeds.
    static constexpr Clock::Duration firstRetryDelay{1000};
    static constexpr Clock::Duration longestRetryDelay{30000};

    // Throws SarnoltError (decoder) when the machine has no sound system at all.
    explicit AudioRenderer(AudioCodec codec, Clock& clock = Clock::system());
    ~AudioRenderer();
    AudioRenderer(const AudioRenderer&) = delete;
    AudioRenderer& operator=(const AudioRenderer&) = delete;

    AudioCodec codec() const { return codec_; }

    // Opens the output and plays, once. A failure is logged once until a
    // start succeeds again; the next decoded block after the retry delay
    // tries again, and blocks before it are not queued for an output that
    // is not there. A machine without a sound device thus costs one open
    // every 30 s, not one per block.
    void start();
    void stop();
    // Drops further sound (configuration packets are still kept) and holds
    // the output; what is queued stays queued.
    void pause();
    void resume();
    // One packet of the stream: a configuration packet becomes the decoder's
    // configuration, others are decoded and queued. Throws SarnoltError (decoder)
    // when no decoder can be made for the stream, or no memory for its sound.
    void feed(const QByteArray& packet, bool isConfig, MediaTime pts);

    // Receives every decoded block as interleaved stereo on the feeding thread.
    void setOnAudioPCM(PCMCallback callback);
    // Called on the feeding thread once for each run of failed opens, when
    // the first of them fails: there is no sound output.
    void setOnNoOutput(std::function<void()> callback);

    bool isPaused() const;
    bool engineStarted() const {
        std::lock_guard lock(lock_);
        return engineStarted_;
    }
    qint64 decodedPackets() const { return decodedPackets_; }
    qint64 decodeErrors() const { return decodeErrors_; }
    qint64 emptyDecodes() const { return emptyDecodes_; }
    // How often the output was tried (opened or failed to open).
    qint64 startAttempts() const {
        std::lock_guard lock(lock_);
        return startAttempts_;
    }
    // Sound queued for the output and not yet played, in frames.
    qint64 queuedFrames() const;
    std::optional<QByteArray> magicCookie() const { return magicCookie_; }

    // Raw stream bytes (16-bit little-endian, left then right) as interleaved
    // floats; trailing bytes short of a frame are ignored.
    static std::vector<float> convertRaw(const QByteArray& packet);

private:
    void buildConverter();
    void disposeConverter();
    void decodeCompressed(const QByteArray& packet, MediaTime pts);
    void play(const std::vector<float>& interleaved, MediaTime pts);
    void enqueue(const std::vector<float>& interleaved);
    static void pullAudio(void* renderer, quint8* stream, int length);

    AudioCodec codec_;
    Clock& clock_;
    AVCodecContext* converter_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::optional<QByteArray> magicCookie_;
    quint32 device_ = 0;
    bool engineStarted_ = false;
    bool playing_ = false;
    // The last start failed; its failure has been logged.
    bool startFailing_ = false;
    // While failing: when the output may be tried again, and the wait after
    // the next failure.
    Clock::TimePoint nextStartAttempt_{};
    Clock::Duration retryDelay_ = firstRetryDelay;
    qint64 startAttempts_ = 0;
    qint64 decodedPackets_ = 0;
    qint64 decodeErrors_ = 0;
    qint64 emptyDecodes_ = 0;

    mutable std::recursive_mutex lock_; // the paused flag, the tap and the output's state
    bool isPaused_ = false;
    PCMCallback onAudioPCM_;
    std::function<void()> onNoOutput_;

    mutable std::mutex queueLock_; // shared with SDL's audio thread
    std::deque<float> queue_;
};

} // namespace veltrane
