// Decoding cost of the mirror's video on clips cut as phones send them: one
// slice per picture, no B-frames, 8 Mbit/s, 60 fps, moving content with grain,
// at 1080p and 1080x2400 in H.264, H.265 and AV1. Beside each figure of the
// decoder stands a plain single-thread libavcodec decode of the same clip in
// the same run, and their ratio (the goal is at most 1.0). The decoder's
// packet-in to picture-out time is printed beside the plain per-picture cost.
// A second table does the same on clips as the encoders cut them by default
// (x264's low-latency slices, x265's wavefront rows, which the emulated phone
// sends too): wavefront clips at 1080p, 1080x2400 and the foldable's
// 1808x2176. A third shows what the decoder's thread choice weighs: FFmpeg's
// own decode of the wavefront clips (and of AV1 through libdav1d, one picture
// in flight) on one to six threads, its wall and processor time per picture
// against one thread's.
#include "MirrorEngine/VTDecoder.h"
#include "media/ClipEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using veltrane::MediaTime;
using veltrane::PixelBuffer;
using veltrane::VTDecoder;
using veltrane::test::ClipEncoder;
using Clock = std::chrono::steady_clock;

// Wall and processor time of one decode of a clip, per picture.
struct Cost {
    double wallMs = 0;
    double cpuMs = 0;
};

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <typename F>
Cost measure(int pictures, F&& run) {
    const double cpu = processCpuMs();
    const auto begin = Clock::now();
    run();
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    return Cost{wall / pictures, (processCpuMs() - cpu) / pictures};
}

// The plain decode: FFmpeg's decoder for the codec on one thread (or on
// `threads` slice threads, libdav1d's own for AV1, one picture in flight),
// fed the clip's packets as they are.
Cost plainDecode(VTDecoder::Codec codec, const QList<ClipEncoder::Packet>& clip, int threads = 1) {
    const AVCodec* decoder = codec == VTDecoder::Codec::av1    ? avcodec_find_decoder_by_name("libdav1d")
                             : codec == VTDecoder::Codec::h264 ? avcodec_find_decoder(AV_CODEC_ID_H264)
                                                               : avcodec_find_decoder(AV_CODEC_ID_HEVC);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    context->thread_count = threads;
    if (threads > 1) {
        context->thread_type = codec == VTDecoder::Codec::av1 ? 0 : FF_THREAD_SLICE;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }
    const QByteArray& config = clip.front().data;
    context->extradata = static_cast<uint8_t*>(av_mallocz(std::size_t(config.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, config.constData(), std::size_t(config.size()));
    context->extradata_size = int(config.size());
    if (avcodec_open2(context, decoder, nullptr) < 0) throw std::runtime_error("cannot open the plain decoder");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pictures = 0;
    const Cost cost = measure(int(clip.size()) - 1, [&] {
        for (int i = 1; i < clip.size(); ++i) {
            av_new_packet(packet, int(clip[i].data.size()));
            std::memcpy(packet->data, clip[i].data.constData(), std::size_t(clip[i].data.size()));
            packet->pts = clip[i].ptsUs;
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0) {
                ++pictures;
                av_frame_unref(frame);
            }
        }
        avcodec_send_packet(context, nullptr);
        while (avcodec_receive_frame(context, frame) == 0) {
            ++pictures;
            av_frame_unref(frame);
        }
    });
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    if (pictures != clip.size() - 1) throw std::runtime_error("the plain decoder lost pictures");
    return cost;
}

// The mirror's decoder, fed as a live stream feeds it: never more than a
// few pictures ahead of it (far below its half-second bound).
Cost mirrorDecode(VTDecoder::Codec codec, const QList<ClipEncoder::Packet>& clip, VTDecoder::Threading& threading) {
    std::atomic<int> pictures = 0;
    VTDecoder decoder(codec, [&](const PixelBuffer&, MediaTime) { pictures.fetch_add(1); });
    const Cost cost = measure(int(clip.size()) - 1, [&] {
        for (int i = 0; i < clip.size(); ++i) {
            decoder.feed(clip[i].data, MediaTime::microseconds(clip[i].ptsUs), clip[i].isConfig);
            if (i % 8 == 7) decoder.waitForAsynchronousFrames();
        }
        decoder.waitForAsynchronousFrames();
    });
    threading = decoder.threading();
    if (pictures.load() != clip.size() - 1) throw std::runtime_error("the mirror's decoder lost pictures");
    return cost;
}

// Packet in to picture out, each picture on its own.
std::vector<double> mirrorLatencies(VTDecoder::Codec codec, const QList<ClipEncoder::Packet>& clip) {
    std::vector<double> latencies;
    VTDecoder decoder(codec, [](const PixelBuffer&, MediaTime) {});
    for (const auto& p : clip) {
        const auto begin = Clock::now();
        decoder.feed(p.data, MediaTime::microseconds(p.ptsUs), p.isConfig);
        decoder.waitForAsynchronousFrames();
        if (!p.isConfig) latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void printTable(ClipEncoder::Layout layout, int pictures) {
    constexpr int rounds = 3;
    const bool phoneLike = layout == ClipEncoder::Layout::oneSlice;
    std::printf(phoneLike ? "\nphone-like clips: one slice, no B-frames, 8 Mbit/s, 60 fps, grain; %d pictures; "
                            "median of %d rounds\n"
                          : "\nclips as the encoders cut them (x264 low-latency slices, x265 wavefront rows); %d "
                            "pictures; median of %d rounds\n",
                pictures, rounds);
    std::printf("%-5s %-10s %9s %9s %7s %9s %9s %7s %8s %8s %s\n", "codec", "size", "mirror", "plain", "ratio",
                "mirrorCPU", "plainCPU", "ratio", "in-out", "p99", "threads");
    for (const auto codec : {VTDecoder::Codec::h264, VTDecoder::Codec::h265, VTDecoder::Codec::av1}) {
        if (!phoneLike && codec == VTDecoder::Codec::av1) continue; // one tile either way
        const char* name = codec == VTDecoder::Codec::h264 ? "H264" : codec == VTDecoder::Codec::h265 ? "H265" : "AV1";
        const auto clipCodec = codec == VTDecoder::Codec::h264   ? ClipEncoder::Codec::h264
                               : codec == VTDecoder::Codec::h265 ? ClipEncoder::Codec::h265
                                                                 : ClipEncoder::Codec::av1;
        for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1080, 2400}, std::pair{1808, 2176}}) {
            // The foldable's size for wavefront rows only; H.264's slices at 1080p only.
            if (phoneLike && w == 1808) continue;
            if (!phoneLike && codec == VTDecoder::Codec::h264 && h != 1080) continue;
            ClipEncoder encoder(clipCodec, w, h, 60, 8'000'000, true, layout);
            const QList<ClipEncoder::Packet> clip = encoder.clip(pictures);
            std::vector<double> mirrorWall, mirrorCpu, plainWall, plainCpu;
            VTDecoder::Threading threading;
            for (int round = 0; round < rounds; ++round) {
                const Cost plain = plainDecode(codec, clip);
                const Cost mirror = mirrorDecode(codec, clip, threading);
                plainWall.push_back(plain.wallMs);
                plainCpu.push_back(plain.cpuMs);
                mirrorWall.push_back(mirror.wallMs);
                mirrorCpu.push_back(mirror.cpuMs);
            }
            const std::vector<double> latencies = mirrorLatencies(codec, clip);
            const double mw = median(mirrorWall), pw = median(plainWall), mc = median(mirrorCpu),
                         pc = median(plainCpu);
            std::printf("%-5s %-10s %7.2fms %7.2fms %7.2f %7.2fms %7.2fms %7.2f %6.2fms %6.2fms %d%s\n", name,
                        (std::to_string(w) + "x" + std::to_string(h)).c_str(), mw, pw, mw / pw, mc, pc, mc / pc,
                        latencies[latencies.size() / 2],
                        latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)], threading.count,
                        threading.slices ? " slice" : "");
            std::fflush(stdout);
        }
    }
}

// FFmpeg's own decode on one to six threads against one thread's.
void printThreadTable(int pictures) {
    std::printf("\nFFmpeg's decode on threads (H.265 wavefront rows as slice threads, AV1 libdav1d with one picture "
                "in flight), against one thread; %d pictures, median of 3 rounds\n",
                pictures);
    std::printf("%-5s %-10s %7s %9s %7s %9s %7s\n", "codec", "size", "threads", "wall", "ratio", "CPU", "ratio");
    for (const auto codec : {VTDecoder::Codec::h265, VTDecoder::Codec::av1}) {
        const char* name = codec == VTDecoder::Codec::h265 ? "H265" : "AV1";
        for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1080, 2400}, std::pair{1808, 2176}}) {
            ClipEncoder encoder(codec == VTDecoder::Codec::h265 ? ClipEncoder::Codec::h265 : ClipEncoder::Codec::av1, w,
                                h, 60, 8'000'000, true,
                                codec == VTDecoder::Codec::h265 ? ClipEncoder::Layout::encoderDefault
                                                                : ClipEncoder::Layout::oneSlice);
            const QList<ClipEncoder::Packet> clip = encoder.clip(pictures);
            Cost single;
            for (const int threads : {1, 2, 3, 4, 6}) {
                std::vector<double> wall, cpu;
                for (int round = 0; round < 3; ++round) {
                    const Cost cost = plainDecode(codec, clip, threads);
                    wall.push_back(cost.wallMs);
                    cpu.push_back(cost.cpuMs);
                }
                const Cost cost{median(wall), median(cpu)};
                if (threads == 1) single = cost;
                std::printf("%-5s %-10s %7d %7.2fms %7.2f %7.2fms %7.2f\n", name,
                            (std::to_string(w) + "x" + std::to_string(h)).c_str(), threads, cost.wallMs,
                            cost.wallMs / single.wallMs, cost.cpuMs, cost.cpuMs / single.cpuMs);
                std::fflush(stdout);
            }
        }
    }
}

} // namespace

int main() {
    const int pictures = qEnvironmentVariableIntValue("VELTRANE_BENCH_PICTURES") > 0
                             ? qEnvironmentVariableIntValue("VELTRANE_BENCH_PICTURES")
                             : 300;
    for (const auto layout : {ClipEncoder::Layout::oneSlice, ClipEncoder::Layout::encoderDefault})
        printTable(layout, pictures);
    printThreadTable(pictures);
    return 0;
}
