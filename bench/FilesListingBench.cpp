// The files window with a folder of 10,000 files on the emulated phone behind
// the real adb server: the listing (SYNC LIST, sort, table), a re-sort by each
// column and a scroll through the whole table painted page by page. Prints
// the median of several runs (VELTRANE_BENCH_RUNS, 5 by default).
#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Core/Files/FilesViewModel.h"
#include "Veltrane/Gui/Files/FilesView.h"
#include "TestSupport/RunTask.h"
#include "FilesBench.h"
#include "phone/AdbTestServer.h"
#include "phone/TestPhone.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTableView>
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

double millisecondsOf(const std::function<void()>& work) { return secondsOf(work) * 1000.0; }

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the window show and paint with no display; it must be set before
    // QApplication is built, since that is when the platform is picked.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Only positive values from the environment count; zero, negative or unset falls back to the
    // default.
    const int count = benchSetting("VELTRANE_BENCH_FILES", 10000);
    const int runs = benchSetting("VELTRANE_BENCH_RUNS", 5);
    try {
        AdbTestServer server;
        TestPhone& phone = server.addPhone();
        const QString folder = phone.filesRoot() + QStringLiteral("/sdcard/Many");
        QDir().mkpath(folder);
        // With 10,000 entries, every fiftieth index is a folder (i = 0 gives Folder 0, and so does
        // 150 before the image test), other multiples of three are images (i = 3 gives
        // IMG_00003.jpg), and the rest count down from the total (i = 1 gives document-9999.PDF).
        for (int i = 0; i < count; ++i) {
            // Mixed case, digits and a few folders, as a camera roll and downloads mix them.
            const QString name = (i % 50 == 0) ? QStringLiteral("Folder %1").arg(i)
                               : (i % 3 == 0) ? QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'))
                                              : QStringLiteral("document-%1.PDF").arg(count - i);
            if (name.startsWith(QLatin1String("Folder")))
                QDir().mkpath(folder + QLatin1Char('/') + name);
            else {
                QFile file(folder + QLatin1Char('/') + name);
                file.open(QIODevice::WriteOnly);
                // A file holds i % 97 bytes, so sizes vary between 0 and 96 bytes.
                file.write(QByteArray(i % 97, 'x'));
            }
        }
        QTemporaryDir local;
        Device device;
        device.id = phone.endpoint();
        device.model = QStringLiteral("SM F946B");
        std::vector<double> listing, sortOnly, resort, scroll;
        for (int run = 0; run < runs; ++run) {
            FilesViewModel::Options options;
            // Each run gets a cache file of its own in the temporary folder, named by the run's
            // number.
            options.cacheURL = local.filePath(QStringLiteral("cache-%1.db").arg(run));
            options.stagingFolder = local.filePath(QStringLiteral("stage"));
            auto model = std::make_shared<FilesViewModel>(device, QStringLiteral("/sdcard/Many"), options);
            FilesView view(model);
            view.resize(980, 660);
            view.show();
            // The listing time covers the load task and one pass over pending events after it, so
            // work the load queued for the window is counted too.
            listing.push_back(millisecondsOf([&] {
                runTask(model->load(), 2min);
                QApplication::processEvents();
            }));
            // A listing short of the files made above stops the bench with an error before
            // anything else is timed from it.
            if (model->entries().size() != count) throw std::runtime_error("the listing is short");
            const QList<SyncEntry> entries = model->entries();
            // The ordering alone, on a copy of the entries, without the table or its events.
            sortOnly.push_back(millisecondsOf([&] { (void)FilePaths::displayOrder(entries); }));
            QTableView* table = view.table();
            resort.push_back(millisecondsOf([&] {
                // Three columns, each sorted both ways, make six sorts, hence the division by six
                // below; the last sort leaves column 0 ascending.
                for (int column : {1, 2, 0}) {
                    table->sortByColumn(column, Qt::DescendingOrder);
                    table->sortByColumn(column, Qt::AscendingOrder);
                }
                QApplication::processEvents();
            }) / 6.0);
            QScrollBar* bar = table->verticalScrollBar();
            scroll.push_back(millisecondsOf([&] {
                // Steps one page at a time up to the scroll bar's maximum; repaint paints the
                // viewport at once instead of queueing an update, so each page's painting falls
                // inside the timing.
                for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
                    bar->setValue(value);
                    table->viewport()->repaint();
                }
            }));
        }
        std::printf("files window, %d entries, median of %d runs\n", count, runs);
        std::printf("  listing (SYNC LIST, order, table):  %.1f ms\n", median(listing));
        std::printf("  folders-first locale order alone:    %.1f ms\n", median(sortOnly));
        std::printf("  table re-sort by one column:         %.1f ms\n", median(resort));
        std::printf("  scroll through, page by page, paint: %.1f ms (%d rows)\n", median(scroll), count);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_files_listing: %s\n", error.what());
        return 1;
    }
    return 0;
}
