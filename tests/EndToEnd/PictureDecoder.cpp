/*
 * Wraps one FFmpeg video decoder for the tests. The constructor picks HEVC for "h265" and H.264
 * otherwise, then allocates the codec context, a frame and a packet once for the object's
 * lifetime, and the destructor frees all three. decode copies one Annex-B buffer into the reused
 * packet, sends it, and takes at most one frame. It copies that frame's three planes and their
 * strides into a Picture, whose yuv reads one pixel back.
 */
#include "PictureDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <stdexcept>

namespace veltrane::test {

std::array<std::uint8_t, 3> PictureDecoder::Picture::yuv(int x, int y) const {
    auto at = [&](int plane, int px, int py) {
        return static_cast<std::uint8_t>(planes[plane].at(py * strides[plane] + px));
    };
    // Chroma is read at (x/2, y/2), as in 4:2:0 planes: pixel (5, 3) takes its Cb and Cr from (2,
    // 1).
    return {at(0, x, y), at(1, x / 2, y / 2), at(2, x / 2, y / 2)};
}

PictureDecoder::PictureDecoder(const QString& codec) {
    // Any codec string other than exactly "h265" selects H.264.
    const AVCodec* decoder = avcodec_find_decoder(codec == QLatin1String("h265") ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!decoder) throw std::runtime_error("no decoder for " + codec.toStdString());
    context_ = avcodec_alloc_context3(decoder);
    if (avcodec_open2(context_, decoder, nullptr) < 0) throw std::runtime_error("cannot open the decoder");
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
}

PictureDecoder::~PictureDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

std::optional<PictureDecoder::Picture> PictureDecoder::decode(const QByteArray& annexB) {
    av_new_packet(packet_, static_cast<int>(annexB.size()));
    std::copy(annexB.cbegin(), annexB.cend(), reinterpret_cast<char*>(packet_->data));
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    // A failed send, or a decoder with no frame ready yet, gives nullopt; at most one frame is
    // taken per packet fed.
    if (sent < 0 || avcodec_receive_frame(context_, frame_) != 0) return std::nullopt;
    Picture picture;
    picture.width = frame_->width;
    picture.height = frame_->height;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes have half the luma rows, rounded up: a height of 1081 gives 541 rows; each
        // copy spans rows × linesize bytes, padding included.
        const int rows = plane == 0 ? frame_->height : (frame_->height + 1) / 2;
        picture.strides[plane] = frame_->linesize[plane];
        picture.planes[plane] = QByteArray(reinterpret_cast<const char*>(frame_->data[plane]), rows * frame_->linesize[plane]);
    }
    // Unreferencing releases the frame's buffers so the same AVFrame can be filled by the next
    // call.
    av_frame_unref(frame_);
    return picture;
}

} // namespace veltrane::test
