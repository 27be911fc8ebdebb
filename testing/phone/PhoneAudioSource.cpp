/*
 * Produces the emulated phone's tone one 20 ms block at a time. next() fills 960 interleaved
 * stereo samples from sampleAt, stamps them in microseconds from position_, and either returns the
 * block as one raw packet or passes it through an FFmpeg Opus encoder. The encoder's context,
 * frame and packet are made once in the constructor and reused for every block. config() reads the
 * encoder's extradata, so it holds the Opus header only after avcodec_open2 has succeeded.
 */
#include "phone/PhoneAudioSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace veltrane::test {

PhoneAudioSource::PhoneAudioSource(const QString& codec) {
    // Raw sound needs no encoder, so context_, frame_ and packet_ stay null.
    if (codec == QLatin1String("raw")) return;
    if (codec != QLatin1String("opus"))
        throw std::runtime_error("the emulated phone sends raw or opus sound, not " + codec.toStdString());
    opus_ = true;
    // This level is global to the process, so it quiets every FFmpeg user in it to errors only.
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_OPUS);
    if (!encoder) throw std::runtime_error("no Opus encoder in this FFmpeg");
    context_ = avcodec_alloc_context3(encoder);
    context_->sample_rate = sampleRate;
    context_->sample_fmt = AV_SAMPLE_FMT_S16;
    context_->time_base = AVRational{1, sampleRate};
    av_channel_layout_default(&context_->ch_layout, channels);
    context_->bit_rate = 128000;
    // One encoder frame is exactly one block, which is what next() copies into frame_ each time.
    context_->frame_size = blockSamples;
    if (avcodec_open2(context_, encoder, nullptr) < 0) {
        avcodec_free_context(&context_);
        throw std::runtime_error("cannot open the Opus encoder");
    }
    frame_ = av_frame_alloc();
    frame_->format = AV_SAMPLE_FMT_S16;
    frame_->nb_samples = blockSamples;
    av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout);
    frame_->sample_rate = sampleRate;
    av_frame_get_buffer(frame_, 0);
    packet_ = av_packet_alloc();
}

PhoneAudioSource::~PhoneAudioSource() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

QByteArray PhoneAudioSource::codecHeader() const { return opus_ ? QByteArray("opus") : QByteArray("raw "); }

QByteArray PhoneAudioSource::config() const {
    if (!opus_) return {};
    return QByteArray(reinterpret_cast<const char*>(context_->extradata), context_->extradata_size);
}

std::int16_t PhoneAudioSource::sampleAt(std::int64_t n) {
    // Wrapping n at one second keeps the argument to sin small. 440 whole cycles fit in 48000
    // samples, so the wave stays continuous: n = 48000 gives phase 0, as n = 0 does.
    const double phase = 2 * std::numbers::pi * 440.0 * static_cast<double>(n % sampleRate) / sampleRate;
    return static_cast<std::int16_t>(std::lround(8000 * std::sin(phase)));
}

std::vector<PhoneAudioSource::Packet> PhoneAudioSource::next() {
    QByteArray block(blockSamples * channels * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<uchar*>(block.data());
    for (int i = 0; i < blockSamples; ++i)
        for (int c = 0; c < channels; ++c)
            qToLittleEndian<std::int16_t>(sampleAt(position_ + i), samples + (i * channels + c) * 2);
    // Block start in microseconds: for example, position_ = 960 gives 20000.
    const std::int64_t pts = position_ * 1'000'000 / sampleRate;
    std::vector<Packet> packets;
    if (!opus_) {
        packets.push_back(Packet{block, pts});
    } else {
        // The encoder may still hold the previous buffer, so the frame must be made writable
        // before it is overwritten.
        av_frame_make_writable(frame_);
        std::memcpy(frame_->data[0], block.constData(), static_cast<size_t>(block.size()));
        frame_->pts = position_;
        // If the encoder refuses the frame, the block yields no packets, but position_ still moves
        // on below.
        if (avcodec_send_frame(context_, frame_) == 0) {
            while (avcodec_receive_packet(context_, packet_) == 0) {
                // The encoder's look-ahead puts its first packet before zero.
                packets.push_back(Packet{QByteArray(reinterpret_cast<const char*>(packet_->data), packet_->size),
                                         std::max<std::int64_t>(0, packet_->pts) * 1'000'000 / sampleRate});
                av_packet_unref(packet_);
            }
        }
    }
    position_ += blockSamples;
    return packets;
}

} // namespace veltrane::test
