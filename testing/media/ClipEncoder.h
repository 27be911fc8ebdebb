#pragma once

#include "MirrorEngine/PixelBuffer.h"

#include <QByteArray>
#include <QList>

#include <deque>
#include <memory>

namespace veltrane::test {

// Encodes a synthetic picture sequence the way the phone's mirror server
// sends it: one configuration packet with the parameter sets (Annex-B; the
// sequence header OBU for AV1), then one packet per picture, no B-frames, a
// random-access picture every 60. Test and benchmark material only.
class ClipEncoder {
public:
    enum class Codec { h264, h265, av1 };
    // How each picture is cut: as the encoder likes (x264's low-latency mode
    // cuts a slice per encoding thread, x265 uses wavefront rows), as a
    // phone's encoder does (one slice, no wavefront), in four slices (x265
    // cuts slices only with wavefront rows), or in wavefront rows (H.265).
    enum class Layout { encoderDefault, oneSlice, fourSlices, wavefront };
    struct Packet {
        QByteArray data;
        qint64 ptsUs = 0;
        bool isConfig = false;
        bool isKeyframe = false;
    };

    // A textured clip adds moving noise over the pattern, so that pictures
    // cost what camera-like content costs to code (benchmarks).
    ClipEncoder(Codec codec, int width, int height, int fps = 60, qint64 bitRate = 4'000'000, bool textured = false,
                Layout layout = Layout::encoderDefault);
    ~ClipEncoder();
    ClipEncoder(const ClipEncoder&) = delete;
    ClipEncoder& operator=(const ClipEncoder&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // The parameter sets, as the server's configuration packet carries them.
    QByteArray config() const;
    // The next picture of the pattern, encoded. An encoder that looks ahead
    // (AV1) is given the following pictures until it gives this one out.
    Packet encodeNext();
    // The configuration packet followed by `pictures` picture packets.
    QList<Packet> clip(int pictures);

    // The pattern: four quadrants of luma 40, 100, 160 and 220 (top-left,
    // top-right, bottom-left, bottom-right) under a bright band (luma 235,
    // 16 rows) that moves down 8 rows per picture; chroma is neutral.
    static quint8 lumaAt(int x, int y, int width, int height, int index);
    static quint8 quadrantLuma(int quadrant);
    // Picture `index` of the pattern, video range.
    static PixelBuffer picture(int width, int height, int index);

private:
    struct State;
    std::unique_ptr<State> state_;
    int width_;
    int height_;
    int fps_;
    bool textured_;
    int index_ = 0;
    std::deque<Packet> ready_;
    QByteArray config_;
};

} // namespace veltrane::test
