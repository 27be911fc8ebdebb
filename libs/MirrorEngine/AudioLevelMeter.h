#pragma once

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace veltrane {

// The sound level that a recording's meter shows: the root mean square of the
// samples over each stretch of at least `framesPerReport` stereo frames
// (1/15 s of 48 kHz sound, so about 15 levels a second whatever the block
// size), as levelOfRms scales it (so does ScreenRecorder::level). Levels reach
// `onLevel` on the thread of `receiver`, and never pile up behind a busy
// one: while a level waits to be delivered, a newer one takes its place.
// Nothing is delivered once the receiver or the meter is gone. `add` and
// `finish` may be called from any thread.
class AudioLevelMeter {
public:
    static constexpr int kFramesPerReport = 48000 / 15;

    AudioLevelMeter(QObject* receiver, std::function<void(float level)> onLevel,
                    int framesPerReport = kFramesPerReport);
    ~AudioLevelMeter();
    AudioLevelMeter(const AudioLevelMeter&) = delete;
    AudioLevelMeter& operator=(const AudioLevelMeter&) = delete;

    // One block of interleaved stereo samples.
    void add(const std::vector<float>& interleaved);
    // The sound ended: a stretch begun is dropped and the level falls to 0.
    void finish();

    // The level shown for a root mean square: times 3.5, at most 1.
    static float levelOfRms(double rms);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace veltrane
