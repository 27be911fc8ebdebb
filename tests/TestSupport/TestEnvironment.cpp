#include "TestSupport/TestEnvironment.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace veltrane::test {

void isolateUserFolders() {
    static QTemporaryDir* home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/veltrane-test-XXXXXX"));
    std::atexit([] { delete home; });
    const QString root = home->path();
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

void useDummySoundOutput() { qputenv("SDL_AUDIODRIVER", "dummy"); }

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
