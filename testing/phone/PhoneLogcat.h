#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace veltrane::test {

class TestPhone;

// The phone's log and process list as the logcat viewer reads them.
// "logcat -v threadtime -T 500" (as adb sends it, behind
// "export ANDROID_LOG_TAGS=…; exec") replays the last 500 lines of the log,
// then follows it until the test ends the stream with a status or drops the
// link (TestPhone::dropConnections). "ps -A -o PID,NAME" lists the
// processes, or answers raw output or a failure as the test sets.
//
// Every member may be called from any thread; the streams run on the phone's.
class PhoneLogcat {
public:
    struct Process {
        int pid = 0;
        QString name;
    };

    explicit PhoneLogcat(TestPhone& phone);
    ~PhoneLogcat();
    PhoneLogcat(const PhoneLogcat&) = delete;
    PhoneLogcat& operator=(const PhoneLogcat&) = delete;

    // The log as it stands; every stream starts with its last 500 lines.
    void setHistory(QList<QByteArray> lines);
    // One line logged now: kept, and sent with its line feed to every open stream.
    void log(const QByteArray& line);
    // Bytes as they are to every open stream, not kept (lines cut anywhere,
    // invalid UTF-8, carriage returns).
    void writeRaw(const QByteArray& bytes);
    // Ends every open stream with the exit status.
    void endStreams(int status);
    // Streams started from now on end with this status right after their
    // replay; nothing: they follow the log.
    void setEndAfterReplay(std::optional<int> status);

    // Streams open now, and started since the phone came up.
    int openStreams() const;
    int streamsStarted() const;

    void setProcesses(QList<Process> processes);
    // "ps" answers these bytes instead of the table (junk, other formats).
    void setProcessOutput(std::optional<QByteArray> raw);
    // "ps" fails as a phone without it does (status 127).
    void setProcessListFails(bool fails);
    int processListRuns() const;

    // A made-up line in logcat's threadtime format, for trying the viewer by hand.
    static QByteArray sampleLine(int index);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace veltrane::test
