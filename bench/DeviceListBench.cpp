// The device tracker parses the whole list on every change; this keeps an
// eye on the cost per list.
#include "ADBKit/ADBClient.h"

#include <benchmark/benchmark.h>

#include <QStringList>

namespace {

QStringList makeLines(int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            lines << QStringLiteral("R5CT%1ABC  device usb:1-%1 product:q2qxxx model:SM_F946B device:q2q transport_id:%1")
                         .arg(i);
        else
            lines << QStringLiteral("192.168.1.%1:5555\tdevice product:pa model:Pixel_8 device:shiba transport_id:%1").arg(i);
    }
    return lines;
}

void BM_parseDeviceLine(benchmark::State& state) {
    const QStringList lines = makeLines(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const QString& line : lines) benchmark::DoNotOptimize(veltrane::ADBClient::parseDeviceLine(line));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_parseDeviceLine)->Arg(4)->Arg(64);

} // namespace

BENCHMARK_MAIN();
