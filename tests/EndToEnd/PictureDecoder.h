#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace veltrane::test {

// Decodes Annex-B H.264 or H.265 with FFmpeg, for tests that check what the
// emulated phone streams.
class PictureDecoder {
public:
    struct Picture {
        int width = 0;
        int height = 0;
        // Y, Cb, Cr of a pixel.
        std::array<std::uint8_t, 3> yuv(int x, int y) const;
        QByteArray planes[3];
        int strides[3] = {0, 0, 0};
    };

    // `codec` is "h264" or "h265"; throws std::runtime_error without a decoder.
    explicit PictureDecoder(const QString& codec);
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Feeds one packet; returns a picture when the decoder gives one out.
    std::optional<Picture> decode(const QByteArray& annexB);

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

} // namespace veltrane::test
