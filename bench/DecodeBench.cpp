// Decoding cost of the mirror's video: throughput of a whole clip and the time
// from a packet entering the decoder to its picture leaving it, for the sizes
// phones send (1080p and 1080x2400) in both codecs.
#include "MirrorEngine/VTDecoder.h"
#include "media/ClipEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

using veltrane::MediaTime;
using veltrane::PixelBuffer;
using veltrane::VTDecoder;
using veltrane::test::ClipEncoder;

constexpr int kPictures = 120;

struct Clip {
    VTDecoder::Codec codec;
    QList<ClipEncoder::Packet> packets;
};

const Clip& clip(VTDecoder::Codec codec, int width, int height) {
    static std::map<std::tuple<int, int, int>, Clip> clips;
    const auto key = std::make_tuple(int(codec), width, height);
    auto found = clips.find(key);
    if (found == clips.end()) {
        ClipEncoder encoder(codec == VTDecoder::Codec::h264 ? ClipEncoder::Codec::h264 : ClipEncoder::Codec::h265,
                            width, height, 60, 8'000'000, true);
        found = clips.emplace(key, Clip{codec, encoder.clip(kPictures)}).first;
    }
    return found->second;
}

void feed(VTDecoder& decoder, const ClipEncoder::Packet& p) {
    decoder.feed(p.data, MediaTime::microseconds(p.ptsUs), p.isConfig);
}

void BM_decodeThroughput(benchmark::State& state, VTDecoder::Codec codec, int width, int height) {
    const Clip& c = clip(codec, width, height);
    std::atomic<int> frames = 0;
    for (auto _ : state) {
        VTDecoder decoder(codec, [&](const PixelBuffer&, MediaTime) { frames.fetch_add(1); });
        // At most a second of pictures in flight, as a live stream has: the
        // decoder starts over at the next key frame beyond that.
        for (int i = 0; i < c.packets.size(); ++i) {
            feed(decoder, c.packets[i]);
            if (i % 60 == 59) decoder.waitForAsynchronousFrames();
        }
        decoder.waitForAsynchronousFrames();
    }
    if (frames.load() != int(state.iterations()) * kPictures) state.SkipWithError("pictures were lost");
    state.SetItemsProcessed(frames.load());
    state.counters["fps"] = benchmark::Counter(double(frames.load()), benchmark::Counter::kIsRate);
}

void BM_decodeLatency(benchmark::State& state, VTDecoder::Codec codec, int width, int height) {
    const Clip& c = clip(codec, width, height);
    std::vector<double> latencies;
    for (auto _ : state) {
        VTDecoder decoder(codec, [](const PixelBuffer&, MediaTime) {});
        for (const auto& p : c.packets) {
            const auto begin = std::chrono::steady_clock::now();
            feed(decoder, p);
            decoder.waitForAsynchronousFrames();
            const auto end = std::chrono::steady_clock::now();
            if (!p.isConfig) latencies.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) return;
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
}

} // namespace

int main(int argc, char** argv) {
    for (const auto codec : {VTDecoder::Codec::h264, VTDecoder::Codec::h265}) {
        const std::string name = codec == VTDecoder::Codec::h264 ? "H264" : "H265";
        for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1080, 2400}}) {
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            benchmark::RegisterBenchmark(("BM_decodeThroughput/" + name + "/" + size).c_str(), BM_decodeThroughput,
                                         codec, w, h)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
            benchmark::RegisterBenchmark(("BM_decodeLatency/" + name + "/" + size).c_str(), BM_decodeLatency, codec,
                                         w, h)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
