#include "MirrorEngine/VTDecoder.h"

#include "MirrorEngine/NALU.h"
#include "MirrorEngine/OBU.h"
#include "MirrorEngine/PictureBacklog.h"
#include "SharedModels/SarnoltError.h"

#include <QLoggingCategory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(decoderLog, "com.sarnolt.app.decoder")

// Wavefront rows wait on the row above, and libdav1d with one picture in
// flight has little to share: more threads than this mostly wait.
constexpr int kMaxPictureThreads = 4;

QString statusText(int status) { return QString::number(status); }

void appendBigEndian(QByteArray& out, quint32 value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

// The unit without its emulation-prevention bytes (00 00 03 → 00 00).
QByteArray unescaped(const QByteArray& unit) {
    QByteArray out;
    out.reserve(unit.size());
    int zeros = 0;
    for (char c : unit) {
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        out.append(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Exp-Golomb and plain bits of a unit's payload (emulation prevention removed).
class BitReader {
public:
    explicit BitReader(QByteArray bytes) : bytes_(std::move(bytes)) {}
    quint32 bits(int count) {
        quint32 value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    quint32 unsignedGolomb() {
        int zeros = 0;
        while (!bit() && zeros < 32) ++zeros;
        if (zeros >= 32) {
            overrun_ = true;
            return 0;
        }
        return ((1u << zeros) - 1) + bits(zeros);
    }
    void signedGolomb() { (void)unsignedGolomb(); }
    bool overrun() const { return overrun_ || position_ > bytes_.size() * 8; }

private:
    quint32 bit() {
        const qsizetype byte = position_ / 8;
        const int shift = 7 - int(position_ % 8);
        ++position_;
        if (byte >= bytes_.size()) {
            overrun_ = true;
            return 0;
        }
        return (quint8(bytes_[byte]) >> shift) & 1;
    }
    QByteArray bytes_;
    qsizetype position_ = 0;
    bool overrun_ = false;
};

// Whether an H.265 picture parameter set turns on wavefront rows
// (entropy_coding_sync_enabled_flag).
bool hevcWavefront(const QByteArray& pps) {
    BitReader r(unescaped(pps.mid(2)));
    r.unsignedGolomb(); // pps_pic_parameter_set_id
    r.unsignedGolomb(); // pps_seq_parameter_set_id
    r.bits(1);          // dependent_slice_segments_enabled_flag
    r.bits(1);          // output_flag_present_flag
    r.bits(3);          // num_extra_slice_header_bits
    r.bits(1);          // sign_data_hiding_enabled_flag
    r.bits(1);          // cabac_init_present_flag
    r.unsignedGolomb(); // num_ref_idx_l0_default_active_minus1
    r.unsignedGolomb(); // num_ref_idx_l1_default_active_minus1
    r.signedGolomb();   // init_qp_minus26
    r.bits(1);          // constrained_intra_pred_flag
    r.bits(1);          // transform_skip_enabled_flag
    if (r.bits(1)) r.unsignedGolomb(); // cu_qp_delta_enabled_flag, diff_cu_qp_delta_depth
    r.signedGolomb();   // pps_cb_qp_offset
    r.signedGolomb();   // pps_cr_qp_offset
    r.bits(1);          // pps_slice_chroma_qp_offsets_present_flag
    r.bits(1);          // weighted_pred_flag
    r.bits(1);          // weighted_bipred_flag
    r.bits(1);          // transquant_bypass_enabled_flag
    r.bits(1);          // tiles_enabled_flag
    const bool wavefront = r.bits(1);
    return wavefront && !r.overrun();
}

// The luma samples of a picture (width times height) by an H.265 sequence
// parameter set; 0 when it cannot be read.
qint64 hevcLumaSamples(const QByteArray& sps) {
    BitReader r(unescaped(sps.mid(2)));
    r.bits(4); // sps_video_parameter_set_id
    const int subLayers = int(r.bits(3)); // sps_max_sub_layers_minus1
    r.bits(1); // sps_temporal_id_nesting_flag
    // profile_tier_level: the general profile (88 bits) and level (8 bits),
    // then what each sub-layer says it carries.
    r.bits(32);
    r.bits(32);
    r.bits(32);
    std::vector<std::pair<bool, bool>> present;
    for (int i = 0; i < subLayers; ++i) {
        const bool profile = r.bits(1);
        const bool level = r.bits(1);
        present.emplace_back(profile, level);
    }
    if (subLayers > 0)
        for (int i = subLayers; i < 8; ++i) r.bits(2); // reserved_zero_2bits
    for (const auto& [profile, level] : present) {
        if (profile) {
            r.bits(32);
            r.bits(32);
            r.bits(24);
        }
        if (level) r.bits(8);
    }
    r.unsignedGolomb(); // sps_seq_parameter_set_id
    if (r.unsignedGolomb() == 3) r.bits(1); // chroma_format_idc, separate_colour_plane_flag
    const qint64 width = r.unsignedGolomb();
    const qint64 height = r.unsignedGolomb();
    return r.overrun() ? 0 : width * height;
}

// The largest picture (width times height) an AV1 sequence header allows;
// 0 when it cannot be read.
qint64 av1LumaSamples(const QByteArray& sequenceHeader) {
    BitReader r(OBU::payload(sequenceHeader));
    r.bits(3); // seq_profile
    r.bits(1); // still_picture
    if (r.bits(1)) {
        r.bits(5); // reduced_still_picture_header: seq_level_idx[0]
    } else {
        bool decoderModel = false;
        int bufferDelayBits = 0;
        if (r.bits(1)) { // timing_info_present_flag
            r.bits(32);  // num_units_in_display_tick
            r.bits(32);  // time_scale
            if (r.bits(1)) r.unsignedGolomb(); // equal_picture_interval, num_ticks_per_picture_minus_1 (uvlc)
            decoderModel = r.bits(1);
            if (decoderModel) {
                bufferDelayBits = int(r.bits(5)) + 1;
                r.bits(32); // num_units_in_decoding_tick
                r.bits(5);  // buffer_removal_time_length_minus_1
                r.bits(5);  // frame_presentation_time_length_minus_1
            }
        }
        const bool displayDelay = r.bits(1);
        const int operatingPoints = int(r.bits(5)) + 1;
        for (int i = 0; i < operatingPoints; ++i) {
            r.bits(12); // operating_point_idc
            if (r.bits(5) > 7) r.bits(1); // seq_level_idx, seq_tier
            if (decoderModel && r.bits(1)) {
                r.bits(bufferDelayBits); // decoder_buffer_delay
                r.bits(bufferDelayBits); // encoder_buffer_delay
                r.bits(1);               // low_delay_mode_flag
            }
            if (displayDelay && r.bits(1)) r.bits(4); // initial_display_delay_minus_1
        }
    }
    const int widthBits = int(r.bits(4)) + 1;
    const int heightBits = int(r.bits(4)) + 1;
    const qint64 width = qint64(r.bits(widthBits)) + 1;
    const qint64 height = qint64(r.bits(heightBits)) + 1;
    return r.overrun() ? 0 : width * height;
}

int processorCount() { return std::max(1, int(std::thread::hardware_concurrency())); }

// Hardware decoders FFmpeg can open on this machine, probed once per process.
std::vector<AVHWDeviceType> usableHardware() {
    static std::once_flag once;
    static std::vector<AVHWDeviceType> types;
    std::call_once(once, [] {
        for (AVHWDeviceType type : {AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_VDPAU}) {
            AVBufferRef* device = nullptr;
            if (av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0) == 0) {
                types.push_back(type);
                av_buffer_unref(&device);
            }
        }
    });
    return types;
}

AVPixelFormat hardwareFormat(const AVCodec* codec, AVHWDeviceType type) {
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
        if (!config) return AV_PIX_FMT_NONE;
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && config->device_type == type)
            return config->pix_fmt;
    }
}

} // namespace

struct VTDecoder::Session {
    AVCodecContext* context = nullptr;
    AVBufferRef* hwDevice = nullptr;
    AVPixelFormat hwFormat = AV_PIX_FMT_NONE;
    // Set by the caller: what is still queued for this session is discarded.
    std::atomic<bool> cancelled = false;
    // Set by the decoding thread when the codec context failed beyond a bad picture.
    std::atomic<bool> broken = false;
    VTDecoder::Threading threading;

    ~Session() {
        avcodec_free_context(&context);
        av_buffer_unref(&hwDevice);
    }

    static AVPixelFormat pickFormat(AVCodecContext* context, const AVPixelFormat* offered) {
        const auto* session = static_cast<const Session*>(context->opaque);
        for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f)
            if (session && *f == session->hwFormat) return *f;
        for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
            if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
        }
        return AV_PIX_FMT_NONE;
    }
};

// The decoding thread: takes packets in order and hands every picture to the
// frame callback.
class VTDecoder::Worker {
public:
    explicit Worker(FrameCallback onFrame) : onFrame_(std::move(onFrame)), thread_([this] { run(); }) {}

    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        for (Job& job : queue_.clear()) av_packet_free(&job.packet);
    }

    // Queues a picture that arrived at `arrival` (microseconds) unless
    // decoding is so far behind that it is skipped; a fall behind begins an
    // episode, logged once.
    void post(std::shared_ptr<Session> session, AVPacket* packet, bool randomAccess, qint64 arrival) {
        PictureBacklog<Job>::Offer offer;
        {
            std::lock_guard lock(mutex_);
            offer = queue_.offer(Job{std::move(session), packet}, packet->pts, arrival, randomAccess);
        }
        if (offer.queued) wake_.notify_all();
        for (Job& job : offer.dropped) av_packet_free(&job.packet);
        if (offer.episodeBegan)
            qCWarning(decoderLog, "decoding fell %lld ms behind: skipping %zu pictures to the next key frame",
                      static_cast<long long>(offer.lag / 1000), offer.dropped.size());
    }

    void discardPending() {
        std::vector<Job> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped = queue_.clear();
        }
        for (Job& job : dropped) av_packet_free(&job.packet);
    }

    quint64 skippedPictures() const {
        std::lock_guard lock(mutex_);
        return queue_.skippedPictures();
    }

    quint64 episodes() const {
        std::lock_guard lock(mutex_);
        return queue_.episodes();
    }

    // Waits until the queue is empty and no picture is being decoded. From the
    // decoding thread itself (a frame callback that resets) it cannot wait.
    void waitUntilIdle() {
        if (std::this_thread::get_id() == thread_.get_id()) return;
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

    bool sawHardwareFailure() const { return hardwareFailed_; }

private:
    struct Job {
        std::shared_ptr<Session> session;
        AVPacket* packet;
    };

    void run() {
        // Named, so that a profile or a benchmark tells decoding apart.
        pthread_setname_np(pthread_self(), "decoder");
        AVFrame* frame = av_frame_alloc();
        AVFrame* transferred = av_frame_alloc();
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) break;
            Job job = queue_.take();
            busy_ = true;
            lock.unlock();
            if (!job.session->cancelled) decode(*job.session, job.packet, frame, transferred);
            av_packet_free(&job.packet);
            job.session.reset();
            lock.lock();
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
        }
        busy_ = false;
        idle_.notify_all();
        lock.unlock();
        av_frame_free(&transferred);
        av_frame_free(&frame);
    }

    void decode(Session& session, AVPacket* packet, AVFrame* frame, AVFrame* transferred) {
        int status = avcodec_send_packet(session.context, packet);
        if (status < 0 && status != AVERROR_INVALIDDATA && status != AVERROR(EAGAIN)) {
            markBroken(session, status);
            return;
        }
        while (!session.cancelled) {
            status = avcodec_receive_frame(session.context, frame);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status == AVERROR_INVALIDDATA) continue;
            if (status < 0) {
                markBroken(session, status);
                return;
            }
            AVFrame* picture = frame;
            if (frame->format == session.hwFormat) {
                av_frame_unref(transferred);
                if (av_hwframe_transfer_data(transferred, frame, 0) < 0 ||
                    av_frame_copy_props(transferred, frame) < 0) {
                    av_frame_unref(frame);
                    markBroken(session, AVERROR_EXTERNAL);
                    return;
                }
                picture = transferred;
            }
            const qint64 pts = picture->pts != AV_NOPTS_VALUE ? picture->pts : picture->best_effort_timestamp;
            // The picture is handed on, not copied or cloned.
            const PixelBuffer buffer = PixelBuffer::takeFrame(picture);
            av_frame_unref(frame);
            av_frame_unref(transferred);
            if (!buffer.isNull() && onFrame_ && !session.cancelled) onFrame_(buffer, MediaTime::microseconds(pts));
        }
    }

    void markBroken(Session& session, int status) {
        if (session.hwDevice) hardwareFailed_ = true;
        if (!session.broken.exchange(true))
            qCWarning(decoderLog, "decoding session failed: status=%d", status);
    }

    FrameCallback onFrame_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    PictureBacklog<Job> queue_{VTDecoder::kMaxLagMicros};
    bool busy_ = false;
    bool stopping_ = false;
    std::atomic<bool> hardwareFailed_ = false;
    std::thread thread_;
};

VTDecoder::VTDecoder(Codec codec, FrameCallback onFrame, TimeSource now)
    : codec_(codec), onFrame_(std::move(onFrame)), now_(std::move(now)), worker_(std::make_unique<Worker>(onFrame_)) {
    if (!now_)
        now_ = [] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
}

VTDecoder::~VTDecoder() {
    if (session_) session_->cancelled = true;
    worker_.reset();
}

void VTDecoder::feed(const QByteArray& packet, MediaTime pts, bool isConfig) {
    // The units are views into the packet (AV1: into its OBUs): nothing is
    // copied until the sample is written for FFmpeg.
    QList<QByteArray> obus;
    Units units;
    if (codec_ == Codec::av1) {
        obus = OBU::split(packet);
        for (const QByteArray& obu : obus) units.append(obu);
    } else {
        units = NALU::splitViews(packet);
    }
    ingestParameterSets(units);
    if (isConfig) return;

    // A session the decoding thread found unusable is rebuilt from the sets we
    // still hold, so the picture goes on at the next random-access picture
    // instead of waiting for the phone to send its sets again.
    if (session_ && session_->broken) {
        qCWarning(decoderLog, "rebuilding the decoding session from the stored parameter sets");
        dropSession(false);
    }
    // The session is built with the first picture; a packet without picture
    // units changes nothing.
    Units pictures = filterPictureNalus(units);
    if (pictures.isEmpty()) return;
    if (!session_) {
        if (!hasCompleteParameterSets()) return;
        ensureSession();
    }
    if (!formatDescription_ || !session_) return;

    const bool randomAccess = isRandomAccess(pictures);
    // An AV1 key frame carries the sequence header it needs, so that it
    // decodes wherever the decoder starts or starts over.
    if (codec_ == Codec::av1 && randomAccess) pictures.prepend(*sps_);
    const qsizetype size = avccPayloadSize(pictures);
    if (size == 0) return;
    AVPacket* sample = av_packet_alloc();
    const int status = sample ? av_new_packet(sample, static_cast<int>(size)) : AVERROR(ENOMEM);
    if (status < 0) {
        av_packet_free(&sample);
        throw SarnoltError::decoder(QStringLiteral("CMBlockBufferCreate status=") + statusText(status));
    }
    avccPayload(pictures, sample->data);
    sample->pts = av_rescale_q(pts.value, AVRational{1, pts.timescale > 0 ? pts.timescale : 1'000'000},
                               AVRational{1, 1'000'000});
    sample->dts = AV_NOPTS_VALUE;
    worker_->post(session_, sample, randomAccess, now_());
}

bool VTDecoder::isRandomAccess(const Units& pictureUnits) const {
    for (const QByteArrayView unit : pictureUnits) {
        switch (codec_) {
        case Codec::h264:
            if (NALU::avcType(unit) == 5) return true;
            break;
        case Codec::h265:
            if (const quint8 type = NALU::hevcType(unit); type >= 16 && type <= 21) return true;
            break;
        case Codec::av1:
            if (OBU::startsKeyFrame(QByteArray::fromRawData(unit.data(), unit.size()))) return true;
            break;
        }
    }
    return false;
}

VTDecoder::Threading VTDecoder::chooseThreading(Codec codec, const std::optional<QByteArray>& sps,
                                                const std::optional<QByteArray>& pps) {
    switch (codec) {
    case Codec::h264:
        // One core decodes even a 4K picture in a few milliseconds: slice
        // threads would only add their hand-over (two thirds more processor
        // time for eight of them).
        return {};
    case Codec::h265:
        // FFmpeg's H.265 decoder runs only wavefront rows side by side; several
        // slice segments without them decode one after another anyway.
        if (pps && hevcWavefront(*pps)) {
            const int threads = pictureThreads(codec, sps ? hevcLumaSamples(*sps) : 0, processorCount());
            return threads > 1 ? Threading{threads, true} : Threading{};
        }
        return {};
    case Codec::av1: {
        // libdav1d shares one picture's tiles and loop filters among its own
        // threads (low delay keeps one picture in flight).
        const int threads = pictureThreads(codec, sps ? av1LumaSamples(*sps) : 0, processorCount());
        return threads > 1 ? Threading{threads, false} : Threading{};
    }
    }
    return {};
}

int VTDecoder::pictureThreads(Codec codec, qint64 lumaSamples, int processors) {
    // One picture's decode on one desktop core, per luma sample: H.265 about
    // four nanoseconds, AV1 (libdav1d) two and a half. A picture whose decode
    // fits in one picture interval at 60 fps (a phone's screen, a foldable's
    // inner one: 8 to 13 ms) takes one thread: more cost processor time for
    // their hand-over (wavefront threads 1.4 to 2.3 times as much) and gain
    // the picture nothing it needs.
    constexpr double kIntervalNs = 1e9 / 60;
    const double perSample = codec == Codec::av1 ? 2.5 : codec == Codec::h265 ? 4.0 : 0.6;
    const double intervals = double(lumaSamples) * perSample / kIntervalNs;
    if (lumaSamples <= 0 || intervals <= 1.0) return 1;
    const int most = std::min(kMaxPictureThreads, std::max(1, processors));
    int wanted = int(std::ceil(intervals));
    // A second thread on wavefront rows mostly waits on the row above: it
    // takes three to halve the time.
    if (codec == Codec::h265) wanted = std::max(3, wanted + 1);
    if (wanted > most) wanted = most;
    return codec == Codec::h265 && wanted < 3 ? 1 : wanted;
}

VTDecoder::Threading VTDecoder::threading() const { return session_ ? session_->threading : Threading{}; }

quint64 VTDecoder::skippedPictures() const { return worker_->skippedPictures(); }

quint64 VTDecoder::fallBehindEpisodes() const { return worker_->episodes(); }

void VTDecoder::reset() {
    dropSession(true);
    formatDescription_.reset();
    vps_.reset();
    sps_.reset();
    pps_.reset();
}

void VTDecoder::waitForAsynchronousFrames() { worker_->waitUntilIdle(); }

bool VTDecoder::hasSession() const { return session_ != nullptr; }

bool VTDecoder::usesHardware() const { return session_ && session_->hwDevice; }

void VTDecoder::dropSession(bool waitForDecoding) {
    if (!session_) return;
    session_->cancelled = true;
    worker_->discardPending();
    // The decoding thread frees the session after the picture it is on.
    if (waitForDecoding) worker_->waitUntilIdle();
    session_.reset();
}

void VTDecoder::markSessionFailed() {
    if (session_) session_->broken = true;
}

void VTDecoder::ingestParameterSets(const Units& units) {
    bool changed = false;
    // A set is copied out of the packet only when it differs from the one kept.
    auto store = [&changed](std::optional<QByteArray>& slot, QByteArrayView unit) {
        if (slot && QByteArrayView(*slot) == unit) return;
        slot = unit.toByteArray();
        changed = true;
    };
    for (const QByteArrayView unit : units) {
        if (unit.isEmpty()) continue;
        if (codec_ == Codec::av1) {
            const QByteArray obu = QByteArray::fromRawData(unit.data(), unit.size());
            if (OBU::type(obu) == quint8(OBU::Type::sequenceHeader)) store(sps_, OBU::withSizeField(obu));
        } else if (codec_ == Codec::h264) {
            const auto type = NALU::avcTypeFromRaw(NALU::avcType(unit));
            if (type == NALU::AVCType::sps) store(sps_, unit);
            else if (type == NALU::AVCType::pps) store(pps_, unit);
        } else {
            const auto type = NALU::hevcTypeFromRaw(NALU::hevcType(unit));
            if (type == NALU::HEVCType::vpsNut) store(vps_, unit);
            else if (type == NALU::HEVCType::spsNut) store(sps_, unit);
            else if (type == NALU::HEVCType::ppsNut) store(pps_, unit);
        }
    }
    if (!changed) return;
    formatDescription_.reset();
    dropSession(false);
}

bool VTDecoder::hasCompleteParameterSets() const {
    switch (codec_) {
    case Codec::h265: return vps_ && sps_ && pps_;
    case Codec::av1: return sps_.has_value();
    case Codec::h264: break;
    }
    return sps_ && pps_;
}

void VTDecoder::ensureSession() {
    if (session_) return;
    if (!formatDescription_) formatDescription_ = std::make_unique<Format>(buildFormatDescription());

    // AV1 through libdav1d: FFmpeg's own AV1 decoder needs a hardware one.
    const AVCodec* decoder = formatDescription_->codecId == AV_CODEC_ID_AV1
                                 ? avcodec_find_decoder_by_name("libdav1d")
                                 : avcodec_find_decoder(static_cast<AVCodecID>(formatDescription_->codecId));
    if (!decoder) throw SarnoltError::decoder(QStringLiteral("FFmpeg could not open the decoder: status=") +
                                              statusText(AVERROR_DECODER_NOT_FOUND));

    auto session = std::make_shared<Session>();
    session->context = avcodec_alloc_context3(decoder);
    if (!session->context)
        throw SarnoltError::decoder(QStringLiteral("FFmpeg could not open the decoder: status=") + statusText(AVERROR(ENOMEM)));
    AVCodecContext* context = session->context;
    const QByteArray& extradata = formatDescription_->extradata;
    context->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<std::size_t>(extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, extradata.constData(), static_cast<std::size_t>(extradata.size()));
    context->extradata_size = static_cast<int>(extradata.size());
    context->pkt_timebase = AVRational{1, 1'000'000};
    // Pictures leave as soon as they are decoded: slice threads at most,
    // since frame threads hold one picture back per thread.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    session->threading = chooseThreading(codec_, sps_, pps_);
    context->thread_type = session->threading.slices ? FF_THREAD_SLICE : 0;
    context->thread_count = session->threading.count;

    if (!worker_->sawHardwareFailure()) {
        for (AVHWDeviceType type : usableHardware()) {
            const AVPixelFormat format = hardwareFormat(decoder, type);
            if (format == AV_PIX_FMT_NONE) continue;
            if (av_hwdevice_ctx_create(&session->hwDevice, type, nullptr, nullptr, 0) < 0) continue;
            session->hwFormat = format;
            context->hw_device_ctx = av_buffer_ref(session->hwDevice);
            break;
        }
    }
    context->opaque = session.get();
    context->get_format = &Session::pickFormat;

    const int status = avcodec_open2(context, decoder, nullptr);
    if (status < 0)
        throw SarnoltError::decoder(QStringLiteral("FFmpeg could not open the decoder: status=") + statusText(status));
    session_ = std::move(session);
    ++sessionsCreated_;
}

VTDecoder::Format VTDecoder::buildFormatDescription() const {
    if (codec_ == Codec::av1) {
        if (!sps_) throw SarnoltError::decoder(QStringLiteral("AV1 sequence header missing"));
        return makeAV1Format(*sps_);
    }
    if (codec_ == Codec::h265) {
        if (!vps_ || !sps_ || !pps_) throw SarnoltError::decoder(QStringLiteral("HEVC parameter sets incomplete"));
        return makeHEVCFormat(*vps_, *sps_, *pps_);
    }
    if (!sps_ || !pps_) throw SarnoltError::decoder(QStringLiteral("H.264 parameter sets incomplete"));
    return makeAVCFormat(*sps_, *pps_);
}

VTDecoder::Format VTDecoder::makeHEVCFormat(const QByteArray& vps, const QByteArray& sps, const QByteArray& pps) {
    for (const QByteArray* set : {&vps, &sps, &pps})
        if (set->size() < 3 || set->size() > 0xFFFF)
            throw SarnoltError::decoder(QStringLiteral("HEVC format creation status=") + statusText(AVERROR_INVALIDDATA));
    // hvcC record. The general profile, tier and level come from the SPS: the
    // twelve bytes after its header and its first (layer count) byte.
    const QByteArray rbsp = unescaped(sps.mid(2));
    QByteArray record;
    record.append(char(1));
    record.append(rbsp.size() >= 13 ? rbsp.mid(1, 12) : QByteArray(12, '\0'));
    record.append(char(0xF0));
    record.append(char(0x00));
    record.append(char(0xFC));
    record.append(char(0xFD)); // 4:2:0
    record.append(char(0xF8)); // 8-bit luma
    record.append(char(0xF8)); // 8-bit chroma
    appendBigEndian(record, 0, 2);
    record.append(char(0x0F)); // one temporal layer, nested, 4-byte lengths
    record.append(char(3));
    for (const auto& [type, set] : {std::pair{32, &vps}, std::pair{33, &sps}, std::pair{34, &pps}}) {
        record.append(static_cast<char>(0x80 | type));
        appendBigEndian(record, 1, 2);
        appendBigEndian(record, static_cast<quint32>(set->size()), 2);
        record.append(*set);
    }
    return Format{AV_CODEC_ID_HEVC, record};
}

VTDecoder::Format VTDecoder::makeAVCFormat(const QByteArray& sps, const QByteArray& pps) {
    if (sps.size() < 4 || sps.size() > 0xFFFF || pps.isEmpty() || pps.size() > 0xFFFF)
        throw SarnoltError::decoder(QStringLiteral("H.264 format creation status=") + statusText(AVERROR_INVALIDDATA));
    // avcC record: profile, compatibility and level straight from the SPS.
    QByteArray record;
    record.append(char(1));
    record.append(sps.mid(1, 3));
    record.append(char(0xFF)); // 4-byte lengths
    record.append(char(0xE1)); // one SPS
    appendBigEndian(record, static_cast<quint32>(sps.size()), 2);
    record.append(sps);
    record.append(char(1)); // one PPS
    appendBigEndian(record, static_cast<quint32>(pps.size()), 2);
    record.append(pps);
    return Format{AV_CODEC_ID_H264, record};
}

VTDecoder::Format VTDecoder::makeAV1Format(const QByteArray& sequenceHeader) {
    if (OBU::payload(sequenceHeader).isEmpty())
        throw SarnoltError::decoder(QStringLiteral("AV1 format creation status=") + statusText(AVERROR_INVALIDDATA));
    // libdav1d takes the sequence header OBU as it stands.
    return Format{AV_CODEC_ID_AV1, sequenceHeader};
}

VTDecoder::Units VTDecoder::filterPictureNalus(const Units& units) const {
    Units kept;
    kept.reserve(units.size());
    for (const QByteArrayView unit : units) {
        if (!unit.isEmpty()) {
            if (codec_ == Codec::av1) {
                // The sequence header goes in with key frames; delimiters carry nothing.
                const quint8 type = OBU::type(QByteArray::fromRawData(unit.data(), unit.size()));
                if (type == quint8(OBU::Type::sequenceHeader) || type == quint8(OBU::Type::temporalDelimiter))
                    continue;
            } else if (codec_ == Codec::h264) {
                const quint8 type = NALU::avcType(unit);
                if (type == 6 || type == 7 || type == 8) continue;
            } else {
                const quint8 type = NALU::hevcType(unit);
                if (type == 32 || type == 33 || type == 34 || type == 39) continue;
            }
        }
        kept.append(unit);
    }
    return kept;
}

qsizetype VTDecoder::avccPayloadSize(const Units& units) const {
    qsizetype total = 0;
    for (const QByteArrayView unit : units) total += (codec_ == Codec::av1 ? 0 : 4) + unit.size();
    return total;
}

void VTDecoder::avccPayload(const Units& units, quint8* out) const {
    for (const QByteArrayView unit : units) {
        if (codec_ != Codec::av1) {
            const auto length = static_cast<quint32>(unit.size());
            *out++ = quint8(length >> 24);
            *out++ = quint8(length >> 16);
            *out++ = quint8(length >> 8);
            *out++ = quint8(length);
        }
        if (!unit.isEmpty()) std::memcpy(out, unit.data(), std::size_t(unit.size()));
        out += unit.size();
    }
}

} // namespace veltrane
