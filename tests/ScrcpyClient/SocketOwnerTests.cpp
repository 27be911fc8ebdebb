/*
 * Tests SocketOwner, which finds the user id owning the far end of a TCP connection from kernel
 * socket tables. findInTable is fed fixed table texts so that each case is exact. peerUid and
 * ownUid are then checked on a live loopback connection whose two ends both belong to this
 * process.
 */
#include "ScrcpyClient/SocketOwner.h"

#include "TestSupport/RunTask.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

using namespace veltrane;
using veltrane::test::processEventsUntil;

namespace {

// Lines as the kernel writes them: 127.0.0.1:40000 (uid 1000) connected to
// 127.0.0.1:5555, its far end (uid 0), and an IPv6 socket ::1:40001 (uid
// 1001) connected to [::1]:5555; then a mapped IPv4 one in tcp6.
const QByteArray tcp4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:15B3 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
    "   1: 0100007F:9C40 0100007F:15B3 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
    "   2: 0100007F:15B3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n";
// tcp6 holds both an IPv6 entry and a mapped IPv4 entry, so a lookup of either family can match in
// this table.
const QByteArray tcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:9C41 00000000000000000000000001000000:15B3 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 4 1\n"
    "   1: 0000000000000000FFFF00000100007F:9C42 0000000000000000FFFF00000100007F:15B3 01 00000000:00000000 "
    "00:00000000 00000000  1002        0 5 1\n";

const QHostAddress v4(QStringLiteral("127.0.0.1"));
const QHostAddress v6(QStringLiteral("::1"));

} // namespace

TEST(SocketOwner, FindsThePeersSocketByBothEndsOfTheConnection) {
    // Each case gives the table, our end (local), the far end (peer) and the uid expected, or
    // nullopt when no line should match.
    const struct {
        const char* name;
        const QByteArray* table;
        QHostAddress local;
        quint16 localPort;
        QHostAddress peer;
        quint16 peerPort;
        std::optional<quint32> uid;
    } cases[] = {
        {"IPv4 peer", &tcp4, v4, 5555, v4, 40000, 1000u},
        {"our own end is not the peer", &tcp4, v4, 40000, v4, 5555, 0u},
        {"ports the other way round", &tcp4, v4, 40000, v4, 5556, std::nullopt},
        {"no such peer port", &tcp4, v4, 5555, v4, 40001, std::nullopt},
        {"another peer address", &tcp4, v4, 5555, QHostAddress(QStringLiteral("127.0.0.2")), 40000, std::nullopt},
        {"the listener itself never matches", &tcp4, v4, 0, v4, 5555, std::nullopt},
        {"IPv6 peer", &tcp6, v6, 5555, v6, 40001, 1001u},
        {"IPv4 peer listed in tcp6", &tcp6, v4, 5555, v4, 40002, 1002u},
        {"IPv6 peer not in the IPv4 table", &tcp4, v6, 5555, v6, 40001, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A match needs a line whose local end equals the peer and whose remote end equals ours;
        // swapping the two ends, as in the second case, finds the other socket of the same
        // connection, owned by uid 0.
        EXPECT_EQ(SocketOwner::findInTable(*c.table, c.local, c.localPort, c.peer, c.peerPort), c.uid);
    }
}

TEST(SocketOwner, SkipsLinesItCannotRead) {
    // The short line, the bad hex port and the non-numeric uid are each skipped without ending the
    // search, so the last line's uid 55 is still found.
    const QByteArray table = "header\n"
                             "   0: garbage\n"
                             "   1: 0100007F:ZZZZ 0100007F:15B3 01 0:0 0:0 0 77 0 1 1\n"
                             "   2: 0100007F:9C40 0100007F:15B3 01 0:0 0:0 0 notanumber 0 1 1\n"
                             "   3: 0100007F:9C40 0100007F:15B3 01 0:0 0:0 0 55 0 1 1\n";
    EXPECT_EQ(SocketOwner::findInTable(table, v4, 5555, v4, 40000), 55u);
    // An empty table has no lines to match and yields nullopt.
    EXPECT_EQ(SocketOwner::findInTable({}, v4, 5555, v4, 40000), std::nullopt);
}

TEST(SocketOwner, AConnectionOfOursBelongsToOurUser) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    // Waiting on the listener makes sure the accepted socket exists before the lookup.
    ASSERT_TRUE(processEventsUntil([&] { return listener.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
    // Both ends live in this process, so the peer's socket belongs to our own uid.
    EXPECT_EQ(SocketOwner::peerUid(accepted->localAddress(), accepted->localPort(), accepted->peerAddress(),
                                   accepted->peerPort()),
              SocketOwner::ownUid());
    // Once the peer is gone its socket is no longer ours to find.
    const quint16 port = accepted->peerPort();
    client.abort();
    // Polled, since the aborted socket may stay listed for a while; the check passes once the
    // lookup no longer yields our uid.
    EXPECT_TRUE(processEventsUntil([&] {
        return SocketOwner::peerUid(accepted->localAddress(), accepted->localPort(), accepted->peerAddress(), port)
            != SocketOwner::ownUid();
    }));
}
