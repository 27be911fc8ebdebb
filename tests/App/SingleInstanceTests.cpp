/*
 * Tests the single-instance channel, over which a later launch hands its URLs on a local socket to
 * the one already listening. A message is a four-byte big-endian body length followed by a JSON
 * array of strings; the server buffers until the whole message is in, emits urlsReceived and
 * answers "1". Clients that send an oversized length or an unparsable body, or too little before
 * clientTimeout passes on the manual clock, are disconnected with no emission. Only URLs of the
 * program's own scheme are passed on, and a list with none of them left is not emitted unless it
 * was empty.
 */
#include "SharedModels/Clock.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/App/SingleInstance.h"

#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>

using namespace veltrane;
using namespace std::chrono_literals;

namespace {

// The socket lives in a temporary folder, and each urlsReceived emission is kept in order.
struct Listening {
    QTemporaryDir dir;
    ManualClock clock;
    SingleInstance instance{dir.filePath(QStringLiteral("instance")), clock};
    QList<QStringList> received;
    Listening() {
        QObject::connect(&instance, &SingleInstance::urlsReceived, [this](const QStringList& urls) { received << urls; });
    }
};

// Spins the event loop until the socket connects or processEventsUntil gives up, and returns
// which.
bool connectTo(QLocalSocket& socket, const QString& name) {
    socket.connectToServer(name);
    return test::processEventsUntil([&] { return socket.state() == QLocalSocket::ConnectedState; });
}

} // namespace

TEST(SingleInstance, MessagesRoundTrip) {
    const QStringList urls{QStringLiteral("veltrane://launch?package=a+b"), QStringLiteral("veltrane://setup")};
    const QByteArray message = SingleInstance::encode(urls);
    // The prefix counts only the body, so it is the message size minus its own four bytes.
    EXPECT_EQ(qFromBigEndian<quint32>(message.constData()), quint32(message.size() - 4));
    EXPECT_EQ(SingleInstance::decode(message.mid(4)), urls);
    // An empty list round-trips to an empty list, not to nothing.
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode({}).mid(4)), QStringList());
    // An object, an array holding a number, an unclosed array and no bytes at all each decode to
    // nothing.
    for (const QByteArray& bad : {QByteArray("{}"), QByteArray("[1]"), QByteArray("[\"a\""), QByteArray()})
        EXPECT_FALSE(SingleInstance::decode(bad).has_value()) << bad.toStdString();
}

TEST(SingleInstance, TakesAWholeMessageAndAnswers) {
    Listening server;
    ASSERT_TRUE(server.instance.listen());
    QLocalSocket client;
    ASSERT_TRUE(connectTo(client, server.dir.filePath(QStringLiteral("instance"))));
    const QByteArray message = SingleInstance::encode({QStringLiteral("veltrane://setup")});
    // Splitting after three bytes leaves even the length prefix incomplete, so the server must
    // keep partial data across reads.
    client.write(message.left(3)); // in pieces
    client.flush();
    QCoreApplication::processEvents();
    client.write(message.mid(3));
    client.flush();
    ASSERT_TRUE(test::processEventsUntil([&] { return !server.received.isEmpty(); }));
    EXPECT_EQ(server.received, QList<QStringList>{QStringList{QStringLiteral("veltrane://setup")}});
    // Waits for an answer or a closed connection, so a server that drops the client cannot stall
    // the test.
    ASSERT_TRUE(test::processEventsUntil([&] { return client.bytesAvailable() > 0 || client.state() != QLocalSocket::ConnectedState; }));
    EXPECT_EQ(client.readAll(), QByteArray("1"));
}

TEST(SingleInstance, DropsBadOversizedAndSilentClients) {
    Listening server;
    ASSERT_TRUE(server.instance.listen());
    const QString name = server.dir.filePath(QStringLiteral("instance"));
    QByteArray oversized(4, '\0');
    // A length one above maxMessage is refused from the prefix alone, before any body arrives.
    qToBigEndian<quint32>(SingleInstance::maxMessage + 1, oversized.data());
    QByteArray garbage(4, '\0');
    qToBigEndian<quint32>(3, garbage.data());
    garbage += "{x}";
    for (const QByteArray& payload : {oversized, garbage}) {
        QLocalSocket client;
        ASSERT_TRUE(connectTo(client, name));
        client.write(payload);
        client.flush();
        EXPECT_TRUE(test::processEventsUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
    }
    QLocalSocket silent;
    ASSERT_TRUE(connectTo(silent, name));
    // Two bytes are half a length prefix, so the server keeps waiting; it may drop the client only
    // when clientTimeout passes on its clock.
    silent.write("\0\0", 2);
    silent.flush();
    QCoreApplication::processEvents();
    // One millisecond short of the timeout the client is still connected; the last millisecond
    // tips it over.
    server.clock.advance(SingleInstance::clientTimeout - 1ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(silent.state(), QLocalSocket::ConnectedState);
    server.clock.advance(1ms);
    EXPECT_TRUE(test::processEventsUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_TRUE(server.received.isEmpty());
    // The next launch still gets through.
    QLocalSocket next;
    ASSERT_TRUE(connectTo(next, name));
    // An empty list is a whole message and arrives as an empty list.
    next.write(SingleInstance::encode({}));
    next.flush();
    ASSERT_TRUE(test::processEventsUntil([&] { return server.received.size() == 1; }));
    EXPECT_TRUE(server.received.first().isEmpty()) << "no URLs: a reopen";
}

TEST(SingleInstance, AStaleSocketIsReplaced) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("instance"));
    QFile stale(name);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly)); // what a crash can leave behind
    stale.close();
    SingleInstance instance(name);
    EXPECT_FALSE(instance.handOff({})) << "nobody answers on a stale socket";
    // Listening succeeds by replacing the plain file left at the socket path.
    EXPECT_TRUE(instance.listen());
    EXPECT_TRUE(instance.isListening());
    instance.stopListening();
    EXPECT_FALSE(instance.isListening());
}

TEST(SingleInstance, OnlyTheProgramsOwnUrlsAreHandedOn) {
    const struct {
        const char* name;
        QStringList sent;
        std::optional<QStringList> received; // nothing: not even a reopen
    } cases[] = {
        {"a reopen", {}, QStringList{}},
        {"another scheme whose host is a command", {"https://diagnostics"}, std::nullopt},
        {"a made-up scheme", {"x://launch?package=com.example.app"}, std::nullopt},
        {"a scheme that only starts alike", {"veltranex://setup", "Veltrane://setup"}, std::nullopt},
        {"mixed", {"x://setup", "veltrane://setup", "file:///etc/passwd", "veltrane:send?path=/tmp/a"},
         QStringList{"veltrane://setup", "veltrane:send?path=/tmp/a"}},
    };
    Listening server;
    ASSERT_TRUE(server.instance.listen());
    // Every client is answered "1" whatever it sent; the cases then differ only in what is
    // emitted, and the mixed case keeps the order of the URLs it keeps.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.received.clear();
        QLocalSocket client;
        ASSERT_TRUE(connectTo(client, server.dir.filePath(QStringLiteral("instance"))));
        client.write(SingleInstance::encode(c.sent));
        client.flush();
        ASSERT_TRUE(test::processEventsUntil([&] { return client.bytesAvailable() > 0; }));
        EXPECT_EQ(client.readAll(), QByteArray("1")) << "the launch was taken either way";
        // One more turn of the event loop lets any emission arrive before the check.
        QCoreApplication::processEvents();
        if (c.received)
            EXPECT_EQ(server.received, QList<QStringList>{*c.received});
        else
            EXPECT_TRUE(server.received.isEmpty()) << server.received.value(0).join(' ').toStdString();
    }
    // The first launch's own arguments are sorted the same way.
    EXPECT_EQ(SingleInstance::programUrls({"--verbose", "https://diagnostics", "veltrane://setup"}),
              QStringList{"veltrane://setup"});
}
