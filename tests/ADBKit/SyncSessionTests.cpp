/*
 * Tests SyncSession and PartialFile by running the ADB sync protocol against a scripted
 * FakeAdbServer. Each test builds a Script that switches the connection to the serial's transport
 * and its "sync:" service, then lists the frames the client must send and the bytes to send back.
 * openSession registers that script, opens a sync transport and wraps it in a SyncSession. The
 * helpers build little-endian sync frames. Tests then check results, errors, progress calls and
 * the local folder, and syncBytes removes the switch requests so only sync traffic is compared.
 */
#include "ADBKit/ADBClient.h"
#include "ADBKit/ADBConnection.h"
#include "ADBKit/PartialFile.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"
#include "TestSupport/Caught.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"

#include <QDateTime>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace veltrane;
using veltrane::test::caughtSarnoltError;
using veltrane::test::expectScriptsMet;
using veltrane::test::FakeAdbServer;
using veltrane::test::runTask;
using Script = FakeAdbServer::Script;

namespace {

// The serial appears in every transport request, and syncBytes uses it to work out how many bytes
// to skip.
const QString serial = QStringLiteral("R5CT1");
// POSIX mode words written in octal: a directory here and a regular file below. SyncEntry's
// isDirectory and isFile are checked against these values.
constexpr quint32 dirMode = 040755;
constexpr quint32 fileMode = 0100644;

// Every length and field in a sync frame is a little-endian 32-bit word, so le32(26) gives the
// four bytes 1A 00 00 00.
QByteArray le32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Copies exactly four bytes of the id, then the payload length, then the payload. frame("LIST",
// "/sdcard") is 4 + 4 + 7 = 15 bytes.
QByteArray frame(const char* id, const QByteArray& payload) { return QByteArray(id, 4) + le32(payload.size()) + payload; }
// A listing entry has no overall length word: DENT, then four fields, then the name. The name's
// own length is the fourth field.
QByteArray dent(quint32 mode, quint32 size, quint32 mtime, const QByteArray& name) {
    return "DENT" + le32(mode) + le32(size) + le32(mtime) + le32(name.size()) + name;
}
// The phone can send "." and ".." like any other entries, and list must drop them.
QByteArray dotEntries() { return dent(dirMode, 0, 0, ".") + dent(dirMode, 0, 0, ".."); }
// DONE plus 16 zero bytes is the same size as a DENT header. A client that reads only the first 8
// bytes would leave 12 bytes to corrupt the next reply.
const QByteArray listDone = "DONE" + QByteArray(16, '\0');
// The phone's reply once an upload has finished: OKAY plus a zero length word.
const QByteArray okayReply = "OKAY" + QByteArray(4, '\0');

// The connection switched to the phone's SYNC service.
Script syncScript() { return Script::transport(serial).expectRequest(QStringLiteral("sync:")).okay(); }

// The script must be registered before the client connects. The ADBClient ends with this function,
// but the session keeps the transport that was opened through it.
std::unique_ptr<SyncSession> openSession(FakeAdbServer& server, Script script) {
    server.addScript(std::move(script));
    ADBClient client(ADBClient::Config{server.host(), server.port()});
    return std::make_unique<SyncSession>(runTask(client.openSyncTransport(serial)));
}

// The bytes the client sent after the switch to SYNC.
QByteArray syncBytes(const FakeAdbServer& server) {
    // value(0) gives the first connection's bytes, or an empty array if no client has connected,
    // in which case mid also yields empty.
    const QByteArray all = server.received().value(0);
    // Rebuilds the two switch requests with the client's own framing, so that only their length is
    // used to cut them off.
    const QByteArray switchRequests = ADBConnection::frame(QStringLiteral("host:transport:") + serial)
        + ADBConnection::frame(QStringLiteral("sync:"));
    return all.mid(switchRequests.size());
}

// A file that cannot be opened reads as "<missing>" rather than as empty. A missing file therefore
// never passes a check that expects empty contents.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll();
}

// ASSERT_TRUE inside a void helper returns from this helper only. The calling test keeps running
// and fails later when it compares contents.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Byte i is (7i + i/251) mod 256. The i/251 term shifts the sequence every 251 bytes so it does
// not repeat every 256, and a chunk sent at the wrong offset shows up. For example, i=1 gives 7
// and i=251 gives 222.
QByteArray pattern(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

using ProgressCalls = std::vector<std::pair<quint64, std::optional<quint64>>>;

} // namespace

// The listing holds "." and "..", a plain name, a valid UTF-8 name, and a name with a stray 0xff
// byte. Only the last goes through nameFromBytes.
TEST(SyncSession, ListLeavesOutDotsAndKeepsAnUndecodableNameVisible) {
    FakeAdbServer server;
    auto session = openSession(server, syncScript()
                                           .expect(frame("LIST", "/sdcard"))
                                           .send(dotEntries() + dent(fileMode, 12, 1700000000, "a.txt")
                                                 + dent(dirMode, 0, 1700000001, "caf\xc3\xa9")
                                                 + dent(fileMode, 3, 5, "bad\xff") + listDone)
                                           .hold());
    // The fields are mode, size, mtime and name. The bytes c3 a9 are valid UTF-8, so that name
    // decodes normally.
    const QList<SyncEntry> expected{{fileMode, 12, 1700000000, QStringLiteral("a.txt")},
                                    {dirMode, 0, 1700000001, QStringLiteral("caf\u00e9")},
                                    {fileMode, 3, 5, nameFromBytes("bad\xff")}};
    EXPECT_EQ(runTask(session->list(QStringLiteral("/sdcard"))), expected);
    EXPECT_TRUE(expected[0].isFile());
    EXPECT_TRUE(expected[1].isDirectory());
    // Mapping bad bytes to U+FFFD would let different byte names collide, as the next test shows.
    EXPECT_NE(expected[2].name, QStringLiteral("bad\uFFFD")) << "a stray byte is no U+FFFD";
    expectScriptsMet(server);
}

// Two names that a lossy decode would turn into the same "bad" + U+FFFD. Both must stay distinct,
// and a path built from the first must reach the phone with its original 0xff byte.
TEST(SyncSession, AListedNameGoesBackToThePhoneAsItsOwnBytes) {
    FakeAdbServer server;
    auto session = openSession(server, syncScript()
                                           .expect(frame("LIST", "/sdcard"))
                                           .send(dent(fileMode, 3, 5, "bad\xff") + dent(fileMode, 3, 5, "bad\xef\xbf\xbd")
                                                 + listDone)
                                           .expect(frame("STAT", "/sdcard/bad\xff"))
                                           .send("STAT" + le32(fileMode) + le32(3) + le32(5))
                                           .hold());
    const QList<SyncEntry> listed = runTask(session->list(QStringLiteral("/sdcard")));
    ASSERT_EQ(listed.size(), 2);
    EXPECT_NE(listed[0].name, listed[1].name);
    // A wrong request leaves the script waiting: give up early.
    const SyncEntry entry =
        runTask(session->stat(QStringLiteral("/sdcard/") + listed[0].name), std::chrono::seconds(5));
    EXPECT_EQ(entry.mode, fileMode);
    expectScriptsMet(server);
}

// If the empty listing's DONE were only partly read, its leftover bytes would be parsed as the
// start of the reply to the second LIST. 0120777 carries the symlink type bits.
TEST(SyncSession, AnEmptyFolderConsumesTheWholeDoneFrame) {
    FakeAdbServer server;
    auto session = openSession(server, syncScript()
                                           .expect(frame("LIST", "/empty"))
                                           .send(dotEntries() + listDone)
                                           .expect(frame("LIST", "/one"))
                                           .send(dent(0120777, 7, 9, "link") + listDone)
                                           .hold());
    EXPECT_TRUE(runTask(session->list(QStringLiteral("/empty"))).isEmpty());
    const auto second = runTask(session->list(QStringLiteral("/one")));
    ASSERT_EQ(second.size(), 1);
    EXPECT_TRUE(second[0].isSymlink());
    expectScriptsMet(server);
}

// The first case is a known id in the wrong place. The others are ids that are not ids at all,
// shown as the hex of their four bytes ("dent" is 64 65 6e 74), and FAIL replies. A FAIL text that
// is not UTF-8 yields an empty message after the prefix.
TEST(SyncSession, UnexpectedAndMalformedRepliesAreProtocolErrors) {
    struct Case {
        const char* name;
        QByteArray reply;
        QString message;
    } cases[] = {
        {"a STAT frame in a listing", "STAT" + le32(0) + le32(0) + le32(0), QStringLiteral("LIST: unexpected id STAT")},
        {"a lower-case identifier", "dent" + QByteArray(16, '\0'), QStringLiteral("sync: bad id bytes 4 bytes (64656e74)")},
        {"bytes that are not ASCII", QByteArray("\xff\xfe\x00\x01", 4) + QByteArray(16, '\0'),
         QStringLiteral("sync: bad id bytes 4 bytes (fffe0001)")},
        {"a refusal", frame("FAIL", "Permission denied"), QStringLiteral("sync FAIL: Permission denied")},
        {"a refusal that is not UTF-8", frame("FAIL", "\xff"), QStringLiteral("sync FAIL: ")},
    };
    // Each case gets a fresh server and session, so an error in one case cannot carry over to the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdbServer server;
        auto session = openSession(server, syncScript().expect(frame("LIST", "/data")).send(c.reply).hold());
        const SarnoltError error = caughtSarnoltError([&] { runTask(session->list(QStringLiteral("/data"))); });
        EXPECT_EQ(error.kind(), SarnoltError::Kind::adbProtocol);
        EXPECT_EQ(error.message(), c.message);
    }
}

TEST(SyncSession, LengthsBeyondTheirBoundAreRefusedBeforeAnythingIsRead) {
    // Each reply ends right after its length word: reading on would fail with
    // the end of the stream instead of the bound.
    struct Case {
        // The bounds being checked are 65536 bytes for DATA and FAIL payloads and 4096 for an
        // entry name. Each case sits just above or far above its bound.
        const char* name;
        bool download;
        QByteArray reply;
        QString message;
    } cases[] = {
        {"a DATA chunk above 64 KiB", true, "DATA" + le32(65537),
         QStringLiteral("sync: DATA chunk of 65537 bytes exceeds 65536")},
        {"a DATA chunk of 4 GiB", true, "DATA" + le32(0xffffffff),
         QStringLiteral("sync: DATA chunk of 4294967295 bytes exceeds 65536")},
        {"a FAIL message of 4 GiB", true, "FAIL" + le32(0xfffffff0),
         QStringLiteral("sync: FAIL message of 4294967280 bytes exceeds 65536")},
        {"an entry name of 4 GiB", false, "DENT" + le32(dirMode) + le32(0) + le32(0) + le32(0xfffffff0),
         QStringLiteral("sync: entry name of 4294967280 bytes exceeds 4096")},
        {"a FAIL message in a listing", false, "FAIL" + le32(65537),
         QStringLiteral("sync: FAIL message of 65537 bytes exceeds 65536")},
    };
    // One temporary folder serves every download case, because each target path is only ever named
    // "x" under it.
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdbServer server;
        // Download cases expect a RECV request and listing cases expect a LIST request. The
        // phone's reply depends on which one was sent.
        const QByteArray request = c.download ? frame("RECV", "/sdcard/x") : frame("LIST", "/sdcard");
        auto session = openSession(server, syncScript().expect(request).send(c.reply).close());
        const SarnoltError error = caughtSarnoltError([&] {
            if (c.download)
                runTask(session->recv(QStringLiteral("/sdcard/x"), dir.filePath(QStringLiteral("x"))));
            else
                runTask(session->list(QStringLiteral("/sdcard")));
        });
        EXPECT_EQ(error.kind(), SarnoltError::Kind::adbProtocol);
        EXPECT_EQ(error.message(), c.message);
    }
}

TEST(SyncSession, ListRecursiveGoesDepthFirstWithTheSameChildPathsForEitherRoot) {
    for (const QByteArray& root : {QByteArray("/sdcard"), QByteArray("/sdcard/")}) {
        SCOPED_TRACE(root.toStdString());
        FakeAdbServer server;
        auto session = openSession(server, syncScript()
                                               .expect(frame("LIST", root))
                                               .send(dotEntries() + dent(dirMode, 0, 1, "DCIM")
                                                     + dent(fileMode, 4, 2, "notes.txt") + listDone)
                                               .expect(frame("LIST", "/sdcard/DCIM"))
                                               .send(dent(dirMode, 0, 3, "Camera") + listDone)
                                               .expect(frame("LIST", "/sdcard/DCIM/Camera"))
                                               .send(dotEntries() + dent(fileMode, 9, 4, "a.jpg") + listDone)
                                               .hold());
        const auto all = runTask(session->listRecursive(QString::fromUtf8(root)));
        QStringList paths;
        // Only the paths are collected here. One entry is checked field by field after the size
        // check.
        for (const auto& [path, entry] : all) paths << path;
        EXPECT_EQ(paths, (QStringList{"DCIM", "DCIM/Camera", "DCIM/Camera/a.jpg", "notes.txt"}));
        ASSERT_EQ(all.size(), 4);
        EXPECT_EQ(all[2].second, (SyncEntry{fileMode, 9, 4, QStringLiteral("a.jpg")}));
        expectScriptsMet(server);
    }
}

// All four odd names still appear among the results. The byte comparison at the end proves that
// only the 0xff folder was listed, joined to the root with a single slash.
TEST(SyncSession, ListRecursiveNeverDescendsIntoANameThatLeadsBackUp) {
    // Folders named "", "a/.." and "x<NUL>" would list /sdcard or its parent
    // again. A folder whose name is not UTF-8 is listed by its own bytes.
    FakeAdbServer server;
    auto session = openSession(server, syncScript()
                                           .expect(frame("LIST", "/sdcard"))
                                           .send(dent(dirMode, 0, 1, "") + dent(dirMode, 0, 1, "a/..")
                                                 + dent(dirMode, 0, 1, QByteArray("x\0", 2))
                                                 + dent(dirMode, 0, 1, "\xff") + listDone)
                                           .expect(frame("LIST", "/sdcard/\xff"))
                                           .send(dent(fileMode, 1, 1, "in") + listDone)
                                           .hold());
    // A wrong request leaves the script waiting: give up early.
    const auto all = runTask(session->listRecursive(QStringLiteral("/sdcard")), std::chrono::seconds(5));
    QStringList paths;
    for (const auto& [path, entry] : all) paths << path;
    const QString stray = nameFromBytes("\xff");
    // The children of a folder are joined as folder + "/" + name, so the entry inside the 0xff
    // folder is stray + "/in".
    EXPECT_EQ(paths, (QStringList{"", "a/..", QString::fromUtf8("x\0", 2), stray, stray + "/in"}));
    expectScriptsMet(server);
    EXPECT_EQ(syncBytes(server), frame("LIST", "/sdcard") + frame("LIST", "/sdcard/\xff"));
}

// a and b list fine, but c is refused. The whole call throws the phone's FAIL message and returns
// nothing.
TEST(SyncSession, ListRecursiveFailsAsAWholeWhenAFolderCannotBeListed) {
    FakeAdbServer server;
    auto session = openSession(server, syncScript()
                                           .expect(frame("LIST", "/s"))
                                           .send(dent(dirMode, 0, 1, "a") + dent(dirMode, 0, 1, "b")
                                                 + dent(dirMode, 0, 1, "c") + listDone)
                                           .expect(frame("LIST", "/s/a"))
                                           .send(listDone)
                                           .expect(frame("LIST", "/s/b"))
                                           .send(listDone)
                                           .expect(frame("LIST", "/s/c"))
                                           .send(frame("FAIL", "Permission denied"))
                                           .hold());
    const SarnoltError error = caughtSarnoltError([&] { runTask(session->listRecursive(QStringLiteral("/s"))); });
    EXPECT_EQ(error.message(), QStringLiteral("sync FAIL: Permission denied"));
}

// Every folder holds the same two entries in the same order, so the walk would never end without a
// depth bound.
TEST(SyncSession, ListRecursiveStopsAt64LevelsKeepingWhatWasListed) {
    // Every folder holds a file and a folder "d": an endless tree.
    FakeAdbServer server;
    Script script = syncScript();
    QByteArray path = "/r";
    // Scripts listings for /r, /r/d, /r/d/d and so on, 64 in all, which makes 2 × 64 entries. The
    // 64th level's d is returned as an entry but not descended into.
    for (int level = 1; level <= SyncSession::maxListingDepth; ++level) {
        script.expect(frame("LIST", path)).send(dent(fileMode, 1, 1, "f") + dent(dirMode, 0, 1, "d") + listDone);
        path += "/d";
    }
    auto session = openSession(server, script.hold());
    const auto error = veltrane::test::caught<SyncSession::ListingStopped>(
        [&] { runTask(session->listRecursive(QStringLiteral("/r"))); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SarnoltError::Kind::fileTransfer);
    // The stop is reported as a fileTransfer error, not a protocol error, and the error keeps what
    // was gathered so far.
    EXPECT_EQ(error->message(), QStringLiteral("the listing of /r stopped at 64 levels of folders"));
    ASSERT_EQ(error->listed().size(), 2 * 64);
    // The root's f and d come first, in reply order, then the walk continues inside d.
    EXPECT_EQ(error->listed()[0].first, QStringLiteral("f"));
    EXPECT_EQ(error->listed()[1].first, QStringLiteral("d"));
    QString deepest = QStringLiteral("d");
    for (int level = 2; level <= 64; ++level) deepest += QStringLiteral("/d");
    // The last entry is the folder d found at level 64, whose path has 64 components.
    EXPECT_EQ(error->listed().last().first, deepest);
    expectScriptsMet(server);
    // Nothing was asked beyond the 64th level.
    EXPECT_EQ(syncBytes(server).count("LIST"), 64);
}

TEST(SyncSession, ListRecursiveStopsAtItsEntryBoundKeepingWhatWasListed) {
    // The bound (1,000,000 unless the caller says otherwise) holds across
    // folders and inside one: 6 entries in the first folder, 5 in the second
    // where only 4 fit. A million entries would take a while to send here.
    EXPECT_EQ(SyncSession::ListingBounds().entries, 1'000'000);
    EXPECT_EQ(SyncSession::ListingBounds().depth, 64);
    const QByteArray file = dent(fileMode, 1, 1, "f");
    FakeAdbServer server;
    auto session = openSession(server, syncScript()
                                           .expect(frame("LIST", "/big"))
                                           .send(dent(dirMode, 0, 1, "a") + file.repeated(4) + dent(dirMode, 0, 1, "b")
                                                 + listDone)
                                           .expect(frame("LIST", "/big/a"))
                                           .send(file.repeated(5) + listDone)
                                           .hold());
    // Tracing the count: the root listing brings a, four f and b, which is 6 entries. Inside a,
    // only 4 of the 5 f fit, reaching 10, and the next entry stops the walk. b is never listed, as
    // the script confirms.
    const auto error = veltrane::test::caught<SyncSession::ListingStopped>(
        [&] { runTask(session->listRecursive(QStringLiteral("/big"), {64, 10})); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("the listing of /big stopped at 10 entries"));
    // The folder, what of its contents came, then the rest of the first
    // folder, which had been listed before the walk went down.
    QStringList paths;
    for (const auto& [path, entry] : error->listed()) paths << path;
    EXPECT_EQ(paths, (QStringList{"a", "a/f", "a/f", "a/f", "a/f", "f", "f", "f", "f", "b"}));
    expectScriptsMet(server);
}

// Bounds of {depth, entries} = {3, 4}. The third listing is /t/a/b, and the fourth entry reaches
// the entry bound exactly. Reaching a bound is not an error; only going past one is.
TEST(SyncSession, ListRecursiveWithinItsBoundsListsEverything) {
    FakeAdbServer server;
    auto session = openSession(server, syncScript()
                                           .expect(frame("LIST", "/t"))
                                           .send(dent(dirMode, 0, 1, "a") + dent(fileMode, 1, 1, "x") + listDone)
                                           .expect(frame("LIST", "/t/a"))
                                           .send(dent(dirMode, 0, 1, "b") + listDone)
                                           .expect(frame("LIST", "/t/a/b"))
                                           .send(dent(fileMode, 1, 1, "y") + listDone)
                                           .hold());
    // Exactly four entries three levels deep fit bounds of 3 and 4.
    const auto all = runTask(session->listRecursive(QStringLiteral("/t"), {3, 4}));
    QStringList paths;
    for (const auto& [path, entry] : all) paths << path;
    EXPECT_EQ(paths, (QStringList{"a", "a/b", "a/b/y", "x"}));
}

// A STAT reply has no length word: the id, then mode, size and mtime. The entry is named after the
// last path component, with the trailing slash ignored.
TEST(SyncSession, StatNamesTheEntryAfterTheLastPathComponent) {
    FakeAdbServer server;
    auto session = openSession(server, syncScript()
                                           .expect(frame("STAT", "/sdcard/Download/"))
                                           .send("STAT" + le32(dirMode) + le32(4096) + le32(1700000000))
                                           .expect(frame("STAT", "/nope"))
                                           .send(frame("FAIL", "gone"))
                                           .hold());
    EXPECT_EQ(runTask(session->stat(QStringLiteral("/sdcard/Download/"))),
              (SyncEntry{dirMode, 4096, 1700000000, QStringLiteral("Download")}));
    // Unlike list, a FAIL in answer to STAT is reported as an unexpected id rather than as the
    // phone's message.
    EXPECT_EQ(caughtSarnoltError([&] { runTask(session->stat(QStringLiteral("/nope"))); }).message(),
              QStringLiteral("STAT: unexpected id FAIL"));
}

// 65546 bytes arrive as a full 65536-byte chunk, an empty chunk and a 10-byte rest. The empty
// chunk triggers no progress call, so there are exactly two calls.
TEST(SyncSession, DownloadWritesAPartialFileAndReplacesTheDestinationOnlyWhenDone) {
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("a.txt"));
    writeFile(destination, "old contents");
    const QByteArray body = pattern(65536 + 10);
    FakeAdbServer server;
    auto session = openSession(server, syncScript()
                                           .expect(frame("RECV", "/sdcard/a.txt"))
                                           .send(frame("DATA", body.left(65536)) + frame("DATA", QByteArray())
                                                 + frame("DATA", body.mid(65536)) + "DONE" + le32(0))
                                           .hold());
    ProgressCalls calls;
    QStringList partialsSeen;
    QByteArray destinationDuringDownload;
    // Runs after each chunk is written. It captures a snapshot of the folder and of the
    // destination, so the last snapshot shows the state just before the download finishes.
    auto progress = [&](quint64 done, std::optional<quint64> total) {
        calls.emplace_back(done, total);
        partialsSeen = QDir(dir.path()).entryList({QStringLiteral("a.txt.partial-*")}, QDir::Files);
        destinationDuringDownload = readFile(destination);
    };
    // The expected size passed here is the total that each progress call reports.
    runTask(session->recv(QStringLiteral("/sdcard/a.txt"), destination, quint64(65546), progress));

    EXPECT_EQ(readFile(destination), body);
    EXPECT_EQ(calls, (ProgressCalls{{65536, 65546}, {65546, 65546}}));
    ASSERT_EQ(partialsSeen.size(), 1);
    // The partial file's name ends in a decimal number with no leading zeros.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^a\\.txt\\.partial-(0|[1-9][0-9]*)$")).match(partialsSeen[0]).hasMatch())
        << partialsSeen[0].toStdString();
    EXPECT_EQ(destinationDuringDownload, QByteArray("old contents"));
    // Once the download is done, only the destination is left: the partial file was renamed over
    // it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.txt")});
}

// DONE comes straight after the request. The destination is still created, and with no DATA chunk
// there is no progress call.
TEST(SyncSession, DownloadOfAnEmptyFileMakesAnEmptyFileWithoutProgress) {
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("empty"));
    FakeAdbServer server;
    auto session =
        openSession(server, syncScript().expect(frame("RECV", "/sdcard/empty")).send("DONE" + le32(0)).hold());
    int calls = 0;
    runTask(session->recv(QStringLiteral("/sdcard/empty"), destination, std::nullopt,
                          [&](quint64, std::optional<quint64>) { ++calls; }));
    EXPECT_EQ(readFile(destination), QByteArray());
    EXPECT_EQ(calls, 0);
}

// Each case first sends one good 3-byte chunk, so a partial file exists when the progress callback
// runs. After the failure, that file is gone and the old destination is untouched.
TEST(SyncSession, ADownloadThatDoesNotCompleteLeavesNoPartialFileAndKeepsTheDestination) {
    struct Case {
        const char* name;
        QByteArray reply;
        // Cases whose reply is cut short need the server to close the connection. The others end
        // in a reply the client rejects while the connection stays open.
        bool closeAfter;
    } cases[] = {
        {"refused", frame("DATA", "abc") + frame("FAIL", "No such file or directory"), false},
        {"unexpected identifier", frame("DATA", "abc") + "OKAY" + le32(0), false},
        {"cut inside a chunk", frame("DATA", "abc") + "DATA" + le32(10) + "12345", true},
        {"cut inside an identifier", frame("DATA", "abc") + "DA", true},
        {"cut between chunks", frame("DATA", "abc"), true},
        {"a chunk over the bound", frame("DATA", "abc") + "DATA" + le32(SyncSession::maxChunk + 1), true},
        {"identifier bytes that are none", frame("DATA", "abc") + "data" + le32(0), false},
        {"a refusal whose message is cut", frame("DATA", "abc") + "FAIL" + le32(20) + "No such", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString destination = dir.filePath(QStringLiteral("b.bin"));
        writeFile(destination, "keep me");
        FakeAdbServer server;
        Script script = syncScript().expect(frame("RECV", "/sdcard/b.bin")).send(c.reply);
        // A script can end either by closing the connection after its reply or by holding it open.
        auto session = openSession(server, c.closeAfter ? script.close() : script.hold());
        QStringList partialsDuring;
        auto progress = [&](quint64, std::optional<quint64>) {
            partialsDuring = QDir(dir.path()).entryList({QStringLiteral("b.bin.partial-*")}, QDir::Files);
        };
        EXPECT_ANY_THROW(runTask(session->recv(QStringLiteral("/sdcard/b.bin"), destination, std::nullopt, progress)));
        EXPECT_EQ(partialsDuring.size(), 1); // the first chunk went to a partial file
        EXPECT_EQ(readFile(destination), QByteArray("keep me"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("b.bin")});
    }
}

// The session is destroyed after the first chunk arrives. The pending download must then fail and
// remove its partial file.
TEST(SyncSession, ADownloadWhoseSessionGoesAwayLeavesNoPartialFile) {
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("c.bin"));
    FakeAdbServer server;
    auto session = openSession(server, syncScript().expect(frame("RECV", "/c")).send(frame("DATA", "abc")).hold());
    bool chunkArrived = false;
    // The task is kept rather than run, so processEventsUntil drives it until the first chunk has
    // been written.
    auto download = session->recv(QStringLiteral("/c"), destination, std::nullopt,
                                  [&](quint64, std::optional<quint64>) { chunkArrived = true; });
    ASSERT_TRUE(veltrane::test::processEventsUntil([&] { return chunkArrived; }));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    session.reset();
    EXPECT_ANY_THROW(runTask(std::move(download)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

// Two sessions download to the same destination at once. Each must get its own partial file, and
// the file contents are sorted because the numbers drawn give no fixed order.
TEST(SyncSession, TwoDownloadsToOneDestinationNeverShareAPartialFile) {
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("same.bin"));
    FakeAdbServer first;
    FakeAdbServer second;
    auto one = openSession(first, syncScript().expect(frame("RECV", "/a")).send(frame("DATA", "first")).hold());
    auto two = openSession(second, syncScript().expect(frame("RECV", "/b")).send(frame("DATA", "second")).hold());
    int chunks = 0;
    const auto counted = [&](quint64, std::optional<quint64>) { ++chunks; };
    auto a = one->recv(QStringLiteral("/a"), destination, std::nullopt, counted);
    auto b = two->recv(QStringLiteral("/b"), destination, std::nullopt, counted);
    ASSERT_TRUE(veltrane::test::processEventsUntil([&] { return chunks == 2; }));
    const QStringList partials = QDir(dir.path()).entryList({QStringLiteral("same.bin.partial-*")}, QDir::Files);
    ASSERT_EQ(partials.size(), 2);
    QList<QByteArray> contents{readFile(dir.filePath(partials[0])), readFile(dir.filePath(partials[1]))};
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (QList<QByteArray>{"first", "second"}));
    // Destroying both sessions makes both pending downloads throw.
    one.reset();
    two.reset();
    EXPECT_ANY_THROW(runTask(std::move(a)));
    EXPECT_ANY_THROW(runTask(std::move(b)));
}

// The number source yields 7, 8, then 9. Name 7 is taken by a file and name 8 by a symlink, so the
// constructor draws until it reaches 9. Neither existing target is written to.
TEST(PartialFile, ATakenNameIsLeftAloneAndAnotherDrawn) {
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("d.bin"));
    const QString taken = destination + QStringLiteral(".partial-7");
    writeFile(taken, "someone else's");
    // A link at the name would lead the write elsewhere; it is taken too.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    writeFile(elsewhere, "untouched");
    ASSERT_TRUE(QFile::link(elsewhere, destination + QStringLiteral(".partial-8")));
    // numbers.at would throw if a fourth number were drawn, so drawn == 3 also shows that each
    // candidate was tried just once.
    std::vector<quint64> numbers{7, 8, 9};
    std::size_t drawn = 0;
    {
        PartialFile partial(destination, [&] { return numbers.at(drawn++); });
        EXPECT_EQ(partial.path(), destination + QStringLiteral(".partial-9"));
        partial.write("new", 3);
        partial.moveTo(destination);
    }
    EXPECT_EQ(drawn, 3u);
    EXPECT_EQ(readFile(taken), QByteArray("someone else's"));
    EXPECT_EQ(readFile(elsewhere), QByteArray("untouched"));
    EXPECT_EQ(readFile(destination), QByteArray("new"));
}

// With the default number source, the partial file exists while it is in use and is deleted when
// it goes out of scope without moveTo.
TEST(PartialFile, GoesAwayUnlessMovedAndGivesUpOnASourceOfTakenNames) {
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("e.bin"));
    {
        PartialFile partial(destination);
        partial.write("abc", 3);
        EXPECT_TRUE(QFileInfo::exists(partial.path()));
        EXPECT_TRUE(partial.path().startsWith(destination + QStringLiteral(".partial-")));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());

    writeFile(destination + QStringLiteral(".partial-1"), "taken");
    // A number source that only ever returns a taken name makes the constructor give up with a
    // fileTransfer error, leaving the existing file as it was.
    const SarnoltError error = caughtSarnoltError([&] { PartialFile stuck(destination, [] { return quint64(1); }); });
    EXPECT_EQ(error.kind(), SarnoltError::Kind::fileTransfer);
    EXPECT_EQ(error.message(),
              QStringLiteral("cannot open ") + destination + QStringLiteral(".partial-1 for writing"));
    EXPECT_EQ(readFile(destination + QStringLiteral(".partial-1")), QByteArray("taken"));
}

// description() puts the kind's text, "ADB protocol error: ", in front of the message.
TEST(SyncSession, ARefusedDownloadSaysWhatThePhoneSaid) {
    QTemporaryDir dir;
    FakeAdbServer server;
    auto session = openSession(
        server, syncScript().expect(frame("RECV", "/x")).send(frame("FAIL", "No such file or directory")).hold());
    const SarnoltError error =
        caughtSarnoltError([&] { runTask(session->recv(QStringLiteral("/x"), dir.filePath(QStringLiteral("x")))); });
    EXPECT_EQ(error.description(), QStringLiteral("ADB protocol error: sync FAIL: No such file or directory"));
}

// A folder already at the destination is rejected before any request goes out, and its contents
// are kept.
TEST(SyncSession, AFolderAtTheDestinationIsRefusedAndKept) {
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("photos"));
    ASSERT_TRUE(QDir().mkdir(destination));
    writeFile(destination + QStringLiteral("/inside.jpg"), "mine");
    FakeAdbServer server;
    auto session = openSession(server, syncScript().hold());
    const SarnoltError error =
        caughtSarnoltError([&] { runTask(session->recv(QStringLiteral("/sdcard/photos"), destination)); });
    EXPECT_EQ(error.kind(), SarnoltError::Kind::fileTransfer);
    EXPECT_EQ(error.message(), QStringLiteral("cannot download into ") + destination + QStringLiteral(": a folder stands there"));
    EXPECT_EQ(readFile(destination + QStringLiteral("/inside.jpg")), QByteArray("mine"));
    EXPECT_TRUE(syncBytes(server).isEmpty()); // nothing was asked of the phone
}

// The progress callback creates a folder at the destination after the first chunk. The final
// rename is then refused, the folder stays, and the partial file is removed.
TEST(SyncSession, AFolderThatAppearsDuringADownloadIsKept) {
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("late"));
    FakeAdbServer server;
    auto session = openSession(
        server, syncScript().expect(frame("RECV", "/late")).send(frame("DATA", "xyz") + "DONE" + le32(0)).hold());
    auto makeFolder = [&](quint64, std::optional<quint64>) { QDir().mkpath(destination + QStringLiteral("/kept")); };
    const SarnoltError error =
        caughtSarnoltError([&] { runTask(session->recv(QStringLiteral("/late"), destination, std::nullopt, makeFolder)); });
    EXPECT_EQ(error.kind(), SarnoltError::Kind::fileTransfer);
    EXPECT_TRUE(QDir(destination + QStringLiteral("/kept")).exists());
    // entryList(QDir::Files) leaves out folders, so an empty list means no partial file remains.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList()); // the partial file is gone
}

// The SEND payload is the path, a comma and the mode in decimal (420 is octal 0644).
// "/sdcard/Download/b.bin" is 22 bytes, plus 4 for ",420", which gives the 26.
TEST(SyncSession, UploadSendsChunksOf64KiBWithProgressAndTheModificationTime) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("b.bin"));
    const QByteArray body = pattern(150000);
    writeFile(source, body);
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000123), QFileDevice::FileModificationTime));
    }
    FakeAdbServer server;
    // DONE carries the file's modification time where other frames carry a length. The phone
    // replies OKAY only after DONE.
    auto session = openSession(server, syncScript()
                                           .expect("SEND" + le32(26) + "/sdcard/Download/b.bin,420")
                                           .expect(frame("DATA", body.left(65536)))
                                           .expect(frame("DATA", body.mid(65536, 65536)))
                                           .expect(frame("DATA", body.mid(131072)))
                                           .expect("DONE" + le32(1700000123))
                                           .send(okayReply)
                                           .hold());
    ProgressCalls calls;
    runTask(session->send(source, QStringLiteral("/sdcard/Download/b.bin"), 420,
                          [&](quint64 done, std::optional<quint64> total) { calls.emplace_back(done, total); }));
    // Progress is reported after each chunk: 65536, 131072, then the whole 150000.
    EXPECT_EQ(calls, (ProgressCalls{{65536, 150000}, {131072, 150000}, {150000, 150000}}));
    expectScriptsMet(server);
    EXPECT_EQ(body.size() - 131072, 18928);
}

// An empty upload sends SEND then DONE with no DATA frame. DONE plus its time word accounts for
// the 8 extra bytes.
TEST(SyncSession, UploadOfAnEmptyFileSendsNoData) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("empty"));
    writeFile(source, QByteArray());
    FakeAdbServer server;
    const QByteArray request = frame("SEND", "/sdcard/empty,420");
    auto session = openSession(server, syncScript().expect(request).hold());
    auto task = session->send(source, QStringLiteral("/sdcard/empty"), 420);
    // Without a reply the upload waits; what it sent so far is the whole upload.
    ASSERT_TRUE(veltrane::test::processEventsUntil([&] { return syncBytes(server).size() >= request.size() + 8; }));
    const QByteArray sent = syncBytes(server);
    EXPECT_EQ(sent.size(), request.size() + 8);
    EXPECT_EQ(sent.mid(request.size(), 4), QByteArray("DONE"));
    session.reset(); // ends the waiting upload with the connection's error
    EXPECT_ANY_THROW(runTask(std::move(task)));
}

// A refusal and an odd reply are protocol errors. A local file that cannot be opened is a
// fileTransfer error naming the path.
TEST(SyncSession, UploadFailuresNameTheirCause) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("c.txt"));
    writeFile(source, "hello");
    struct Case {
        const char* name;
        QString local;
        QByteArray reply;
        SarnoltError::Kind kind;
        QString message;
    } cases[] = {
        {"refused", source, frame("FAIL", "Read-only file system"), SarnoltError::Kind::adbProtocol,
         QStringLiteral("sync FAIL: Read-only file system")},
        {"odd reply", source, frame("DATA", ""), SarnoltError::Kind::adbProtocol,
         QStringLiteral("SEND: unexpected reply DATA")},
        {"missing local file", dir.filePath(QStringLiteral("none")), QByteArray(), SarnoltError::Kind::fileTransfer,
         QStringLiteral("cannot open ") + dir.filePath(QStringLiteral("none")) + QStringLiteral(" for reading")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdbServer server;
        auto session = openSession(server, syncScript().expect(frame("SEND", "/sdcard/c.txt,420")).send(c.reply).hold());
        const SarnoltError error =
            caughtSarnoltError([&] { runTask(session->send(c.local, QStringLiteral("/sdcard/c.txt"), 420)); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.message(), c.message);
    }
}

// Calling quit twice still writes one 8-byte QUIT frame, marks the session closed and closes the
// connection. On a session whose connection has already failed, quit does not throw.
TEST(SyncSession, QuitSendsQuitOnceAndNeverFails) {
    FakeAdbServer server;
    auto session = openSession(server, syncScript().expect(frame("QUIT", QByteArray())).hold());
    runTask(session->quit());
    runTask(session->quit());
    EXPECT_TRUE(session->closed());
    EXPECT_TRUE(veltrane::test::processEventsUntil([&] { return server.clientClosed(0); }));
    EXPECT_EQ(syncBytes(server), QByteArray("QUIT\0\0\0\0", 8));

    FakeAdbServer broken;
    auto failed = openSession(broken, syncScript().expect(frame("LIST", "/")).close());
    EXPECT_ANY_THROW(runTask(failed->list(QStringLiteral("/"))));
    EXPECT_NO_THROW(runTask(failed->quit()));
}

// 13 bytes is the whole LIST request for "/slow" (4 + 4 + 5). Once it has been sent, destroying
// the session makes the waiting listing throw.
TEST(SyncSession, DestroyingTheSessionEndsAWaitingOperation) {
    FakeAdbServer server;
    auto session = openSession(server, syncScript().expect(frame("LIST", "/slow")).hold());
    auto listing = session->list(QStringLiteral("/slow"));
    ASSERT_TRUE(veltrane::test::processEventsUntil([&] { return syncBytes(server).size() == 13; }));
    session.reset();
    EXPECT_ANY_THROW(runTask(std::move(listing)));
}
