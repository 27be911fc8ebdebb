#pragma once

#include "MirrorEngine/AudioRenderer.h"
#include "MirrorEngine/MediaTime.h"
#include "MirrorEngine/PixelBuffer.h"
#include "MirrorEngine/VTDecoder.h"
#include "ScrcpyClient/ControlSocketWriter.h"
#include "ScrcpyClient/DeviceMessageReader.h"
#include "ScrcpyClient/ScrcpyOptions.h"
#include "ScrcpyClient/ScrcpyServerLauncher.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

// One mirror-server session with one phone: launches the server, feeds the
// video packets to the decoder (whose pictures go to the owner's frame sink)
// and the sound to the audio renderer, and offers the control writer and the
// device-message reader to the owner. Lives on the main thread; its two loops
// are coroutines there, the decoding runs on the decoder's own thread.
//
// When the video stream ends or fails, the session turns `failed` with the
// error's text and says so through stateChanged(), once the pictures fed
// before the end have reached the sink: the picture would otherwise freeze
// without anyone knowing.
class MirrorSession : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { failed, idle, starting, streaming, stopping, stopped };
        Kind kind = Kind::idle;
        QString message; // for failed

        static State failed(QString message) { return {Kind::failed, std::move(message)}; }
        bool operator==(const State&) const = default;
    };
    struct Dimensions {
        quint32 width = 0;
        quint32 height = 0;
        bool operator==(const Dimensions&) const = default;
    };
    // Called on the decoder's thread for every picture.
    using FrameSink = std::function<void(const PixelBuffer& frame, MediaTime pts)>;

    explicit MirrorSession(FrameSink frameSink, QObject* parent = nullptr);
    ~MirrorSession() override;

    State state() const { return state_; }
    const QString& deviceName() const { return deviceName_; }
    Dimensions dimensions() const { return dimensions_; }
    std::shared_ptr<ControlSocketWriter> control() const { return control_; }
    std::shared_ptr<DeviceMessageReader> deviceMessageReader() const { return deviceMessageReader_; }
    bool audioEnabled() const { return audioEnabled_; }
    // The sound tap: every decoded block from the next one on, on the audio loop.
    void setOnAudioPCM(AudioRenderer::PCMCallback callback);

    // Launches the server and starts the loops. A launch error is thrown
    // unchanged and leaves the session `starting` with the launcher kept; so
    // does a video codec that no decoder takes (SarnoltError decoder), before
    // anything is launched.
    // A stop() that comes while the server starts calls the start off: it
    // throws CancellationError and leaves the session as the stop made it.
    QCoro::Task<void> start(std::shared_ptr<ScrcpyServerLauncher> launcher, ScrcpyOptions options);
    // Ends the loops (and waits until they have ended), closes everything and
    // stops the server. Any state, any number of times; never throws. It ends
    // only the run that stood when it was called: a start that comes while
    // it waits keeps its own state.
    QCoro::Task<void> stop();
    void pauseAudio();
    void resumeAudio();

    // The decoder for the stream's codec name: exactly "h264", "h265" or
    // "av1"; any other name has none.
    static std::optional<VTDecoder::Codec> decoderCodec(const QString& videoCodec);

signals:
    void stateChanged(const MirrorSession::State& state);
    // The phone's sound could not be played: the computer has no sound
    // output now. Once for each run of failed opens.
    void soundOutputUnavailable();
    // The decoder gave the first picture of this start's stream. Once per
    // start, on the session's thread.
    void firstPicture();

private:
    struct Run;
    struct Tap;
    static QCoro::Task<void> runReceiveLoop(std::shared_ptr<Run> run, QPointer<MirrorSession> owner);
    static QCoro::Task<void> runAudioLoop(std::shared_ptr<Run> run, QPointer<MirrorSession> owner);
    void setState(State state);
    void videoEnded(const std::shared_ptr<Run>& run, const QString& message);

    FrameSink frameSink_;
    State state_;
    QString deviceName_;
    Dimensions dimensions_;
    std::shared_ptr<ControlSocketWriter> control_;
    std::shared_ptr<DeviceMessageReader> deviceMessageReader_;
    bool audioEnabled_ = false;
    std::shared_ptr<Tap> tap_;
    std::shared_ptr<ScrcpyServerLauncher> launcher_;
    std::shared_ptr<Run> run_;
    // Counts starts and stops, so that each knows whether a later call has
    // taken the session over while it waited.
    quint64 generation_ = 0;
    std::optional<QCoro::Task<void>> receiveTask_;
    std::optional<QCoro::Task<void>> audioTask_;
};

} // namespace veltrane
