// The program as a person installs it: `cmake --install` into a temporary
// prefix, then run from there with a clean environment. It must find its
// icons, language tables and sounds in that prefix, never in the source tree
// it was built from (which stays where it is, as a developer's would).
#include "TestSupport/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class InstalledProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(prefix.isValid());
        ASSERT_TRUE(home.isValid());
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(VELTRANE_CMAKE), {QStringLiteral("--install"), QStringLiteral(VELTRANE_BUILD_DIR),
                                                       QStringLiteral("--prefix"), prefix.path()});
        ASSERT_TRUE(install.waitForFinished(120000));
        ASSERT_EQ(install.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    }

    QString installed(const QString& path) const { return QDir(prefix.path()).filePath(path); }

    // Runs the installed program with nothing of this process's environment
    // but the sanitizers' options, the adb server port (never the user's) and
    // the marks that trace what it starts to this test: a private home and
    // runtime folder, the offscreen platform and the system's PATH.
    QString runInstalled(const QStringList& arguments) {
        const QString run = home.filePath(QStringLiteral("run"));
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        for (const QString& name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS"),
                                    QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("ANDROID_ADB_SERVER_PORT"), QStringLiteral("ANDROID_ADB_SERVER_ADDRESS"),
                                    QStringLiteral("ASAN_SYMBOLIZER_PATH"),
                                    QStringLiteral("VELTRANE_TEST_NAME"), QStringLiteral("VELTRANE_TEST_BINARY"),
                                    QStringLiteral("VELTRANE_TEST_PROCESS")})
            if (own.contains(name)) env.insert(name, own.value(name));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(home.path());
        program.start(installed(QStringLiteral("bin/veltrane")), arguments);
        EXPECT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        return QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed();
    }

    QTemporaryDir prefix;
    QTemporaryDir home;
};

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

} // namespace

TEST_F(InstalledProgram, FindsItsResourcesInItsPrefix) {
    const QString found = runInstalled({QStringLiteral("--print-resources")});
    const QString expected = QFileInfo(installed(QStringLiteral("share/veltrane"))).canonicalFilePath();
    ASSERT_FALSE(expected.isEmpty()) << "nothing installed to share/veltrane";
    EXPECT_EQ(QFileInfo(found).canonicalFilePath(), expected) << found.toStdString();
    // What the program reads from there: a symbol's bundled icon and a language table.
    EXPECT_TRUE(QFileInfo(QDir(found).filePath(QStringLiteral("Icons/gearshape.svg"))).isFile());
    EXPECT_TRUE(QFileInfo(QDir(found).filePath(QStringLiteral("Languages/de.json"))).isFile());
}

TEST_F(InstalledProgram, ThePrefixHoldsEveryIconLanguageTableAndSound) {
    const QDir source(QStringLiteral(VELTRANE_RESOURCES_DIR));
    for (const QString& kind : {QStringLiteral("Icons"), QStringLiteral("Languages"), QStringLiteral("Sounds")}) {
        SCOPED_TRACE(kind.toStdString());
        const QStringList expected = filesIn(source.filePath(kind));
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(filesIn(installed(QStringLiteral("share/veltrane/") + kind)), expected);
    }
}

TEST_F(InstalledProgram, TheProgramItsDesktopEntryAndItsPolkitActionGoWhereTheyAreLookedFor) {
    EXPECT_TRUE(QFileInfo(installed(QStringLiteral("bin/veltrane"))).isExecutable());
    EXPECT_TRUE(QFileInfo(installed(QStringLiteral("share/applications/veltrane.desktop"))).isFile());
    EXPECT_TRUE(
        QFileInfo(installed(QStringLiteral("share/polkit-1/actions/com.sarnolt.app.reveal-pin.policy"))).isFile());
}
