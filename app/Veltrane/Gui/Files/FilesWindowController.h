#pragma once

#include <QWidget>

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
    explicit FilesWindowController(const Device& device, QWidget* parent = nullptr);
    ~FilesWindowController() override;

    FilesView* view() const { return view_; }
    FilesViewModel& model() const;

    // Registers the files window's maker: one window per phone.
    static void install(WindowRegistry& registry);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    FilesView* view_ = nullptr;
    bool loaded_ = false;
};

} // namespace veltrane
