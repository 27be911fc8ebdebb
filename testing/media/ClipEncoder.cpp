#include "media/ClipEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace veltrane::test {

namespace {
// The encoders' statistics would bury the test output.
[[maybe_unused]] const bool quietEncoders = (av_log_set_level(AV_LOG_ERROR), true);
} // namespace

struct ClipEncoder::State {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    ~State() {
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

ClipEncoder::ClipEncoder(Codec codec, int width, int height, int fps, qint64 bitRate, bool textured)
    : state_(std::make_unique<State>()), width_(width), height_(height), fps_(fps), textured_(textured) {
    const char* name = codec == Codec::h264 ? "libx264" : "libx265";
    const AVCodec* encoder = avcodec_find_encoder_by_name(name);
    if (!encoder) throw std::runtime_error(std::string("FFmpeg has no ") + name + " encoder");
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    state_->context = c;
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->color_range = AVCOL_RANGE_MPEG;
    c->time_base = AVRational{1, 1'000'000};
    c->framerate = AVRational{fps, 1};
    c->bit_rate = bitRate;
    c->gop_size = 60;
    c->max_b_frames = 0;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    if (codec == Codec::h265) av_opt_set(c->priv_data, "x265-params", "log-level=error:bframes=0", 0);
    if (avcodec_open2(c, encoder, nullptr) < 0) throw std::runtime_error(std::string("cannot open ") + name);
    state_->packet = av_packet_alloc();
}

ClipEncoder::~ClipEncoder() = default;

QByteArray ClipEncoder::config() const {
    return QByteArray(reinterpret_cast<const char*>(state_->context->extradata), state_->context->extradata_size);
}

quint8 ClipEncoder::quadrantLuma(int quadrant) {
    static constexpr quint8 levels[4] = {40, 100, 160, 220};
    return levels[quadrant & 3];
}

quint8 ClipEncoder::lumaAt(int x, int y, int width, int height, int index) {
    const int bandTop = (index * 8) % height;
    if (y >= bandTop && y < bandTop + 16) return 235;
    return quadrantLuma((x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0));
}

PixelBuffer ClipEncoder::picture(int width, int height, int index) {
    PixelBuffer buffer = PixelBuffer::allocate(width, height, PixelBuffer::Format::yuv420p, false);
    quint8* luma = buffer.mutablePlane(0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) luma[y * buffer.stride(0) + x] = lumaAt(x, y, width, height, index);
    for (int p = 1; p <= 2; ++p) {
        quint8* chroma = buffer.mutablePlane(p);
        for (int y = 0; y < buffer.planeHeight(p); ++y)
            std::memset(chroma + y * buffer.stride(p), 128, static_cast<std::size_t>(buffer.planeWidth(p)));
    }
    return buffer;
}

ClipEncoder::Packet ClipEncoder::encodeNext() {
    PixelBuffer source = picture(width_, height_, index_);
    if (textured_) {
        quint8* luma = source.mutablePlane(0);
        quint32 seed = 0x9E3779B9u * static_cast<quint32>(index_ + 1);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                seed = seed * 1664525u + 1013904223u;
                quint8& v = luma[y * source.stride(0) + x];
                v = static_cast<quint8>(std::clamp(int(v) + int(seed >> 27) - 16, 16, 235));
            }
    }
    AVFrame* frame = av_frame_clone(source.avFrame());
    frame->pts = static_cast<qint64>(index_) * 1'000'000 / fps_;
    ++index_;
    int status = avcodec_send_frame(state_->context, frame);
    av_frame_free(&frame);
    if (status < 0) throw std::runtime_error("encoder refused a picture");
    status = avcodec_receive_packet(state_->context, state_->packet);
    if (status < 0) throw std::runtime_error("encoder held a picture back");
    Packet packet{QByteArray(reinterpret_cast<const char*>(state_->packet->data), state_->packet->size),
                  state_->packet->pts, false, (state_->packet->flags & AV_PKT_FLAG_KEY) != 0};
    av_packet_unref(state_->packet);
    return packet;
}

QList<ClipEncoder::Packet> ClipEncoder::clip(int pictures) {
    QList<Packet> packets{Packet{config(), 0, true, false}};
    for (int i = 0; i < pictures; ++i) packets.append(encodeNext());
    return packets;
}

} // namespace veltrane::test
