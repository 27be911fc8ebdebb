#pragma once

#include "EndToEnd/PhoneFixture.h"

#include "SharedModels/DetachedTask.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "Veltrane/Core/Files/FilesViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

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

// Files by their bytes: Qt would read or write a name that is not UTF-8 as
// another one.
inline void writeRaw(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.toHex().constData();
    ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
    ::close(fd);
}

// The file's bytes; nothing when it cannot be opened.
inline std::optional<QByteArray> readRaw(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0) return std::nullopt;
    QByteArray bytes(1 << 16, Qt::Uninitialized);
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    bytes.truncate(n < 0 ? 0 : n);
    return bytes;
}

// Removes by bytes what Qt could not name.
inline void removeRaw(const QByteArray& path) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
}

// Work a test starts to run on by itself: a download, an upload, a listing,
// each holding the model it runs in. done() tells that it has ended without
// an error. Whatever the test got to, the work ends before what the test made
// before it goes (the lists its model's hooks fill, the window, the phone):
// its end waits for it here.
class BackgroundWork {
public:
    explicit BackgroundWork(QCoro::Task<void> work) : state_(std::make_shared<State>()) {
        detach(run(std::move(work), state_));
    }
    ~BackgroundWork() {
        if (!waitUntil([this] { return state_->ended; }, std::chrono::seconds(30)))
            ADD_FAILURE() << "work the test started in the background still ran as it ended";
    }
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    bool done() const { return state_->done; }

private:
    struct State {
        bool done = false;
        bool ended = false;
    };
    static QCoro::Task<void> run(QCoro::Task<void> work, std::shared_ptr<State> state) {
        try {
            co_await std::move(work);
            state->done = true;
        } catch (...) {
            // Not done: the test waiting for it says so.
        }
        state->ended = true;
    }

    std::shared_ptr<State> state_;
};

// A download of the entries, an upload of the files, a visit of the folder
// and a listing of the current one, each holding its model.
inline QCoro::Task<void> downloading(std::shared_ptr<FilesViewModel> model, QList<SyncEntry> entries) {
    co_await model->download(std::move(entries), std::nullopt);
}
inline QCoro::Task<void> uploading(std::shared_ptr<FilesViewModel> model, QStringList paths) {
    co_await model->upload(std::move(paths));
}
inline QCoro::Task<void> going(std::shared_ptr<FilesViewModel> model, QString path) {
    co_await model->go(std::move(path));
}
inline QCoro::Task<void> loading(std::shared_ptr<FilesViewModel> model) { co_await model->load(); }

// The listed entry of that name. A name the listing lacks ends the test as
// a failure that says so, where dereferencing the empty optional would crash.
inline SyncEntry listed(const FilesViewModel& model, const QString& name) {
    const std::optional<SyncEntry> entry = model.entry(name);
    if (!entry) throw std::runtime_error("“" + name.toStdString() + "” is not listed in " + model.currentPath().toStdString());
    return *entry;
}

inline QStringList names(const QList<SyncEntry>& entries) {
    QStringList out;
    for (const SyncEntry& e : entries) out << e.name;
    return out;
}

// The default emulated phone as the files window sees it, and a private
// folder for the model's cache, downloads, staging and journal of copies.
class FilesPhoneFixture : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        copies = std::make_shared<PhoneCopyJournal>(local.filePath("phone-copies.json"));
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
        made.copies = copies;
        return made;
    }

    QString root;
    Device device;
    QTemporaryDir local;
    // Held by each model too: work a model runs on may outlive the test.
    std::shared_ptr<PhoneCopyJournal> copies;
};

} // namespace veltrane::test
