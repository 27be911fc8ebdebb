#pragma once

#include <QWidget>

#include <memory>

namespace veltrane {

class LogcatView;
class LogcatViewModel;
class UserDefaults;
class WindowRegistry;
struct Device;

// One phone's logcat window: 920 × 560 at first, titled "Logcat — <phone>"
// (its serial when the model is unknown), its frame kept under
// "LogcatWindow" for every phone. Closing it ends the stream.
class LogcatWindowController : public QWidget {
    Q_OBJECT
public:
    LogcatWindowController(const Device& device, UserDefaults& defaults, QWidget* parent = nullptr);
    ~LogcatWindowController() override;

    LogcatViewModel& model() const { return *model_; }
    LogcatView* view() const { return view_; }

    // Registers the logcat window's maker: one window per phone.
    static void install(WindowRegistry& registry, UserDefaults& defaults);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveFrame();

    UserDefaults& defaults_;
    std::unique_ptr<LogcatViewModel> model_;
    LogcatView* view_ = nullptr;
    bool placed_ = false;
};

} // namespace veltrane
