#include "ADBKit/ADBInstaller.h"
#include "ADBKit/ChildProcess.h"
#include "TestSupport/Caught.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/StandInExecutable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::caught;
using veltrane::test::runTask;
using veltrane::test::StandInExecutable;
using InstallError = ADBInstaller::InstallError;
using Kind = ADBInstaller::InstallError::Kind;

namespace veltrane {
// Lets gtest print an InstallError as its what() text in a failed comparison; it sits in veltrane
// so argument-dependent lookup finds it.
void PrintTo(const ADBInstaller::InstallError& error, std::ostream* os) { *os << error.what(); }
} // namespace veltrane

namespace {

// Writes a zip archive of stored entries, with Unix modes so that an entry
// can be a symbolic link (its data is the link's target). A declared size
// can differ from the data, as a hostile archive's may.
class ZipWriter {
public:
    // Both headers record the data's length as the compressed size and declaredSize as the
    // uncompressed size. Entries are stored, so a reader that trusts the listing sees
    // declaredSize: the bound test sets it to 3 GiB while the data stays a few bytes. Mode 0100644
    // is a plain regular file.
    void addFile(const QString& name, const QByteArray& data, std::optional<quint32> declaredSize = std::nullopt) {
        entries_.push_back({name.toUtf8(), data, 0100644, declaredSize.value_or(static_cast<quint32>(data.size()))});
    }
    // Mode 0120777 is the Unix symbolic-link type, so an unzip that honours Unix modes recreates
    // this entry as a link pointing at target, not as a file holding that text.
    void addSymlink(const QString& name, const QString& target) {
        const QByteArray data = target.toUtf8();
        entries_.push_back({name.toUtf8(), data, 0120777, static_cast<quint32>(data.size())});
    }

    // Writes each entry as a local header followed by its name and data, and notes that entry's
    // offset for the central directory. It then appends the central directory and the end record,
    // which gives the entry count, the directory's size and its start. Method 0 means no
    // compression, so data is copied as it is.
    void write(const QString& path) const {
        QByteArray out;
        QByteArray central;
        for (const auto& e : entries_) {
            const quint32 offset = static_cast<quint32>(out.size());
            const quint32 crc = crc32(e.data);
            out += le32(0x04034b50) + le16(10) + le16(0) + le16(0) + le16(0) + le16(0x21) + le32(crc)
                   + le32(static_cast<quint32>(e.data.size())) + le32(e.declaredSize) + le16(e.name.size())
                   + le16(0) + e.name + e.data;
            // A version-made-by high byte of 3 marks a Unix host, so readers take the entry's mode
            // from the top 16 bits of the external attributes, written here as mode << 16.
            central += le32(0x02014b50) + le16(0x031e) + le16(10) + le16(0) + le16(0) + le16(0) + le16(0x21)
                       + le32(crc) + le32(static_cast<quint32>(e.data.size())) + le32(e.declaredSize)
                       + le16(e.name.size()) + le16(0) + le16(0) + le16(0) + le16(0) + le32(e.mode << 16)
                       + le32(offset) + e.name;
        }
        // Taken after every local entry has been written, so the end record points just past the
        // last entry's data.
        const quint32 centralOffset = static_cast<quint32>(out.size());
        out += central;
        out += le32(0x06054b50) + le16(0) + le16(0) + le16(entries_.size()) + le16(entries_.size())
               + le32(static_cast<quint32>(central.size())) + le32(centralOffset) + le16(0);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(out);
    }

private:
    struct Entry {
        QByteArray name;
        QByteArray data;
        quint32 mode;
        quint32 declaredSize;
    };
    static QByteArray le16(qsizetype v) {
        const char b[2] = {char(v & 0xff), char((v >> 8) & 0xff)};
        return QByteArray(b, 2);
    }
    static QByteArray le32(quint32 v) {
        const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
        return QByteArray(b, 4);
    }
    // Bitwise CRC-32 with the reflected polynomial 0xedb88320, the check zip uses. The mask 0u -
    // (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch. For empty data the result is ~0xffffffff, which is 0.
    static quint32 crc32(const QByteArray& data) {
        quint32 crc = 0xffffffffu;
        for (char c : data) {
            crc ^= static_cast<quint8>(c);
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }
    std::vector<Entry> entries_;
};

// The stand-in adb prints what an install prints and logs its arguments.
const QString successfulAdb = QStringLiteral("echo 'Performing Streamed Install'; echo Success");

// Each test gets its own temporary folder, so it can see that the
// installer's working folders are gone afterwards.
class ADBInstallerTest : public ::testing::Test {
protected:
    // Runs after tmp_ and files_ already exist under the real temporary folder, so only folders
    // created during the test itself land in tmp_.
    void SetUp() override {
        previousTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp_.path().toUtf8());
    }
    void TearDown() override { qputenv("TMPDIR", previousTmp_); }

    // Writes into files_, not tmp_, so test inputs never show up in workingFolders(). The default
    // one-byte contents are enough for the type checks, which look only at the name.
    QString file(const QString& name, const QByteArray& contents = "x") const {
        const QString path = files_.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(contents);
        return path;
    }
    QStringList workingFolders() const {
        return QDir(tmp_.path()).entryList({QStringLiteral("sarnolt-xapk-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QTemporaryDir tmp_;
    QTemporaryDir files_;
    QByteArray previousTmp_;
};

} // namespace

// notes.txt would otherwise be refused as an unsupported type, so getting adbMissing shows that
// the adb path is checked first.
TEST_F(ADBInstallerTest, AMissingAdbComesBeforeEverythingElse) {
    ADBInstaller installer(QStringLiteral("/nonexistent/adb"));
    const auto error = caught<InstallError>([&] { runTask(installer.install(file("notes.txt"), "R5CT1", false)); });
    EXPECT_EQ(error, InstallError::adbMissing());
}

// Extensions are compared without regard to case and reported in lower case: notes.TXT is refused
// as txt, while App.APK is installed. A name with no dot reports an empty extension. No refused
// file starts adb, and the accepted one starts it exactly once.
TEST_F(ADBInstallerTest, OnlyApkAndXapkFilesAreAccepted) {
    StandInExecutable adb(successfulAdb);
    ADBInstaller installer(adb.path());
    const struct {
        const char* name;
        QString extension;
    } refused[] = {{"bundle.zip", QStringLiteral("zip")}, {"noextension", QString()}, {"notes.TXT", QStringLiteral("txt")}};
    for (const auto& c : refused) {
        const auto error = caught<InstallError>([&] { runTask(installer.install(file(c.name), "R5CT1", false)); });
        EXPECT_EQ(error, InstallError::unsupportedFileType(c.extension)) << c.name;
    }
    EXPECT_TRUE(adb.calls().isEmpty());
    EXPECT_EQ(runTask(installer.install(file("App.APK"), "R5CT1", false)), std::nullopt);
    EXPECT_EQ(adb.calls().size(), 1);
}

// With replace set, -r comes right after install. The serial always comes first after -s, and the
// package path comes last.
TEST_F(ADBInstallerTest, ASinglePackagePassesSerialCommandReplaceAndPathInOrder) {
    StandInExecutable adb(successfulAdb);
    ADBInstaller installer(adb.path());
    const QString apk = file("app.apk");
    runTask(installer.install(apk, "R5CT1", true));
    runTask(installer.install(apk, "R5CT1", false));
    EXPECT_EQ(adb.calls(), (QList<QStringList>{{"-s", "R5CT1", "install", "-r", apk}, {"-s", "R5CT1", "install", apk}}));
}

// Success on stdout wins over exit status 1, and a Failure line on stderr is read even when adb
// exits 0. So both streams feed the parser, and a run that prints nothing is an adbStderr error
// with an empty payload.
TEST_F(ADBInstallerTest, TheTextDecidesNotTheExitStatus) {
    const struct {
        const char* script;
        std::optional<QString> package;
        std::optional<InstallError> error;
    } cases[] = {
        {"echo Success; exit 1", std::nullopt, std::nullopt},
        {"echo 'Success pkg: com.example.app'", QStringLiteral("com.example.app"), std::nullopt},
        {"echo 'Failure [INSTALL_FAILED_ALREADY_EXISTS]' >&2; exit 0", std::nullopt, InstallError::alreadyInstalled()},
        {"exit 0", std::nullopt, InstallError::adbStderr(QString())},
    };
    for (const auto& c : cases) {
        StandInExecutable adb(QString::fromUtf8(c.script));
        ADBInstaller installer(adb.path());
        if (c.error) {
            const auto error = caught<InstallError>([&] { runTask(installer.install(file("a.apk"), "S", false)); });
            EXPECT_EQ(error, *c.error) << c.script;
        } else {
            EXPECT_EQ(runTask(installer.install(file("a.apk"), "S", false)), c.package) << c.script;
        }
    }
}

// ManualClock only records the delay asked of it, so the installer's time-out cannot end a stalled
// read here. The one recorded delay, 300 seconds, is the install's time-out.
TEST_F(ADBInstallerTest, OutputLargerThanAPipeIsReadWhileAdbRuns) {
    // Megabytes on both streams before the verdict: an installer that read
    // only after the exit would sit until the time-out, which never comes here.
    StandInExecutable adb(QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o; "
                                         "printf '\\nSuccess\\n'"));
    ManualClock clock;
    ADBInstaller installer(adb.path(), clock);
    EXPECT_EQ(runTask(installer.install(file("big.apk"), "S", false), 20s), std::nullopt);
    EXPECT_EQ(clock.requestedDelays(), std::vector<Clock::Duration>{300s});
}

// Calls the static parser directly, without adb. A trimmed line starting with Success, in any
// case, is success, and it wins over a later Failure. A pkg: marker, in any case, gives the first
// word after it, or no name if nothing follows. VERSION_DOWNGRADE beats ALREADY_EXISTS in the same
// text. The failure codes shown match in any case and come back upper-cased. Any other text is an
// adbStderr error carrying the trimmed output.
TEST(ADBInstaller, ParsesAdbsVerdict) {
    using PO = ADBInstaller::ParseOutcome;
    const struct {
        const char* output;
        PO outcome;
    } cases[] = {
        {"Performing Streamed Install\nSuccess\n", PO::success(std::nullopt)},
        {"Success", PO::success(std::nullopt)},
        {"  success  \n", PO::success(std::nullopt)},
        {"Performing Streamed Install\nSuccess pkg: com.example.app\n", PO::success(QStringLiteral("com.example.app"))},
        {"Success\nPKG:   com.example.app extra", PO::success(QStringLiteral("com.example.app"))},
        {"Success\npkg:\n", PO::success(std::nullopt)},
        {"Success\nFailure [INSTALL_FAILED_ALREADY_EXISTS]", PO::success(std::nullopt)},
        {"Unsuccessful", PO::failure(InstallError::adbStderr(QStringLiteral("Unsuccessful")))},
        {"Failure [INSTALL_FAILED_ALREADY_EXISTS: Attempt to re-install]", PO::failure(InstallError::alreadyInstalled())},
        {"Failure [INSTALL_FAILED_ALREADY_EXISTS] INSTALL_FAILED_VERSION_DOWNGRADE",
         PO::failure(InstallError::versionDowngrade())},
        {"adb: failed to install x.apk: Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]",
         PO::failure(InstallError::incompatible(QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE")))},
        {"Failure [install_failed_no_matching_abis: no abis]",
         PO::failure(InstallError::incompatible(QStringLiteral("INSTALL_FAILED_NO_MATCHING_ABIS")))},
        {"\n Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES] \n",
         PO::failure(InstallError::adbStderr(QStringLiteral("Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES]")))},
        {"", PO::failure(InstallError::adbStderr(QString()))},
    };
    for (const auto& c : cases) {
        const auto outcome = ADBInstaller::parseInstallOutput(QString::fromUtf8(c.output));
        EXPECT_EQ(outcome.isSuccess(), c.outcome.isSuccess()) << c.output;
        EXPECT_EQ(outcome.packageName, c.outcome.packageName) << c.output;
        EXPECT_EQ(outcome.error, c.outcome.error) << c.output;
    }
}

TEST_F(ADBInstallerTest, AnXapkIsInstalledBaseFirstThenByNameAndItsFolderRemoved) {
    ZipWriter zip;
    zip.addFile(QStringLiteral("config.xxhdpi.apk"), "density");
    zip.addFile(QStringLiteral("sub/Base.APK"), "base");
    zip.addFile(QStringLiteral("config.arm64_v8a.apk"), "abi");
    zip.addFile(QStringLiteral("manifest.json"), "{}");
    const QString archive = files_.filePath(QStringLiteral("game.xapk"));
    zip.write(archive);
    // The stand-in copies what it was given, to show the packages were there.
    StandInExecutable adb(QStringLiteral("shift 4; cat \"$@\" > \"$HERE/installed\"; echo Success"));
    ADBInstaller installer(adb.path());
    runTask(installer.install(archive, "R5CT1", true));
    ASSERT_EQ(adb.calls().size(), 1);
    const QStringList call = adb.calls().first();
    ASSERT_EQ(call.size(), 7);
    EXPECT_EQ(call.mid(0, 4), (QStringList{"-s", "R5CT1", "install-multiple", "-r"}));
    const QRegularExpression folder(
        QStringLiteral("/sarnolt-xapk-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}/"));
    EXPECT_TRUE(folder.match(call[4]).hasMatch()) << call[4].toStdString();
    EXPECT_TRUE(call[4].endsWith(QStringLiteral("/sub/Base.APK")));
    EXPECT_TRUE(call[5].endsWith(QStringLiteral("/config.arm64_v8a.apk")));
    EXPECT_TRUE(call[6].endsWith(QStringLiteral("/config.xxhdpi.apk")));
    EXPECT_EQ(adb.fileText(QStringLiteral("installed")), QStringLiteral("baseabidensity"));
    EXPECT_TRUE(workingFolders().isEmpty());
}

// An archive with no .apk entry is refused as type xapk-no-apks, and a file that is not a zip
// fails while unpacking. In both cases adb never starts and the working folder is removed.
TEST_F(ADBInstallerTest, ArchivesThatCannotBeInstalledLeaveNothingBehind) {
    ZipWriter noApks;
    noApks.addFile(QStringLiteral("manifest.json"), "{}");
    noApks.addFile(QStringLiteral("icon.png"), "png");
    const QString empty = files_.filePath(QStringLiteral("empty.xapk"));
    noApks.write(empty);
    const QString notZip = file("broken.xapk", "this is not a zip archive");

    StandInExecutable adb(successfulAdb);
    ADBInstaller installer(adb.path());
    const auto noApksError = caught<InstallError>([&] { runTask(installer.install(empty, "S", false)); });
    EXPECT_EQ(noApksError, InstallError::unsupportedFileType(QStringLiteral("xapk-no-apks")));
    const auto notZipError = caught<InstallError>([&] { runTask(installer.install(notZip, "S", false)); });
    ASSERT_TRUE(notZipError.has_value());
    EXPECT_EQ(notZipError->kind(), Kind::adbStderr);
    EXPECT_TRUE(notZipError->payload().startsWith(QStringLiteral("unzip failed: "))) << notZipError->what();
    EXPECT_TRUE(adb.calls().isEmpty());
    EXPECT_TRUE(workingFolders().isEmpty());
}

// Both cases must fail with an adbStderr error that names a symbolic link, and adb must never run.
// The first is a link to a file outside the archive. The second is a link to an outside folder
// followed by an entry written through it, and the outside folder must end up without config.apk.
TEST_F(ADBInstallerTest, ALinkInsideAnXapkNeverReachesThePhone) {
    QTemporaryDir outside;
    const QString secret = outside.filePath(QStringLiteral("id_ed25519"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PRIVATE KEY");
    }
    ZipWriter linkToFile;
    linkToFile.addFile(QStringLiteral("base.apk"), "base");
    linkToFile.addSymlink(QStringLiteral("config.steal.apk"), secret);
    ZipWriter linkToFolder;
    linkToFolder.addFile(QStringLiteral("base.apk"), "base");
    linkToFolder.addSymlink(QStringLiteral("splits"), outside.path());
    linkToFolder.addFile(QStringLiteral("splits/config.apk"), "written through the link");
    const struct {
        const char* name;
        const ZipWriter* zip;
    } cases[] = {{"file-link.xapk", &linkToFile}, {"folder-link.xapk", &linkToFolder}};

    // shift 3 drops -s, the serial and install-multiple; there is no -r because replace is false.
    StandInExecutable adb(QStringLiteral("shift 3; cat \"$@\" > \"$HERE/uploaded\"; echo Success"));
    ADBInstaller installer(adb.path());
    for (const auto& c : cases) {
        const QString archive = files_.filePath(QString::fromUtf8(c.name));
        c.zip->write(archive);
        const auto error = caught<InstallError>([&] { runTask(installer.install(archive, "S", false)); });
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->kind(), Kind::adbStderr) << c.name;
        EXPECT_TRUE(error->payload().contains(QStringLiteral("symbolic link"))) << error->what();
    }
    EXPECT_TRUE(adb.calls().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(outside.filePath(QStringLiteral("config.apk"))));
    EXPECT_TRUE(workingFolders().isEmpty());
}

// 3 << 30 is 3 GiB per entry, so the listing claims 6 GiB in all. The error text says more than,
// and nothing reaches adb or stays on disk.
TEST_F(ADBInstallerTest, AnXapkThatUnpacksPastTheBoundIsRefusedBeforeUnpacking) {
    // Two entries that claim 3 GiB each: refused from the listing, before a byte is written.
    ZipWriter zip;
    zip.addFile(QStringLiteral("base.apk"), "base", quint32(3) << 30);
    zip.addFile(QStringLiteral("config.apk"), "split", quint32(3) << 30);
    const QString archive = files_.filePath(QStringLiteral("bomb.xapk"));
    zip.write(archive);
    StandInExecutable adb(successfulAdb);
    ADBInstaller installer(adb.path());
    const auto error = caught<InstallError>([&] { runTask(installer.install(archive, "S", false)); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::adbStderr);
    EXPECT_TRUE(error->payload().contains(QStringLiteral("more than"))) << error->what();
    EXPECT_TRUE(adb.calls().isEmpty());
    EXPECT_TRUE(workingFolders().isEmpty());
}

// The path exists, so it passes the missing-adb check. The file has no execute permission, though,
// so starting it fails with ChildProcess::LaunchError rather than an InstallError.
TEST_F(ADBInstallerTest, AnAdbThatCannotStartIsALaunchError) {
    // The file exists but cannot be executed.
    const QString notExecutable = file("adb", "#!/bin/sh\necho Success\n");
    ADBInstaller installer(notExecutable);
    EXPECT_THROW(runTask(installer.install(file("a.apk"), "S", false)), ChildProcess::LaunchError);
}
