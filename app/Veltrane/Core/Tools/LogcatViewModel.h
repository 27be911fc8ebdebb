#pragma once

#include "Veltrane/Core/Tools/LogcatLine.h"

#include "ADBKit/ADBClient.h"
#include "SharedModels/Device.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class Clock;
class LogTextSink;
class LogcatStreamer;

// The model of one phone's logcat window: the newest 30,000 lines, which of
// them are shown (a minimum level and a package name resolved to its
// process ids, or a plain text), the writing of the shown lines into the
// window's text view and the status line. Main thread.
class LogcatViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int bufferLimit = 30'000;
    // Past this many shown lines the view is cut back to the newest 6,000.
    static constexpr int shownLimit = 9'000;
    static constexpr int rebuildLines = 6'000;
    static constexpr int pidRefreshMs = 2'000;

    struct Filter {
        enum class Kind { none, text, package };
        Kind kind = Kind::none;
        // The package name as typed, or the text lower-cased.
        QString value;
        bool operator==(const Filter&) const = default;
    };

    struct Options {
        // Runs "ps"; the program's client by default.
        std::optional<ADBClient> adb;
        // The adb executable of the stream; ResourceLocator's when empty.
        QString adbBinary;
        Clock* clock = nullptr;
    };

    explicit LogcatViewModel(Device device, QObject* parent = nullptr);
    LogcatViewModel(Device device, Options options, QObject* parent = nullptr);
    ~LogcatViewModel() override;

    const Device& device() const { return device_; }

    QString filterText() const { return filterText_; }
    void setFilterText(const QString& text);
    LogcatLine::Level minLevel() const { return minLevel_; }
    void setMinLevel(LogcatLine::Level level);
    bool paused() const { return paused_; }
    void setPaused(bool paused);
    bool autoScroll() const { return autoScroll_; }
    void setAutoScroll(bool on);
    QString status() const { return status_; }
    int shownCount() const { return shownCount_; }
    bool running() const { return running_; }
    const QList<LogcatLine>& lines() const { return lines_; }
    QSet<int> packagePIDs() const { return packagePIDs_; }

    // The window's text view; the model fills it at once and writes every
    // later line into it. Null when the view goes.
    void setTextView(LogTextSink* view);
    LogTextSink* textView() const { return textView_; }

    // Opens the stream unless one runs; also resumes the package's process
    // lookup that stop() ended.
    void start();
    // Ends the stream and the process lookup; the status stays.
    void stop();
    // Shows the newest 6,000 matching lines of the buffer.
    void rebuild();
    // Empties the buffer and the view; the stream goes on.
    void clear();

    // A batch of complete lines from the stream (also how tests feed it).
    void receive(const QStringList& texts);

    // What a filter text means: a package name ("com.example.app", kept as
    // typed), any other text (lower-cased), or nothing.
    static Filter filterFor(const QString& text);
    // Whether `line` is shown at `minLevel` under `filter`.
    static bool matches(const LogcatLine& line, LogcatLine::Level minLevel, const Filter& filter,
                        const QSet<int>& packagePIDs);
    // The process ids of "ps -A -o PID,NAME" output whose name is the package
    // or one of its ":" processes.
    static QSet<int> processIDs(const QString& psOutput, const QString& package);

signals:
    void filterTextChanged();
    void minLevelChanged();
    void pausedChanged();
    void autoScrollChanged();
    void statusChanged();
    void shownCountChanged();
    void runningChanged();

private:
    Filter filter() const { return filterFor(filterText_); }
    void filterChanged();
    void startPIDRefresh();
    void cancelPIDRefresh();
    QCoro::Task<void> refreshLoop(quint64 generation, QString package);
    QCoro::Task<void> refreshPIDs(QString package);
    void setStatus(const QString& status);
    void setShownCount(int count);
    void setRunning(bool running);
    void streamEnded(const QString& text);

    Device device_;
    ADBClient adb_;
    QString adbBinary_;
    Clock& clock_;
    QString filterText_;
    LogcatLine::Level minLevel_ = LogcatLine::Level::verbose;
    bool paused_ = false;
    bool autoScroll_ = true;
    QString status_ = QStringLiteral("Connecting\u2026");
    int shownCount_ = 0;
    bool running_ = false;
    QList<LogcatLine> lines_;
    std::unique_ptr<LogcatStreamer> streamer_;
    LogTextSink* textView_ = nullptr;
    QSet<int> packagePIDs_;
    // Each lookup loop runs while this stays its number; a new one or a stop
    // moves it on.
    quint64 pidGeneration_ = 0;
    bool pidLoopRunning_ = false;
};

} // namespace veltrane
