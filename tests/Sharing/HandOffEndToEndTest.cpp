// "Send to Phone" from a file manager: quenwick opens the URL with xdg-open
// (generic mode, private XDG folders), which starts a second veltrane; it
// hands the URL to the running one, played here by the test: its listener,
// router and file sender with a prompt double.
#include "SharingDoubles.h"

#include "SharedModels/ByteName.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"
#include "Veltrane/App/SingleInstance.h"
#include "Veltrane/App/UrlRouter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// Drives the "Send to Phone" hand-off through real processes. quenwick runs under /bin/sh inside a
// sealed XDG setup whose only scheme handler is this build's desktop entry. The URL it opens
// reaches this process's SingleInstance listener, which passes urlsReceived to UrlRouter.
// SendingActions records what sendFiles accepts and forwards the URL to a real FileSender with a
// recording prompt. A second test puts a scripted xdg-open first on PATH to check quenwick's own
// skipping and failure reporting.
class SendingActions final : public UrlRouter::Actions {
public:
    explicit SendingActions(FileSender& sender) : sender_(sender) {}
    void copyDiagnostics() override { others << QStringLiteral("diagnostics"); }
    void openSetupWizard() override { others << QStringLiteral("setup"); }
    void simulateCall(const QString&, const QString&, bool) override { others << QStringLiteral("call"); }
    void launch(const QString&, const Device&, const InstalledApp&) override { others << QStringLiteral("launch"); }
    void sendFiles(const QUrl& url) override {
        // Records the accepted paths before handing the URL to the sender, so the test can compare
        // them with the files it created.
        received << FileSender::acceptedPaths(url);
        sender_.handle(url);
    }
    QList<Device> devices() const override { return {}; }

    // received gets one entry per sendFiles call, and others names any other action the router
    // took; both are checked after the run.
    QList<QStringList> received;
    QStringList others;

private:
    FileSender& sender_;
};

TEST(HandOffEndToEnd, QuenwickReachesTheRunningProgramsFileSender) {
    // The real xdg-open, in the sealed environment below: not the tests' stand-in.
    const QString realPath = QString::fromLocal8Bit(pathWithoutDesktopStandIns());
    const QStringList realFolders = realPath.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open"), realFolders).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdg-mime"), realFolders).isEmpty())
        GTEST_SKIP() << "xdg-utils is not installed";
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString config = home.filePath(QStringLiteral("config"));
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    for (const QString& folder : {data + QStringLiteral("/applications"), config, runtime, home.filePath(QStringLiteral("files"))})
        ASSERT_TRUE(QDir().mkpath(folder));
    // The runtime folder is made owner-only, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The program's own registration, made default with xdg-mime.
    {
        QFile entry(data + QStringLiteral("/applications/veltrane.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        // The desktop entry comes from UrlRouter itself and points at the built veltrane
        // executable.
        entry.write(UrlRouter::handlerDesktopEntry(QStringLiteral(VELTRANE_EXECUTABLE)).toUtf8());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing every desktop-session hint makes xdg-open fall back to its generic handling instead
    // of a desktop's opener.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY", "BROWSER", "MATE_DESKTOP_SESSION_ID"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("PATH"), realPath);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    // The system folders point at a path that does not exist, so only this home's own data and
    // config are consulted.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("nowhere")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("nowhere")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Generic mode opens scheme handlers only with a display named; the
    // second program draws nothing.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9999"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    {
        // xdg-mime writes the default association into XDG_CONFIG_HOME. It must succeed before
        // quenwick runs, or xdg-open would find no handler.
        QProcess mime;
        mime.setProcessEnvironment(environment);
        mime.start(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("veltrane.desktop"),
                                                QStringLiteral("x-scheme-handler/veltrane")});
        ASSERT_TRUE(mime.waitForFinished(30000));
        ASSERT_EQ(mime.exitCode(), 0) << mime.readAllStandardError().toStdString();
    }

    QList<Device> phones;
    Device phone;
    phone.id = QStringLiteral("R5CW");
    phone.model = QStringLiteral("SM F946B");
    phone.transport = Device::Transport::usb;
    phone.state = Device::State::online;
    phones << phone;
    QList<Notice> notices;
    RecordingPrompt prompt;
    prompt.answer = std::nullopt; // the test looks and sends nothing
    FileSender sender(prompt, recordingEnvironment(phones, notices));
    SendingActions actions(sender);
    UrlRouter router(actions);
    // The listener lives inside the runtime folder the child processes are given.
    SingleInstance running(runtime + QStringLiteral("/veltrane.instance"));
    ASSERT_TRUE(running.listen());
    // Using running as the context object ties the connection's lifetime to the listener.
    QObject::connect(&running, &SingleInstance::urlsReceived, &running,
                     [&router](const QStringList& urls) { router.open(urls); });

    QStringList files;
    // These names contain a space, '&', '=', '+', '#' and '%', all of which must survive the URL
    // round trip.
    for (const char* name : {"c first.jpg", "a&b=1+2.png", "#3 100%.pdf"}) {
        const QString path = home.filePath(QStringLiteral("files/") + QString::fromUtf8(name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        files << path;
    }
    // A name that is not UTF-8, as a file manager passes it: the shell
    // writes its byte into quenwick's last argument.
    const QByteArray stray = QFile::encodeName(home.filePath(QStringLiteral("files"))) + "/d\xff.jpg";
    {
        std::ofstream file(stray.toStdString());
        file << "x";
    }
    files << nameFromBytes(stray);
    QProcess quenwick;
    QProcessEnvironment withFolder = environment;
    withFolder.insert(QStringLiteral("FILES"), home.filePath(QStringLiteral("files")));
    quenwick.setProcessEnvironment(withFolder);
    // "$0" is the quenwick executable and "$@" the three readable names. printf builds the last
    // argument inside the shell, so the raw byte never passes through a QString argument.
    quenwick.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"),
                                                          QStringLiteral("exec \"$0\" \"$@\" \"$FILES/$(printf 'd\\377.jpg')\""),
                                                          QStringLiteral(QUENWICK_EXECUTABLE)}
                                                  + files.mid(0, 3));
    // Pumping events while waiting lets this thread's listener accept the second veltrane's
    // connection before quenwick ends.
    ASSERT_TRUE(processEventsUntil([&] { return quenwick.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(quenwick.exitCode(), 0) << quenwick.readAllStandardError().toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return !actions.received.isEmpty(); }, 10s));
    // A single sendFiles call carries all four paths in their original order, including the
    // non-UTF-8 one.
    EXPECT_EQ(actions.received, QList<QStringList>{files});
    EXPECT_TRUE(actions.others.isEmpty());
    ASSERT_EQ(prompt.asked.size(), 1);
    EXPECT_EQ(prompt.asked[0].title, QStringLiteral("Send 4 items to your phone?"));
    QStringList bullets;
    for (const QString& path : files.mid(0, 3)) {
        // The expected bullets abbreviate with this process's own home, not the temporary HOME
        // given to the children.
        const QString home = QDir::homePath();
        bullets << QStringLiteral("• ") + (path.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + path.mid(home.size()) : path);
    }
    // The three readable bullets come first, followed by the start of a fourth.
    EXPECT_TRUE(prompt.asked[0].text.startsWith(bullets.join(QLatin1Char('\n')) + QStringLiteral("\n\u2022 ")))
        << prompt.asked[0].text.toStdString();
    // The non-UTF-8 byte appears in the text as a "\xFF" escape, and that bullet is the last
    // before the blank line.
    EXPECT_TRUE(prompt.asked[0].text.contains(QStringLiteral("/d\\xFF.jpg\n\n"))) << prompt.asked[0].text.toStdString();
}

TEST(HandOffEndToEnd, QuenwickWithNothingToSendOpensNothingAndSaysWhy) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An xdg-open that would leave a mark, first on the path.
    QTemporaryDir bin;
    const QString mark = bin.filePath(QStringLiteral("opened"));
    {
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The scripted xdg-open appends its arguments to the mark file and exits with status 3.
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\nexit 3\n").arg(mark).toUtf8());
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Prepending the script's folder makes it win over any xdg-open later on PATH.
    environment.insert(QStringLiteral("PATH"), bin.path() + QStringLiteral(":") + environment.value(QStringLiteral("PATH")));
    auto run = [&](const QStringList& arguments) {
        QProcess quenwick;
        quenwick.setProcessEnvironment(environment);
        quenwick.start(QStringLiteral(QUENWICK_EXECUTABLE), arguments);
        EXPECT_TRUE(quenwick.waitForFinished(30000));
        return std::make_pair(quenwick.exitCode(), QString::fromUtf8(quenwick.readAllStandardError()));
    };
    // A relative path and a non-file URL are both skipped with a message. quenwick still exits 0
    // and never calls xdg-open, so the mark file is absent.
    const auto [none, noneSaid] = run({QStringLiteral("relative.txt"), QStringLiteral("https://host/home/me/.ssh/id_ed25519")});
    EXPECT_EQ(none, 0);
    EXPECT_TRUE(noneSaid.contains(QStringLiteral("skipped relative.txt"))) << noneSaid.toStdString();
    EXPECT_TRUE(noneSaid.contains(QStringLiteral("skipped https://host/home/me/.ssh/id_ed25519"))) << noneSaid.toStdString();
    EXPECT_FALSE(QFile::exists(mark));
    // A failing xdg-open: status 1 and the reason.
    const auto [failed, failedSaid] = run({QStringLiteral("/tmp/a b.jpg")});
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(failedSaid.contains(QStringLiteral("xdg-open failed with status 3"))) << failedSaid.toStdString();
    QFile opened(mark);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    // The space is sent as %20 while the slashes stay literal.
    EXPECT_EQ(opened.readAll().trimmed(), QByteArray("veltrane://send?path=/tmp/a%20b.jpg"));
}

} // namespace
} // namespace veltrane::test
