#pragma once

#include "EndToEnd/MirrorPhoneFixture.h"
#include "TestSupport/RunTask.h"

#include "SharedModels/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace veltrane::test {

// The emulated phone with its mirror server and one app whose launcher
// activity and starts it answers, and a clock the test moves by hand.
class AppLaunchFixture : public MirrorPhoneFixture {
protected:
    static inline const QString package = QStringLiteral("com.example.chat");
    static inline const QString activity = QStringLiteral("com.example.chat/.MainActivity");

    void SetUp() override {
        MirrorPhoneFixture::SetUp();
        phone->onShell(QStringLiteral("cmd package resolve-activity --brief 'com.example.chat'"),
                       ShellResponse::output("priority=0 preferredOrder=0 match=0x108000 specificIndex=-1\n"
                                             "com.example.chat/.MainActivity\n"));
        phone->onShellMatching(QRegularExpression(QStringLiteral("^am start .*")),
                               ShellResponse::output("Starting: Intent { cmp=com.example.chat/.MainActivity }\n"
                                                     "Status: ok\nComplete\n"));
    }

    // The phone's commands that match `pattern`, in order.
    QStringList commandsMatching(const QString& pattern) const {
        const QRegularExpression expression(pattern);
        QStringList found;
        for (const QString& command : phone->shellCommands())
            if (expression.match(command).hasMatch()) found << command;
        return found;
    }

    // Drives a coroutine to its end, the clock running at twice real time:
    // the launcher's short waits pass quickly, while the time-outs of pushes
    // and sockets stay far beyond what the phone needs, even under sanitizers.
    template <typename T>
    T drive(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        auto outcome = std::make_shared<detail::Outcome<T>>();
        auto runner = detail::capture<T>(std::move(task), outcome);
        QElapsedTimer elapsed;
        elapsed.start();
        while (!outcome->done && elapsed.elapsed() < limit.count()) {
            QEventLoop loop;
            outcome->loop = &loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
            outcome->loop = nullptr;
            if (!outcome->done) clock.advance(std::chrono::milliseconds(100));
        }
        if (!outcome->done) throw std::runtime_error("coroutine did not finish in time");
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
    }

    ManualClock clock;
};

} // namespace veltrane::test
