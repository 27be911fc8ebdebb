// The emulated phone's SYNC service: where phone paths land on disk, and
// uploads through the transport.
#include "HostPeer.h"

#include "phone/SyncService.h"
#include "phone/TestPhone.h"

#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace veltrane::test {
namespace {

// Frames one sync request as the four-byte id, then the body length as a little-endian 32-bit
// value, then the body. For example, request("DATA", "abc") gives "DATA", 03 00 00 00, "abc",
// which is eleven bytes. Only the first four bytes of id are taken.
QByteArray request(const char* id, const QByteArray& body) {
    return QByteArray(id, 4) + AdbMessage::le32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(SyncServicePaths, PhonePathsStayBelowTheRoot) {
    QTemporaryDir root;
    // The expected paths start from the canonical root, because the results are compared against
    // it, while root.path() is passed in as it is.
    const QString base = QFileInfo(root.path()).canonicalFilePath();
    EXPECT_EQ(SyncService::localPath(root.path(), QStringLiteral("/sdcard/DCIM")), base + QStringLiteral("/sdcard/DCIM"));
    // A ".." past the phone's root stays at the root, so "/../../etc/passwd" lands at
    // base/etc/passwd and not above the temporary directory.
    EXPECT_EQ(SyncService::localPath(root.path(), QStringLiteral("/../../etc/passwd")),
              base + QStringLiteral("/etc/passwd"));
    // The "." is dropped and "a/.." cancels itself, which leaves /sdcard/b.
    EXPECT_EQ(SyncService::localPath(root.path(), QStringLiteral("/sdcard/./a/../b")), base + QStringLiteral("/sdcard/b"));
    // The phone root "/" maps to the base itself, with no trailing slash.
    EXPECT_EQ(SyncService::localPath(root.path(), QStringLiteral("/")), base);
}

TEST(SyncServicePaths, NameBytesThatAreNotUtf8AreKept) {
    QTemporaryDir root;
    // localPathBytes works on raw bytes, so the expected base is encoded with QFile::encodeName
    // and compared byte for byte.
    const QByteArray base = QFile::encodeName(QFileInfo(root.path()).canonicalFilePath());
    const QByteArray name("bad\xff\xfe");
    // The trailing "x/.." collapses, while the bytes of the name pass through unchanged.
    EXPECT_EQ(SyncService::localPathBytes(QFile::encodeName(root.path()), "/sdcard/" + name + "/x/.."),
              base + "/sdcard/" + name);
    // The ".." is clamped at the root here in the same way as in the QString form.
    EXPECT_EQ(SyncService::localPathBytes(QFile::encodeName(root.path()), "/../" + name), base + '/' + name);
}

// Shared storage, as on a phone, takes another spelling of a name for the
// entry it has; elsewhere names are exact.
TEST(SyncServicePaths, SharedStorageTakesAnotherSpellingForTheEntryItHas) {
    QTemporaryDir root;
    const QByteArray base = QFile::encodeName(QFileInfo(root.path()).canonicalFilePath());
    // Removed by its bytes: Qt cannot name what is not UTF-8.
    struct Removal {
        QByteArray path;
        // This is declared after root, so its destructor runs before QTemporaryDir's cleanup. The
        // error_code overload keeps a failed removal from throwing.
        ~Removal() {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
        }
    } removal{base + "/sdcard"};
    // Only sdcard/Docs and data/local/tmp are made as folders, and each file below is made
    // directly in one of these or in sdcard.
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("sdcard/Docs")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("data/local/tmp")));
    // Makes four entries: one file under Docs, two names directly in sdcard and one file outside
    // shared storage.
    for (const QByteArray& name : {QByteArray("sdcard/Docs/b.txt"), QByteArray("sdcard/\xc3\xa9"), QByteArray("sdcard/a\xff"),
                                   QByteArray("data/local/tmp/x.txt")}) {
        // By the bytes: Qt would write a name that is not UTF-8 as another one.
        const int fd = ::open((base + '/' + name).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0) << name.constData();
        ::close(fd);
    }
    // Each case pairs the path asked for on the phone with the place below base where it must
    // land.
    const struct {
        QByteArray phone;
        QByteArray local;
    } cases[] = {
        {"/sdcard/DOCS/B.TXT", "/sdcard/Docs/b.txt"},
        {"/sdcard/docs/new.TXT", "/sdcard/Docs/new.TXT"},   // a new name as given
        {"/sdcard/E\xcc\x81", "/sdcard/\xc3\xa9"},          // "É" decomposed
        {"/sdcard/A\xff", "/sdcard/a\xff"},                 // a stray byte as it is
        {"/sdcard/a\xfe", "/sdcard/a\xfe"},
        {"/data/local/tmp/X.TXT", "/data/local/tmp/X.TXT"}, // not shared storage
        {"/SDCARD/Docs", "/SDCARD/Docs"},
    };
    // The phone path is printed with a failure, so the case that broke can be found.
    for (const auto& c : cases)
        EXPECT_EQ(SyncService::localPathBytes(QFile::encodeName(root.path()), c.phone), base + c.local) << c.phone.constData();
}

TEST(SyncServicePaths, ASymbolicLinkOutOfTheRootIsNotFollowed) {
    QTemporaryDir root;
    QTemporaryDir outside;
    // The link inside root points at a second temporary directory that lies outside it.
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath(QStringLiteral("escape"))));
    // A path through the link gets an empty result instead of being mapped outside the root.
    EXPECT_FALSE(SyncService::localPath(root.path(), QStringLiteral("/escape/secret.txt")).has_value());
    // The link itself is refused too, not only the paths beneath it.
    EXPECT_FALSE(SyncService::localPath(root.path(), QStringLiteral("/escape")).has_value());
}

TEST(SyncServicePaths, SendWritesTheFileWithItsModeAndTime) {
    TestPhone phone;
    phone.start();
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    // The stream is opened with local id 1. The OKAY's arg0 is the phone's id for the stream, and
    // every later WRTE and OKAY carries it in arg1.
    const auto okay = host.open(1, QStringLiteral("sync:"));
    ASSERT_TRUE(okay && okay->header.command == AdbMessage::OKAY);
    const std::uint32_t phoneId = okay->header.arg0;
    // One WRTE carries the whole upload: SEND with "path,mode" where 420 is 0644 in octal, two
    // DATA chunks, then DONE followed by a modification time as le32 instead of a length.
    const QByteArray upload = request("SEND", "/sdcard/Download/new/b.bin,420") + request("DATA", "abc")
                            + request("DATA", "def") + QByteArray("DONE") + AdbMessage::le32(1700000000);
    host.send({AdbMessage::WRTE, 1, phoneId, upload});
    QByteArray reply;
    // The answer is "OKAY" plus a zero le32, eight bytes in all, and it may come split over
    // several WRTEs. Each WRTE is acknowledged so the phone can send the next.
    while (reply.size() < 8) {
        const auto message = host.read();
        ASSERT_TRUE(message);
        if (message->header.command != AdbMessage::WRTE) continue;
        reply += message->payload;
        host.send({AdbMessage::OKAY, 1, phoneId, {}});
    }
    EXPECT_EQ(reply, QByteArray("OKAY") + AdbMessage::le32(0));

    // The file is read back from filesRoot at the same path it had on the phone.
    const QString path = phone.filesRoot() + QStringLiteral("/sdcard/Download/new/b.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("abcdef"));
    const QFileInfo info(path);
    // The time sent after DONE has become the file's modification time.
    EXPECT_EQ(info.lastModified().toSecsSinceEpoch(), 1700000000);
    // Only owner read, write and execute and other read are masked. Mode 0644 must show as owner
    // read and write plus other read, with owner execute clear.
    EXPECT_EQ(info.permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
}


// A held upload writes its file as ever; its answer waits for release, and
// only the first upload the pattern matches is held.
TEST(SyncServicePaths, AHeldUploadAnswersOnlyWhenReleased) {
    TestPhone phone;
    phone.start();
    // The pattern matches only paths ending in "/big.bin". The returned handle reports when the
    // upload has arrived and lets its answer go.
    const std::shared_ptr<HeldSend> held = phone.holdNextSend(QRegularExpression(QStringLiteral("/big\\.bin$")));
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    const auto okay = host.open(1, QStringLiteral("sync:"));
    ASSERT_TRUE(okay && okay->header.command == AdbMessage::OKAY);
    const std::uint32_t phoneId = okay->header.arg0;
    // Builds one complete upload with mode 420 and a zero time after DONE.
    const auto upload = [](const QByteArray& path, const QByteArray& bytes) {
        return request("SEND", path + ",420") + request("DATA", bytes) + QByteArray("DONE") + AdbMessage::le32(0);
    };
    // Reads the phone's answers until `size` bytes came.
    const auto answers = [&](qsizetype size) {
        QByteArray reply;
        while (reply.size() < size) {
            const auto message = host.read();
            // A read timeout stops the loop and returns what came so far, so a short reply fails
            // the comparison instead of hanging.
            if (!message) break;
            if (message->header.command != AdbMessage::WRTE) continue;
            reply += message->payload;
            host.send({AdbMessage::OKAY, 1, phoneId, {}});
        }
        return reply;
    };
    const QByteArray done = QByteArray("OKAY") + AdbMessage::le32(0);
    // small.bin does not match the pattern, so its eight-byte answer comes at once.
    host.send({AdbMessage::WRTE, 1, phoneId, upload("/sdcard/Download/small.bin", "small")});
    EXPECT_EQ(answers(8), done) << "an upload the pattern does not match is answered";
    host.send({AdbMessage::WRTE, 1, phoneId, upload("/sdcard/Download/big.bin", "big")});
    // Waits until the phone holds the matching upload.
    ASSERT_TRUE(processEventsUntil([&] { return held->arrived(); }));
    QFile file(phone.filesRoot() + QStringLiteral("/sdcard/Download/big.bin"));
    // The file is already written while its answer is still held.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the held upload's file stands";
    EXPECT_EQ(file.readAll(), QByteArray("big"));
    // A request after the held one waits for it.
    host.send({AdbMessage::WRTE, 1, phoneId, upload("/sdcard/Download/big.bin", "again")});
    // Each read waits up to 150 ms, and the loop ends at the first timeout. Any WRTE seen in that
    // time would be an answer sent too early.
    while (const auto message = host.read(std::chrono::milliseconds(150)))
        EXPECT_NE(message->header.command, AdbMessage::WRTE) << "answered while held";
    held->release();
    // The sixteen bytes are the two eight-byte OKAY answers, in the order the uploads were sent.
    EXPECT_EQ(answers(16), done + done) << "released, the held answer goes, then the next upload's";
}

TEST(SyncServicePaths, ARefusedUploadIsReadToItsDoneBeforeTheSessionEnds) {
    TestPhone phone;
    phone.start();
    // The folder is made before the upload, so that the SEND targets a directory.
    ASSERT_TRUE(QDir().mkpath(phone.filesRoot() + QStringLiteral("/sdcard/Download/folder")));
    HostPeer host(phone);
    ASSERT_TRUE(host.handshake());
    const auto okay = host.open(1, QStringLiteral("sync:"));
    ASSERT_TRUE(okay && okay->header.command == AdbMessage::OKAY);
    const std::uint32_t phoneId = okay->header.arg0;

    // An upload onto a folder: the phone refuses it at once.
    host.send({AdbMessage::WRTE, 1, phoneId, request("SEND", "/sdcard/Download/folder,420") + request("DATA", "abc")});
    QByteArray reply;
    // Reads the FAIL frame whole: first its eight-byte header, then as many bytes as its le32
    // length at offset 4 announces. For example, a length of 14 needs 22 bytes in all.
    while (reply.size() < 8 || reply.size() < 8 + static_cast<qsizetype>(AdbMessage::readLe32(reply.constData() + 4))) {
        const auto message = host.read();
        ASSERT_TRUE(message);
        // A CLSE here would mean the phone ended the stream before the upload's DONE arrived.
        ASSERT_NE(message->header.command, AdbMessage::CLSE) << "closed while the upload was still coming";
        if (message->header.command != AdbMessage::WRTE) continue;
        reply += message->payload;
        host.send({AdbMessage::OKAY, 1, phoneId, {}});
    }
    EXPECT_EQ(reply.left(4), QByteArray("FAIL"));
    // The message text is checked with contains, so other words around it are allowed.
    EXPECT_TRUE(reply.contains("Is a directory")) << reply.toStdString();

    // The rest of the upload is still taken; its DONE ends the session.
    host.send({AdbMessage::WRTE, 1, phoneId, request("DATA", "def") + QByteArray("DONE") + AdbMessage::le32(0)});
    std::vector<std::uint32_t> commands;
    // Collects every message up to and including the first CLSE.
    while (commands.empty() || commands.back() != AdbMessage::CLSE) {
        const auto message = host.read();
        ASSERT_TRUE(message);
        commands.push_back(message->header.command);
    }
    // The OKAY acknowledges the WRTE, and then the phone closes with no further sync reply.
    EXPECT_EQ(commands, (std::vector<std::uint32_t>{AdbMessage::OKAY, AdbMessage::CLSE}));
    // The refused upload has left the folder as a folder.
    EXPECT_TRUE(QFileInfo(phone.filesRoot() + QStringLiteral("/sdcard/Download/folder")).isDir());
}

TEST(SyncServicePaths, ADownloadIsReadFromTheFileAsTheServerTakesIt) {
    // Were the file read whole at the request, a change to its end made
    // after the first chunk went out would not show in what arrives.
    TestPhone phone;
    phone.start();
    const QString path = phone.filesRoot() + QStringLiteral("/sdcard/Download/big.bin");
    // 4 MiB is 4194304 bytes of 'a', so the download needs many DATA frames.
    const qsizetype size = 4 * 1024 * 1024;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'a'));
    }
    HostPeer host(phone);
    // The host announces a 256 KiB maximum payload, so the sync frames are gathered from the WRTE
    // payloads in one stream and split only afterwards.
    ASSERT_TRUE(host.handshake(256 * 1024));
    const auto okay = host.open(1, QStringLiteral("sync:"));
    ASSERT_TRUE(okay && okay->header.command == AdbMessage::OKAY);
    const std::uint32_t phoneId = okay->header.arg0;
    // RECV asks for the file, and the answer is a run of DATA frames that ends in DONE with a zero
    // le32.
    host.send({AdbMessage::WRTE, 1, phoneId, request("RECV", "/sdcard/Download/big.bin")});

    QByteArray stream;
    bool changed = false;
    while (!stream.endsWith(QByteArray("DONE") + AdbMessage::le32(0))) {
        const auto message = host.read();
        ASSERT_TRUE(message);
        if (message->header.command != AdbMessage::WRTE) continue;
        stream += message->payload;
        // The last four bytes are overwritten once, after the first WRTE has arrived and before it
        // is acknowledged. The phone sends nothing more until then.
        if (!changed) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.seek(size - 4));
            file.write("zzzz");
            changed = true;
        }
        host.send({AdbMessage::OKAY, 1, phoneId, {}});
    }
    // DATA frames of at most 64 KiB, then DONE; the content as it was read.
    QByteArray content;
    qsizetype offset = 0;
    // Walks the frames. Each one is "DATA", an le32 length, then that many bytes, so the next
    // frame starts 8 + length bytes later.
    while (stream.mid(offset, 4) == "DATA") {
        const std::uint32_t length = AdbMessage::readLe32(stream.constData() + offset + 4);
        ASSERT_LE(length, SyncService::maxChunk);
        content += stream.mid(offset + 8, length);
        offset += 8 + length;
    }
    EXPECT_EQ(stream.mid(offset), QByteArray("DONE") + AdbMessage::le32(0));
    // The total equals the original size, because the overwrite changed bytes in place.
    ASSERT_EQ(content.size(), size);
    // The byte before the changed four is still 'a', and the four changed bytes show at the end.
    EXPECT_EQ(content.right(5), QByteArray("azzzz"));
}

} // namespace
} // namespace veltrane::test
