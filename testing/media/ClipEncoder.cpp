/*
 * Encodes the synthetic test pattern with FFmpeg's libx264, libx265 or libsvtav1 encoders into
 * packets shaped like the mirror server's stream. The constructor configures and opens the
 * encoder, and State owns the codec context and the reusable packet. encodeNext draws
 * picture(index_), optionally adds noise, sends it with a microsecond pts, moves every packet the
 * encoder gives into the ready_ queue and returns the oldest one. For AV1 the constructor encodes
 * the first picture early so that config() can return that packet's sequence header instead of the
 * extradata. clip() puts the configuration packet in front of the picture packets.
 */
#include "media/ClipEncoder.h"

#include "MirrorEngine/OBU.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace veltrane::test {

namespace {
// The encoders' statistics would bury the test output.
// SVT-AV1 prints its banner unless told to log errors only.
[[maybe_unused]] const bool quietEncoders = (av_log_set_level(AV_LOG_ERROR), setenv("SVT_LOG", "1", 0), true);
} // namespace

// Holds the FFmpeg objects outside the header; it is destroyed through state_ when ~ClipEncoder
// runs in this file, where State is complete.
struct ClipEncoder::State {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    // Sending a null frame puts the encoder into draining; the packets it still holds are received
    // and dropped before the packet and context are freed.
    ~State() {
        // An encoder that looks ahead is told the stream ends before it goes.
        if (context && avcodec_send_frame(context, nullptr) == 0)
            while (avcodec_receive_packet(context, packet) == 0) av_packet_unref(packet);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

ClipEncoder::ClipEncoder(Codec codec, int width, int height, int fps, qint64 bitRate, bool textured, Layout layout)
    : state_(std::make_unique<State>()), width_(width), height_(height), fps_(fps), textured_(textured) {
    // Any codec other than h264 or h265 selects libsvtav1.
    const char* name = codec == Codec::h264 ? "libx264" : codec == Codec::h265 ? "libx265" : "libsvtav1";
    const AVCodec* encoder = avcodec_find_encoder_by_name(name);
    if (!encoder) throw std::runtime_error(std::string("FFmpeg has no ") + name + " encoder");
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    state_->context = c;
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->color_range = AVCOL_RANGE_MPEG;
    // A microsecond time base makes pts equal to ptsUs; at 60 fps picture 3 gets 3 * 1,000,000 /
    // 60 = 50,000.
    c->time_base = AVRational{1, 1'000'000};
    c->framerate = AVRational{fps, 1};
    c->bit_rate = bitRate;
    // No B-frames keeps packets in picture order, so each packet belongs to one picture.
    c->gop_size = 60;
    c->max_b_frames = 0;
    // Asks the encoder to put the parameter sets into extradata, which config() returns for H.264
    // and H.265.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    switch (codec) {
    case Codec::h264: {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        // One encoding thread gives one slice; slices are then cut on request.
        const char* params = layout == Layout::oneSlice     ? "threads=1:sliced-threads=0"
                             : layout == Layout::fourSlices ? "threads=1:sliced-threads=0:slices=4"
                                                            : nullptr;
        // With encoderDefault no x264-params are set, leaving x264's own slicing.
        if (params) av_opt_set(c->priv_data, "x264-params", params, 0);
        break;
    }
    case Codec::h265: {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        // Every H.265 layout turns B-frames off; encoderDefault leaves slices and wavefront to
        // x265.
        const char* params = layout == Layout::oneSlice     ? "log-level=error:bframes=0:wpp=0:slices=1"
                             : layout == Layout::fourSlices ? "log-level=error:bframes=0:wpp=1:slices=4"
                             : layout == Layout::wavefront  ? "log-level=error:bframes=0:wpp=1:slices=1"
                                                            : "log-level=error:bframes=0";
        av_opt_set(c->priv_data, "x265-params", params, 0);
        break;
    }
    case Codec::av1:
        // The fastest preset, low-delay prediction (no reordering).
        av_opt_set(c->priv_data, "preset", "12", 0);
        av_opt_set(c->priv_data, "svtav1-params", "pred-struct=1", 0);
        break;
    }
    if (avcodec_open2(c, encoder, nullptr) < 0) throw std::runtime_error(std::string("cannot open ") + name);
    // Allocated only after a successful open; encodeNext receives every packet into it.
    state_->packet = av_packet_alloc();
    // encodeNext returns picture 0's packet and push_front puts it back. The next call then
    // encodes picture 1, queues it behind and returns picture 0, so from here on ready_ stays one
    // packet ahead.
    if (codec == Codec::av1) {
        // SVT-AV1's header in the extradata differs from the one it sends with
        // each key frame; the configuration packet carries the latter, as the
        // decoder would otherwise see a new header at the first key frame.
        ready_.push_front(encodeNext());
        // The last sequence header OBU in the packet wins; if there is none, config_ stays empty
        // and config() falls back to the extradata.
        for (const QByteArray& obu : OBU::split(ready_.front().data))
            if (OBU::type(obu) == quint8(OBU::Type::sequenceHeader)) config_ = obu;
    }
}

ClipEncoder::~ClipEncoder() = default;

QByteArray ClipEncoder::config() const {
    // config_ is filled only on the AV1 path.
    if (!config_.isEmpty()) return config_;
    return QByteArray(reinterpret_cast<const char*>(state_->context->extradata), state_->context->extradata_size);
}

quint8 ClipEncoder::quadrantLuma(int quadrant) {
    static constexpr quint8 levels[4] = {40, 100, 160, 220};
    // The mask maps any int to 0..3; quadrant 5 gives levels[1] = 100.
    return levels[quadrant & 3];
}

quint8 ClipEncoder::lumaAt(int x, int y, int width, int height, int index) {
    // The band's top wraps modulo the height: at height 720, picture 100 puts it at 800 % 720 =
    // 80, covering rows 80 to 95; a band near the bottom is cut off there.
    const int bandTop = (index * 8) % height;
    if (y >= bandTop && y < bandTop + 16) return 235;
    // The right half adds 1 and the bottom half adds 2, so the bottom-left quadrant is 2 and gets
    // 160.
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
        // The seed depends only on the picture index, so each picture gets different noise yet the
        // same index always gets the same noise.
        quint32 seed = 0x9E3779B9u * static_cast<quint32>(index_ + 1);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                // One linear congruential step per pixel; seed >> 27 keeps the top 5 bits (0..31),
                // so the offset is -16..+15 before clamping to 16..235.
                seed = seed * 1664525u + 1013904223u;
                quint8& v = luma[y * source.stride(0) + x];
                v = static_cast<quint8>(std::clamp(int(v) + int(seed >> 27) - 16, 16, 235));
            }
    }
    // The pts is set on the clone, which is freed right after the send.
    AVFrame* frame = av_frame_clone(source.avFrame());
    // Computed in 64 bits before dividing: at 30 fps picture 1 gets 33,333.
    frame->pts = static_cast<qint64>(index_) * 1'000'000 / fps_;
    ++index_;
    const int status = avcodec_send_frame(state_->context, frame);
    av_frame_free(&frame);
    if (status < 0) throw std::runtime_error("encoder refused a picture");
    // Takes every packet that is ready, which may be none or more than one per picture.
    while (avcodec_receive_packet(state_->context, state_->packet) == 0) {
        ready_.push_back(Packet{QByteArray(reinterpret_cast<const char*>(state_->packet->data), state_->packet->size),
                                state_->packet->pts, false, (state_->packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(state_->packet);
    }
    // index_ counts all pictures sent, so the guard trips once more than 1000 pictures have gone
    // in without any packet coming out.
    if (ready_.empty()) {
        // A look-ahead encoder holds the picture until it has seen more.
        if (index_ > 1000) throw std::runtime_error("encoder held its pictures back");
        // The packet returned then belongs to an earlier picture; its pts comes from the encoder,
        // not from index_.
        return encodeNext();
    }
    Packet packet = std::move(ready_.front());
    ready_.pop_front();
    return packet;
}

QList<ClipEncoder::Packet> ClipEncoder::clip(int pictures) {
    // The configuration packet has pts 0 and is not marked as a key frame.
    QList<Packet> packets{Packet{config(), 0, true, false}};
    for (int i = 0; i < pictures; ++i) packets.append(encodeNext());
    return packets;
}

} // namespace veltrane::test
