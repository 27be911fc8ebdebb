#include "TestSupport/TestEnvironment.h"
#include "TestSupport/StandInExecutable.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include <cstdio>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::test {

namespace {

// Removes a folder and everything in it by the bytes of its names: tests
// leave files whose names are not UTF-8, which QDir cannot name back, and
// folders whose permissions a test took away.
void removeTree(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    ::chmod(path.c_str(), S_IRWXU);
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(folder);
    }
    for (const std::string& name : names) removeTree(path + '/' + name);
    ::rmdir(path.c_str());
}

std::string& isolatedHome() {
    static std::string home;
    return home;
}

} // namespace

void isolateUserFolders() {
    std::string pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/veltrane-test-XXXXXX")).toStdString();
    if (!::mkdtemp(pattern.data())) {
        std::perror("veltrane-test: no temporary home folder");
        std::abort();
    }
    isolatedHome() = pattern;
    std::atexit([] { removeTree(isolatedHome()); });
    const QString root = QFile::decodeName(QByteArray::fromStdString(pattern));
    for (const char* sub : {"data", "cache", "config", "tmp"}) QDir(root).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", root.toUtf8());
    // The temporary folder too: files the program keeps there under fixed
    // names (the clipboard image) must not be shared by tests run side by side.
    qputenv("TMPDIR", (root + QStringLiteral("/tmp")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
}

namespace {

// The process's start time in clock ticks since boot: with the process id it
// names this process and no later one given the same id.
std::string startTime() {
    std::ifstream in("/proc/self/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return {};
    std::string_view rest = std::string_view(stat).substr(end + 2);
    // The state is the first field after the name; the start time the 20th.
    for (int field = 0; field < 19; ++field) {
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) return {};
        rest.remove_prefix(space + 1);
    }
    return std::string(rest.substr(0, rest.find(' ')));
}

} // namespace

void markTestProcess(int argc, char** argv) {
    std::string name = argc > 0 ? argv[0] : "";
    name = name.substr(name.rfind('/') + 1);
    const std::string_view filterOption = "--gtest_filter=";
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, filterOption.size()) == filterOption) filter = arg.substr(filterOption.size());
    }
    const char* language = std::getenv("VELTRANE_TEST_LANGUAGE");
    if (!filter.empty()) name += "." + filter;
    else if (language && *language) name += std::string(".Language.") + language;
    ::setenv("VELTRANE_TEST_NAME", name.c_str(), 1);

    char executable[4096];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length > 0) {
        executable[length] = '\0';
        ::setenv("VELTRANE_TEST_BINARY", executable, 1);
    }
    ::setenv("VELTRANE_TEST_PROCESS", (std::to_string(::getpid()) + ":" + startTime()).c_str(), 1);
}

namespace {

class QueuedWorkFinisher : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        auto* dispatcher = QCoreApplication::eventDispatcher();
        if (!dispatcher) return;
        // Bounded: work that keeps queueing more must not stop the suite.
        for (int round = 0; round < 1000; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (!dispatcher->processEvents(QEventLoop::AllEvents)) break;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

void finishQueuedWorkAfterEachTest() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new QueuedWorkFinisher);
}

void keepAdbOffTheUsersServer() {
    qputenv("ANDROID_ADB_SERVER_PORT", adbPortOfNoServer);
    qputenv("ANDROID_ADB_SERVER_ADDRESS", "127.0.0.1");
}

void useDummySoundOutput() { qputenv("SDL_AUDIODRIVER", "dummy"); }

namespace {

StandInExecutable*& desktopOpener() {
    static StandInExecutable* opener = nullptr;
    return opener;
}

QByteArray& pathBefore() {
    static QByteArray path;
    return path;
}

} // namespace

void keepOffTheDesktop() {
    if (desktopOpener()) return;
    desktopOpener() = new StandInExecutable(QStringLiteral("exit 0"), QStringLiteral("xdg-open"));
    std::atexit([] { delete std::exchange(desktopOpener(), nullptr); });
    pathBefore() = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(desktopOpener()->folder()) + ':' + pathBefore());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(desktopOpener()->folder()) + "/no-session-bus");
}

QList<QStringList> desktopOpenerCalls() { return desktopOpener() ? desktopOpener()->calls() : QList<QStringList>(); }

QByteArray pathWithoutDesktopStandIns() { return desktopOpener() ? pathBefore() : qgetenv("PATH"); }

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const QByteArray& value)
    : name_(name), saved_(qgetenv(name)) {
    qputenv(name, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (saved_.isNull())
        qunsetenv(name_);
    else
        qputenv(name_, saved_);
}

} // namespace veltrane::test
