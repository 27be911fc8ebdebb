// Mutated streams of the mirror server, through the readers the program
// uses on its sockets and the NAL unit splitter the decoder uses: each input
// either parses or fails with SarnoltError, and nothing hangs or crashes.
#include "MutationRun.h"
#include "WirePeers.h"

#include "MirrorEngine/NALU.h"
#include "ScrcpyClient/AudioStream.h"
#include "ScrcpyClient/DeviceMessageReader.h"
#include "ScrcpyClient/MediaPacket.h"
#include "ScrcpyClient/ScrcpyServerLauncher.h"
#include "ScrcpyClient/VideoStream.h"
#include "TestSupport/RunTask.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

namespace {

// A reader that takes this long on bytes that are all already sent is a hang.
constexpr auto hangLimit = 10s;

// The mirror server's streams use big-endian numbers, unlike the sync protocol.
QByteArray be16(quint16 value) {
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}
QByteArray be32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}
QByteArray be64(quint64 value) {
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The top bit of the packet's 64-bit flags-and-time word. The samples set it on packets that carry
// parameter sets.
constexpr quint64 config = 0x8000000000000000ULL;
// The next bit, combined here with a time in the low bits.
constexpr quint64 keyFrame = 0x4000000000000000ULL;

// H.264 parameter sets and slices behind 4- and 3-byte start codes, as the
// server's encoder writes them (the contents do not matter here).
const QByteArray sps = QByteArray::fromHex("000000016742c01fda0140167b0110000003001000000303c0f1832a");
const QByteArray pps = QByteArray::fromHex("0000000168ce3c80");
const QByteArray idr = QByteArray::fromHex("0000016588840033ffe0c1a4b000");
const QByteArray slice = QByteArray::fromHex("00000001419a2461000300000300");

// A packet, and its size field as a mutation target at `offset` in the stream.
QByteArray packet(quint64 flagsAndTime, const QByteArray& payload) { return MediaPacket::encode(flagsAndTime, payload); }

// The stream's packets, each with its size field.
Sample packets(QByteArray prefix, quint32 maxPayload, const std::vector<std::pair<quint64, QByteArray>>& list) {
    // The prefix is the stream's header, and no field of it is a mutation target.
    Sample sample{std::move(prefix), {}};
    for (const auto& [word, payload] : list) {
        // The size field is targeted 8 bytes into each packet, after its 64-bit word. The video
        // sample's header is 64 + 3 × 4 = 76 bytes, so its first size field is at 84.
        sample.fields.append(LengthField::be32(sample.bytes.size() + 8, {maxPayload, maxPayload + 1}));
        sample.bytes += packet(word, payload);
    }
    return sample;
}

// Reads packets until the stream ends: the end of the stream, where the
// mirror server stops sending, is the one error that means "all read".
template <typename Stream>
QCoro::Task<int> readToTheEnd(Stream& stream, QString closedMessage, quint32 maxPayload) {
    int frames = 0;
    for (;;) {
        // The error is copied out of the handler and inspected after it.
        std::optional<SarnoltError> end;
        try {
            const auto frame = co_await stream.nextFrame();
            // These are std::logic_error, not SarnoltError, so feedMutations records a fault
            // instead of a refusal.
            if (static_cast<quint64>(frame.payload.size()) > maxPayload) throw std::logic_error("payload above the limit");
            if (frame.pts > MediaFrame<Stream>::ptsMask) throw std::logic_error("time beyond its bits");
            ++frames;
            continue;
        } catch (const SarnoltError& error) {
            end = error;
        }
        // Any SarnoltError other than the closing one is thrown again and counted as a refusal.
        if (end->message() != closedMessage) throw *end;
        co_return frames;
    }
}

QCoro::Task<int> readVideo(ScrcpySocket socket) {
    // As the launcher takes the header before it hands the socket on.
    const QByteArray header = co_await socket.receive(ScrcpyServerLauncher::VideoMetadata::size);
    // A short header is refused in the same way as on the real socket.
    if (header.size() < ScrcpyServerLauncher::VideoMetadata::size)
        throw SarnoltError::scrcpyProtocol(QStringLiteral("short read on video socket"));
    const auto metadata = ScrcpyServerLauncher::VideoMetadata::parse(header);
    // The name field is 64 bytes wide, so a longer decoded name is a fault.
    if (metadata.deviceName.size() > 64) throw std::logic_error("device name longer than its field");
    VideoStream stream(socket);
    co_return co_await readToTheEnd(stream, QStringLiteral("video socket closed"), VideoStream::maxPayload);
}

QCoro::Task<int> readAudio(ScrcpySocket socket) {
    AudioStream stream(socket);
    // The codec header is read before any packet, as the stream requires.
    co_await stream.readCodecHeader();
    co_return co_await readToTheEnd(stream, QStringLiteral("audio socket closed"), AudioStream::maxPayload);
}

// The reader logs how its loop ended; the log is collected here instead of
// being printed thousands of times.
class LoopEndLog {
public:
    // Installed on construction and restored on destruction, so the collecting lasts for one
    // test's scope.
    LoopEndLog() { previous_ = qInstallMessageHandler(&LoopEndLog::collect); }
    ~LoopEndLog() { qInstallMessageHandler(previous_); }
    // Returns the lines collected so far and leaves the list empty for the next input.
    static QStringList take() { return std::exchange(lines(), {}); }

private:
    // A function-local static, because the handler is a plain function pointer and has no object
    // to hold the lines.
    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }
    static void collect(QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; }
    QtMessageHandler previous_;
};

QCoro::Task<std::vector<DeviceMessage>> readMessages(ScrcpySocket socket) {
    DeviceMessageReader reader(socket);
    DeviceMessageReader::Messages messages = reader.messages();
    std::vector<DeviceMessage> all;
    for (;;) {
        // An empty optional ends the list. How the loop ended is read from the log, not from an
        // exception.
        std::optional<DeviceMessage> message = co_await messages.next();
        if (!message) co_return all;
        all.push_back(std::move(*message));
    }
}

} // namespace

TEST(StreamMutation, VideoHeaderAndPackets) {
    SentStreams streams;
    // A 64-byte zero-padded name, then three big-endian words; the height read back is the third.
    QByteArray header = QByteArray("Pixel 7").leftJustified(64, '\0') + be32(0x68323634) + be32(1080) + be32(2400);
    const QList<Sample> samples{
        packets(header, VideoStream::maxPayload,
                {{config, sps + pps}, {keyFrame | 16666, idr}, {33333, slice}, {50000, slice + slice}}),
        packets(QByteArray("\xe2\x9c\x93 phone", 9).leftJustified(64, '\0') + be32(0x68323635) + be32(1) + be32(1),
                VideoStream::maxPayload, {{config, QByteArray()}, {0, QByteArray(1, '\0')}}),
    };
    // The first sample's four packets all arrive before its end.
    ASSERT_EQ(runTask(readVideo(streams.streamOf(samples[0].bytes)), hangLimit), 4);
    const auto metadata = ScrcpyServerLauncher::VideoMetadata::parse(header);
    EXPECT_EQ(metadata.deviceName, QStringLiteral("Pixel 7"));
    EXPECT_EQ(metadata.height, 2400u);

    const MutationTally tally = feedMutations(0x5eed0101, samples, 3000, [&](const QByteArray& stream) {
        runTask(readVideo(streams.streamOf(stream)), hangLimit);
        return Verdict::parsed;
    });
    EXPECT_GT(tally.parsed, 0);
    EXPECT_GT(tally.refused, 0);
}

TEST(StreamMutation, AudioHeaderAndPackets) {
    SentStreams streams;
    const QList<Sample> samples{
        packets("opus", AudioStream::maxPayload,
                {{config, QByteArray::fromHex("4f7075734865616401023801")}, {0, QByteArray(120, 'o')}, {20000, QByteArray(80, 'p')}}),
        packets("raw ", AudioStream::maxPayload, {{0, QByteArray(64, '\x10')}, {1333, QByteArray(64, '\x20')}}),
        packets("flac", AudioStream::maxPayload, {{config, QByteArray(34, 'f')}, {0, QByteArray(10, 'l')}}),
        packets(" aac", AudioStream::maxPayload, {{config, QByteArray::fromHex("1190")}, {0, QByteArray(30, 'a')}}),
    };
    // The first sample's three packets are read after its codec header.
    ASSERT_EQ(runTask(readAudio(streams.streamOf(samples[0].bytes)), hangLimit), 3);

    const MutationTally tally = feedMutations(0x5eed0102, samples, 3000, [&](const QByteArray& stream) {
        runTask(readAudio(streams.streamOf(stream)), hangLimit);
        return Verdict::parsed;
    });
    EXPECT_GT(tally.parsed, 0);
    EXPECT_GT(tally.refused, 0);
}

TEST(StreamMutation, DeviceMessages) {
    SentStreams streams;
    const QByteArray text = "copied \xe2\x9c\x93 text";
    // Type 0 is a text message: a big-endian length and then the bytes. Its length field is at
    // offset 1, after the type byte.
    QByteArray messages = QByteArray(1, '\0') + be32(text.size()) + text;
    QList<LengthField> fields{LengthField::be32(1, {DeviceMessageReader::maxTextLength, DeviceMessageReader::maxTextLength + 1})};
    messages += QByteArray(1, '\1') + be64(42);
    // Points into the type 2 message appended next: past its type byte and its 16-bit id, 3 bytes
    // in.
    fields.append(LengthField::be16(messages.size() + 3));
    messages += QByteArray(1, '\2') + be16(7) + be16(3) + QByteArray("\x0a\x0b\x0c", 3);
    // An empty text is the fourth message and must still be read.
    messages += QByteArray(1, '\0') + be32(0);

    LoopEndLog log;
    const std::vector<DeviceMessage> read = runTask(readMessages(streams.streamOf(messages)), hangLimit);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0], DeviceMessage::clipboard(QStringLiteral("copied ✓ text")));
    EXPECT_EQ(read[2], DeviceMessage::uhidOutput(7, "\x0a\x0b\x0c"));
    // Every loop ends with the stream; only there does it end cleanly.
    const QString endOfStream = QStringLiteral("control socket closed mid-message");
    // One clean run logs exactly one line about how its loop ended.
    ASSERT_EQ(LoopEndLog::take().size(), 1);

    const MutationTally tally = feedMutations(0x5eed0103, {{messages, fields}}, 3000, [&](const QByteArray& stream) {
        for (const DeviceMessage& message : runTask(readMessages(streams.streamOf(stream)), hangLimit)) {
            // No message of unknown kind is handed out, and a text never exceeds its byte limit.
            EXPECT_NE(message.kind, DeviceMessage::Kind::unknown);
            EXPECT_LE(message.text.toUtf8().size(), static_cast<qsizetype>(DeviceMessageReader::maxTextLength));
        }
        const QStringList ends = LoopEndLog::take();
        EXPECT_EQ(ends.size(), 1) << ends.join(QLatin1Char('\n')).toStdString();
        // The input counts as parsed only if the single line logged names the end of the stream.
        return ends.value(0).endsWith(endOfStream) ? Verdict::parsed : Verdict::refused;
    });
    EXPECT_GT(tally.parsed, 0);
    EXPECT_GT(tally.refused, 0);
}

TEST(StreamMutation, NalUnitSplitting) {
    const QByteArray h264 = sps + pps + idr + slice;
    // H.265: VPS, SPS, PPS and a slice.
    const QByteArray h265 = QByteArray::fromHex("0000000140010c01ffff016000000300b0000003000003005dac09"
                                                "0000000142010101600000030000030000030000030096a003c08010e5"
                                                "000000014401c172b46240"
                                                "000001260188000008");
    // Both inputs split into four units. In the H.264 and H.265 standards, types 7 and 33 are the
    // sequence parameter sets.
    ASSERT_EQ(NALU::split(h264).size(), 4);
    EXPECT_EQ(NALU::avcType(NALU::split(h264)[0]), 7);
    ASSERT_EQ(NALU::split(h265).size(), 4);
    EXPECT_EQ(NALU::hevcType(NALU::split(h265)[1]), 33);

    const auto startCodeAt = [](const QByteArray& bytes, qsizetype i) {
        // The bounds test comes first, so bytes near the end are never read past the array.
        return i + 2 < bytes.size() && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1;
    };
    const MutationTally tally = feedMutations(0x5eed0104, {{h264, {}}, {h265, {}}}, 20000, [&](const QByteArray& annexB) {
        const QList<QByteArray> units = NALU::split(annexB);
        qsizetype total = 0;
        for (const QByteArray& unit : units) {
            // Adding three bytes per unit for its start code must never exceed the input, or units
            // would overlap or invent bytes.
            total += unit.size() + 3; // each behind a start code of at least three bytes
            for (qsizetype i = 0; i < unit.size(); ++i)
                if (startCodeAt(unit, i)) ADD_FAILURE() << "a start code inside a unit";
        }
        EXPECT_LE(total, annexB.size());
        // The length-prefixed form holds the same units, each behind its size.
        const QByteArray avcc = NALU::annexBToAVCC(annexB);
        qsizetype at = 0;
        for (const QByteArray& unit : units) {
            if (at + 4 > avcc.size()) {
                ADD_FAILURE() << "length-prefixed form cut short";
                break;
            }
            // Each unit must follow a four-byte big-endian length in the same order, and the walk
            // must end exactly at the end of the converted data.
            const quint32 length = qFromBigEndian<quint32>(avcc.constData() + at);
            EXPECT_EQ(avcc.mid(at + 4, length), unit);
            at += 4 + length;
        }
        EXPECT_EQ(at, avcc.size());
        return units.isEmpty() ? Verdict::refused : Verdict::parsed;
    });
    EXPECT_GT(tally.parsed, 0);
    EXPECT_GT(tally.refused, 0);
}
