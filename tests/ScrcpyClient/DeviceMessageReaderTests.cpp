/*
 * Checks that `DeviceMessageReader` decodes device messages from one end of a connected socket
 * pair into an awaitable sequence. A message split across reads still arrives whole, and messages
 * are kept in arrival order. An unknown type, a truncated message or an oversized clipboard ends
 * the sequence with a warning, while `close` ends it quietly. It also checks that
 * `ControlSocketWriter` writes in call order and sends nothing after `close`. It checks too that a
 * lost connection makes a send throw without closing the writer.
 */
#include "ScrcpyClient/ControlSocketWriter.h"
#include "ScrcpyClient/DeviceMessageReader.h"
#include "SharedModels/NetworkError.h"
#include "TestSupport/LogCapture.h"
#include "SocketPair.h"
#include "TestSupport/RunTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <vector>

using namespace veltrane;
using veltrane::test::processEventsUntil;
using veltrane::test::runTask;
using veltrane::test::LogCapture;
using veltrane::test::SocketPair;

namespace {

// Strips the spaces before decoding, so expectations can be grouped field by field.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Everything the sequence yields until it finishes.
std::vector<DeviceMessage> drain(DeviceMessageReader::Messages& messages) {
    // Each `next()` is run to completion, and the loop stops at the first empty result, which
    // marks the end of the sequence.
    std::vector<DeviceMessage> all;
    while (auto message = runTask(messages.next())) all.push_back(*message);
    return all;
}

} // namespace

// Every kind decodes to its message, and an acknowledgement sent right after still decodes
// correctly. That proves no bytes are over- or under-read.
TEST(DeviceMessageReader, DecodesEachKindOfMessage) {
    struct Case {
        const char* name;
        QByteArray bytes;
        DeviceMessage message;
    } cases[] = {
        {"clipboard abc", hex("00 00000003 616263"), DeviceMessage::clipboard(QStringLiteral("abc"))},
        {"empty clipboard", hex("00 00000000"), DeviceMessage::clipboard(QString())},
        {"clipboard that is not UTF-8", hex("00 00000002 fffe"), DeviceMessage::clipboard(QString())},
        {"clipboard with a two-byte letter", hex("00 00000003 61c3a9"), DeviceMessage::clipboard(QStringLiteral("aé"))},
        {"acknowledgement 42", hex("01 000000000000002a"), DeviceMessage::ackClipboard(42)},
        {"UHID output without data", hex("02 0001 0000"), DeviceMessage::uhidOutput(1, QByteArray())},
        {"UHID output with data", hex("02 0102 0003 0a0b0c"), DeviceMessage::uhidOutput(0x0102, hex("0a0b0c"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        DeviceMessageReader reader(pair.ours());
        auto messages = reader.messages();
        // Followed by an acknowledgement: each message takes only its own bytes.
        pair.send(c.bytes + hex("01 0000000000000007"));
        EXPECT_EQ(runTask(messages.next()), c.message);
        EXPECT_EQ(runTask(messages.next()), DeviceMessage::ackClipboard(7));
    }
}

// Bytes handed over by `trickle` are reassembled until each message is complete.
TEST(DeviceMessageReader, MessagesSplitAcrossReadsArriveWhole) {
    SocketPair pair;
    DeviceMessageReader reader(pair.ours());
    auto messages = reader.messages();
    pair.trickle(hex("00 00000005 68656c6c6f 01 0000000000000009"));
    EXPECT_EQ(runTask(messages.next()), DeviceMessage::clipboard(QStringLiteral("hello")));
    EXPECT_EQ(runTask(messages.next()), DeviceMessage::ackClipboard(9));
}

// Fifty acknowledgements, numbered 0 to 49 in their last byte, arrive before the peer closes. All
// of them are still held, then yielded in wire order, and only then does the sequence end.
TEST(DeviceMessageReader, MessagesAreKeptUntilTakenInWireOrder) {
    SocketPair pair;
    DeviceMessageReader reader(pair.ours());
    auto messages = reader.messages();
    QByteArray burst;
    for (int i = 0; i < 50; ++i) burst += hex("01 00000000000000") + QByteArray(1, static_cast<char>(i));
    pair.send(burst);
    pair.closePeer();
    QCoreApplication::processEvents();
    const auto all = drain(messages);
    ASSERT_EQ(all.size(), 50u);
    for (quint64 i = 0; i < 50; ++i) EXPECT_EQ(all[i], DeviceMessage::ackClipboard(i));
}

// The acknowledgement before type 7 is still yielded. Everything after the bad type, including a
// valid acknowledgement, is dropped, the reader is marked closed and one warning is logged.
TEST(DeviceMessageReader, AnUnknownTypeEndsTheSequenceAndIsLogged) {
    LogCapture log("com.sarnolt.app.scrcpy");
    SocketPair pair;
    DeviceMessageReader reader(pair.ours());
    auto messages = reader.messages();
    pair.send(hex("01 0000000000000001 07 01 0000000000000002"));
    EXPECT_EQ(drain(messages), std::vector<DeviceMessage>{DeviceMessage::ackClipboard(1)});
    EXPECT_TRUE(reader.isClosed());
    EXPECT_EQ(log.lines("warning"),
              QStringList{"device messages ended: Mirror connection error: unknown device message type 7"});
    // A later sequence on the same reader finishes at once.
    auto again = reader.messages();
    EXPECT_EQ(runTask(again.next()), std::nullopt);
}

// Every truncated case yields nothing and logs the same mid-message warning, even an empty stream
// that ends before any type byte.
TEST(DeviceMessageReader, TheEndOfTheStreamInsideAMessageEndsTheSequence) {
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"after the type and half the length", hex("00 0000")},
        {"inside the clipboard text", hex("00 00000004 6162")},
        {"inside an acknowledgement", hex("01 00000000")},
        {"inside a UHID report", hex("02 0001 0004 01")},
        {"before the first byte", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("com.sarnolt.app.scrcpy");
        SocketPair pair;
        DeviceMessageReader reader(pair.ours());
        auto messages = reader.messages();
        pair.send(c.bytes);
        pair.closePeer();
        EXPECT_TRUE(drain(messages).empty());
        EXPECT_EQ(log.lines("warning"),
                  QStringList{"device messages ended: Mirror connection error: control socket closed mid-message"});
    }
}

// A length of 0x7fffffff is refused as soon as the length is read, without waiting for text that
// never comes. A length of exactly `maxTextLength` (0x00100000, 1048576) is still accepted.
TEST(DeviceMessageReader, AClipboardLengthBeyond1MiBIsRefusedWithoutWaiting) {
    LogCapture log("com.sarnolt.app.scrcpy");
    SocketPair pair;
    DeviceMessageReader reader(pair.ours());
    auto messages = reader.messages();
    pair.send(hex("00 7fffffff"));
    EXPECT_EQ(runTask(messages.next()), std::nullopt);
    EXPECT_TRUE(reader.isClosed());
    EXPECT_EQ(log.lines("warning"), QStringList{"device messages ended: Mirror connection error: clipboard text of "
                                               "2147483647 bytes exceeds the limit of 1048576 bytes"});

    SocketPair largest;
    DeviceMessageReader accepting(largest.ours());
    auto ok = accepting.messages();
    const QByteArray text(DeviceMessageReader::maxTextLength, 'x');
    largest.send(hex("00 00100000") + text);
    EXPECT_EQ(runTask(ok.next()), DeviceMessage::clipboard(QString::fromLatin1(text)));
}

// `close` during a pending read does not cancel it. The first message that arrives is yielded, the
// second is not, and the socket and the peer's connection stay open.
TEST(DeviceMessageReader, CloseStopsBetweenMessagesAndLeavesTheConnectionOpen) {
    SocketPair pair;
    DeviceMessageReader reader(pair.ours());
    auto messages = reader.messages();
    QCoreApplication::processEvents();
    reader.close();
    // The waiting read goes on until a message arrives; that one is still yielded.
    pair.send(hex("01 0000000000000003 01 0000000000000004"));
    EXPECT_EQ(drain(messages), std::vector<DeviceMessage>{DeviceMessage::ackClipboard(3)});
    EXPECT_FALSE(pair.ours().isClosed());
    EXPECT_EQ(pair.peer().state(), QAbstractSocket::ConnectedState);
}

// The writer and the reader share one socket. Closing it through the writer ends the reader's
// sequence with no warning.
TEST(DeviceMessageReader, TheWritersCloseEndsTheLoopQuietly) {
    LogCapture log("com.sarnolt.app.scrcpy");
    SocketPair pair;
    ControlSocketWriter writer(pair.ours());
    DeviceMessageReader reader(pair.ours());
    auto messages = reader.messages();
    QCoreApplication::processEvents();
    writer.close();
    EXPECT_EQ(runTask(messages.next()), std::nullopt);
    EXPECT_TRUE(log.lines("warning").isEmpty()) << log.lines("warning").join('\n').toStdString();
}

// Three sends created before any is awaited still reach the peer in call order. After `close`, a
// send neither throws nor writes, and the peer sees the connection drop with nothing more
// received.
TEST(ControlSocketWriter, SendsMessagesInOrderAndNothingAfterClose) {
    SocketPair pair;
    ControlSocketWriter writer(pair.ours());
    // Started together, written in call order.
    auto first = writer.send(ControlMessage::keycode(4, KeyEventAction::down, 0, 0));
    auto second = writer.send(ControlMessage::keycode(4, KeyEventAction::up, 0, 0));
    auto third = writer.send(ControlMessage::rotateDevice());
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(third));
    const QByteArray expected = hex("00 00 00000004 00000000 00000000 00 01 00000004 00000000 00000000 0b");
    EXPECT_TRUE(processEventsUntil([&] { return pair.receivedByPeer().size() >= expected.size(); }));
    EXPECT_EQ(pair.receivedByPeer(), expected);

    writer.close();
    EXPECT_TRUE(writer.isClosed());
    EXPECT_NO_THROW(runTask(writer.send(ControlMessage::rotateDevice())));
    EXPECT_TRUE(processEventsUntil([&] { return pair.peer().state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(pair.receivedByPeer(), expected);
}

// After the peer aborts, early writes may still succeed. The loop keeps sending 1000-character
// texts, up to 50 times, until one throws `NetworkError`. The writer is still not marked closed.
TEST(ControlSocketWriter, ASendOnALostConnectionThrowsAndLeavesTheWriterOpen) {
    SocketPair pair;
    ControlSocketWriter writer(pair.ours());
    pair.peer().abort();
    // The reset reaches us after a write or two.
    bool threw = false;
    for (int i = 0; i < 50 && !threw; ++i) {
        try {
            runTask(writer.send(ControlMessage::text(QString(1000, QLatin1Char('x')))));
            QCoreApplication::processEvents();
        } catch (const NetworkError&) {
            threw = true;
        }
    }
    EXPECT_TRUE(threw);
    EXPECT_FALSE(writer.isClosed());
}
