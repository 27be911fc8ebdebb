#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace veltrane {

class FilesView;
class FilesViewModel;
class WindowRegistry;
struct Device;

// The files window of one phone: 980 × 660, titled "Files — <phone>", with
// its own model starting at /sdcard. Closing it stops a running batch after
// its current file.
class FilesWindowController : public QWidget {
    Q_OBJECT
public:
    // A desktop notification: title, body, the phone's serial.
    using Notify = std::function<void(const QString& title, const QString& body, const QString& serial)>;

    // `notify` tells of a phone that went away during a batch, also once the
    // window is gone.
    explicit FilesWindowController(const Device& device, Notify notify = {}, QWidget* parent = nullptr);
    ~FilesWindowController() override;

    FilesView* view() const { return view_; }
    FilesViewModel& model() const;

    // Registers the files window's maker: one window per phone.
    static void install(WindowRegistry& registry, Notify notify = {});

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    FilesView* view_ = nullptr;
    bool loaded_ = false;
};

} // namespace veltrane
