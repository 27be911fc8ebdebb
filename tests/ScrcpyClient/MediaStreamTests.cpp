/*
 * Checks the media packet reader that VideoStream and AudioStream share, using bytes written by
 * the peer end of a SocketPair. Each packet is an 8-byte word holding flags and a timestamp, then
 * a 4-byte big-endian payload size, then the payload. The cases cover how the word splits into
 * flags and time, reassembly over split and merged reads, end of stream, the size limit of each
 * stream and close(). They also cover the audio stream's 4-byte codec header, which comes before
 * its packets.
 */
#include "ScrcpyClient/AudioStream.h"
#include "ScrcpyClient/MediaPacket.h"
#include "ScrcpyClient/VideoStream.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"
#include "SocketPair.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/Expectations.h"

#include <gtest/gtest.h>

using namespace veltrane;
using veltrane::test::runTask;
using veltrane::test::sarnoltErrorOf;
using veltrane::test::SocketPair;

namespace {

// Wraps MediaPacket::encode so a case can build wire bytes in one expression. The header it writes
// is 12 bytes long, as the size bytes patched at indices 8 to 11 further down show.
QByteArray packet(quint64 flagsAndTime, const QByteArray& payload) { return MediaPacket::encode(flagsAndTime, payload); }

} // namespace

// The top bit of the word marks a config packet, the next bit marks a keyframe, and the low 62
// bits are the timestamp. For example, 0xC000000000000001 gives pts 1 with both flags, and
// 0x3FFFFFFFFFFFFFFF keeps all 62 bits as pts with neither flag.
TEST(MediaStream, PacketWordGivesFlagsAndMicroseconds) {
    struct Case {
        quint64 word;
        quint64 pts;
        bool isConfig;
        bool isKeyframe;
    } cases[] = {
        {0x8000000000000000ULL, 0, true, false},
        {0x8000000000001234ULL, 0x1234, true, false},
        {0x4000000000000010ULL, 0x10, false, true},
        {0xC000000000000001ULL, 1, true, true},
        {0x3FFFFFFFFFFFFFFFULL, 0x3FFFFFFFFFFFFFFFULL, false, false},
        {1'000'000ULL, 1'000'000ULL, false, false},
    };
    // One stream reads every case in turn, so each frame must take exactly its own packet and
    // nothing more.
    SocketPair pair;
    VideoStream stream(pair.ours());
    for (const auto& c : cases) {
        pair.send(packet(c.word, "x"));
        const VideoFrame frame = runTask(stream.nextFrame());
        // Printing the word in hex on failure names the case that failed.
        EXPECT_EQ(frame, (VideoFrame{c.pts, c.isConfig, c.isKeyframe, "x"})) << std::hex << c.word;
    }
}

TEST(MediaStream, PacketsSplitOverManyReadsAreReassembled) {
    SocketPair pair;
    VideoStream stream(pair.ours());
    QByteArray payload(3000, Qt::Uninitialized);
    // Payload byte i is i * 7, so a misplaced or dropped byte changes the content, not just the
    // length.
    for (int i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    // nextFrame starts before any byte arrives, so the read must wait and resume across many small
    // reads.
    auto next = stream.nextFrame();
    // Header and first payload bytes one at a time, the rest in one piece.
    const QByteArray bytes = packet(0x4000000000000bb8ULL, payload);
    // The first 40 bytes are the 12-byte header plus 28 payload bytes. The word 0x4000000000000bb8
    // sets the keyframe bit and pts 0xbb8, which is 3000.
    pair.trickle(bytes.left(40));
    pair.send(bytes.mid(40));
    const VideoFrame frame = runTask(std::move(next));
    EXPECT_TRUE(frame.isKeyframe);
    EXPECT_EQ(frame.pts, 3000u);
    EXPECT_EQ(frame.payload, payload);
}

TEST(MediaStream, PacketsMergedInOneReadComeOutOneByOne) {
    SocketPair pair;
    AudioStream stream(pair.ours());
    // Four packets arrive in one write. Each nextFrame must take one and keep the rest buffered
    // for the next call.
    pair.send(packet(10, "first") + packet(0, QByteArray()) + packet(0x8000000000000000ULL, "cfg") + packet(30, "last"));
    EXPECT_EQ(runTask(stream.nextFrame()), (AudioFrame{10, false, false, "first"}));
    // A size of 0 reads no payload and does not take the next packet's bytes.
    EXPECT_EQ(runTask(stream.nextFrame()), (AudioFrame{0, false, false, QByteArray()}));
    // Only the top bit is set here, so this is a config frame with pts 0.
    EXPECT_EQ(runTask(stream.nextFrame()), (AudioFrame{0, true, false, "cfg"}));
    EXPECT_EQ(runTask(stream.nextFrame()), (AudioFrame{30, false, false, "last"}));
}

// Each case leaves the stream at a different point when the peer closes. Video and audio must both
// report the closure the same way, each naming its own socket.
TEST(MediaStream, EndOfStreamFailsWithTheStreamsOwnMessage) {
    struct Case {
        const char* name;
        QByteArray sent; // before the peer closes
    } cases[] = {
        {"between packets", packet(1, "done")},
        {"inside the header", packet(1, "done") + packet(2, "abc").left(7)},
        {"inside the payload", packet(1, "done") + packet(2, "abcdef").left(15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair video;
        SocketPair audio;
        VideoStream videoStream(video.ours());
        AudioStream audioStream(audio.ours());
        // packet(2, "abc").left(7) stops 7 bytes into the 12-byte header, and packet(2,
        // "abcdef").left(15) stops 3 bytes into its 6-byte payload.
        video.send(c.sent);
        audio.send(c.sent);
        EXPECT_EQ(runTask(videoStream.nextFrame()).payload, "done");
        EXPECT_EQ(runTask(audioStream.nextFrame()).payload, "done");
        video.closePeer();
        audio.closePeer();
        const SarnoltError videoError = sarnoltErrorOf(videoStream.nextFrame());
        EXPECT_EQ(videoError.kind(), SarnoltError::Kind::scrcpyProtocol);
        // description() adds the kind's title, "Mirror connection error: ", in front of the bare
        // message() text.
        EXPECT_EQ(videoError.description(), QStringLiteral("Mirror connection error: video socket closed"));
        EXPECT_EQ(sarnoltErrorOf(audioStream.nextFrame()).message(), QStringLiteral("audio socket closed"));
    }
}

// Only the 12-byte header is sent, with its size field overwritten. The stream must refuse on the
// size alone, without waiting for payload bytes that never come.
TEST(MediaStream, OversizedPacketsAreRefusedBeforeTheyArrive) {
    struct Case {
        const char* name;
        quint32 size;
        bool audio;
        QString message;
    } cases[] = {
        {"video above 16 MiB", VideoStream::maxPayload + 1, false,
         "video packet of 16777217 bytes exceeds the limit of 16777216 bytes"},
        {"video at 4 GiB", 0xFFFFFFFFu, false, "video packet of 4294967295 bytes exceeds the limit of 16777216 bytes"},
        {"audio above 1 MiB", AudioStream::maxPayload + 1, true,
         "audio packet of 1048577 bytes exceeds the limit of 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        QByteArray header = packet(5, QByteArray());
        // The size is stored big-endian in bytes 8 to 11. 0xFFFFFFFF sets all four to 0xFF and is
        // reported as 4294967295.
        header[8] = static_cast<char>(c.size >> 24);
        header[9] = static_cast<char>(c.size >> 16);
        header[10] = static_cast<char>(c.size >> 8);
        header[11] = static_cast<char>(c.size);
        pair.send(header); // and no payload: the refusal must not wait for one
        // Video and audio limits differ, 16777216 and 1048576 bytes, so each case picks its stream
        // type.
        const SarnoltError error = c.audio ? sarnoltErrorOf(AudioStream(pair.ours()).nextFrame())
                                           : sarnoltErrorOf(VideoStream(pair.ours()).nextFrame());
        EXPECT_EQ(error.kind(), SarnoltError::Kind::scrcpyProtocol);
        EXPECT_EQ(error.message(), c.message);
    }
}

TEST(MediaStream, ALargestVideoPacketIsRead) {
    SocketPair pair;
    VideoStream stream(pair.ours());
    // A payload of exactly VideoStream::maxPayload bytes must still be read, so the limit is
    // inclusive.
    const QByteArray payload(VideoStream::maxPayload, 'v');
    // The read starts before the large write, so it takes the data as it comes in.
    auto next = stream.nextFrame();
    pair.peer().write(packet(7, payload));
    EXPECT_EQ(runTask(std::move(next)).payload.size(), payload.size());
}

// close() on a stream with a pending read fails that read with NetworkError instead of leaving it
// waiting. It also closes the socket, which the peer sees as UnconnectedState.
TEST(MediaStream, CloseEndsAWaitingRead) {
    SocketPair pair;
    VideoStream stream(pair.ours());
    auto next = stream.nextFrame();
    stream.close();
    EXPECT_THROW(runTask(std::move(next)), NetworkError);
    EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return pair.peer().state() == QAbstractSocket::UnconnectedState; }));
}

// The 4-byte codec header is matched case-sensitively. raw is accepted with padding either before
// or after, aac only with a leading space. A header that matches nothing is reported as its value
// in hex without leading zeros, such as 0x616163 for "\0aac".
TEST(AudioStream, CodecHeaderNamesTheCodec) {
    struct Case {
        QByteArray header;
        std::optional<AudioCodec> codec;
        QString error;
    } cases[] = {
        {"opus", AudioCodec::opus, {}},
        {" aac", AudioCodec::aac, {}},
        {"flac", AudioCodec::flac, {}},
        {"raw ", AudioCodec::raw, {}},
        {QByteArray("\0raw", 4), AudioCodec::raw, {}},
        {QByteArray("\0aac", 4), std::nullopt, "unknown audio codec fourCC=0x616163"},
        {"aac ", std::nullopt, "unknown audio codec fourCC=0x61616320"},
        {QByteArray(4, '\0'), std::nullopt, "unknown audio codec fourCC=0x0"},
        {"OPUS", std::nullopt, "unknown audio codec fourCC=0x4f505553"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.toHex().toStdString());
        SocketPair pair;
        AudioStream stream(pair.ours());
        // A packet follows the header, so each success also shows that readCodecHeader took
        // exactly four bytes.
        pair.send(c.header + packet(1, "pcm"));
        if (c.codec) {
            EXPECT_EQ(runTask(stream.readCodecHeader()), *c.codec);
            EXPECT_EQ(runTask(stream.nextFrame()).payload, "pcm");
        } else {
            const SarnoltError error = sarnoltErrorOf(stream.readCodecHeader());
            EXPECT_EQ(error.kind(), SarnoltError::Kind::scrcpyProtocol);
            EXPECT_EQ(error.message(), c.error);
        }
    }
}

// Two of the four header bytes followed by a closed peer count as the end of the audio stream, not
// as an unknown codec.
TEST(AudioStream, ACodecHeaderCutShortIsTheEndOfTheStream) {
    SocketPair pair;
    AudioStream stream(pair.ours());
    pair.send("ra");
    pair.closePeer();
    EXPECT_EQ(sarnoltErrorOf(stream.readCodecHeader()).message(), QStringLiteral("audio socket closed"));
}

// fourCC puts the first byte in the highest position and gives 0 for an empty array. parse folds
// both raw spellings to AudioCodec::raw but refuses the same two paddings for aac.
TEST(AudioCodec, CodesNamesAndFolding) {
    EXPECT_EQ(AudioCodec::fourCC("opus"), 0x6F707573u);
    EXPECT_EQ(AudioCodec::fourCC(QByteArray()), 0u);
    EXPECT_EQ(AudioCodec::parse(0x72617720), AudioCodec::raw);
    EXPECT_EQ(AudioCodec::parse(0x00726177), AudioCodec::raw);
    EXPECT_EQ(AudioCodec::parse(0x00616163), std::nullopt);
    EXPECT_EQ(AudioCodec::parse(0x61616320), std::nullopt);
    const QStringList names{AudioCodec(AudioCodec::opus).debugName(), AudioCodec(AudioCodec::aac).debugName(),
                            AudioCodec(AudioCodec::flac).debugName(), AudioCodec(AudioCodec::raw).debugName()};
    EXPECT_EQ(names, (QStringList{"opus", "aac", "flac", "raw"}));
}
