/*
 * Checks the crash reporter end to end. A separate helper process starts it and raises SIGSEGV,
 * which leaves a .crash record in the given folder. A later uploadPending call posts each readable
 * record as JSON to a local HTTP server. RecordServer stands in for the collecting service: it
 * answers every request with a status the test sets and keeps the bodies it receives. A record is
 * removed only after the server accepts it, stays when the server refuses it, and goes unsent to a
 * rejected subfolder when it does not parse, while table tests pin which record texts parseRecord
 * accepts and how frames lose their folders.
 */
#include "Veltrane/Core/Support/CrashReporter.h"

#include "TestSupport/HttpTestServer.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace veltrane;

namespace {

// Takes crash records by POST and answers with a set status.
struct RecordServer {
    // Read by the respond callback on each request, so a test can change it after construction, as
    // the refusal test does with 500, and every later request gets that code.
    int status = 200;
    test::HttpTestServer http;

    RecordServer() {
        // Every request, whatever its method or path, gets the current status and an empty body.
        http.respond = [this](const test::HttpTestServer::Request&) { return std::pair<int, QByteArray>{status, {}}; };
    }
    QList<QByteArray> bodies() const {
        QList<QByteArray> all;
        for (const auto& request : http.requests) all << request.body;
        return all;
    }
    // The key sits in the user part of the URL and the project number in the path. The crash test
    // expects them back as the x-crash-key header and the path /42. The port is whatever the test
    // server bound.
    QString endpoint() const {
        return QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:%1/42").arg(http.port());
    }
};

// Only files ending in .crash count, so the session marker and the rejected subfolder are not
// listed.
QStringList records(const QString& folder) { return QDir(folder).entryList({QStringLiteral("*.crash")}, QDir::Files); }

// Covers the two endpoints that mean no reporting: one starting with the placeholder prefix and an
// empty one. start must refuse both without creating the folder and must log one info line per
// attempt.
TEST(CrashReporter, PlaceholderEndpointInstallsAndWritesNothing) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("reports"));
    test::LogCapture log("com.veltrane.app.CrashReporter");
    for (const QString& endpoint : {CrashReporter::placeholderPrefix + QStringLiteral("/0"), QString()}) {
        CrashReporter::Config config;
        config.endpoint = endpoint;
        config.folder = folder;
        EXPECT_FALSE(CrashReporter::start(config));
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(log.lines(QStringLiteral("info")).size(), 2);
    EXPECT_TRUE(log.lines(QStringLiteral("info")).value(0).contains(QStringLiteral("not configured")));
}

TEST(CrashReporter, ACrashLeavesARecordThatTheNextStartSends) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("reports"));
    RecordServer server;
    QProcess helper;
    // CRASH_HELPER names the helper program, which starts the reporter with these two arguments
    // and then raises SIGSEGV, so a crash exit is the expected outcome.
    helper.start(QStringLiteral(CRASH_HELPER), {server.endpoint(), folder});
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
    const QStringList left = records(folder);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/session.marker")));
    QFile file(folder + QLatin1Char('/') + left[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray record = file.readAll();
    file.close();
    // The record is line based: a format header, the signal number (11 for SIGSEGV), the release
    // built as name@version+build from the helper's 2.0.0 and 5, the environment, and then a
    // frames line followed by one frame per line.
    EXPECT_TRUE(record.startsWith("veltrane-crash 1\nsignal 11\nrelease lumrick-mirror@2.0.0+5\nenvironment production\nframes\n"))
        << record.toStdString();

    CrashReporter::Config config;
    config.endpoint = server.endpoint();
    config.folder = folder;
    // uploadPending returns how many records the server accepted. A sent record is deleted, which
    // the last check of this test confirms.
    EXPECT_EQ(test::runTask(CrashReporter::uploadPending(config)), 1);
    ASSERT_EQ(server.bodies().size(), 1);
    EXPECT_EQ(server.http.requests[0].method, QByteArray("POST"));
    EXPECT_EQ(server.http.requests[0].path, QByteArray("/42"));
    EXPECT_EQ(server.http.requests[0].headers.value("x-crash-key"), QByteArray("0123456789abcdef0123456789abcdef"));
    const QJsonObject event = QJsonDocument::fromJson(server.bodies()[0]).object();
    EXPECT_EQ(event.value(QStringLiteral("release")).toString(), QStringLiteral("lumrick-mirror@2.0.0+5"));
    EXPECT_EQ(event.value(QStringLiteral("environment")).toString(), QStringLiteral("production"));
    EXPECT_EQ(event.value(QStringLiteral("signal")).toInt(), 11);
    const QJsonArray frames = event.value(QStringLiteral("frames")).toArray();
    ASSERT_FALSE(frames.isEmpty());
    bool helperFrame = false;
    for (const auto& frame : frames) helperFrame |= frame.toString().startsWith(QStringLiteral("CrashHelper"));
    EXPECT_TRUE(helperFrame) << server.bodies()[0].toStdString();
    // Frames reach the server with their folders stripped, so no slash and no home path may appear
    // anywhere in the body.
    EXPECT_FALSE(server.bodies()[0].contains('/')) << server.bodies()[0].toStdString();
    EXPECT_FALSE(server.bodies()[0].contains(QDir::homePath().toUtf8()));
    EXPECT_TRUE(records(folder).isEmpty());
}

// With the server answering 500, the valid record stays for a later try and uploadPending counts
// 0. The record that does not parse is never posted; it is moved into rejected/ and out of the
// folder's record list.
TEST(CrashReporter, RefusedRecordsStayAndGarbageIsMovedAsideUnsent) {
    QTemporaryDir dir;
    RecordServer server;
    server.status = 500;
    QFile good(dir.filePath(QStringLiteral("crash-1-2.crash")));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write("veltrane-crash 1\nsignal 6\nenvironment production\nframes\n/usr/lib/libc.so.6(abort+0x1) [0x2]\n");
    good.close();
    QFile garbage(dir.filePath(QStringLiteral("crash-3-4.crash")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("HOME=/home/alice\npassword=hunter2\n");
    garbage.close();

    CrashReporter::Config config;
    config.endpoint = server.endpoint();
    config.folder = dir.path();
    EXPECT_EQ(test::runTask(CrashReporter::uploadPending(config)), 0);
    ASSERT_EQ(server.bodies().size(), 1);
    EXPECT_FALSE(server.bodies()[0].contains("hunter2"));
    const QJsonObject event = QJsonDocument::fromJson(server.bodies()[0]).object();
    EXPECT_FALSE(event.contains(QStringLiteral("release"))); // no version known: no release of our own
    EXPECT_EQ(event.value(QStringLiteral("frames")).toArray(), QJsonArray{QStringLiteral("libc.so.6(abort+0x1) [0x2]")});
    EXPECT_EQ(records(dir.path()), QStringList{QStringLiteral("crash-1-2.crash")});
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("rejected/crash-3-4.crash"))));
}

// parseRecord wants the exact header with version 1, a numeric signal and a frames line. Any line
// it does not know, or an empty record, makes it return no value.
TEST(CrashReporter, RecordParsingTable) {
    const struct {
        const char* name;
        QByteArray record;
        bool valid;
    } cases[] = {
        {"minimal", "veltrane-crash 1\nsignal 11\nframes\n", true},
        {"wrong magic", "veltrane-crash 2\nsignal 11\nframes\n", false},
        {"no signal", "veltrane-crash 1\nframes\nx\n", false},
        {"bad signal", "veltrane-crash 1\nsignal eleven\nframes\n", false},
        {"no frames line", "veltrane-crash 1\nsignal 11\n", false},
        {"unknown line", "veltrane-crash 1\nsignal 11\nuser alice\nframes\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CrashReporter::parseRecord(c.record).has_value(), c.valid) << c.name;
}

// The folder before a module name is cut even when it holds spaces or parentheses, and a path
// inside the symbol parentheses keeps only its last part. A bare address passes unchanged. In
// plain text everything up to the last slash is dropped, so the last case keeps only the final
// word.
TEST(CrashReporter, FramesNeverCarryAFolder) {
    const struct {
        const char* frame;
        const char* sent;
    } cases[] = {
        {"/usr/lib/libc.so.6(abort+0x1) [0x2]", "libc.so.6(abort+0x1) [0x2]"},
        {"/home/alice/My Apps/veltrane(main+0x10) [0x4]", "veltrane(main+0x10) [0x4]"},
        {"/home/alice/Apps (old)/veltrane(+0x10) [0x4]", "veltrane(+0x10) [0x4]"},
        {"/home/alice/a (b) c/lib x.so [0x9]", "lib x.so [0x9]"},
        {"/opt/(x)/veltrane(/home/alice/secret+0x1) [0x2]", "veltrane(secret+0x1) [0x2]"},
        {"veltrane(_ZN8veltrane4mainEv+0x2) [0x3]", "veltrane(_ZN8veltrane4mainEv+0x2) [0x3]"},
        {"[0x55d0c0de]", "[0x55d0c0de]"},
        {"something /home/alice/secret", "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        const auto event =
            CrashReporter::parseRecord(QByteArray("veltrane-crash 1\nsignal 11\nframes\n") + c.frame + "\n");
        ASSERT_TRUE(event.has_value());
        const QJsonArray frames = event->value(QStringLiteral("frames")).toArray();
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames.at(0).toString().toStdString(), c.sent);
        EXPECT_FALSE(frames.at(0).toString().contains(QStringLiteral("alice")));
    }
}

} // namespace
