// Many small files up through the files window's model: 500 chosen files of
// 4 KB (random bytes) in one upload batch into a folder of the emulated phone,
// behind the real adb server. Wall time of the batch, median of
// VELTRANE_BENCH_RUNS runs (5 by default), each into a fresh empty folder
// with a model that has just listed it, and the time a file; after each run
// the folder must hold the chosen files with their bytes and nothing else.
// The phone's shell commands during a batch are counted. One more batch then
// goes through a relay in front of the adb server that times every
// connection the model opens and every SEND in its SYNC sessions: the share of
// the batch its shell commands take, beside that of the SENDs of the bytes.
// VELTRANE_BENCH_FILES sets the number of files.
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "Veltrane/Core/Files/FilesViewModel.h"
#include "TestSupport/RunTask.h"
#include "FilesBench.h"
#include "phone/AdbTestServer.h"
#include "phone/TestPhone.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

constexpr int fileBytes = 4096;

// Sits between the model and the adb server on a thread of its own and
// passes the bytes through unchanged, noting for each connection the service
// it asked the server for ("shell:…", "sync:", …) and how long it was open,
// from the model's connect to the first close, and for a SYNC session how
// long each upload in it took.
class ConnectionRecorder {
public:
    struct Connection {
        QString service;
        double opened = 0; // seconds since the recorder started
        double closed = -1;
        // A SYNC session's uploads, each from its SEND request to the
        // phone's answer after DONE, in seconds.
        QList<double> sends;
    };

    explicit ConnectionRecorder(quint16 serverPort) : serverPort_(serverPort) {
        home_ = new QObject;
        home_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, home_, &QObject::deleteLater);
        thread_.start();
        QMetaObject::invokeMethod(
            home_,
            [this] {
                auto* listener = new QTcpServer(home_);
                if (!listener->listen(QHostAddress::LocalHost)) return;
                port_ = listener->serverPort();
                QObject::connect(listener, &QTcpServer::newConnection, home_, [this, listener] {
                    while (QTcpSocket* client = listener->nextPendingConnection()) relay(client);
                });
            },
            Qt::BlockingQueuedConnection);
        if (port_ == 0) throw std::runtime_error("the relay cannot listen");
    }

    ~ConnectionRecorder() {
        thread_.quit();
        thread_.wait();
    }

    quint16 port() const { return port_; }

    QList<Connection> connections() const {
        QMutexLocker lock(&mutex_);
        return connections_;
    }

    void clear() {
        QMutexLocker lock(&mutex_);
        connections_.clear();
    }

private:
    struct Pipe {
        // Each goes once it has closed.
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        // The model's requests to the server, read until the service shows.
        QByteArray head;
        bool serviceKnown = false;
        bool closed = false;
        qsizetype index = 0;
        // A SYNC session's requests: the frame header being read, the bytes
        // of the frame still to come, and the upload awaiting its answer.
        bool sync = false;
        QByteArray header;
        qint64 skip = 0;
        double sendStarted = -1;
        bool answerAwaited = false;
    };

    double now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count(); }

    void relay(QTcpSocket* client) {
        auto pipe = std::make_shared<Pipe>();
        pipe->client = client;
        pipe->server = new QTcpSocket(home_);
        {
            QMutexLocker lock(&mutex_);
            pipe->index = connections_.size();
            Connection connection;
            connection.opened = now();
            connections_.append(connection);
        }
        // No Nagle delay on either side, as the model's own sockets have none.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const auto fromClient = [this, pipe] {
            if (!pipe->client || !pipe->server) return;
            const QByteArray bytes = pipe->client->readAll();
            if (bytes.isEmpty()) return;
            if (!pipe->serviceKnown)
                noteRequests(*pipe, bytes);
            else if (pipe->sync)
                noteSync(*pipe, bytes);
            pipe->server->write(bytes);
        };
        const auto fromServer = [this, pipe] {
            if (!pipe->client || !pipe->server) return;
            const QByteArray bytes = pipe->server->readAll();
            if (bytes.isEmpty()) return;
            if (pipe->answerAwaited) {
                pipe->answerAwaited = false;
                QMutexLocker lock(&mutex_);
                connections_[pipe->index].sends.append(now() - pipe->sendStarted);
            }
            pipe->client->write(bytes);
        };
        // The first side to close ends the connection's time; each side is
        // closed once what it was handed is written.
        const auto close = [this, pipe, fromClient, fromServer] {
            if (pipe->closed) return;
            pipe->closed = true;
            {
                QMutexLocker lock(&mutex_);
                connections_[pipe->index].closed = now();
            }
            if (!pipe->client || !pipe->server) return;
            if (pipe->server->state() == QAbstractSocket::ConnectedState) fromClient();
            if (pipe->client->state() == QAbstractSocket::ConnectedState) fromServer();
            pipe->client->disconnectFromHost();
            pipe->server->disconnectFromHost();
        };
        // The model's bytes wait in its socket until the server is reached.
        QObject::connect(pipe->server, &QTcpSocket::connected, home_, [pipe, fromClient] {
            if (!pipe->client) return;
            pipe->server->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(pipe->client, &QTcpSocket::readyRead, pipe->client, fromClient);
            fromClient();
        });
        QObject::connect(pipe->server, &QTcpSocket::readyRead, pipe->server, fromServer);
        for (QTcpSocket* socket : {client, pipe->server.data()}) {
            QObject::connect(socket, &QTcpSocket::disconnected, home_, close);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
        QObject::connect(pipe->server, &QTcpSocket::errorOccurred, home_, close);
        pipe->server->connectToHost(QHostAddress::LocalHost, serverPort_);
    }

    // The smart-socket requests: four hex digits of length, then the text;
    // "host:transport:…" picks the phone, the request after it the service.
    void noteRequests(Pipe& pipe, const QByteArray& bytes) {
        pipe.head += bytes;
        while (!pipe.serviceKnown && pipe.head.size() >= 4) {
            bool ok = false;
            const int length = pipe.head.left(4).toInt(&ok, 16);
            if (!ok) {
                pipe.serviceKnown = true;
                break;
            }
            if (pipe.head.size() < 4 + length) break;
            const QString request = QString::fromUtf8(pipe.head.mid(4, length));
            pipe.head.remove(0, 4 + length);
            if (request.startsWith(QLatin1String("host:transport"))) continue;
            pipe.serviceKnown = true;
            pipe.sync = request == QLatin1String("sync:");
            QMutexLocker lock(&mutex_);
            connections_[pipe.index].service = request;
        }
        if (!pipe.serviceKnown) return;
        const QByteArray rest = pipe.head;
        pipe.head.clear();
        if (pipe.sync && !rest.isEmpty()) noteSync(pipe, rest);
    }

    // SYNC requests: four letters and a 32-bit length, then that many bytes
    // (a path, or DATA's payload), except DONE, whose length is the time.
    void noteSync(Pipe& pipe, const QByteArray& bytes) {
        qsizetype at = 0;
        while (at < bytes.size()) {
            if (pipe.skip > 0) {
                const qint64 step = std::min<qint64>(pipe.skip, bytes.size() - at);
                pipe.skip -= step;
                at += step;
                continue;
            }
            const qsizetype step = std::min<qsizetype>(8 - pipe.header.size(), bytes.size() - at);
            pipe.header += bytes.mid(at, step);
            at += step;
            if (pipe.header.size() < 8) break;
            const QByteArray id = pipe.header.left(4);
            const quint32 length = qFromLittleEndian<quint32>(pipe.header.constData() + 4);
            pipe.header.clear();
            if (id == "SEND") pipe.sendStarted = now();
            if (id == "DONE")
                pipe.answerAwaited = pipe.sendStarted >= 0;
            else
                pipe.skip = length;
        }
    }

    quint16 serverPort_;
    quint16 port_ = 0;
    const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
    QThread thread_;
    QObject* home_ = nullptr; // lives on thread_
    mutable QMutex mutex_;
    QList<Connection> connections_;
};

// The median of the first or the last tenth of the values, in their order.
double medianOfTenth(const std::vector<double>& values, bool first) {
    const auto tenth = static_cast<std::ptrdiff_t>(std::max<std::size_t>(values.size() / 10, 1));
    if (values.empty()) return 0.0;
    return first ? median({values.begin(), values.begin() + tenth}) : median({values.end() - tenth, values.end()});
}

// What the phone's folder holds beyond, short of or unlike the chosen files,
// in words; empty when it holds exactly them.
QStringList problemsIn(const QString& folderOnDisk, const QHash<QString, QByteArray>& chosen) {
    QStringList hidden, unexpected, unlike;
    QHash<QString, bool> seen;
    const QFileInfoList found =
        QDir(folderOnDisk).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : found) {
        const QString name = info.fileName();
        if (name.startsWith(QLatin1String(".veltrane-upload-"))) {
            hidden << name;
        } else if (!chosen.contains(name)) {
            unexpected << name;
        } else {
            seen.insert(name, true);
            QFile file(info.filePath());
            if (!info.isFile() || info.isSymLink() || !file.open(QIODevice::ReadOnly) || file.readAll() != chosen[name])
                unlike << name;
        }
    }
    QStringList missing;
    for (auto it = chosen.cbegin(); it != chosen.cend(); ++it)
        if (!seen.contains(it.key())) missing << it.key();
    QStringList problems;
    const auto say = [&problems](const char* what, QStringList names) {
        if (names.isEmpty()) return;
        names.sort();
        const qsizetype count = names.size();
        if (count > 5) names = names.mid(0, 5) << QStringLiteral("…");
        problems << QStringLiteral("%1 %2 (%3)").arg(count).arg(QLatin1String(what), names.join(QStringLiteral(", ")));
    };
    say("hidden copies left", hidden);
    say("other entries", unexpected);
    say("files missing", missing);
    say("files with other bytes", unlike);
    return problems;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = benchSetting("VELTRANE_BENCH_FILES", 500);
    const int runs = benchSetting("VELTRANE_BENCH_RUNS", 5);
    int failures = 0;
    try {
        AdbTestServer server;
        TestPhone& phone = server.addPhone();
        QTemporaryDir local;

        // The chosen files, each a separate path of the one batch.
        const QString source = local.filePath(QStringLiteral("chosen"));
        QDir().mkpath(source);
        QHash<QString, QByteArray> chosen;
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            QByteArray bytes(fileBytes, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            QFile file(source + QLatin1Char('/') + name);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                throw std::runtime_error("cannot write the chosen files");
            chosen.insert(name, bytes);
            paths << file.fileName();
        }

        Device device;
        device.id = phone.endpoint();
        device.model = QStringLiteral("bench");
        // A folder of its own for each batch, empty and just listed by a new model.
        int batches = 0;
        const auto upload = [&](const ADBClient::Config& adb, const std::function<void()>& beforeUpload) {
            const int batch = batches++;
            const QString folder = QStringLiteral("/sdcard/Download/Upload %1").arg(batch);
            const QString onDisk = phone.filesRoot() + folder;
            if (!QDir().mkpath(onDisk)) throw std::runtime_error("cannot make the phone's folder");
            FilesViewModel::Options options;
            options.adb = adb;
            options.cacheURL = local.filePath(QStringLiteral("cache-%1.db").arg(batch));
            options.stagingFolder = local.filePath(QStringLiteral("stage"));
            // The copies are remembered as the program remembers them, in a file.
            options.copies =
                std::make_shared<PhoneCopyJournal>(local.filePath(QStringLiteral("phone-copies-%1.json").arg(batch)));
            auto model = std::make_shared<FilesViewModel>(device, folder, options);
            model->setRevealer([](const QStringList&) {});
            runTask(model->load(), 1min);
            if (!model->entries().isEmpty()) throw std::runtime_error("the folder is not empty");
            beforeUpload();
            const double seconds = secondsOf([&] { runTask(model->upload(paths), 30min); });
            QStringList problems = problemsIn(onDisk, chosen);
            if (model->lastError()) problems.prepend(QStringLiteral("the model says: ") + *model->lastError());
            if (model->transfer()) problems.prepend(QStringLiteral("the transfer record stayed"));
            for (const QString& problem : problems) {
                std::fprintf(stderr, "bench_files_upload: FAILED: batch %d: %s\n", batch + 1, qPrintable(problem));
                ++failures;
            }
            return seconds;
        };

        std::vector<double> times;
        std::vector<double> shellCounts;
        for (int run = 0; run < runs; ++run) {
            times.push_back(upload(ADBClient::Config::local(), [&] { phone.clearLog(); }));
            shellCounts.push_back(double(phone.shellCommands().size()));
        }
        const double wall = median(times);
        std::printf("%d chosen files of %d KB in one upload batch, median of %d runs, one emulated phone behind the adb "
                    "server\n",
                    count, fileBytes / 1024, runs);
        std::printf("  upload: %.3f s, %.2f ms a file (runs:", wall, wall * 1000.0 / count);
        for (double seconds : times) std::printf(" %.3f", seconds);
        std::printf(")\n");
        std::printf("  shell commands the phone ran during a batch: %.0f (%.2f a file)\n", median(shellCounts),
                    median(shellCounts) / count);

        // Once more through the relay, which costs a hop each way of every
        // round trip: its figures are shares, not to be set beside the median.
        ConnectionRecorder recorder(server.port());
        ADBClient::Config relayed{QStringLiteral("127.0.0.1"), recorder.port()};
        const double throughRelay = upload(relayed, [&] { recorder.clear(); });
        std::vector<double> shellTimes, sendTimes;
        double shellTotal = 0, sendTotal = 0;
        int syncSessions = 0, others = 0;
        for (const ConnectionRecorder::Connection& connection : recorder.connections()) {
            const double open = connection.closed >= 0 ? connection.closed - connection.opened : 0.0;
            if (connection.service.startsWith(QLatin1String("shell"))) {
                shellTimes.push_back(open);
                shellTotal += open;
            } else if (connection.service == QLatin1String("sync:")) {
                ++syncSessions;
                for (double seconds : connection.sends) {
                    sendTimes.push_back(seconds);
                    sendTotal += seconds;
                }
            } else {
                ++others;
            }
        }
        std::printf("one more batch through a relay in front of the adb server, which times each connection "
                    "(not in the median):\n");
        std::printf("  upload: %.3f s, %.2f ms a file\n", throughRelay, throughRelay * 1000.0 / count);
        // The emulated phone looks a name up on shared storage by reading its
        // folder, so a step's time may grow as the folder fills.
        std::printf("  shell commands: %zu, open %.3f s in all (%.0f%% of the batch), %.2f ms each (median; %.2f in "
                    "the first tenth of the batch, %.2f in the last)\n",
                    shellTimes.size(), shellTotal, 100.0 * shellTotal / throughRelay, median(shellTimes) * 1000.0,
                    medianOfTenth(shellTimes, true) * 1000.0, medianOfTenth(shellTimes, false) * 1000.0);
        std::printf("  SENDs of the bytes: %zu over %d SYNC sessions, %.3f s in all from request to answer (%.0f%%), "
                    "%.2f ms each (median; %.2f in the first tenth, %.2f in the last)\n",
                    sendTimes.size(), syncSessions, sendTotal, 100.0 * sendTotal / throughRelay,
                    median(sendTimes) * 1000.0, medianOfTenth(sendTimes, true) * 1000.0,
                    medianOfTenth(sendTimes, false) * 1000.0);
        const double rest = throughRelay - shellTotal - sendTotal;
        std::printf("  the rest: %.3f s (%.0f%%, %.2f ms a file): the listings, the model's own work between the "
                    "steps, the relay's hops; %d other connections\n",
                    rest, 100.0 * rest / throughRelay, rest * 1000.0 / count, others);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_files_upload: %s\n", error.what());
        return 1;
    }
    if (failures > 0) {
        std::fprintf(stderr, "bench_files_upload: %d problems, see above\n", failures);
        return 1;
    }
    return 0;
}
