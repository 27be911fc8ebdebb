#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace veltrane::test {

// The emulated phone's sound: a 440 Hz tone at 48 kHz in stereo, given out
// 20 ms at a time as raw signed 16-bit little-endian samples or as Opus
// packets made with FFmpeg's encoder.
class PhoneAudioSource {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;
    static constexpr int blockSamples = 960; // 20 ms

    struct Packet {
        QByteArray data;
        std::int64_t ptsMicros = 0;
    };

    // `codec` is "raw" or "opus"; throws std::runtime_error otherwise.
    explicit PhoneAudioSource(const QString& codec);
    ~PhoneAudioSource();
    PhoneAudioSource(const PhoneAudioSource&) = delete;
    PhoneAudioSource& operator=(const PhoneAudioSource&) = delete;

    // The four bytes that open the audio socket: "raw " or "opus".
    QByteArray codecHeader() const;
    // The decoder configuration sent before the first packet (the Opus
    // header); empty for raw sound.
    QByteArray config() const;
    // The next 20 ms.
    std::vector<Packet> next();

    // Sample n of the tone, the same on both channels.
    static std::int16_t sampleAt(std::int64_t n);

private:
    bool opus_ = false;
    std::int64_t position_ = 0; // samples per channel given out so far
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

} // namespace veltrane::test
