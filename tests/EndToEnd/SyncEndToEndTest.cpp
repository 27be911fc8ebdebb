// The program's SYNC session through the real adb server to the emulated
// phone's folder: uploads, downloads, listings and what goes wrong with them.
#include "PhoneFixture.h"

#include "ADBKit/ADBConnection.h"
#include "ADBKit/SyncCache.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/SarnoltError.h"

#include "TestSupport/Expectations.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace veltrane::test {
namespace {

// The client lives only inside this coroutine; the connection it opens is moved into the returned
// session.
QCoro::Task<std::unique_ptr<SyncSession>> openSession(QString serial) {
    ADBClient client(ADBClient::Config::local());
    auto connection = co_await client.openSyncTransport(std::move(serial));
    co_return std::make_unique<SyncSession>(std::move(connection));
}

// Each byte is drawn from 0..255, so contents change per run and the tests compare a file only
// with the bytes written for it.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Parent folders are created first, so paths under folders not yet there work; a failed ASSERT
// here returns only from this helper, not from the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A file that cannot be opened yields an empty array, the same as an empty file.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Access and modification times both get the same whole seconds, so an upload has a known time to
// carry.
void setModificationTime(const QString& path, time_t seconds) {
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

// Hidden and system entries are included and . and .. left out, sorted by name, so tests can
// compare against exact lists and see any leftover partial file.
QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

using Progress = QList<std::pair<quint64, std::optional<quint64>>>;

// What a transfer of `size` bytes in chunks of at most maxChunk reports.
Progress progressInChunks(quint64 size, std::optional<quint64> total) {
    // With maxChunk written m, a size of 2m+5 gives the steps m, 2m and 2m+5, each paired with
    // total; a size of 0 gives no step at all.
    Progress steps;
    for (quint64 done = 0; done < size;) {
        done += std::min<quint64>(SyncSession::maxChunk, size - done);
        steps.append({done, total});
    }
    return steps;
}

// Each test gets a fresh local temporary folder and an open SYNC session on the fixture's phone;
// the session is quit before the fixture's own teardown runs.
class SyncEndToEnd : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        // A fatal failure in SetUp keeps gtest from running the test body.
        ASSERT_TRUE(local_.isValid());
        session_ = runTask(openSession(serial));
    }

    void TearDown() override {
        // session_ can be null when SetUp stopped before opening it.
        if (session_) runTask(session_->quit());
        session_.reset();
        PhoneFixture::TearDown();
    }

    // Maps a phone path onto the emulated phone's folder on disk, so tests can prepare and check
    // files directly.
    QString onPhone(const QString& path) const { return phone->filesRoot() + path; }
    QString local(const QString& name) const { return local_.filePath(name); }

    QTemporaryDir local_;
    std::unique_ptr<SyncSession> session_;
};

TEST_F(SyncEndToEnd, UploadStatAndDownloadRoundTripWithProgressAndTime) {
    // Several chunks with a short last one, exactly one chunk, and nothing.
    const qsizetype sizes[] = {150'000, SyncSession::maxChunk, 0};
    for (const qsizetype size : sizes) {
        SCOPED_TRACE(size);
        const QByteArray blob = randomBytes(size);
        // The time differs per size, so each round checks its own value: size 0 gives
        // 1'700'000'123.
        const time_t modified = 1'700'000'123 + size;
        const QString name = QStringLiteral("up-%1.bin").arg(size);
        writeFile(local(name), blob);
        setModificationTime(local(name), modified);
        // A folder the upload creates, with a blank and a name beyond ASCII.
        const QString remote = QStringLiteral("/sdcard/Download/d\u00e9j\u00e0 vu/") + name;

        Progress sent;
        runTask(session_->send(local(name), remote, 0644,
                               [&sent](quint64 done, std::optional<quint64> total) { sent.append({done, total}); }));
        // Progress reports the file's size as total on every step; the empty file reports nothing.
        EXPECT_EQ(sent, progressInChunks(size, static_cast<quint64>(size)));
        EXPECT_EQ(readFile(onPhone(remote)), blob);
        // The phone took the time the DONE frame carried.
        EXPECT_EQ(QFileInfo(onPhone(remote)).lastModified().toSecsSinceEpoch(), modified);

        // The stat fields are 32-bit, so size and time are compared after narrowing to quint32.
        const SyncEntry entry = runTask(session_->stat(remote));
        EXPECT_TRUE(entry.isFile());
        EXPECT_EQ(entry.size, static_cast<quint32>(size));
        EXPECT_EQ(entry.mtime, static_cast<quint32>(modified));
        EXPECT_EQ(entry.mode & 0777, 0644u);
        // The entry's name is the last path component, not the remote path.
        EXPECT_EQ(entry.name, name);

        Progress received;
        const QString back = QStringLiteral("back-") + name;
        // The size from stat is passed as the expected total, which each progress step must echo.
        runTask(session_->recv(
            remote, local(back), quint64{entry.size},
            [&received](quint64 done, std::optional<quint64> total) { received.append({done, total}); }));
        EXPECT_EQ(readFile(local(back)), blob);
        // Only non-empty chunks count, each at most a chunk long, up to the size.
        quint64 previous = 0;
        for (const auto& [done, total] : received) {
            EXPECT_GT(done, previous);
            EXPECT_LE(done - previous, SyncSession::maxChunk);
            EXPECT_EQ(total, std::optional<quint64>(entry.size));
            previous = done;
        }
        // The last step reaches the full size; for size 0 there is no step and previous stays 0.
        EXPECT_EQ(previous, static_cast<quint64>(size));
        // Nothing but the two files: the partial file became the download.
        EXPECT_EQ(namesIn(local_.path()), (QStringList{back, name}));
        // Both files go, so the next round's folder listing holds only its own pair.
        QFile::remove(local(name));
        QFile::remove(local(back));
    }
}

TEST_F(SyncEndToEnd, AFileManyTimesTheSessionsBuffersCrossesWhole) {
    // Far more than the session keeps unsent or reads ahead, and more than
    // the phone queues: every buffer on the way fills and drains many times.
    const QByteArray blob = randomBytes(12 * 1024 * 1024 + 12345);
    writeFile(local(QStringLiteral("big.bin")), blob);
    const QString remote = QStringLiteral("/sdcard/Download/big.bin");
    quint64 sent = 0;
    runTask(session_->send(local(QStringLiteral("big.bin")), remote, 0644,
                           [&](quint64 done, std::optional<quint64>) { sent = done; }));
    EXPECT_EQ(sent, static_cast<quint64>(blob.size()));
    // EXPECT_TRUE over == keeps a failure from printing twelve megabytes of bytes.
    EXPECT_TRUE(readFile(onPhone(remote)) == blob);
    // Called without a size or progress callback.
    runTask(session_->recv(remote, local(QStringLiteral("back.bin"))));
    EXPECT_TRUE(readFile(local(QStringLiteral("back.bin"))) == blob);
    // The session is still fit for more.
    EXPECT_EQ(runTask(session_->stat(remote)).size, static_cast<quint32>(blob.size()));
}

TEST_F(SyncEndToEnd, ClientPushAndPullCarryAFileBothWays) {
    const QByteArray blob = randomBytes(200'000);
    writeFile(local(QStringLiteral("photo.jpg")), blob);
    // Owner read and write only, that is 0600, so the stat below shows whether push carried the
    // local permissions.
    ASSERT_TRUE(QFile::setPermissions(local(QStringLiteral("photo.jpg")), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString remote = QStringLiteral("/sdcard/Download/photo.jpg");

    runTask(client().push(local(QStringLiteral("photo.jpg")), remote, serial));
    EXPECT_EQ(readFile(onPhone(remote)), blob);
    // The local file's permissions went with it.
    EXPECT_EQ(runTask(session_->stat(remote)).mode & 0777, 0600u);

    const QString back = local(QStringLiteral("back.jpg"));
    runTask(client().pull(remote, back, serial));
    EXPECT_EQ(readFile(back), blob);
    // No partial or temporary file is left beside the download.
    EXPECT_EQ(namesIn(local_.path()), (QStringList{QStringLiteral("back.jpg"), QStringLiteral("photo.jpg")}));

    // A file the phone does not have: the phone's reason, and nothing here.
    const auto missing = caught<SarnoltError>(
        [&] { runTask(client().pull(QStringLiteral("/sdcard/Download/none.jpg"), local(QStringLiteral("none.jpg")), serial)); });
    // A missing remote file throws with the phone's FAIL text.
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->message().startsWith(QStringLiteral("sync FAIL: "))) << missing->message().toStdString();
    // A local file that is not there: nothing reaches the phone.
    const auto absent = caught<SarnoltError>(
        [&] { runTask(client().push(local(QStringLiteral("absent.jpg")), QStringLiteral("/sdcard/Download/absent.jpg"), serial)); });
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->kind(), SarnoltError::Kind::fileTransfer);
    // The push fails locally, so nothing is created on the phone and nothing is left in the local
    // folder.
    EXPECT_FALSE(QFileInfo::exists(onPhone(QStringLiteral("/sdcard/Download/absent.jpg"))));
    EXPECT_EQ(namesIn(local_.path()), (QStringList{QStringLiteral("back.jpg"), QStringLiteral("photo.jpg")}));
}

TEST_F(SyncEndToEnd, AnEndlessTreeStopsAtItsDepthBoundWithWhatWasListed) {
    // Links are never followed, so a tree without end needs real folders:
    // 70 levels stand for one.
    QString path = onPhone(QStringLiteral("/sdcard/deep"));
    // Seventy nested "d" folders, more than maxListingDepth.
    for (int level = 0; level < 70; ++level) path += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(path));
    const auto error = caught<SyncSession::ListingStopped>(
        [&] { runTask(session_->listRecursive(QStringLiteral("/sdcard/deep"))); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("the listing of /sdcard/deep stopped at 64 levels of folders"));
    // One entry per folder reached; relative paths hold only "d" and "/", so counting 'd' gives
    // the depth of the deepest listed path, 64.
    ASSERT_EQ(error->listed().size(), SyncSession::maxListingDepth);
    EXPECT_EQ(error->listed().last().first.count(QLatin1Char('d')), SyncSession::maxListingDepth);
}

TEST_F(SyncEndToEnd, StatOfAMissingFileIsAnEntryOfNoKind) {
    const SyncEntry entry = runTask(session_->stat(QStringLiteral("/sdcard/Download/none.bin")));
    // A missing file does not throw: stat gives mode 0, and the name is still the last component.
    EXPECT_EQ(entry.mode, 0u);
    EXPECT_FALSE(entry.isFile() || entry.isDirectory() || entry.isSymlink());
    EXPECT_EQ(entry.name, QStringLiteral("none.bin"));
}

TEST_F(SyncEndToEnd, DownloadAnsweredWithFailLeavesNoPartialFileAndKeepsTheDestination) {
    struct Case {
        const char* name;
        std::optional<QByteArray> before; // a file at the destination, if any
    };
    const Case cases[] = {{"no destination", std::nullopt}, {"an older destination", QByteArray("older bytes")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so namesIn sees only what this case left.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString destination = folder.filePath(QStringLiteral("none.bin"));
        if (c.before) writeFile(destination, *c.before);

        auto session = runTask(openSession(serial));
        const auto error = caught<SarnoltError>(
            [&] { runTask(session->recv(QStringLiteral("/sdcard/Download/none.bin"), destination)); });
        // The session is quit before the asserts, so a fatal failure below cannot skip it.
        runTask(session->quit());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), SarnoltError::Kind::adbProtocol);
        // The phone's own reason comes through.
        EXPECT_TRUE(error->message().startsWith(QStringLiteral("sync FAIL: ")));
        EXPECT_TRUE(error->message().contains(QStringLiteral("No such file"))) << error->message().toStdString();
        // No partial file appears in either case, and an older destination keeps its bytes.
        EXPECT_EQ(namesIn(folder.path()), c.before ? QStringList{QStringLiteral("none.bin")} : QStringList{});
        if (c.before) {
            EXPECT_EQ(readFile(destination), *c.before);
        }
    }
}

TEST_F(SyncEndToEnd, DownloadOntoAFolderIsRefusedAndTheFolderStays) {
    writeFile(onPhone(QStringLiteral("/sdcard/Download/a.txt")), "phone text");
    const QString destination = local(QStringLiteral("a.txt"));
    // Writing keep.txt under the destination makes the destination a folder.
    writeFile(destination + QStringLiteral("/keep.txt"), "user's file");

    const auto error = caught<SarnoltError>(
        [&] { runTask(session_->recv(QStringLiteral("/sdcard/Download/a.txt"), destination)); });
    ASSERT_TRUE(error.has_value());
    // fileTransfer marks a local refusal, unlike the adbProtocol kind of a phone's FAIL.
    EXPECT_EQ(error->kind(), SarnoltError::Kind::fileTransfer);
    EXPECT_EQ(readFile(destination + QStringLiteral("/keep.txt")), QByteArray("user's file"));
    EXPECT_EQ(namesIn(local_.path()), QStringList{QStringLiteral("a.txt")});

    // Refused before anything was asked, so the session still works.
    runTask(session_->recv(QStringLiteral("/sdcard/Download/a.txt"), local(QStringLiteral("b.txt"))));
    EXPECT_EQ(readFile(local(QStringLiteral("b.txt"))), QByteArray("phone text"));
}

// The remote path is the existing folder itself, not a file inside it.
TEST_F(SyncEndToEnd, UploadOntoAFolderFailsWithThePhonesReasonAndLeavesTheFolderAlone) {
    writeFile(local(QStringLiteral("x.bin")), "small");
    writeFile(onPhone(QStringLiteral("/sdcard/Download/kept.txt")), "kept");
    const QStringList before = namesIn(onPhone(QStringLiteral("/sdcard/Download")));

    const auto error = caught<SarnoltError>(
        [&] { runTask(session_->send(local(QStringLiteral("x.bin")), QStringLiteral("/sdcard/Download"), 0644)); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), SarnoltError::Kind::adbProtocol);
    EXPECT_TRUE(error->message().startsWith(QStringLiteral("sync FAIL: "))) << error->message().toStdString();
    EXPECT_TRUE(error->message().contains(QStringLiteral("Is a directory"))) << error->message().toStdString();
    EXPECT_TRUE(QFileInfo(onPhone(QStringLiteral("/sdcard/Download"))).isDir());
    // The folder's contents are exactly as before the failed upload.
    EXPECT_EQ(namesIn(onPhone(QStringLiteral("/sdcard/Download"))), before);
}

TEST_F(SyncEndToEnd, ListingLeavesOutDotAndDotDot) {
    writeFile(onPhone(QStringLiteral("/sdcard/Download/a.txt")), "hello");
    QDir().mkpath(onPhone(QStringLiteral("/sdcard/Download/sub")));

    const QList<SyncEntry> entries = runTask(session_->list(QStringLiteral("/sdcard/Download")));
    QStringList names;
    for (const SyncEntry& entry : entries) names.append(entry.name);
    // Sorted because the listing's own order is not what this test checks.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub")}));
    for (const SyncEntry& entry : entries) {
        if (entry.name == QLatin1String("a.txt")) {
            EXPECT_TRUE(entry.isFile());
            // Five bytes: the length of "hello".
            EXPECT_EQ(entry.size, 5u);
        } else {
            EXPECT_TRUE(entry.isDirectory());
        }
    }

    // An empty folder holds only the dot entries on the phone: nothing is left.
    EXPECT_TRUE(runTask(session_->list(QStringLiteral("/sdcard/Download/sub"))).isEmpty());
}

TEST_F(SyncEndToEnd, RecursiveListingGoesDepthFirstAndDoesNotFollowLinks) {
    const QString dcim = onPhone(QStringLiteral("/sdcard/DCIM"));
    writeFile(dcim + QStringLiteral("/Camera/a.jpg"), "a");
    writeFile(dcim + QStringLiteral("/Camera/b.jpg"), "bb");
    writeFile(dcim + QStringLiteral("/Screenshots/s.png"), "sss");
    QDir().mkpath(dcim + QStringLiteral("/.thumbnails"));
    // A link back up would make a walk that follows links endless.
    ASSERT_EQ(::symlink("..", QFile::encodeName(dcim + QStringLiteral("/Camera/up")).constData()), 0);

    // The phone lists in byte order, so the walk's order is known.
    const QStringList expected{
        QStringLiteral(".thumbnails"), QStringLiteral("Camera"),      QStringLiteral("Camera/a.jpg"),
        QStringLiteral("Camera/b.jpg"), QStringLiteral("Camera/up"),  QStringLiteral("Screenshots"),
        QStringLiteral("Screenshots/s.png"),
    };
    // A root with and without a trailing slash must yield the same relative paths.
    for (const QString& root : {QStringLiteral("/sdcard/DCIM"), QStringLiteral("/sdcard/DCIM/")}) {
        SCOPED_TRACE(root.toStdString());
        const auto entries = runTask(session_->listRecursive(root));
        QStringList paths;
        for (const auto& [path, entry] : entries) {
            paths.append(path);
            const QFileInfo there(dcim + QLatin1Char('/') + path);
            EXPECT_EQ(entry.isSymlink(), there.isSymLink()) << path.toStdString();
            // QFileInfo::isDir follows links, so a link to a folder must count as a link and not
            // as a directory.
            EXPECT_EQ(entry.isDirectory(), there.isDir() && !there.isSymLink()) << path.toStdString();
            if (entry.isFile()) {
                EXPECT_EQ(entry.size, static_cast<quint32>(there.size())) << path.toStdString();
            }
        }
        // ".thumbnails" comes first because '.' (0x2E) sorts before 'C' (0x43); "Camera/up" is
        // listed but never walked into.
        EXPECT_EQ(paths, expected);
    }
}

TEST_F(SyncEndToEnd, NameThatIsNotUtf8StaysVisibleAndTheWalkEnds) {
    // A folder whose name bytes are not UTF-8, with a file inside.
    const QByteArray download = QFile::encodeName(onPhone(QStringLiteral("/sdcard/Download")));
    // 0xFF never occurs in valid UTF-8, so this name cannot be decoded as UTF-8.
    const QByteArray badName("bad\xff\xfename");
    const QByteArray folder = download + '/' + badName;
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    {
        const QByteArray inner = folder + "/inner.txt";
        FILE* file = std::fopen(inner.constData(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("inside", file);
        std::fclose(file);
    }
    // Listed by its own bytes, not replaced by U+FFFD (a neighbour could
    // really be named so).
    const QString kept = nameFromBytes(badName);
    ASSERT_FALSE(kept.contains(QChar::ReplacementCharacter));

    const QList<SyncEntry> entries = runTask(session_->list(QStringLiteral("/sdcard/Download")));
    // The folder is the only entry in Download.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, kept);
    // The shown name maps back to exactly the original bytes.
    EXPECT_EQ(bytesOfName(entries[0].name), badName);
    EXPECT_TRUE(entries[0].isDirectory());

    // Bounded by runTask's limit: a walk that lists its parent again never ends.
    const auto walked = runTask(session_->listRecursive(QStringLiteral("/sdcard/Download")));
    QStringList paths;
    for (const auto& [path, entry] : walked) paths.append(path);
    // The walk enters the folder by its original bytes and finds inner.txt inside it.
    EXPECT_EQ(paths, (QStringList{kept, kept + QStringLiteral("/inner.txt")}));
}

TEST_F(SyncEndToEnd, AListingKeptInTheCacheComesBackInByteOrder) {
    const QString camera = QStringLiteral("/sdcard/DCIM/Camera");
    for (const QString& name : {QStringLiteral("b.jpg"), QStringLiteral("A.jpg"), QStringLiteral("\u00e9t\u00e9.jpg"),
                                QStringLiteral("Z.jpg"), QStringLiteral("a.jpg")})
        writeFile(onPhone(camera + QLatin1Char('/') + name), name.toUtf8());
    // A folder with a non-UTF-8 byte in its name becomes the sixth entry.
    const QByteArray bad = QFile::encodeName(onPhone(camera)) + "/x\xff.jpg";
    ASSERT_EQ(::mkdir(bad.constData(), 0755), 0);

    const QList<SyncEntry> listed = runTask(session_->list(camera));
    ASSERT_EQ(listed.size(), 6);
    QList<SyncEntry> expected = listed;
    // Byte order puts "A.jpg" < "Z.jpg" < "a.jpg" < "b.jpg" < "été.jpg", since é encodes as 0xC3
    // 0xA9, above every ASCII byte.
    std::sort(expected.begin(), expected.end(),
              [](const SyncEntry& a, const SyncEntry& b) { return a.name.toUtf8() < b.name.toUtf8(); });

    // Under the phone's serial, colon and all, in the test's own cache folder.
    SyncCache cache(SyncCache::defaultURL(serial));
    EXPECT_TRUE(cache.url().startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QLatin1Char('/')));
    EXPECT_TRUE(cache.url().contains(QLatin1Char('/') + serial + QLatin1Char('/'))) << cache.url().toStdString();
    // The listing is stored in the phone's order; the snapshot must come back sorted by bytes.
    runTask(cache.replace(camera, listed));
    const auto snapshot = runTask(cache.snapshot(camera));
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->entries, expected);

    // Listed afresh after a change, the folder holds exactly the new listing.
    ASSERT_TRUE(QFile::remove(onPhone(camera + QStringLiteral("/Z.jpg"))));
    const QList<SyncEntry> again = runTask(session_->list(camera));
    // A replace leaves only the new listing, so the removed Z.jpg is gone from the snapshot.
    runTask(cache.replace(camera, again));
    const auto after = runTask(cache.snapshot(camera));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->entries.size(), 5);
    for (const SyncEntry& entry : after->entries) EXPECT_NE(entry.name, QStringLiteral("Z.jpg"));

    runTask(cache.invalidate(camera));
    // After invalidation the folder has no snapshot at all, rather than an empty one.
    EXPECT_FALSE(runTask(cache.snapshot(camera)).has_value());
}

} // namespace
} // namespace veltrane::test
