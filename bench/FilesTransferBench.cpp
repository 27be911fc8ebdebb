// The files window's batches against the adb executable's push and pull: a
// 200 MB file up and down through FilesViewModel (SYNC, progress reported to
// the transfer record) and through "adb push"/"adb pull", one emulated phone
// behind one real adb server. Wall time, median of
// VELTRANE_BENCH_RUNS runs (3 by default); VELTRANE_BENCH_FILES_MB sets the size.
#include "Veltrane/Core/Files/FilesViewModel.h"
#include "TestSupport/RunTask.h"
#include "FilesBench.h"
#include "phone/TestPhone.h"
#include "phone/AdbTestServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

// SHA-256 of the file's contents; a file that cannot be opened gets the hash of no data, so it
// differs from the source, which always holds at least one block.
QByteArray digestOf(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly)) hash.addData(&file);
    return hash.result();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int megabytes = benchSetting("VELTRANE_BENCH_FILES_MB", 200);
    const int runs = benchSetting("VELTRANE_BENCH_RUNS", 3);
    try {
        // The phone runs on a thread of its own; the adb executable and the
        // model reach it through the same adb server.
        AdbTestServer server;
        TestPhone& phone = server.addPhone();
        const QString serial = phone.endpoint();
        QTemporaryDir local;

        const QString upFolder = local.filePath(QStringLiteral("up"));
        QDir().mkpath(upFolder);
        const QString source = upFolder + QStringLiteral("/bench.bin");
        {
            QFile file(source);
            file.open(QIODevice::WriteOnly);
            // One block is 1,000,000 bytes, so the 200 MB default is 200,000,000 bytes; fillRange
            // writes size / 4 = 250,000 random 32-bit words, filling the block exactly, and fresh
            // random bytes go into it for each megabyte.
            QByteArray block(1'000'000, Qt::Uninitialized);
            for (int i = 0; i < megabytes; ++i) {
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
                file.write(block);
            }
        }
        // Taken once; every upload and download in every run is compared against it.
        const QByteArray digest = digestOf(source);
        // The emulated phone's storage lives on local disk under filesRoot, so the phone's copy
        // can be hashed and removed directly.
        const QString onPhone = phone.filesRoot() + QStringLiteral("/sdcard/Download/bench.bin");
        // A bare program name is looked up on PATH; a path with a slash is used as it stands.
        const QString adb = server.adbPath().contains(QLatin1Char('/')) ? server.adbPath() : QStandardPaths::findExecutable(server.adbPath());
        // -P points the adb executable at the test server's port and -s picks the emulated phone,
        // so both sides of the comparison reach the same phone through the same server.
        const QStringList target{QStringLiteral("-P"), QString::number(server.port()), QStringLiteral("-s"), serial};

        Device device;
        device.id = serial;
        device.model = QStringLiteral("bench");
        FilesViewModel::Options options;
        options.cacheURL = local.filePath(QStringLiteral("cache.db"));
        options.stagingFolder = local.filePath(QStringLiteral("stage"));
        FilesViewModel model(device, QStringLiteral("/sdcard/Download"), options);
        model.setRevealer([](const QStringList&) {});
        int progressReports = 0;
        // Counted over every run of the model's uploads and downloads, then printed as one total.
        QObject::connect(&model, &FilesViewModel::transferChanged, [&] { ++progressReports; });

        std::vector<double> ourUp, adbUp, ourDown, adbDown;
        for (int run = 0; run < runs; ++run) {
            // Each upload starts with no copy on the phone, for the model here and again for adb
            // push below.
            QFile::remove(onPhone);
            runTask(model.load());
            ourUp.push_back(secondsOf([&] { runTask(model.upload({source}), 10min); }));
            // An error from the model or any byte difference on the phone ends the whole bench
            // through the catch below, which returns 1.
            if (model.lastError() || digestOf(onPhone) != digest) throw std::runtime_error("the window's upload differs");
            QFile::remove(onPhone);
            adbUp.push_back(secondsOf([&] {
                if (QProcess::execute(adb, target + QStringList{QStringLiteral("push"), source, QStringLiteral("/sdcard/Download/bench.bin")}) != 0)
                    throw std::runtime_error("adb push failed");
            }));
            if (digestOf(onPhone) != digest) throw std::runtime_error("adb's upload differs");

            // The model lists the folder again after adb push, so model.entry finds the copy that
            // adb left.
            runTask(model.load());
            // A download folder of its own per run, so a run never finds an earlier run's file
            // there.
            const QString down = local.filePath(QStringLiteral("down-%1").arg(run));
            const auto entry = model.entry(QStringLiteral("bench.bin"));
            if (!entry) throw std::runtime_error("the file is not listed");
            ourDown.push_back(secondsOf([&] { runTask(model.download({*entry}, down), 10min); }));
            if (model.lastError() || digestOf(down + QStringLiteral("/bench.bin")) != digest)
                throw std::runtime_error("the window's download differs");
            QFile::remove(down + QStringLiteral("/bench.bin"));
            const QString pulled = local.filePath(QStringLiteral("pulled.bin"));
            // Any earlier pull is removed first, so the digest check after the pull sees only what
            // this pull wrote.
            QFile::remove(pulled);
            adbDown.push_back(secondsOf([&] {
                if (QProcess::execute(adb, target + QStringList{QStringLiteral("pull"), QStringLiteral("/sdcard/Download/bench.bin"), pulled}) != 0)
                    throw std::runtime_error("adb pull failed");
            }));
            if (digestOf(pulled) != digest) throw std::runtime_error("adb's download differs");
        }
        // A double so that the MB/s figures are not integer divisions.
        const double mb = megabytes;
        std::printf("%d MB file, median of %d runs, one emulated phone behind the adb server\n", megabytes, runs);
        // A ratio above 1 means the files window took longer than adb; for example 4.00 s against
        // 2.00 s prints 2.00x.
        std::printf("  upload:   files window %.2f s (%.0f MB/s), adb push %.2f s (%.0f MB/s), ratio %.2fx\n",
                    median(ourUp), mb / median(ourUp), median(adbUp), mb / median(adbUp), median(ourUp) / median(adbUp));
        std::printf("  download: files window %.2f s (%.0f MB/s), adb pull %.2f s (%.0f MB/s), ratio %.2fx\n",
                    median(ourDown), mb / median(ourDown), median(adbDown), mb / median(adbDown),
                    median(ourDown) / median(adbDown));
        std::printf("  progress updates of the transfer record: %d in all\n", progressReports);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_files_transfer: %s\n", error.what());
        return 1;
    }
    return 0;
}
