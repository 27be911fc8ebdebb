#pragma once

#include "EndToEnd/PhoneFixture.h"

#include "Veltrane/Core/Files/FilesViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace veltrane::test {

// Runs the event loop until the condition holds; false after the limit.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList names(const QList<SyncEntry>& entries) {
    QStringList out;
    for (const SyncEntry& e : entries) out << e.name;
    return out;
}

// The default emulated phone as the files window sees it, and a private
// folder for the model's cache, downloads and staging.
class FilesPhoneFixture : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        root = phone->filesRoot();
        device.id = serial;
        device.model = "SM F946B";
        device.transport = Device::Transport::wifi;
        device.state = Device::State::online;
    }

    FilesViewModel::Options options(Clock* clock = nullptr) const {
        FilesViewModel::Options made;
        made.cacheURL = local.filePath("cache.db");
        made.downloadsFolder = local.filePath("Downloads");
        made.stagingFolder = local.filePath("stage");
        made.clock = clock;
        return made;
    }

    QString root;
    Device device;
    QTemporaryDir local;
};

} // namespace veltrane::test
