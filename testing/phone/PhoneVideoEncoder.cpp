#include "phone/PhoneVideoEncoder.h"

#include "phone/SyntheticPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstdlib>
#include <stdexcept>

namespace veltrane::test {

namespace {

// The largest H.265 picture (luma samples) one thread here encodes within a
// picture interval at 60 fps: about 35 ns a sample with x265's fastest preset.
constexpr std::int64_t kOneThreadSamples = 450'000;

// The software encoder to use: the usual library first, else any encoder of
// the codec that needs no hardware.
const AVCodec* findEncoder(AVCodecID id, const char* preferred) {
    if (const AVCodec* codec = avcodec_find_encoder_by_name(preferred)) return codec;
    void* state = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&state))
        if (codec->id == id && av_codec_is_encoder(codec) && !(codec->capabilities & AV_CODEC_CAP_HARDWARE))
            return codec;
    return nullptr;
}

} // namespace

PhoneVideoEncoder::PhoneVideoEncoder(const QString& codecName, int width, int height, int fps, std::int64_t bitRate)
    : fps_(fps) {
    // Encoder banners and statistics would bury the test output.
    av_log_set_level(AV_LOG_ERROR);
    const bool hevc = codecName == QLatin1String("h265");
    const bool av1 = codecName == QLatin1String("av1");
    if (!hevc && !av1 && codecName != QLatin1String("h264"))
        throw std::runtime_error("the emulated phone encodes h264, h265 or av1, not " + codecName.toStdString());
    // SVT-AV1 prints its banner unless told to log errors only.
    if (av1) setenv("SVT_LOG", "1", 0);
    const AVCodec* codec = hevc  ? findEncoder(AV_CODEC_ID_HEVC, "libx265")
                           : av1 ? findEncoder(AV_CODEC_ID_AV1, "libsvtav1")
                                 : findEncoder(AV_CODEC_ID_H264, "libx264");
    if (!codec) throw std::runtime_error("no " + codecName.toStdString() + " encoder in this FFmpeg");
    encoderName_ = QString::fromLatin1(codec->name);

    context_ = avcodec_alloc_context3(codec);
    context_->width = width;
    context_->height = height;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    context_->time_base = AVRational{1, fps};
    context_->framerate = AVRational{fps, 1};
    context_->bit_rate = bitRate;
    // A key frame each second of the pictures' time (see encode()); the
    // count alone would space them further when pictures are skipped.
    // SVT-AV1 here takes no forced key frames: one each `fps` pictures.
    context_->gop_size = encoderName_ == QLatin1String("libsvtav1") ? fps : 10 * fps;
    context_->max_b_frames = 0;
    context_->color_primaries = AVCOL_PRI_BT709;
    context_->color_trc = AVCOL_TRC_BT709;
    context_->colorspace = AVCOL_SPC_BT709;
    context_->color_range = AVCOL_RANGE_MPEG;
    // Parameter sets go into the extradata, sent once as the config packet.
    context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (encoderName_ == QLatin1String("libsvtav1")) {
        // The fastest preset, low-delay prediction (no reordering).
        av_opt_set(context_->priv_data, "preset", "12", 0);
        av_opt_set(context_->priv_data, "svtav1-params", "pred-struct=1", 0);
    } else if (encoderName_ == QLatin1String("libaom-av1")) {
        av_opt_set(context_->priv_data, "usage", "realtime", 0);
        av_opt_set(context_->priv_data, "cpu-used", "8", 0);
        av_opt_set(context_->priv_data, "lag-in-frames", "0", 0);
    } else {
        av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context_->priv_data, "forced-idr", "1", 0);
    }
    if (encoderName_ == QLatin1String("libx265")) {
        // x265's thread pool passes a picture's rows from thread to thread;
        // on a busy machine each pass waits for the scheduler, and a 528 × 640
        // picture took 0.1 to 1.5 s instead of 10 ms, and the phone sent one
        // or two pictures a second. A picture one thread encodes within
        // a picture interval goes without the pool (and so without wavefront
        // rows, as a phone's encoder sends it); a larger one needs the pool
        // to come near the phone's rate.
        const bool oneThread = std::int64_t(width) * height <= kOneThreadSamples;
        av_opt_set(context_->priv_data, "x265-params", oneThread ? "log-level=none:pools=none" : "log-level=none", 0);
    }

    if (avcodec_open2(context_, codec, nullptr) < 0) {
        avcodec_free_context(&context_);
        throw std::runtime_error("cannot open the " + encoderName_.toStdString() + " encoder");
    }
    picture_ = av_frame_alloc();
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = width;
    picture_->height = height;
    av_frame_get_buffer(picture_, 0);
    packet_ = av_packet_alloc();
}

PhoneVideoEncoder::~PhoneVideoEncoder() {
    // An encoder that looks ahead is told the stream ends before it goes.
    if (context_ && packet_ && avcodec_send_frame(context_, nullptr) == 0)
        while (avcodec_receive_packet(context_, packet_) == 0) av_packet_unref(packet_);
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    avcodec_free_context(&context_);
}

QByteArray PhoneVideoEncoder::parameterSets() const {
    if (context_->codec_id == AV_CODEC_ID_AV1) return av1ConfigurationRecord();
    // A phone's encoder gives the parameter sets alone; FFmpeg's encoders add
    // an SEI with their version, which is left out here.
    const QByteArray extradata(reinterpret_cast<const char*>(context_->extradata), context_->extradata_size);
    const bool hevc = context_->codec_id == AV_CODEC_ID_HEVC;
    QByteArray sets;
    qsizetype start = extradata.indexOf(QByteArray("\0\0\1", 3));
    while (start >= 0) {
        qsizetype next = extradata.indexOf(QByteArray("\0\0\1", 3), start + 3);
        qsizetype end = next < 0 ? extradata.size() : next;
        if (next > 0 && extradata[next - 1] == '\0') --end; // a four-byte start code follows
        const QByteArray unit = extradata.mid(start + 3, end - start - 3);
        const int type = unit.isEmpty() ? -1 : hevc ? (static_cast<quint8>(unit[0]) >> 1) & 0x3f : unit[0] & 0x1f;
        const bool parameterSet = hevc ? type >= 32 && type <= 34 : type == 7 || type == 8;
        if (parameterSet) sets += QByteArray("\0\0\0\1", 4) + unit;
        start = next;
    }
    return sets;
}

QByteArray PhoneVideoEncoder::av1ConfigurationRecord() const {
    // The encoder's sequence header OBU, from its extradata.
    const QByteArray header(reinterpret_cast<const char*>(context_->extradata), context_->extradata_size);
    if (header.size() < 3 || ((quint8(header[0]) >> 3) & 0x0F) != 1)
        throw std::runtime_error("the AV1 encoder gave no sequence header");
    // Its payload, after the header byte (and extension byte) and the size.
    qsizetype at = (quint8(header[0]) & 0x04) ? 2 : 1;
    if (quint8(header[0]) & 0x02)
        while (at < header.size() && (quint8(header[at++]) & 0x80)) {}
    const QByteArray body = header.mid(at);
    qsizetype bit = 0;
    const auto bits = [&](int count) {
        quint32 value = 0;
        for (int i = 0; i < count; ++i, ++bit) {
            const qsizetype byte = bit / 8;
            value = (value << 1) | (byte < body.size() ? (quint8(body[byte]) >> (7 - bit % 8)) & 1 : 0);
        }
        return value;
    };
    const quint32 profile = bits(3);
    bits(1); // still_picture
    quint32 level = 31;
    quint32 tier = 0;
    if (bits(1)) { // reduced_still_picture_header
        level = bits(5);
    } else if (!bits(1)) { // no timing info: the first operating point follows
        bits(1);            // initial_display_delay_present_flag (its delays follow the level)
        bits(5);            // operating_points_cnt_minus_1
        bits(12);           // operating_point_idc
        level = bits(5);
        tier = level > 7 ? bits(1) : 0;
    }
    // Marker and version; profile and level; tier, 8-bit, 4:2:0 (as this
    // encoder is fed); no presentation delay; then the header itself.
    QByteArray record;
    record.append(char(0x81));
    record.append(char((profile << 5) | (level & 0x1F)));
    record.append(char((tier << 7) | 0x0C));
    record.append(char(0));
    return record + header;
}

std::vector<PhoneVideoEncoder::Packet> PhoneVideoEncoder::encode(std::int64_t frame) {
    av_frame_make_writable(picture_);
    SyntheticPicture::fillYuv420(picture_->data, picture_->linesize, picture_->width, picture_->height, frame);
    picture_->pts = frame;
    const bool keyDue = lastKeyFrame_ < 0 || frame - lastKeyFrame_ >= fps_;
    picture_->pict_type = keyDue ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (keyDue) lastKeyFrame_ = frame;
    std::vector<Packet> packets;
    if (avcodec_send_frame(context_, picture_) < 0) return packets;
    while (avcodec_receive_packet(context_, packet_) == 0) {
        packets.push_back(Packet{QByteArray(reinterpret_cast<const char*>(packet_->data), packet_->size),
                                 packet_->pts * 1'000'000 / fps_, (packet_->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet_);
    }
    return packets;
}

} // namespace veltrane::test
