// Mutated replies of the adb server and of the phone, through the entry
// points the program reads them with: each either parses or fails with
// SarnoltError, and nothing hangs, crashes or stays behind on disk.
#include "MutationRun.h"
#include "WirePeers.h"

#include "ADBKit/ADBClient.h"
#include "ADBKit/ADBConnection.h"
#include "ADBKit/DisplayInfoParser.h"
#include "ADBKit/SyncSession.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

namespace {

// A parser that waits this long on loopback bytes that are all there hangs.
constexpr auto hangLimit = 10s;

// Every client and connection in these tests dials this loopback address, on the port the
// ReplyServer reports.
const QString host = QStringLiteral("127.0.0.1");

// Sync messages carry their ids' numbers as four little-endian bytes: le32(5) gives 05 00 00 00.
QByteArray le32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The byte count is written as lowercase hex padded to four digits: "0029" becomes "0004" +
// "0029", and a 300-byte text gets "012c". A text of more than 0xffff bytes would get five digits,
// because rightJustified does not truncate.
QByteArray lengthPrefixed(const QByteArray& text) { return QByteArray::number(text.size(), 16).rightJustified(4, '0') + text; }

// Every test runs in a folder of its own, which must be empty at its end.
class ReplyMutation : public ::testing::Test {
protected:
    // The working directory moves into the test's own folder, so a file written by a relative path
    // lands where TearDown checks. ASSERT stops the test if the folder could not be made.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(folder_.path()));
    }
    // The old directory is restored first. The listing includes hidden and system entries, so any
    // file left behind, such as a partial download, fails the test.
    void TearDown() override {
        QDir::setCurrent(previous_);
        EXPECT_EQ(QDir(folder_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList());
    }
    QString folder() const { return folder_.path(); }

private:
    // Made when the fixture is constructed and removed with its contents when the fixture is
    // destroyed, after TearDown has checked it.
    QTemporaryDir folder_;
    QString previous_;
};

// Each call opens a fresh connection and hands its ownership to the session, so each mutated reply
// meets a connection of its own.
QCoro::Task<std::unique_ptr<SyncSession>> syncSession(int port) {
    auto connection = std::make_unique<ADBConnection>(host, port);
    co_await connection->open();
    co_return std::make_unique<SyncSession>(std::move(connection));
}

QCoro::Task<QList<SyncEntry>> listOn(int port, QString path) {
    // The session is owned here and released when the coroutine ends, whether with a result or an
    // exception.
    const std::unique_ptr<SyncSession> session = co_await syncSession(port);
    co_return co_await session->list(path);
}

QCoro::Task<SyncEntry> statOn(int port, QString path) {
    const std::unique_ptr<SyncSession> session = co_await syncSession(port);
    co_return co_await session->stat(path);
}

QCoro::Task<void> sendOn(int port, QString localPath, QString remotePath) {
    const std::unique_ptr<SyncSession> session = co_await syncSession(port);
    // The octal mode 0100644 is 33188 in decimal, the number the expected SEND request carries
    // after its comma.
    co_await session->send(localPath, remotePath, 0100644);
}

QCoro::Task<void> recvOn(int port, QString remotePath, QString localPath) {
    const std::unique_ptr<SyncSession> session = co_await syncSession(port);
    co_await session->recv(remotePath, localPath);
}

} // namespace

TEST_F(ReplyMutation, StatusAndLengthReplies) {
    ReplyServer server;
    ADBClient client(ADBClient::Config{host, server.port()});
    // The reply server is paired with each request's byte count, so these framed requests are
    // built only for their sizes.
    const QByteArray versionRequest = ADBConnection::frame(QStringLiteral("host:version"));
    const QString tunnel = QStringLiteral("scrcpy_0123abcd");
    const QByteArray forwardRequest =
        ADBConnection::frame(QStringLiteral("host-serial:R5CT1:forward:tcp:27183;localabstract:") + tunnel);

    // The version: a status, then four hex digits of length and the number.
    const QList<Sample> versionReplies{
        {"OKAY" + lengthPrefixed("0029"), {LengthField::hex4(4), LengthField::hex4(8)}},
        {"FAIL" + lengthPrefixed("cannot connect to daemon"), {LengthField::hex4(4)}},
    };
    // "0029" is hex for 41, the version expected next. The two hex4 fields target the outer length
    // at offset 4 and the inner digits at offset 8, right after "OKAY0004".
    server.answer(versionRequest.size(), versionReplies[0].bytes);
    EXPECT_EQ(runTask(client.serverVersion(), hangLimit), 41);
    server.answer(versionRequest.size(), versionReplies[1].bytes);
    // A FAIL status turns into a SarnoltError whose message is "FAIL: " followed by the server's
    // text.
    EXPECT_EQ(sarnoltErrorOf(client.serverVersion()).message(), QStringLiteral("FAIL: cannot connect to daemon"));

    // The lambda reports parsed whenever the call returns. A SarnoltError thrown by the client is
    // counted as refused by feedMutations. Each run has its own seed, so a failing input can be
    // reproduced.
    const MutationTally versions = feedMutations(0x5eed0001, versionReplies, 1500, [&](const QByteArray& reply) {
        server.answer(versionRequest.size(), reply);
        runTask(client.serverVersion(), hangLimit);
        return Verdict::parsed;
    });
    // Both counts must be above zero, so the mutations reach both the accepting path and the
    // refusing path.
    EXPECT_GT(versions.parsed, 0);
    EXPECT_GT(versions.refused, 0);

    // A tunnel: the request's status, then the tunnel's own (or none).
    const QList<Sample> forwardReplies{
        {"OKAYOKAY", {}},
        {"OKAY", {}},
        {"OKAYFAIL" + lengthPrefixed("cannot bind listener: Address already in use"), {LengthField::hex4(12)}},
    };
    // The unmutated double OKAY must complete before any mutated forward reply is tried.
    server.answer(forwardRequest.size(), forwardReplies[0].bytes);
    runTask(client.forward(27183, tunnel, QStringLiteral("R5CT1")), hangLimit);

    const MutationTally forwards = feedMutations(0x5eed0002, forwardReplies, 1500, [&](const QByteArray& reply) {
        server.answer(forwardRequest.size(), reply);
        runTask(client.forward(27183, tunnel, QStringLiteral("R5CT1")), hangLimit);
        return Verdict::parsed;
    });
    EXPECT_GT(forwards.parsed, 0);
    EXPECT_GT(forwards.refused, 0);
}

TEST_F(ReplyMutation, DeviceList) {
    ReplyServer server;
    ADBClient client(ADBClient::Config{host, server.port()});
    const QByteArray request = ADBConnection::frame(QStringLiteral("host:devices-l"));
    const QByteArray list =
        "R5CT1              device usb:1-1 product:panther model:Pixel_7 device:panther transport_id:1\n"
        "192.168.1.20:5555  device product:o1sxeea model:SM_G991B device:o1s transport_id:2\n"
        "emulator-5554      offline transport_id:3\n"
        "0123456789ABCDEF   unauthorized usb:2-1 transport_id:4\n"
        "adb-R5CT1-x._adb-tls-connect._tcp device product:panther model:Pixel_7 transport_id:5\n"
        "ZY22 recovery\n";

    // Six lines give five devices: the line whose serial has the "._tcp" form is dropped.
    server.answer(request.size(), "OKAY" + lengthPrefixed(list));
    const QList<Device> devices = runTask(client.listDevices(), hangLimit);
    QStringList serials;
    for (const Device& d : devices) serials << d.id;
    EXPECT_EQ(serials, (QStringList{"R5CT1", "192.168.1.20:5555", "emulator-5554", "0123456789ABCDEF", "ZY22"}));
    // Asserted after the serial check so that the indexing below cannot go out of range.
    ASSERT_EQ(devices.size(), 5);
    // Underscores in the model field become spaces.
    EXPECT_EQ(devices[0].model, QStringLiteral("Pixel 7"));
    // The entry whose serial has the form host:port is classed as a wifi transport.
    EXPECT_EQ(devices[1].transport, Device::Transport::wifi);

    // A listed phone has a serial without blanks and is not a Bonjour name.
    const auto checkDevices = [](const QList<Device>& parsed) {
        // These checks hold for any list the client returns, whatever the mutation did to it.
        for (const Device& d : parsed) {
            EXPECT_FALSE(d.id.isEmpty());
            EXPECT_FALSE(d.id.contains(QLatin1Char(' ')) || d.id.contains(QLatin1Char('\t')) || d.id.contains(QLatin1Char('\n')))
                << d.id.toStdString();
            EXPECT_FALSE(d.id.contains(QLatin1String("._tcp")));
        }
    };

    // The whole reply mutated, its framing included.
    const QList<Sample> replies{{"OKAY" + lengthPrefixed(list), {LengthField::hex4(4)}},
                                {"OKAY" + lengthPrefixed(""), {LengthField::hex4(4)}},
                                {"FAIL" + lengthPrefixed("protocol fault"), {LengthField::hex4(4)}}};
    // The status and the hex length can be mutated here as well. The empty list and the FAIL reply
    // are among the samples.
    const MutationTally framed = feedMutations(0x5eed0003, replies, 1500, [&](const QByteArray& reply) {
        server.answer(request.size(), reply);
        checkDevices(runTask(client.listDevices(), hangLimit));
        return Verdict::parsed;
    });
    EXPECT_GT(framed.parsed, 0);
    EXPECT_GT(framed.refused, 0);

    // The list mutated inside a frame whose length is right, so that every
    // input reaches the line parser.
    const MutationTally lines = feedMutations(0x5eed0004, {{list, {}}}, 1500, [&](const QByteArray& text) {
        // left(0xffff) keeps the count within four hex digits, so the frame stays correct. Only
        // parsing is required, because a correct frame need not be refused.
        server.answer(request.size(), "OKAY" + lengthPrefixed(text.left(0xffff)));
        checkDevices(runTask(client.listDevices(), hangLimit));
        return Verdict::parsed;
    });
    EXPECT_GT(lines.parsed, 0);
}

TEST_F(ReplyMutation, SyncReplies) {
    ReplyServer server;
    const int port = server.port();
    // Four id bytes, a little-endian length and the payload. For LIST of "/sdcard/DCIM" that is 4
    // + 4 + 12 = 20 bytes.
    const auto request = [](const char* id, const QByteArray& payload) { return QByteArray(id, 4) + le32(payload.size()) + payload; };
    // A DENT record is 20 header bytes and then the name, so dent(".") is 21 bytes long.
    const auto dent = [](quint32 mode, quint32 size, quint32 mtime, const QByteArray& name) {
        return "DENT" + le32(mode) + le32(size) + le32(mtime) + le32(name.size()) + name;
    };
    const QByteArray failMessage = "No such file or directory";
    // Its length word sits at offset 4, right after the id, which is where the FAIL sample's
    // LengthField points.
    const QByteArray fail = "FAIL" + le32(failMessage.size()) + failMessage;

    // LIST: entries, then DONE with sixteen bytes; or FAIL and its message.
    const QString phoneFolder = QStringLiteral("/sdcard/DCIM");
    const qsizetype listRequest = request("LIST", phoneFolder.toUtf8()).size();
    // "." and ".." come first in the listing. The expected four entries and the checks at each
    // mutation show that the parser drops them.
    QByteArray listing = dent(040755, 0, 0, ".") + dent(040755, 0, 0, "..");
    QList<LengthField> listFields;
    for (const auto& [mode, name] : {std::pair<quint32, QByteArray>{0100644, "IMG_0001.jpg"}, {040755, "Camera"},
                                     {0120777, "link"}, {0100600, "caf\xc3\xa9.txt"}}) {
        // The name-length word is 16 bytes into the record, after the id, mode, size and time. The
        // first named entry starts at 21 + 22 = 43, so its field is at 59.
        listFields.append(LengthField::le32(listing.size() + 16, {SyncSession::maxNameLength, SyncSession::maxNameLength + 1}));
        listing += dent(mode, 1234, 1700000000, name);
    }
    // DONE is followed by sixteen zero bytes, the same size as a DENT record's header.
    listing += "DONE" + QByteArray(16, '\0');
    const QList<Sample> listReplies{{listing, listFields}, {fail, {LengthField::le32(4, {SyncSession::maxMessageLength, SyncSession::maxMessageLength + 1})}}};

    server.answer(listRequest, listing);
    const QList<SyncEntry> entries = runTask(listOn(port, phoneFolder), hangLimit);
    ASSERT_EQ(entries.size(), 4);
    // The name's UTF-8 bytes decode to a character with an accent.
    EXPECT_EQ(entries[3].name, QStringLiteral("café.txt"));

    const MutationTally lists = feedMutations(0x5eed0005, listReplies, 1500, [&](const QByteArray& reply) {
        server.answer(listRequest, reply);
        // Whatever listing comes back, the names "." and ".." never appear, and no name exceeds
        // the name limit.
        for (const SyncEntry& entry : runTask(listOn(port, phoneFolder), hangLimit)) {
            EXPECT_NE(entry.name, QStringLiteral("."));
            EXPECT_NE(entry.name, QStringLiteral(".."));
            EXPECT_LE(entry.name.size(), static_cast<qsizetype>(SyncSession::maxNameLength));
        }
        return Verdict::parsed;
    });
    EXPECT_GT(lists.parsed, 0);
    EXPECT_GT(lists.refused, 0);

    // STAT: the three words.
    const QString file = QStringLiteral("/sdcard/DCIM/IMG_0001.jpg");
    const qsizetype statRequest = request("STAT", file.toUtf8()).size();
    // A STAT reply has no name: mode, size and time follow the id.
    const QByteArray statReply = "STAT" + le32(0100644) + le32(2048) + le32(1700000000);
    server.answer(statRequest, statReply);
    EXPECT_EQ(runTask(statOn(port, file), hangLimit), (SyncEntry{0100644, 2048, 1700000000, QStringLiteral("IMG_0001.jpg")}));
    const MutationTally stats = feedMutations(0x5eed0006, {{statReply, {}}}, 1000, [&](const QByteArray& reply) {
        server.answer(statRequest, reply);
        // The entry's name comes from the requested path, so it must be the same for every reply
        // that parses. With no fields given, the mutator writes a random 32-bit word anywhere in
        // the reply.
        EXPECT_EQ(runTask(statOn(port, file), hangLimit).name, QStringLiteral("IMG_0001.jpg"));
        return Verdict::parsed;
    });
    EXPECT_GT(stats.parsed, 0);
    EXPECT_GT(stats.refused, 0);

    // SEND: after the file's DATA and DONE, OKAY or FAIL.
    const QString upload = folder() + QStringLiteral("/upload.txt");
    {
        QFile out(upload);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The file closes when the scope ends, so all 12 bytes are on disk before SEND reads it.
        out.write("twelve bytes");
    }
    const QString remote = QStringLiteral("/sdcard/Download/upload.txt");
    // SEND of "/sdcard/Download/upload.txt,33188" is 8 + 33 = 41 bytes, DATA with the twelve bytes
    // is 20, and the last 8 are the DONE id and its word, 69 in all.
    const qsizetype sendRequest = request("SEND", remote.toUtf8() + ",33188").size() + request("DATA", "twelve bytes").size() + 8;
    const QList<Sample> sendReplies{{"OKAY" + le32(0), {}}, {fail, {LengthField::le32(4, {SyncSession::maxMessageLength + 1})}}};
    server.answer(sendRequest, sendReplies[0].bytes);
    runTask(sendOn(port, upload, remote), hangLimit);
    const MutationTally sends = feedMutations(0x5eed0007, sendReplies, 1000, [&](const QByteArray& reply) {
        server.answer(sendRequest, reply);
        runTask(sendOn(port, upload, remote), hangLimit);
        return Verdict::parsed;
    });
    EXPECT_GT(sends.parsed, 0);
    EXPECT_GT(sends.refused, 0);
    // Removed so that TearDown finds the folder empty.
    QFile::remove(upload);

    // RECV: DATA chunks, then DONE. The destination holds the whole file or
    // nothing, and no partial file stays beside it.
    const QString download = folder() + QStringLiteral("/download.jpg");
    const qsizetype recvRequest = request("RECV", file.toUtf8()).size();
    // Chunks of 5, 0 and 6 bytes, the empty one included, must join to "firstsecond". The length
    // words sit at offsets 4, 17 and 25, and the FAIL after a 3-byte chunk has its length at 15.
    const QByteArray chunks = "DATA" + le32(5) + "first" + "DATA" + le32(0) + "DATA" + le32(6) + "second";
    const QList<Sample> recvReplies{
        {chunks + "DONE" + le32(1700000000),
         {LengthField::le32(4, {SyncSession::maxChunk, SyncSession::maxChunk + 1}), LengthField::le32(17),
          LengthField::le32(25, {SyncSession::maxChunk + 1})}},
        {"DATA" + le32(3) + "abc" + fail, {LengthField::le32(4), LengthField::le32(15, {SyncSession::maxMessageLength + 1})}},
    };
    server.answer(recvRequest, recvReplies[0].bytes);
    runTask(recvOn(port, file, download), hangLimit);
    {
        QFile in(download);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(in.readAll(), QByteArray("firstsecond"));
    }
    // The download is removed so that the mutations below start from an empty folder.
    QFile::remove(download);
    // The refusal is caught inside the lambda, so the folder can be checked for both outcomes
    // before the verdict is returned.
    const MutationTally recvs = feedMutations(0x5eed0008, recvReplies, 1500, [&](const QByteArray& reply) {
        server.answer(recvRequest, reply);
        Verdict verdict = Verdict::parsed;
        try {
            runTask(recvOn(port, file, download), hangLimit);
        } catch (const SarnoltError&) {
            verdict = Verdict::refused;
        }
        // Hidden files are listed too, so a partial file kept under a dotted name also fails the
        // check.
        const QStringList left = QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // A refused transfer must leave nothing behind. A parsed one must leave only the
        // destination.
        EXPECT_EQ(left, verdict == Verdict::parsed ? QStringList{QStringLiteral("download.jpg")} : QStringList());
        QFile::remove(download);
        return verdict;
    });
    EXPECT_GT(recvs.parsed, 0);
    EXPECT_GT(recvs.refused, 0);
}

TEST_F(ReplyMutation, WindowDump) {
    const QByteArray dump =
        "WINDOW MANAGER DISPLAY CONTENTS (dumpsys window displays)\n"
        "  Display: mDisplayId=0 rootTasks=2\n"
        "    init=1080x2400 420dpi cur=1080x2400 app=1080x2274 rng=1080x1017-2274x2211\n"
        "  Display{#0 state=OFF size=904x2316 ROTATION_0}  mDisplayId=0\n"
        "  Display{#1 state=ON size=1812x2176 ROTATION_90}  mDisplayId=1\n"
        "  Display{#2 state=DOZE_SUSPEND size=100x200 ROTATION_270}\n"
        "  Display{#75 state=ON size=1920x1080 ROTATION_0}  overlay\n"
        "  Display{#1 state=OFF size=1x1 ROTATION_180}\n";
    // Only the Display{#N ...} lines yield entries, and the rotation is the degrees divided by 90:
    // ROTATION_90 gives 1 and ROTATION_270 gives 3. The #75 line is left out, and of the two #1
    // lines only the first is kept.
    const QList<DisplayInfo> expected{{0, 904, 2316, DisplayInfo::State::off, true, 0},
                                      {1, 1812, 2176, DisplayInfo::State::on, true, 1},
                                      {2, 100, 200, DisplayInfo::State::dozeSuspend, true, 3}};
    ASSERT_EQ(DisplayInfoParser::parseWindowDump(QString::fromUtf8(dump)), expected);

    // The parser does not throw, so an empty result counts as the refusal.
    const MutationTally dumps = feedMutations(0x5eed0009, {{dump, {}}}, 4000, [&](const QByteArray& text) {
        // As the program reads the shell's output: decoded leniently.
        const QList<DisplayInfo> displays = DisplayInfoParser::parseWindowDump(QString::fromUtf8(text));
        for (qsizetype i = 0; i < displays.size(); ++i) {
            const DisplayInfo& d = displays[i];
            EXPECT_GE(d.id, 0);
            EXPECT_LT(d.id, 50);
            if (i > 0) {
                EXPECT_LT(displays[i - 1].id, d.id); // sorted, each number once
            }
            EXPECT_GE(d.width, 0);
            EXPECT_GE(d.height, 0);
            EXPECT_GE(d.rotation, 0);
            EXPECT_LE(d.rotation, 3);
            EXPECT_TRUE(d.isInternal);
        }
        return displays.isEmpty() ? Verdict::refused : Verdict::parsed;
    });
    EXPECT_GT(dumps.parsed, 0);
    EXPECT_GT(dumps.refused, 0);
}
