#pragma once

#include "MirrorEngine/MediaTime.h"
#include "MirrorEngine/PixelBuffer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

// Turns the mirror server's video packets (H.264 and H.265 in Annex-B form, AV1
// as OBUs) into decoded pictures with libavcodec (through the machine's
// hardware decoder when FFmpeg can open one; AV1 through libdav1d). Parameter
// sets (the AV1 sequence header) are kept from every packet; a picture is
// decoded once all sets of the codec are known, by a session built from
// exactly those sets. Decoding runs on a thread of the decoder's own, so
// `feed` returns at once and pictures reach `onFrame` on that thread. Pictures
// that wait for that thread are bounded by how long they have waited: when the
// oldest has waited more than half a second, the decoder skips to the newest
// random-access picture (PictureBacklog).
class VTDecoder final {
public:
    enum class Codec { h264, h265, av1 };
    // How a session decodes: one thread, or, for a picture too large for one
    // thread in a picture interval, slice threads on H.265 wavefront rows or
    // libdav1d's own threads within a picture (AV1, not slices). Never frame
    // threads: they hold a picture back per thread.
    struct Threading {
        int count = 1;
        bool slices = false;
        bool operator==(const Threading&) const = default;
    };
    using FrameCallback = std::function<void(const PixelBuffer& frame, MediaTime pts)>;
    // Now on a monotonic clock, in microseconds: when a packet arrived.
    using TimeSource = std::function<qint64()>;

    // Without a time source, the machine's monotonic clock.
    VTDecoder(Codec codec, FrameCallback onFrame, TimeSource now = {});
    ~VTDecoder();
    VTDecoder(const VTDecoder&) = delete;
    VTDecoder& operator=(const VTDecoder&) = delete;

    Codec codec() const { return codec_; }

    // Takes the parameter sets out of the packet and, unless it is a
    // configuration packet, decodes its picture units. Throws SarnoltError
    // (decoder) when no session can be made from the stored sets.
    void feed(const QByteArray& packet, MediaTime pts, bool isConfig);
    // Drops the session (pictures not yet decoded are discarded and no frame is
    // delivered after it returns), the format and every stored parameter set.
    void reset();
    // Blocks until every picture fed so far has been decoded and delivered.
    void waitForAsynchronousFrames();

    // Whether a session exists, and whether it decodes in hardware.
    bool hasSession() const;
    bool usesHardware() const;
    // How many sessions this decoder has built so far.
    int sessionsCreated() const { return sessionsCreated_; }
    // The threading of the current session, chosen from its parameter sets
    // and first picture; one thread when there is no session.
    Threading threading() const;
    // Pictures skipped so far because decoding fell behind, and how many
    // times it fell behind.
    quint64 skippedPictures() const;
    quint64 fallBehindEpisodes() const;

    // How long pictures may wait for the decoding thread.
    static constexpr qint64 kMaxLagMicros = 500'000;

private:
    // What the platform decoder is opened with.
    struct Format {
        int codecId = 0;
        // avcC or hvcC record: the decoder then takes length-prefixed samples.
        QByteArray extradata;
    };
    struct Session;
    class Worker;
    friend class VTDecoderTestAccess;

    using Units = QList<QByteArrayView>;
    void ingestParameterSets(const Units& units);
    bool hasCompleteParameterSets() const;
    void ensureSession();
    Format buildFormatDescription() const;
    static Format makeHEVCFormat(const QByteArray& vps, const QByteArray& sps, const QByteArray& pps);
    static Format makeAVCFormat(const QByteArray& sps, const QByteArray& pps);
    static Format makeAV1Format(const QByteArray& sequenceHeader);
    bool isRandomAccess(const Units& pictureUnits) const;
    static Threading chooseThreading(Codec codec, const std::optional<QByteArray>& sps,
                                     const std::optional<QByteArray>& pps);
    // Threads for one picture of H.265 wavefront rows or AV1: the fewest that
    // keep its decode within a picture interval, by its luma samples.
    static int pictureThreads(Codec codec, qint64 lumaSamples, int processors);
    Units filterPictureNalus(const Units& units) const;
    // The units laid out as the sample: each behind its length (4 bytes big
    // endian), or as they stand for AV1. Writes `avccPayloadSize` bytes.
    qsizetype avccPayloadSize(const Units& units) const;
    void avccPayload(const Units& units, quint8* out) const;
    void dropSession(bool waitForDecoding);
    // What the decoding thread records when the codec context fails for good.
    void markSessionFailed();

    Codec codec_;
    FrameCallback onFrame_;
    TimeSource now_;
    std::unique_ptr<Format> formatDescription_;
    std::shared_ptr<Session> session_;
    std::optional<QByteArray> vps_;
    // The SPS, or the AV1 sequence header OBU.
    std::optional<QByteArray> sps_;
    std::optional<QByteArray> pps_;
    std::unique_ptr<Worker> worker_;
    int sessionsCreated_ = 0;
};

} // namespace veltrane
