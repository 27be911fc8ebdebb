#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace veltrane {

class Clock;
class UserDefaults;

// The Settings window's "Advanced" tab: a custom adb path, restarting the adb
// server, removing old mirror-server archives from the phones, and copying
// the support report. Each button shows its outcome in a line under it.
class AdvancedSettings : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<QCoro::Task<void>()> restartAdbServer;
        std::function<QCoro::Task<void>()> cleanupScrcpyServers;
        // Empty: no support report in this build (the button says so).
        std::function<QCoro::Task<void>()> copyDiagnostics;
    };

    AdvancedSettings(UserDefaults& defaults, Actions actions, Clock& clock, QWidget* parent = nullptr);

    // The Settings window's pane over the given actions (the coordinator's
    // server upkeep and the report copy, handed by the program's wiring).
    static void install(Actions actions);

    bool isRestarting() const { return restarting_; }
    bool isCleaning() const { return cleaning_; }
    bool isCopied() const { return copied_; }

private:
    QCoro::Task<void> restart();
    QCoro::Task<void> cleanUp();
    // Runs one of the tool buttons' actions while `busy` is set, then shows
    // `doneText` or the failure in the button's `result` line.
    QCoro::Task<void> runTool(bool& busy, QLabel* result, std::function<QCoro::Task<void>()> action,
                              QString doneText);
    void copy();
    void showAdbPathNote(const QString& path);
    void refresh();
    static void showResult(QLabel* line, const QString& text);

    UserDefaults& defaults_;
    Actions actions_;
    Clock& clock_;
    bool restarting_ = false;
    bool cleaning_ = false;
    bool copied_ = false;
    QPushButton* restartButton_ = nullptr;
    QPushButton* cleanButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QLabel* restartResult_ = nullptr;
    QLabel* cleanResult_ = nullptr;
    QLabel* adbPathNote_ = nullptr;
};

} // namespace veltrane
