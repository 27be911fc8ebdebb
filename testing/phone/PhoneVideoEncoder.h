#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace veltrane::test {

// Encodes the emulated phone's synthetic picture with FFmpeg's encoders
// (libx264 for H.264, libx265 for H.265 and SVT-AV1 for AV1 in Debian's
// build, or another software encoder of the codec), as the phone's hardware
// encoder would: the parameter sets apart from the pictures (for AV1 the
// codec configuration record with the sequence header), no B-frames, a key
// frame each second of the pictures' time, however many were skipped.
class PhoneVideoEncoder {
public:
    struct Packet {
        QByteArray data; // Annex-B
        std::int64_t ptsMicros = 0;
        bool keyFrame = false;
    };

    // `codec` is "h264", "h265" or "av1"; throws std::runtime_error when no
    // encoder can be opened.
    PhoneVideoEncoder(const QString& codec, int width, int height, int fps, std::int64_t bitRate);
    ~PhoneVideoEncoder();
    PhoneVideoEncoder(const PhoneVideoEncoder&) = delete;
    PhoneVideoEncoder& operator=(const PhoneVideoEncoder&) = delete;

    QString encoderName() const { return encoderName_; }
    // SPS and PPS (and VPS for H.265) with start codes; for AV1 the codec
    // configuration record.
    QByteArray parameterSets() const;
    // Encodes frame n of the picture; returns what the encoder gave out.
    std::vector<Packet> encode(std::int64_t frame);

private:
    QByteArray av1ConfigurationRecord() const;

    AVCodecContext* context_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    QString encoderName_;
    int fps_ = 0;
    std::int64_t lastKeyFrame_ = -1;
};

} // namespace veltrane::test
