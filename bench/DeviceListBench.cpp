// The device list: how soon the monitor publishes a phone that the adb server
// has just listed, while another phone whose shell never answers stays
// attached, beside the server's own tracking connection read directly; and
// the cost of parsing the list, which is parsed whole on every change.
#include "ADBKit/ADBClient.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "phone/AdbTestServer.h"
#include "phone/ShellSession.h"
#include "phone/TestPhone.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

using namespace veltrane;
using namespace veltrane::test;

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
    // Counts each line as an item, so the reported rate is per parsed line rather than per list.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_parseDeviceLine)->Arg(4)->Arg(64);

// Runs the event loop until the condition holds or the limit passes.
bool loopUntil(const std::function<bool()>& condition, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        // Each pass handles events for at most 1 ms, so the condition and the limit are checked
        // about once a millisecond.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// The server's own tracking connection, read as the blocks come.
class RawTracking {
public:
    // The adb host protocol prefixes a request with its length as four hex digits: the 20
    // characters here go out as "0014".
    explicit RawTracking(quint16 port) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        const QByteArray request = "host:track-devices-l";
        socket_.write(QByteArray::number(request.size(), 16).rightJustified(4, '0') + request);
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { read(); });
    }
    // Whether the last block lists the serial with the state.
    bool lists(const QString& serial, const char* state) const {
        // Only the newest block is searched; a line counts when its first token is the serial and
        // its second the state.
        for (const QString& line : last_.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList tokens = line.split(QRegularExpression(QStringLiteral("[ \t]+")), Qt::SkipEmptyParts);
            if (tokens.size() >= 2 && tokens[0] == serial && tokens[1] == QLatin1String(state)) return true;
        }
        return false;
    }

private:
    // The first four bytes are the server's status reply and are dropped unread. After that each
    // block is a four-hex-digit length and its text; a partial block stays in the buffer for the
    // next read, and of several complete blocks only the last is kept.
    void read() {
        buffer_ += socket_.readAll();
        if (!okay_) {
            if (buffer_.size() < 4) return;
            buffer_.remove(0, 4);
            okay_ = true;
        }
        while (buffer_.size() >= 4) {
            bool ok = false;
            const int length = buffer_.left(4).toInt(&ok, 16);
            if (!ok || buffer_.size() < 4 + length) return;
            last_ = QString::fromUtf8(buffer_.mid(4, length));
            buffer_.remove(0, 4 + length);
        }
    }

    QTcpSocket socket_;
    QByteArray buffer_;
    QString last_;
    bool okay_ = false;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Returns 0 for no values so the printed ratios stay defined.
    return values.empty() ? 0 : values[values.size() / 2];
}

void publishTimes(int rounds) {
    AdbTestServer server;
    TestPhone::Options silentOptions;
    silentOptions.address = QHostAddress(QStringLiteral("127.0.0.3"));
    TestPhone silent(silentOptions);
    silent.addShellHook([](ShellSession& session) {
        return session.command() == QLatin1String(DeviceMonitor::propsCommand); // taken, never answered
    });
    silent.start();
    server.attach(silent);
    TestPhone phone;
    phone.start();
    const QString serial = phone.endpoint();

    RawTracking raw(server.port());
    DeviceMonitor monitor(ADBClient(ADBClient::Config{server.host(), server.port()}), std::nullopt);
    // True when the phone is listed online and, if `enriched`, its SDK level is known (above 0).
    const auto state = [&](bool enriched) {
        for (const Device& d : monitor.devices())
            if (d.id == serial) return d.state == Device::State::online && (!enriched || d.androidSDK > 0);
        return false;
    };
    std::vector<double> serverTimes, publishTimes, enrichedTimes;
    monitor.start();
    // Rounds start only once the silent phone is listed, so every measurement happens with its
    // unanswered shell in place.
    if (!loopUntil([&] { return !monitor.devices().isEmpty(); }, 30000)) {
        std::printf("device list: the monitor never listed the silent phone\n");
        return;
    }
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        std::optional<double> atServer, published, enriched;
        QProcess connect;
        connect.start(server.adbPath(), {QStringLiteral("-P"), QString::number(server.port()), QStringLiteral("connect"), serial});
        const bool done = loopUntil(
            [&] {
                const double now = double(timer.nsecsElapsed()) / 1e6;
                if (!atServer && raw.lists(serial, "device")) atServer = now;
                if (!published && state(false)) published = now;
                if (!enriched && state(true)) enriched = now;
                return atServer && published && enriched;
            },
            30000);
        // The connect process is waited for even on failure, before the round's result is judged.
        connect.waitForFinished(10000);
        if (!done) {
            std::printf("device list: round %d did not finish\n", round);
            return;
        }
        serverTimes.push_back(*atServer);
        publishTimes.push_back(*published);
        enrichedTimes.push_back(*enriched);
        // Unplugs the phone and waits until neither the raw block nor the monitor lists it, so the
        // next round starts from an unlisted phone; the wait's result is not checked.
        server.detach(serial);
        loopUntil([&] { return !raw.lists(serial, "device") && !state(false); }, 30000);
    }
    const double s = median(serverTimes), p = median(publishTimes), e = median(enrichedTimes);
    std::printf("device list with a silent phone attached, %d rounds, median from \"adb connect\":\n", rounds);
    std::printf("  server's tracking block lists the phone  %8.1f ms\n", s);
    std::printf("  monitor publishes it                      %8.1f ms  (%.2fx the server's block; worst %.1f ms)\n", p,
                s > 0 ? p / s : 0, *std::max_element(publishTimes.begin(), publishTimes.end()));
    std::printf("  monitor publishes its maker and SDK       %8.1f ms  (%.2fx)\n", e, s > 0 ? e / s : 0);
    monitor.stop();
    silent.stop();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The latency rounds run before Google Benchmark takes the command line and runs the parse
    // benchmark.
    publishTimes(20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
