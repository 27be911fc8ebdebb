#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <ctime>
#include <unistd.h>
#include <map>

namespace veltrane::test {

// Processor time of this process and of its threads by name, so that a
// benchmark running the emulated phone in-process can leave the phone's
// threads out (they are named "TestPhone", and the encoder threads they start
// inherit the name) and tell the decoding thread ("decoder") and its slice
// threads apart.
struct ThreadCpu {
    double processMs = 0;
    // Per thread id: its name and time on a processor.
    std::map<QString, std::pair<QString, double>> threads;

    static ThreadCpu now() {
        ThreadCpu sample;
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        sample.processMs = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
            if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly)) continue;
            const QString name = QString::fromUtf8(comm.readAll().trimmed());
            const double ns = schedstat.readAll().split(' ').value(0).toDouble();
            sample.threads[tid] = {name, ns / 1e6};
        }
        return sample;
    }

    // Processor time since `before` of the threads other than the main one
    // that kept the program's own name: those nobody named, as FFmpeg's slice
    // threads, which a decoder opened on the main thread starts there.
    double unnamedSince(const ThreadCpu& before) const {
        const QString mainTid = QString::number(getpid());
        const auto main = threads.find(mainTid);
        if (main == threads.end()) return 0;
        double ms = 0;
        for (const auto& [tid, thread] : threads) {
            const auto earlier = before.threads.find(tid);
            if (tid != mainTid && earlier != before.threads.end() && thread.first == main->second.first)
                ms += thread.second - earlier->second.second;
        }
        return ms;
    }

    // Processor time since `before` of the threads alive at both samples
    // whose names start with `prefix`.
    double threadsSince(const ThreadCpu& before, const QString& prefix) const {
        double ms = 0;
        for (const auto& [tid, thread] : threads) {
            const auto earlier = before.threads.find(tid);
            if (earlier != before.threads.end() && thread.first.startsWith(prefix))
                ms += thread.second - earlier->second.second;
        }
        return ms;
    }
};

} // namespace veltrane::test
