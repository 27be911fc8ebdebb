#include "phone/PhoneVideoEncoder.h"

#include "phone/SyntheticPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <stdexcept>

namespace veltrane::test {

namespace {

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
    if (!hevc && codecName != QLatin1String("h264"))
        throw std::runtime_error("the emulated phone encodes h264 or h265, not " + codecName.toStdString());
    const AVCodec* codec = hevc ? findEncoder(AV_CODEC_ID_HEVC, "libx265") : findEncoder(AV_CODEC_ID_H264, "libx264");
    if (!codec) throw std::runtime_error("no " + codecName.toStdString() + " encoder in this FFmpeg");
    encoderName_ = QString::fromLatin1(codec->name);

    context_ = avcodec_alloc_context3(codec);
    context_->width = width;
    context_->height = height;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    context_->time_base = AVRational{1, fps};
    context_->framerate = AVRational{fps, 1};
    context_->bit_rate = bitRate;
    context_->gop_size = fps;
    context_->max_b_frames = 0;
    context_->color_primaries = AVCOL_PRI_BT709;
    context_->color_trc = AVCOL_TRC_BT709;
    context_->colorspace = AVCOL_SPC_BT709;
    context_->color_range = AVCOL_RANGE_MPEG;
    // Parameter sets go into the extradata, sent once as the config packet.
    context_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
    if (encoderName_ == QLatin1String("libx265")) av_opt_set(context_->priv_data, "x265-params", "log-level=none", 0);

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
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    avcodec_free_context(&context_);
}

QByteArray PhoneVideoEncoder::parameterSets() const {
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

std::vector<PhoneVideoEncoder::Packet> PhoneVideoEncoder::encode(std::int64_t frame) {
    av_frame_make_writable(picture_);
    SyntheticPicture::fillYuv420(picture_->data, picture_->linesize, picture_->width, picture_->height, frame);
    picture_->pts = frame;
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
