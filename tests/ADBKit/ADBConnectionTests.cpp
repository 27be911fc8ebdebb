/*
 * Checks ADBConnection on its own: how requests are framed, how hex lengths and four-byte statuses
 * are read, reads of exact, available and length-prefixed data, and how close or destruction ends
 * a waiting read. Simple exchanges go through FakeAdbServer scripts. The flow-control tests use
 * Pair, an in-test QTcpServer whose peer socket only reads while the test runs the event loop, so
 * the test decides when bytes drain. The tests then check write and read-ahead bounds against
 * bytesToWrite and bytesAvailable. adbProtocolMessage extracts the message of the SarnoltError
 * each failure case is expected to throw.
 */
#include "ADBKit/ADBConnection.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace veltrane;
using veltrane::test::FakeAdbServer;
using veltrane::test::runTask;

namespace {

// Opens a connection to the fake server, which plays `script` on it.
std::unique_ptr<ADBConnection> connectTo(FakeAdbServer& server, FakeAdbServer::Script script) {
    // The script is added before the connection opens, so it is played on this new connection.
    server.addScript(std::move(script));
    auto connection = std::make_unique<ADBConnection>(server.host(), server.port());
    // The connection is returned already open.
    runTask(connection->open());
    return connection;
}

// Runs the action and returns the message of the SarnoltError it throws, after checking that its
// kind is adbProtocol. If nothing is thrown, it records a test failure and returns empty text.
// Other exceptions are not caught.
QString adbProtocolMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const SarnoltError& error) {
        EXPECT_EQ(error.kind(), SarnoltError::Kind::adbProtocol);
        return error.message();
    }
    ADD_FAILURE() << "no SarnoltError thrown";
    return {};
}

} // namespace

// "host:version" is 12 bytes, so its prefix is "000c". 427 x's (0x1ab) give "01ab", and the empty
// request is just "0000".
TEST(ADBConnection, FramesRequestsWithFourLowerCaseHexDigits) {
    EXPECT_EQ(ADBConnection::frame(QStringLiteral("host:version")), QByteArray("000chost:version"));
    EXPECT_EQ(ADBConnection::frame(QString(0x1ab, QLatin1Char('x'))).left(4), QByteArray("01ab"));
    EXPECT_EQ(ADBConnection::frame(QString()), QByteArray("0000"));
    // The length counts UTF-8 bytes, not characters.
    EXPECT_EQ(ADBConnection::frame(QStringLiteral("é")), QByteArray("0002\xc3\xa9"));
}

// Four hex digits say at most 65,535 bytes; a longer body would go out with
// five, which the server reads as a shorter request followed by garbage.
TEST(ADBConnection, FramingRefusesABodyLongerThanFourHexDigitsCanSay) {
    // With these characters, the character count and the byte count come apart: 32767 é's plus an
    // 'x' make 65535 bytes, and 21846 €'s make 65538 bytes from fewer than 65535 characters.
    const QChar twoBytes(0x00e9);   // é: two bytes in UTF-8
    const QChar threeBytes(0x20ac); // €: three
    struct Case {
        const char* name;
        QString request;
        qsizetype bytes;
    } cases[] = {
        {"ASCII at the limit", QString(65535, QLatin1Char('x')), 65535},
        {"ASCII one over", QString(65536, QLatin1Char('x')), 65536},
        {"two-byte characters at the limit", QString(32767, twoBytes) + QLatin1Char('x'), 65535},
        {"two-byte characters one over", QString(32768, twoBytes), 65536},
        {"fewer characters than the limit, more bytes", QString(21846, threeBytes), 65538},
        {"far over", QString(200'000, QLatin1Char('y')), 200'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Within the limit, the prefix is the UTF-8 byte count in hexadecimal padded to four
        // digits, followed by exactly that many bytes.
        if (c.bytes <= 65535) {
            const QByteArray framed = ADBConnection::frame(c.request);
            EXPECT_EQ(framed.left(4), QByteArray::number(c.bytes, 16).rightJustified(4, '0'));
            EXPECT_EQ(framed.size(), 4 + c.bytes);
        } else {
            // Over the limit, frame throws and names the byte count, not the character count.
            EXPECT_EQ(adbProtocolMessage([&] { ADBConnection::frame(c.request); }),
                      QStringLiteral("request too long: %1 bytes (at most 65535)").arg(c.bytes));
        }
    }
}

// A request too long to frame fails before a byte of it reaches the server,
// and the connection goes on to serve the next request.
TEST(ADBConnection, ARequestTooLongToFrameIsNeverWritten) {
    FakeAdbServer server;
    auto connection = connectTo(server, FakeAdbServer::Script().expectRequest("host:version").okay().hold());
    // "shell:" is 6 bytes, so with 65530 z's the request is 65536 bytes, one over the limit.
    const QString tooLong = QStringLiteral("shell:") + QString(65530, QLatin1Char('z'));
    EXPECT_EQ(adbProtocolMessage([&] { runTask(connection->sendCommand(tooLong)); }),
              QStringLiteral("request too long: 65536 bytes (at most 65535)"));
    // The same connection still works afterwards, and the first bytes the server got are the valid
    // request, so nothing of the long one was written.
    runTask(connection->sendCommand(QStringLiteral("host:version")));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join('\n').toStdString();
    EXPECT_EQ(server.received().value(0), QByteArray("000chost:version"));
}

// Both upper and lower case are accepted, and a leading sign is read ("+010" is 16, "-001" is -1).
// A 0x prefix, non-hex text, empty text, a lone sign or a byte above 127 all give 0 instead of an
// error.
TEST(ADBConnection, ParsesHexLengthsLikeTheServerWritesThem) {
    struct Case {
        QByteArray text;
        qint64 value;
    } cases[] = {{"0029", 41}, {"ffff", 65535}, {"FFFF", 65535}, {"+010", 16}, {"-001", -1},
                 {"zzzz", 0},  {"", 0},         {"-", 0},        {"0x10", 0}, {"\xff\x30\x30\x31", 0}};
    for (const auto& c : cases) EXPECT_EQ(ADBConnection::parseHexInteger(c.text), c.value) << c.text.toStdString();
}

TEST(ADBConnection, SendCommandWritesTheFramedRequestAndAcceptsOkay) {
    FakeAdbServer server;
    auto connection = connectTo(server, FakeAdbServer::Script().expectRequest("host:version").okay().hold());
    runTask(connection->sendCommand(QStringLiteral("host:version")));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join('\n').toStdString();
    EXPECT_EQ(server.received().value(0), QByteArray("000chost:version"));
}

// After "FAIL", a four-digit hex length and the message follow: 0x0010 = 16 bytes is "device not
// found". A length that is not hexadecimal reads as an empty message, and a message that is not
// UTF-8 shows as "<bin>". Status words are compared case-sensitively. A status byte above 127 is
// reported with a hex dump of all four bytes, and a short status as an eof with the count
// received.
TEST(ADBConnection, RefusalsAndMalformedStatusesBecomeProtocolErrors) {
    struct Case {
        const char* name;
        QByteArray reply;
        QString message;
    } cases[] = {
        {"failure with a reason", "FAIL0010device not found", "FAIL: device not found"},
        {"empty failure message", "FAIL0000", "FAIL: "},
        {"failure length not hexadecimal", "FAILzzzzsomething", "FAIL: "},
        {"failure message not UTF-8", QByteArray("FAIL0002\xff\xfe"), "FAIL: <bin>"},
        {"lower-case okay", "okay", "unexpected status: okay"},
        {"unknown status", "WHAT", "unexpected status: WHAT"},
        {"byte above 127", QByteArray("OK\xc1Y"), "invalid status reply: 4 bytes (4f4bc159)"},
        {"two of four status bytes, then the end", "OK", "eof while reading 4 bytes (got 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdbServer server;
        auto connection = connectTo(server, FakeAdbServer::Script().expectRequest("host:x").send(c.reply).close());
        EXPECT_EQ(adbProtocolMessage([&] { runTask(connection->sendCommand(QStringLiteral("host:x"))); }), c.message);
    }
}

TEST(ADBConnection, ReadExactOfNothingNeverTouchesTheNetwork) {
    // Not even opened: a read of 0 or fewer bytes must not wait for anything.
    ADBConnection connection(QStringLiteral("127.0.0.1"), FakeAdbServer::unusedPort());
    EXPECT_TRUE(runTask(connection.readExact(0)).isEmpty());
    EXPECT_TRUE(runTask(connection.readExact(-5)).isEmpty());
}

// Five bytes are gathered across three sends, and the sixth stays buffered for the next read.
TEST(ADBConnection, ReadExactGathersBytesSentInPieces) {
    FakeAdbServer server;
    auto connection = connectTo(server, FakeAdbServer::Script().send("ab").send("cd").send("ef").hold());
    EXPECT_EQ(runTask(connection->readExact(5)), QByteArray("abcde"));
    EXPECT_EQ(runTask(connection->readExact(1)), QByteArray("f"));
}

TEST(ADBConnection, ReadToEndReturnsLargeStreamsWhole) {
    QByteArray big(200'000, Qt::Uninitialized);
    // A pattern that is not periodic in small steps, so a lost or repeated chunk would break the
    // comparison.
    for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    FakeAdbServer server;
    auto connection = connectTo(server, FakeAdbServer::Script().send(big).close());
    EXPECT_EQ(runTask(connection->readToEOF()), big);
}

TEST(ADBConnection, ReadToEndOfAClosedStreamIsEmpty) {
    FakeAdbServer server;
    auto connection = connectTo(server, FakeAdbServer::Script().close());
    EXPECT_TRUE(runTask(connection->readToEOF()).isEmpty());
}

// Each call returns between 1 and the given maximum of bytes, and an empty result marks the end of
// the stream. The loop adds chunks until it gets that empty result.
TEST(ADBConnection, ReadAvailableHonoursTheMaximumAndReportsTheEnd) {
    FakeAdbServer server;
    auto connection = connectTo(server, FakeAdbServer::Script().send("0123456789").close());
    const QByteArray first = runTask(connection->readAvailable(4));
    EXPECT_GE(first.size(), 1);
    EXPECT_LE(first.size(), 4);
    QByteArray all = first;
    for (QByteArray chunk; !(chunk = runTask(connection->readAvailable(4))).isEmpty();) all += chunk;
    EXPECT_EQ(all, QByteArray("0123456789"));
}

TEST(ADBConnection, LengthPrefixedTexts) {
    FakeAdbServer server;
    auto connection = connectTo(
        server,
        FakeAdbServer::Script().sendLengthPrefixed("hello").sendLengthPrefixed(QByteArray("\xff\xfe")).sendLengthPrefixed("").close());
    EXPECT_EQ(runTask(connection->readLengthPrefixedString()), QStringLiteral("hello"));
    // A body that is not UTF-8 reads as the empty text.
    EXPECT_EQ(runTask(connection->readLengthPrefixedString()), QString());
    // A body of length zero gives empty text.
    EXPECT_EQ(runTask(connection->readLengthPrefixedString()), QString());
}

// A refused connection is thrown as NetworkError, and the connection stays closed.
TEST(ADBConnection, OpenFailsAtOnceWhenNothingListens) {
    ADBConnection connection(QStringLiteral("127.0.0.1"), FakeAdbServer::unusedPort());
    try {
        runTask(connection.open());
        FAIL() << "open() succeeded";
    } catch (const NetworkError& error) {
        EXPECT_TRUE(error.isConnectionRefused()) << error.text().toStdString();
    }
    EXPECT_FALSE(connection.isOpen());
}

// The second open neither reconnects nor fails; the extra processEvents gives a stray second
// connection time to show up in the count.
TEST(ADBConnection, OpeningTwiceConnectsOnce) {
    FakeAdbServer server;
    auto connection = connectTo(server, FakeAdbServer::Script().hold());
    runTask(connection->open());
    EXPECT_TRUE(connection->isOpen());
    EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return server.connectionCount() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.connectionCount(), 1);
}

// The read is already waiting when close is called. It then ends with an eof error that reports 0
// bytes received.
TEST(ADBConnection, CloseEndsAWaitingRead) {
    FakeAdbServer server;
    auto connection = connectTo(server, FakeAdbServer::Script().hold());
    auto read = connection->readExact(4);
    connection->close();
    EXPECT_FALSE(connection->isOpen());
    EXPECT_EQ(adbProtocolMessage([&] { runTask(std::move(read)); }), QStringLiteral("eof while reading 4 bytes (got 0)"));
}

// Unlike close, destroying the connection ends a waiting readToEOF with an empty result rather
// than an error.
TEST(ADBConnection, DestroyingAConnectionEndsAWaitingRead) {
    FakeAdbServer server;
    auto connection = connectTo(server, FakeAdbServer::Script().hold());
    auto read = connection->readToEOF();
    connection.reset();
    EXPECT_TRUE(runTask(std::move(read)).isEmpty());
}

TEST(ADBConnection, CloseIsSeenByTheServer) {
    FakeAdbServer server;
    auto connection = connectTo(server, FakeAdbServer::Script().hold());
    connection->close();
    EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return server.clientClosed(0); }));
}

namespace {

// A connection to an in-test peer that reads only while the test runs the
// event loop.
struct Pair {
    // Listens on a free loopback port; the peer socket is taken once the connection shows up as
    // pending.
    QTcpServer server;
    std::unique_ptr<ADBConnection> connection;
    // Created by the QTcpServer, which is its parent, so it is deleted with the Pair.
    QTcpSocket* peer = nullptr;

    Pair() {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        connection = std::make_unique<ADBConnection>(QStringLiteral("127.0.0.1"), server.serverPort());
        runTask(connection->open());
        EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return server.hasPendingConnections(); }));
        peer = server.nextPendingConnection();
    }
};

// The first byte carries the high byte of the number and the rest its low byte, so frames stay
// distinguishable: number 300 gives a 1 followed by 0x2c bytes. This way a reordered or dropped
// frame fails the comparison.
QByteArray numberedFrame(int number, qsizetype size) {
    QByteArray frame(size, static_cast<char>(number & 0xff));
    frame[0] = static_cast<char>(number >> 8);
    return frame;
}

} // namespace

// The bound is 1 MiB, and each frame is 65544 bytes, a little over 64 KiB. Frames are written
// until one cannot finish within the bound, with at most 4096 attempts.
TEST(ADBConnection, WritingWithinABoundWaitsOnlyOverIt) {
    constexpr qint64 bound = 1 << 20;
    constexpr qsizetype frameSize = 65536 + 8;
    Pair pair;
    // The event loop does not run, so the peer reads nothing: the system's
    // buffers fill, then the socket's own, up to the bound.
    QByteArray sent;
    std::optional<QCoro::Task<void>> waiting;
    for (int i = 0; i < 4096 && !waiting; ++i) {
        const QByteArray frame = numberedFrame(i, frameSize);
        sent += frame;
        auto task = pair.connection->writeWithin(frame.constData(), frame.size(), bound);
        // A write that is ready at once has left no more than the bound still queued in the
        // socket.
        if (task.isReady()) {
            EXPECT_LE(pair.connection->bytesToWrite(), bound) << i;
            runTask(std::move(task));
        } else {
            waiting.emplace(std::move(task));
        }
    }
    ASSERT_TRUE(waiting) << "never held back";
    // The held write has queued its whole frame, so what is pending lies between the bound and the
    // bound plus one frame.
    EXPECT_GT(pair.connection->bytesToWrite(), bound);
    EXPECT_LE(pair.connection->bytesToWrite(), bound + frameSize);
    // The peer takes everything; the writer goes on, and the bytes arrived
    // whole and in order.
    QByteArray received;
    // From here on the peer drains everything it receives, which lets the held write finish; the
    // comparison then checks that every frame arrived once and in order.
    QObject::connect(pair.peer, &QTcpSocket::readyRead, [&] { received += pair.peer->readAll(); });
    runTask(std::move(*waiting));
    EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return received.size() >= sent.size(); }));
    EXPECT_TRUE(received == sent);
}

TEST(ADBConnection, ReadingAheadStopsAtItsBound) {
    constexpr qint64 bound = 1 << 20;
    Pair pair;
    // The socket reads ahead at most 1 MiB of the 8 MiB sent, and exactly that much is buffered
    // before anything is read.
    pair.connection->setReadBufferSize(bound);
    QByteArray stream;
    for (int i = 0; i < 128; ++i) stream += numberedFrame(i, 65536);
    pair.peer->write(stream);
    ASSERT_TRUE(veltrane::test::processEventsUntil([&] { return pair.connection->bytesAvailable() >= bound; }));
    EXPECT_EQ(pair.connection->bytesAvailable(), bound);
    QByteArray received;
    while (received.size() < stream.size()) {
        // Waits until a whole 64 KiB frame is buffered, then readInto copies it out. The buffer
        // stays within the bound as reading goes on.
        runTask(pair.connection->awaitReadable(65536));
        QByteArray chunk(65536, Qt::Uninitialized);
        pair.connection->readInto(chunk.data(), chunk.size());
        received += chunk;
        EXPECT_LE(pair.connection->bytesAvailable(), bound);
    }
    EXPECT_TRUE(received == stream);
}

// The three bytes are already buffered, so the returned task is ready without suspending.
// awaitReadable does not consume them, so with four more the count is 7, short of 10 when the peer
// closes, and that gives an eof error.
TEST(ADBConnection, AwaitingBytesThatAreThereDoesNotSuspendAndTheEndIsAnError) {
    Pair pair;
    pair.peer->write("abc");
    ASSERT_TRUE(veltrane::test::processEventsUntil([&] { return pair.connection->bytesAvailable() == 3; }));
    auto present = pair.connection->awaitReadable(3);
    EXPECT_TRUE(present.isReady());
    runTask(std::move(present));
    pair.peer->write("defg");
    pair.peer->disconnectFromHost();
    EXPECT_EQ(adbProtocolMessage([&] { runTask(pair.connection->awaitReadable(10)); }),
              QStringLiteral("eof while reading 10 bytes (got 7)"));
}

TEST(ADBConnection, ReadingIntoADestinationTakesWholeFramesPastASmallReadBound) {
    // The socket itself reads ahead no more than this: the bytes go from the
    // system straight into the reader's buffer.
    constexpr qint64 bound = 64;
    Pair pair;
    pair.connection->setReadBufferSize(bound);
    QByteArray stream;
    for (int i = 0; i < 64; ++i) stream += numberedFrame(i, 65536);
    // Sent in uneven pieces while the reader waits, and some before it starts.
    pair.peer->write(stream.left(1000));
    qsizetype sent = 1000;
    QByteArray received;
    QByteArray chunk(65536, Qt::Uninitialized);
    qint64 mostBuffered = 0;
    while (received.size() < stream.size()) {
        auto read = pair.connection->readExactInto(chunk.data(), chunk.size());
        while (!read.isReady()) {
            // Pieces of 12345 bytes do not divide 65536, so most frames arrive split across
            // several pieces and several reads.
            const qsizetype piece = std::min<qsizetype>(12345, stream.size() - sent);
            if (piece > 0) {
                pair.peer->write(stream.mid(sent, piece));
                sent += piece;
            }
            QCoreApplication::processEvents();
            // Tracks the most the socket ever buffered, to show it never went over the 64-byte
            // bound.
            mostBuffered = std::max(mostBuffered, pair.connection->bytesAvailable());
        }
        runTask(std::move(read));
        received += chunk;
    }
    EXPECT_TRUE(received == stream);
    EXPECT_LE(mostBuffered, bound);
}

TEST(ADBConnection, ReadingIntoADestinationEndsWithAnErrorAtTheEndOfTheStream) {
    Pair pair;
    pair.peer->write("abcdefg");
    pair.peer->disconnectFromHost();
    QByteArray destination(10, '\0');
    EXPECT_EQ(adbProtocolMessage([&] { runTask(pair.connection->readExactInto(destination.data(), 10)); }),
              QStringLiteral("eof while reading 10 bytes (got 7)"));
    // The seven bytes that did arrive are already in the destination when the error is thrown.
    EXPECT_EQ(destination.left(7), QByteArray("abcdefg"));
    // A read that waits when the connection is closed ends too.
    Pair other;
    // Nothing has been sent on this pair, so the read has to wait, and closing the connection ends
    // it with an eof of 0 bytes.
    auto waiting = other.connection->readExactInto(destination.data(), 4);
    EXPECT_FALSE(waiting.isReady());
    other.connection->close();
    EXPECT_EQ(adbProtocolMessage([&] { runTask(std::move(waiting)); }),
              QStringLiteral("eof while reading 4 bytes (got 0)"));
}

TEST(ADBConnection, AReadAndAWriteWaitingAtOnceBothGoOn) {
    Pair pair;
    QByteArray destination(5, '\0');
    auto read = pair.connection->readExactInto(destination.data(), destination.size());
    // More than the system takes at once, with no room left over the bound.
    const QByteArray big(8 << 20, 'x');
    // With a bound of 0, the write is not done while any of its 8 MiB is still waiting to go out,
    // so it stays pending until the peer drains it. Meanwhile the read waits on the same
    // connection, and both have to finish.
    auto write = pair.connection->writeWithin(big.constData(), big.size(), 0);
    EXPECT_FALSE(read.isReady());
    EXPECT_FALSE(write.isReady());
    QByteArray received;
    QObject::connect(pair.peer, &QTcpSocket::readyRead, [&] { received += pair.peer->readAll(); });
    pair.peer->write("hello");
    runTask(std::move(read));
    runTask(std::move(write));
    EXPECT_EQ(destination, QByteArray("hello"));
    EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return received.size() == big.size(); }));
    EXPECT_TRUE(received == big);
}
