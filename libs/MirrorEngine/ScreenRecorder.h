#pragma once

#include "MirrorEngine/MediaTime.h"
#include "MirrorEngine/PixelBuffer.h"

#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace veltrane {

class Clock;

// Writes the mirrored picture, and optionally the phone's sound, to an MPEG-4
// file: H.264 video at the recording's size and AAC stereo at 48 kHz. Appends
// never wait: samples go to the recording's own encoding thread, and one that
// comes while that thread is behind is dropped.
//
// Video and sound are stamped on arrival from the recorder's one clock (the
// times the callers pass may come from different clocks and are not used), so
// the two tracks line up; the first accepted sample of either kind is time zero.
class ScreenRecorder {
public:
    using LevelCallback = std::function<void(float level)>;
    using Completion = std::function<void(std::optional<QString> outputURL)>;

    explicit ScreenRecorder(Clock& clock);
    ScreenRecorder();
    ~ScreenRecorder();
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    bool isRecording() const;
    // The file of the current or last recording.
    std::optional<QString> outputURL() const;
    bool includesAudio() const;
    // Level of each appended sound block, and 0 when a recording ends; called
    // with the recorder's lock held, so it must not call back into the recorder.
    void setOnAudioLevel(LevelCallback callback);

    // Opens a new recording; does nothing while one is open. Throws
    // SarnoltError when the file or the video encoder cannot be set up.
    void start(const QString& outputURL, QSizeF size, bool includeAudio);
    void append(const PixelBuffer& pixelBuffer, MediaTime pts);
    // Interleaved stereo floats, taken as 48 kHz whatever `sampleRate` says.
    void append(const std::vector<float>& pcmInterleaved, double sampleRate, MediaTime pts);
    // Closes the recording. `completion` gets the file once it is complete, on
    // the encoding thread; at once and with nothing when no recording is open.
    void stop(Completion completion);

    // The reported level of a block: RMS of all samples × 3.5, at most 1.
    static float level(const std::vector<float>& samples);

private:
    class Recording;
    struct Shared;

    Clock& clock_;
    std::shared_ptr<Shared> shared_;
};

} // namespace veltrane
