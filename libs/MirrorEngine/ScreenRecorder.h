#pragma once

#include "MirrorEngine/MediaTime.h"
#include "MirrorEngine/PixelBuffer.h"

#include <QSizeF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace veltrane {

class AudioLevelMeter;
class Clock;

// Writes the mirrored picture, and optionally the phone's sound, to an MPEG-4
// file: H.264 video at the recording's size and AAC stereo at 48 kHz. Appends
// never wait: samples are queued for the recording's own encoding thread. The
// queue holds about two seconds of raw pictures (and more of sound); beyond
// that the oldest go, and the recording's outcome counts them.
//
// Video and sound are stamped on arrival from the recorder's one clock (the
// times the callers pass may come from different clocks and are not used), so
// the two tracks line up; the first accepted sample of either kind is time zero.
class ScreenRecorder {
public:
    using LevelCallback = std::function<void(float level)>;
    using Completion = std::function<void(std::optional<QString> outputURL)>;

    // What came of a recording once its file is closed.
    struct Outcome {
        std::optional<QString> url; // none when nothing was recording
        bool written = false;       // the file was finished and closed: it plays
        qint64 droppedPictures = 0; // the encoder fell behind by more than the queue holds
        qint64 droppedSoundBlocks = 0;
        qint64 encodeFailures = 0; // samples the encoder refused
        // Everything appended is in the file.
        bool complete() const {
            return url && written && droppedPictures == 0 && droppedSoundBlocks == 0 && encodeFailures == 0;
        }
    };
    using OutcomeCompletion = std::function<void(const Outcome& outcome)>;

    // How long the destructor waits for files still being finished.
    static constexpr std::chrono::milliseconds finishLimit{10'000};

    explicit ScreenRecorder(Clock& clock);
    ScreenRecorder();
    // Finishes an open recording and waits, up to finishLimit, until every
    // file of this recorder is closed, so that a program that quits leaves
    // playable files.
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
    // The meter a person watches: given every recorded sound block, and
    // finished when a recording ends (AudioLevelMeter).
    void setLevelMeter(std::shared_ptr<AudioLevelMeter> meter);

    // Opens a new recording; does nothing while one is open. Throws
    // SarnoltError when the file or the video encoder cannot be set up.
    void start(const QString& outputURL, QSizeF size, bool includeAudio);
    void append(const PixelBuffer& pixelBuffer, MediaTime pts);
    // Interleaved stereo floats, taken as 48 kHz whatever `sampleRate` says.
    void append(const std::vector<float>& pcmInterleaved, double sampleRate, MediaTime pts);
    // Closes the recording. `completion` gets the file once it is finished and
    // closed, on the encoding thread; at once and with nothing when no
    // recording is open.
    void stop(Completion completion);
    // The same, with the whole outcome: whether everything appended made it.
    void stop(OutcomeCompletion completion);
    // Waits until the files of every stopped recording are closed, at most
    // `limit`; whether they all are. For the program's way out.
    bool waitUntilFinished(std::chrono::milliseconds limit);

    // The reported level of a block: RMS of all samples × 3.5, at most 1.
    static float level(const std::vector<float>& samples);

private:
    class Recording;
    struct Shared;

    Clock& clock_;
    std::shared_ptr<Shared> shared_;
};

} // namespace veltrane
