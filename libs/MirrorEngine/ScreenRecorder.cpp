/*
 * Records the mirrored pictures and sound into an MP4 file with FFmpeg: H.264 video, plus AAC
 * stereo sound when an encoder for it opens. ScreenRecorder, under the lock in Shared, stamps each
 * appended picture or sound block with the microseconds since the first one after start, and
 * pushes it into the current Recording's bounded queue. A Recording owns the output file, the
 * encoders and one encoding thread. That thread pops items, fits pictures into the fixed-size YUV
 * frame, regroups sound into encoder-sized planar frames and writes packets. stop only marks the
 * recording as finishing; the thread drains the queue, writes the trailer and then calls the
 * completion. Recordings still finishing are listed so that the destructor and waitUntilFinished
 * can wait for them.
 */
#include "MirrorEngine/ScreenRecorder.h"

#include "MirrorEngine/AudioLevelMeter.h"
#include "SharedModels/Clock.h"
#include "SharedModels/SarnoltError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRect>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <variant>

namespace veltrane {

namespace {

constexpr int kSampleRate = 48000;
constexpr qint64 kVideoBitRate = 8'000'000;
constexpr int kKeyFrameInterval = 60;
constexpr qint64 kAudioBitRate = 128'000;
// How far the encoding thread may fall behind: about two seconds of raw
// pictures at the mirror's frame rate, and twice that of sound (small beside
// them), so that sound is not the first to go while pictures wait. Beyond
// that the oldest queued ones go.
constexpr qint64 kQueuedPictureSeconds = 2;
// Used only to size the picture budget: a 1920×1080 recording takes 3,110,400 bytes a picture,
// times 2 × 60 = 120 pictures, which is about 373 MB.
constexpr qint64 kAssumedFrameRate = 60;
// Counted in single floats of the interleaved blocks: 4 seconds × 48,000 frames × 2 channels =
// 384,000 values.
constexpr std::size_t kMaxQueuedSamples = 4 * kSampleRate * 2;
// Sound is laid end to end; a stamp further than this from where the previous
// block ended (a pause) starts the next block at its own time.
constexpr qint64 kAudioGapSamples = kSampleRate / 10;

Q_LOGGING_CATEGORY(recorderLog, "com.sarnolt.app.recorder")

// Both pixel formats of the decoder are 4:2:0: one and a half bytes a pixel.
std::size_t pictureBytes(int width, int height) {
    // Computed in size_t so that large sides cannot overflow int; for example, 1920 × 1080 × 3 / 2
    // = 3,110,400 bytes.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}

QString ffmpegError(int status) {
    // Zero-filled, so the text stays empty if av_strerror writes nothing.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

// One MP4 file with its encoders and its encoding thread. The queue, the drop counters and the
// finishing flags are shared with callers under mutex_. After open returns, the encoder state is
// used only by the thread.
class ScreenRecorder::Recording {
public:
    struct VideoItem {
        PixelBuffer frame;
        qint64 us;
    };
    struct AudioItem {
        std::vector<float> samples;
        qint64 us;
    };

    // Steps in order: output context, encoders, file, header. A throw here drops the only
    // shared_ptr before the thread exists, so the destructor frees whatever was made and has
    // nothing to join.
    static std::shared_ptr<Recording> open(const QString& path, int width, int height, bool includeAudio) {
        auto r = std::make_shared<Recording>();
        const QByteArray file = QFile::encodeName(path);
        int status = avformat_alloc_output_context2(&r->format_, nullptr, "mp4", file.constData());
        if (status < 0 || !r->format_)
            throw SarnoltError::decoder(QStringLiteral("cannot create ") + path + QStringLiteral(": ") + ffmpegError(status));
        r->packet_ = av_packet_alloc();
        r->width_ = width;
        r->height_ = height;
        // Video is required; sound is optional.
        if (!r->openVideo()) throw SarnoltError::decoder(QStringLiteral("AVAssetWriter rejected video input"));
        // Without an AAC encoder the recording goes on silently.
        if (includeAudio) r->openAudio();
        status = avio_open(&r->format_->pb, file.constData(), AVIO_FLAG_WRITE);
        if (status < 0)
            throw SarnoltError::decoder(QStringLiteral("cannot create ") + path + QStringLiteral(": ") + ffmpegError(status));
        status = avformat_write_header(r->format_, nullptr);
        if (status < 0)
            throw SarnoltError::decoder(QStringLiteral("cannot create ") + path + QStringLiteral(": ") + ffmpegError(status));
        // Set before the thread starts and before any caller can push.
        r->videoBudget_ = static_cast<std::size_t>(kQueuedPictureSeconds * kAssumedFrameRate) * pictureBytes(width, height);
        // The thread keeps its recording alive until the file is closed, also
        // when the recorder lets go of it at a bounded wait.
        r->thread_ = std::thread([r] { r->run(); });
        return r;
    }

    ~Recording() {
        // The last owner may be the encoding thread itself, as it ends.
        if (thread_.joinable()) {
            // Joining a thread from itself is an error in std::thread, so the ending thread
            // detaches instead.
            if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
            else thread_.join();
        }
        sws_freeContext(sws_);
        avcodec_free_context(&video_);
        avcodec_free_context(&audio_);
        // After close() has run, avio_closep has already left pb null; this closes the file only
        // when run never got that far.
        if (format_ && !(format_->oformat->flags & AVFMT_NOFILE)) avio_closep(&format_->pb);
        avformat_free_context(format_);
        av_packet_free(&packet_);
    }

    bool hasAudio() const { return audio_ != nullptr; }

    // Queues a sample for the encoding thread; never waits. When the queue
    // holds all it may of that kind, the oldest of that kind goes.
    void push(std::variant<VideoItem, AudioItem> item) {
        {
            std::lock_guard lock(mutex_);
            // After finish, new samples are ignored, so the queue can only shrink to empty.
            if (finishing_) return;
            if (auto* video = std::get_if<VideoItem>(&item)) {
                const std::size_t bytes = pictureBytes(video->frame.width(), video->frame.height());
                while (videoBytes_ + bytes > videoBudget_ && dropOldest<VideoItem>()) ++droppedPictures_;
                videoBytes_ += bytes;
            } else {
                const std::size_t samples = std::get<AudioItem>(item).samples.size();
                while (audioSamples_ + samples > kMaxQueuedSamples && dropOldest<AudioItem>()) ++droppedSoundBlocks_;
                audioSamples_ += samples;
            }
            // The warning is given once per recording; the counts keep growing and go into the
            // Outcome.
            if ((droppedPictures_ > 0 || droppedSoundBlocks_ > 0) && !reportedDrop_) {
                reportedDrop_ = true;
                qCWarning(recorderLog, "recording falls behind: the oldest queued pictures and sound are dropped");
            }
            queue_.push_back(std::move(item));
        }
        // Notified after the lock is released, so the thread wakes without meeting a held mutex.
        wake_.notify_all();
    }

    // Encodes what is queued, closes the file and calls `done` with what came
    // of it, on the encoding thread.
    void finish(std::function<void(const Outcome&)> done) {
        {
            std::lock_guard lock(mutex_);
            // A second call changes nothing and keeps the first callback.
            if (finishing_) return;
            finishing_ = true;
            done_ = std::move(done);
        }
        wake_.notify_all();
    }

    // Waits until the file is closed, at most until `deadline`.
    bool waitFinished(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        // Returns false when the deadline passes first.
        return finishedCondition_.wait_until(lock, deadline, [this] { return finished_; });
    }
    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    // Any failure returns false and leaves freeing to the destructor.
    bool openVideo() {
        const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!encoder) return false;
        stream_ = avformat_new_stream(format_, nullptr);
        video_ = avcodec_alloc_context3(encoder);
        if (!stream_ || !video_) return false;
        video_->width = width_;
        video_->height = height_;
        video_->pix_fmt = AV_PIX_FMT_YUV420P;
        // Tagged limited-range BT.709, which is what encodeVideo's colour setup produces.
        video_->color_range = AVCOL_RANGE_MPEG;
        video_->colorspace = AVCOL_SPC_BT709;
        video_->color_primaries = AVCOL_PRI_BT709;
        video_->color_trc = AVCOL_TRC_BT709;
        // A microsecond time base lets a queued item's `us` stamp serve directly as the frame's
        // pts.
        video_->time_base = AVRational{1, 1'000'000};
        video_->framerate = AVRational{60, 1};
        video_->bit_rate = kVideoBitRate;
        video_->gop_size = kKeyFrameInterval;
        // Without B-frames, packets come out in presentation order with no reordering delay.
        video_->max_b_frames = 0;
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Real time: the encoder must keep up with the mirror on one thread's budget.
        av_opt_set(video_->priv_data, "preset", "veryfast", 0);
        av_opt_set(video_->priv_data, "tune", "zerolatency", 0);
        if (avcodec_open2(video_, encoder, nullptr) < 0) return false;
        if (avcodec_parameters_from_context(stream_->codecpar, video_) < 0) return false;
        stream_->time_base = video_->time_base;
        return true;
    }

    // Any failure leaves audio_ null, so hasAudio() is false and ScreenRecorder drops sound for
    // this recording.
    void openAudio() {
        const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!encoder) return;
        AVCodecContext* audio = avcodec_alloc_context3(encoder);
        if (!audio) return;
        audio->sample_rate = kSampleRate;
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        // Two channels, matching the left/right pairs that encodeAudio splits into planes.
        av_channel_layout_default(&audio->ch_layout, 2);
        audio->bit_rate = kAudioBitRate;
        // Sound pts are counted in sample frames at 48 kHz.
        audio->time_base = AVRational{1, kSampleRate};
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVStream* stream = avformat_new_stream(format_, nullptr);
        if (!stream || avcodec_open2(audio, encoder, nullptr) < 0 ||
            avcodec_parameters_from_context(stream->codecpar, audio) < 0) {
            avcodec_free_context(&audio);
            return;
        }
        stream->time_base = audio->time_base;
        audio_ = audio;
        audioStream_ = stream;
    }

    template <typename Kind>
    bool dropOldest() {
        // Scans from the front, which holds the oldest items, for the first item of Kind.
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (!std::holds_alternative<Kind>(*it)) continue;
            forget(*it);
            // erase invalidates the iterator, so the loop returns at once.
            queue_.erase(it);
            return true;
        }
        return false;
    }

    // Takes a sample that leaves the queue off the queue's account.
    void forget(const std::variant<VideoItem, AudioItem>& item) {
        if (const auto* video = std::get_if<VideoItem>(&item))
            videoBytes_ -= pictureBytes(video->frame.width(), video->frame.height());
        else
            audioSamples_ -= std::get<AudioItem>(item).samples.size();
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            // Wakes for work or for finish.
            wake_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
            // Once finishing, everything still queued is encoded before the loop ends.
            if (queue_.empty() && finishing_) break;
            auto item = std::move(queue_.front());
            queue_.pop_front();
            // Frees the item's share of the budget as soon as it leaves the queue.
            forget(item);
            // Encoding runs without the lock, so push is never held up by the encoder.
            lock.unlock();
            if (auto* v = std::get_if<VideoItem>(&item)) encodeVideo(*v);
            else encodeAudio(std::get<AudioItem>(item));
            lock.lock();
        }
        auto done = std::move(done_);
        lock.unlock();
        Outcome outcome;
        // Flushing and closing the file happen outside the lock.
        outcome.written = close();
        {
            std::lock_guard guard(mutex_);
            outcome.droppedPictures = droppedPictures_;
            outcome.droppedSoundBlocks = droppedSoundBlocks_;
        }
        // Touched only by this thread, so it is read without the lock.
        outcome.encodeFailures = encodeFailures_;
        if (!outcome.written) qCWarning(recorderLog, "the recording's file could not be completed");
        // The callback runs before finished_ is set, so waitFinished returns only after the
        // callback has returned.
        if (done) done(outcome);
        {
            std::lock_guard guard(mutex_);
            finished_ = true;
        }
        finishedCondition_.notify_all();
    }

    // A sample the encoder could not take: counted, and the first one logged.
    void encodeFailed(const char* what, int status) {
        // Post-increment: only the first failure is logged.
        if (encodeFailures_++ == 0)
            qCWarning(recorderLog, "recording: %s failed: %s", what, qUtf8Printable(ffmpegError(status)));
    }

    // Where a picture of w × h goes in the recording: as large as fits with
    // its own shape, centred, in even numbers for the 4:2:0 planes. A
    // picture whose shape changed mid-recording (the phone turned) gets
    // black bars instead of being stretched.
    static QRect fittedArea(int w, int h, int width, int height) {
        // Example: a 1920×1080 picture in a 1080×1920 recording gives scale = min(0.5625, 1.78) =
        // 0.5625, fw = 1080 and fh = lround(303.75) × 2 = 608, so the result is QRect(0, 656,
        // 1080, 608).
        if (w <= 0 || h <= 0) return QRect(0, 0, width, height);
        const double scale = std::min(double(width) / w, double(height) / h);
        const int fw = std::clamp(int(std::lround(w * scale / 2)) * 2, 2, width);
        const int fh = std::clamp(int(std::lround(h * scale / 2)) * 2, 2, height);
        // Within two pixels of the full size, the whole frame is used (a slight stretch) instead
        // of bars one pixel thick.
        if (std::abs(fw - width) <= 2 && std::abs(fh - height) <= 2) return QRect(0, 0, width, height);
        // Halving, then doubling keeps the offsets even, so area.x()/2 and area.y()/2 land exactly
        // on chroma samples.
        return QRect(((width - fw) / 4) * 2, ((height - fh) / 4) * 2, fw, fh);
    }

    void encodeVideo(const VideoItem& item) {
        const AVFrame* source = item.frame.avFrame();
        const QRect area = fittedArea(source->width, source->height, width_, height_);
        // The cached context is reused while the size, format and target stay the same; a change
        // makes a new one.
        sws_ = sws_getCachedContext(sws_, source->width, source->height, static_cast<AVPixelFormat>(source->format),
                                    area.width(), area.height(), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                    nullptr);
        if (!sws_) {
            encodeFailed("converting a picture", AVERROR(EINVAL));
            return;
        }
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        // BT.709 on both sides, source range from the frame and limited-range output; brightness
        // 0, with contrast and saturation at 1<<16 (1.0 in 16.16 fixed point).
        sws_setColorspaceDetails(sws_, coefficients, item.frame.isFullRange() ? 1 : 0, coefficients, 0, 0, 1 << 16,
                                 1 << 16);
        AVFrame* frame = av_frame_alloc();
        if (!frame) {
            encodeFailed("allocating a picture", AVERROR(ENOMEM));
            return;
        }
        // A fresh frame for each picture, always at the recording's full size; the encoder gets no
        // frames of other sizes.
        frame->width = width_;
        frame->height = height_;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->color_range = AVCOL_RANGE_MPEG;
        if (const int status = av_frame_get_buffer(frame, 0); status < 0) {
            encodeFailed("allocating a picture", status);
        } else {
            std::uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
            if (area != QRect(0, 0, width_, height_)) {
                // Black (limited range) round the picture.
                for (int row = 0; row < height_; ++row) std::memset(frame->data[0] + row * frame->linesize[0], 16, width_);
                for (int plane = 1; plane < 3; ++plane)
                    for (int row = 0; row < (height_ + 1) / 2; ++row)
                        std::memset(frame->data[plane] + row * frame->linesize[plane], 128, (width_ + 1) / 2);
                // Moves each plane's start to the area's top-left corner; the chroma planes have
                // half the rows and columns.
                planes[0] += area.y() * frame->linesize[0] + area.x();
                planes[1] += (area.y() / 2) * frame->linesize[1] + area.x() / 2;
                planes[2] += (area.y() / 2) * frame->linesize[2] + area.x() / 2;
            }
            // Scales into the moved plane pointers with the full frame's strides, so the picture
            // lands inside the area.
            sws_scale(sws_, source->data, source->linesize, 0, source->height, planes, frame->linesize);
            // Stamps must grow for the encoder, even two frames in one microsecond.
            frame->pts = std::max(item.us, lastVideoPts_ + 1);
            lastVideoPts_ = frame->pts;
            if (const int sent = avcodec_send_frame(video_, frame); sent < 0) encodeFailed("encoding a picture", sent);
            else drain(video_, stream_);
        }
        av_frame_free(&frame);
    }

    void encodeAudio(const AudioItem& item) {
        // Microseconds to sample frames; for example, 1,500,000 µs becomes 72,000.
        const qint64 stamped = item.us * kSampleRate / 1'000'000;
        // Where this block would start if laid end to end: fifoStart_ plus the frames still
        // buffered, two floats each.
        const qint64 contiguous = fifoStart_ + static_cast<qint64>(fifo_.size() / 2);
        // A jump of more than 4,800 frames (100 ms) either way starts over; any leftover short of
        // a full encoder frame is dropped.
        if (!audioStarted_ || std::llabs(stamped - contiguous) > kAudioGapSamples) {
            fifo_.clear();
            // Never earlier than where the last block ended: with contiguous at 48,000, a stamp of
            // 60,000 starts at 60,000, but a stamp of 40,000 starts at 48,000, keeping the pts
            // increasing.
            fifoStart_ = std::max(stamped, audioStarted_ ? contiguous : 0);
            audioStarted_ = true;
        }
        // An odd trailing float is left out, so fifo_ always holds whole left/right pairs.
        fifo_.insert(fifo_.end(), item.samples.begin(), item.samples.begin() + (item.samples.size() / 2) * 2);
        // 1024 is used when the encoder reports no fixed frame size.
        const int frameSize = audio_->frame_size > 0 ? audio_->frame_size : 1024;
        // Emits whole encoder frames only; the remainder waits for the next block.
        while (fifo_.size() >= static_cast<std::size_t>(frameSize) * 2) {
            AVFrame* frame = av_frame_alloc();
            if (!frame) {
                encodeFailed("allocating sound", AVERROR(ENOMEM));
                // The samples are skipped and the clock is advanced anyway, so later frames keep
                // their place in time.
                fifo_.erase(fifo_.begin(), fifo_.begin() + frameSize * 2);
                fifoStart_ += frameSize;
                continue;
            }
            frame->nb_samples = frameSize;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = kSampleRate;
            av_channel_layout_copy(&frame->ch_layout, &audio_->ch_layout);
            if (const int status = av_frame_get_buffer(frame, 0); status < 0) {
                encodeFailed("allocating sound", status);
            } else {
                // Planar float: the interleaved pairs are split into one plane per channel.
                auto* left = reinterpret_cast<float*>(frame->data[0]);
                auto* right = reinterpret_cast<float*>(frame->data[1]);
                for (int i = 0; i < frameSize; ++i) {
                    left[i] = fifo_[2 * i];
                    right[i] = fifo_[2 * i + 1];
                }
                // The frame's first sample position, in the 1/48000 time base.
                frame->pts = fifoStart_;
                if (const int sent = avcodec_send_frame(audio_, frame); sent < 0) encodeFailed("encoding sound", sent);
                else drain(audio_, audioStream_);
            }
            av_frame_free(&frame);
            fifo_.erase(fifo_.begin(), fifo_.begin() + frameSize * 2);
            fifoStart_ += frameSize;
        }
    }

    // Moves every packet the encoder has ready into the file.
    void drain(AVCodecContext* encoder, AVStream* stream) {
        while (true) {
            const int status = avcodec_receive_packet(encoder, packet_);
            // EAGAIN means the encoder needs more input; EOF comes after the flush in close().
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) {
                encodeFailed("encoding", status);
                return;
            }
            // Converts from the encoder's time base to the stream's, which the muxer may have
            // changed when the header was written.
            av_packet_rescale_ts(packet_, encoder->time_base, stream->time_base);
            packet_->stream_index = stream->index;
            if (const int written = av_interleaved_write_frame(format_, packet_); written < 0) {
                // Logged once; failed_ makes close() report the file as not written.
                if (!failed_) qCWarning(recorderLog, "recording: writing failed: %s", qUtf8Printable(ffmpegError(written)));
                failed_ = true;
            }
        }
    }

    // Flushes each encoder with a null frame, writes the trailer and closes the file; true only if
    // all of these succeeded and no write failed.
    bool close() {
        if (avcodec_send_frame(video_, nullptr) == 0) drain(video_, stream_);
        if (audio_ && avcodec_send_frame(audio_, nullptr) == 0) drain(audio_, audioStream_);
        const bool written = av_write_trailer(format_) == 0;
        const bool closed = avio_closep(&format_->pb) == 0;
        return written && closed && !failed_;
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* video_ = nullptr;
    AVCodecContext* audio_ = nullptr;
    AVStream* stream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    // Starts at -1, so that the first picture can be stamped 0.
    qint64 lastVideoPts_ = -1;
    std::vector<float> fifo_;
    // Sample-frame stamp of the first pair in fifo_.
    qint64 fifoStart_ = 0;
    bool audioStarted_ = false;
    bool failed_ = false;

    qint64 encodeFailures_ = 0; // the encoding thread's own

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finishedCondition_;
    std::deque<std::variant<VideoItem, AudioItem>> queue_;
    std::size_t videoBytes_ = 0;
    std::size_t videoBudget_ = 0;
    std::size_t audioSamples_ = 0;
    qint64 droppedPictures_ = 0;
    qint64 droppedSoundBlocks_ = 0;
    bool reportedDrop_ = false;
    bool finishing_ = false;
    bool finished_ = false;
    std::function<void(const Outcome&)> done_;
    std::thread thread_;
};

// Held by shared_ptr so that finish callbacks can keep a weak_ptr and skip their updates once the
// recorder is gone.
struct ScreenRecorder::Shared {
    std::mutex lock;
    bool isRecording = false;
    std::optional<QString> outputURL;
    bool includesAudio = false;
    LevelCallback onAudioLevel;
    std::shared_ptr<AudioLevelMeter> levelMeter;
    std::shared_ptr<Recording> recording;
    std::optional<qint64> startUs;
    // Recordings whose files are still being finished.
    std::vector<std::shared_ptr<Recording>> finishing;
};

ScreenRecorder::ScreenRecorder(Clock& clock) : clock_(clock), shared_(std::make_shared<Shared>()) {}

ScreenRecorder::ScreenRecorder() : ScreenRecorder(Clock::system()) {}

ScreenRecorder::~ScreenRecorder() {
    // An open recording is finished, not cut off: the file stays playable.
    stop(OutcomeCompletion{});
    // On timeout, the threads keep their recordings alive and finish on their own.
    if (!waitUntilFinished(finishLimit))
        qCWarning(recorderLog, "a recording was still being finished after %lld s; it is left to finish on its own",
                  static_cast<long long>(finishLimit.count()));
}

// The list is copied under the lock and waited on outside it, so finish callbacks that take the
// same lock can still run. One deadline covers all waits together, and `&& all` comes second so
// that every recording is waited on.
bool ScreenRecorder::waitUntilFinished(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<Recording>> finishing;
    {
        std::lock_guard lock(shared_->lock);
        finishing = shared_->finishing;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool all = true;
    for (const auto& recording : finishing) all = recording->waitFinished(deadline) && all;
    return all;
}

bool ScreenRecorder::isRecording() const {
    std::lock_guard lock(shared_->lock);
    return shared_->isRecording;
}

std::optional<QString> ScreenRecorder::outputURL() const {
    std::lock_guard lock(shared_->lock);
    return shared_->outputURL;
}

bool ScreenRecorder::includesAudio() const {
    std::lock_guard lock(shared_->lock);
    return shared_->includesAudio;
}

void ScreenRecorder::setOnAudioLevel(LevelCallback callback) {
    std::lock_guard lock(shared_->lock);
    shared_->onAudioLevel = std::move(callback);
}

void ScreenRecorder::setLevelMeter(std::shared_ptr<AudioLevelMeter> meter) {
    std::lock_guard lock(shared_->lock);
    shared_->levelMeter = std::move(meter);
}

void ScreenRecorder::start(const QString& outputURL, QSizeF size, bool includeAudio) {
    std::lock_guard lock(shared_->lock);
    if (shared_->isRecording) return;
    // An existing file at the path is removed before anything else.
    QFile::remove(outputURL);
    const QString folder = QFileInfo(outputURL).absolutePath();
    if (!QDir().mkpath(folder)) throw SarnoltError::fileTransfer(QStringLiteral("cannot create folder ") + folder);
    // 4:2:0 H.264 needs even sides.
    const int width = static_cast<int>(static_cast<qint64>(size.width())) & ~1;
    const int height = static_cast<int>(static_cast<qint64>(size.height())) & ~1;
    // A side below 2 throws before any file is made.
    if (width <= 0 || height <= 0) throw SarnoltError::decoder(QStringLiteral("AVAssetWriter rejected video input"));

    // If this throws, the shared state is left unchanged and nothing is recording.
    auto recording = Recording::open(outputURL, width, height, includeAudio);
    // Finished recordings are pruned so that the list does not grow with each start.
    std::erase_if(shared_->finishing, [](const auto& r) { return r->isFinished(); });
    shared_->recording = std::move(recording);
    shared_->outputURL = outputURL;
    // Reflects whether the AAC encoder opened, not what was asked for.
    shared_->includesAudio = shared_->recording->hasAudio();
    // Time zero is set by the first sample appended after this.
    shared_->startUs.reset();
    shared_->isRecording = true;
}

namespace {

qint64 sinceStart(std::optional<qint64>& startUs, qint64 nowUs) {
    // The first sample sets time zero. Example: start at 5,000,000 µs and now at 5,033,000 µs
    // gives 33,000; a clock going back gives 0.
    if (!startUs) startUs = nowUs;
    return std::max<qint64>(0, nowUs - *startUs);
}

qint64 microsecondsNow(const Clock& clock) {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock.now().time_since_epoch()).count();
}

} // namespace

// The MediaTime is ignored; stamps come from clock_ when the picture arrives.
void ScreenRecorder::append(const PixelBuffer& pixelBuffer, MediaTime) {
    std::lock_guard lock(shared_->lock);
    if (!shared_->isRecording || !shared_->recording || pixelBuffer.isNull()) return;
    const qint64 us = sinceStart(shared_->startUs, microsecondsNow(clock_));
    shared_->recording->push(Recording::VideoItem{pixelBuffer, us});
}

void ScreenRecorder::append(const std::vector<float>& pcmInterleaved, double, MediaTime) {
    std::lock_guard lock(shared_->lock);
    if (!shared_->isRecording || !shared_->recording || !shared_->recording->hasAudio() || pcmInterleaved.empty())
        return;
    // Level callbacks run on the caller's thread while shared->lock is held.
    if (shared_->onAudioLevel) shared_->onAudioLevel(level(pcmInterleaved));
    if (shared_->levelMeter) shared_->levelMeter->add(pcmInterleaved);
    const qint64 us = sinceStart(shared_->startUs, microsecondsNow(clock_));
    shared_->recording->push(Recording::AudioItem{pcmInterleaved, us});
}

void ScreenRecorder::stop(Completion completion) {
    stop([completion = std::move(completion)](const Outcome& outcome) {
        // The URL is passed only when the file was written; otherwise nullopt.
        if (completion) completion(outcome.written ? outcome.url : std::nullopt);
    });
}

void ScreenRecorder::stop(OutcomeCompletion completion) {
    std::shared_ptr<Recording> finishing;
    std::optional<QString> url;
    {
        std::lock_guard lock(shared_->lock);
        // Only the first stop after a start takes the recording.
        if (shared_->isRecording) {
            shared_->isRecording = false;
            finishing = shared_->recording;
            url = shared_->outputURL;
            std::erase_if(shared_->finishing, [](const auto& r) { return r->isFinished(); });
            if (finishing) shared_->finishing.push_back(finishing);
        }
    }
    if (!finishing) {
        // Not recording: the completion gets an empty Outcome at once.
        if (completion) completion(Outcome{});
        return;
    }
    std::weak_ptr<Shared> weakShared = shared_;
    // A weak_ptr to the recording, because the recording itself holds this callback as done_.
    finishing->finish([weakShared, finishing = std::weak_ptr<Recording>(finishing), url,
                       completion = std::move(completion)](const Outcome& result) {
        Outcome outcome = result;
        outcome.url = url;
        const auto shared = weakShared.lock();
        if (shared) {
            std::lock_guard lock(shared->lock);
            // A recording started meanwhile keeps its own writer and time zero.
            if (shared->recording && shared->recording == finishing.lock()) {
                shared->recording.reset();
                shared->startUs.reset();
            }
            // A level of 0 reports that sound has ended.
            if (shared->onAudioLevel) shared->onAudioLevel(0.0f);
            // A recording started meanwhile keeps its meter going.
            if (shared->levelMeter && !shared->isRecording) shared->levelMeter->finish();
        }
        // Runs on the encoding thread, after shared->lock is released.
        if (completion) completion(outcome);
    });
}

float ScreenRecorder::level(const std::vector<float>& samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0;
    // RMS over all interleaved values together: {0.5, -0.5} gives a mean square of 0.25 and an RMS
    // of 0.5.
    for (float s : samples) sum += double(s) * s;
    return AudioLevelMeter::levelOfRms(std::sqrt(sum / samples.size()));
}

} // namespace veltrane
