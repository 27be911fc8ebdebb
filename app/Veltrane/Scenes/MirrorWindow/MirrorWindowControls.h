#pragma once

#include "SharedModels/Clock.h"
#include "Veltrane/Scenes/MirrorWindow/PhysicalInputWatcher.h"
#include "Veltrane/Scenes/MirrorWindow/RecordingBadgeView.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class MirrorWindowController;
class ToastView;

// The controls a mirror window carries besides its picture: the notice, the
// recording badge and the physical-input watcher with its reaction. Made as a
// child of the window, which it serves through the window's hooks.
class MirrorWindowControls : public QObject {
    Q_OBJECT
public:
    // The adb executable for the watcher (ResourceLocator's unless given).
    MirrorWindowControls(MirrorWindowController& window, Clock& clock = Clock::system(),
                         std::function<QString()> adbBinary = {});
    ~MirrorWindowControls() override;

    static MirrorWindowControls* attach(MirrorWindowController& window, Clock& clock = Clock::system());

    ToastView* toast() const { return toast_; }
    RecordingBadgeView* recordingBadge() const { return badge_; }
    PhysicalInputWatcher* physicalWatcher() const { return watcher_.get(); }

    void startPhysicalInputWatcher();
    void stopPhysicalInputWatcher();
    // The phone was used by hand: keeps the window's screen-off state in step.
    void phoneUsedPhysically(std::optional<PhysicalButton> button);

    static constexpr Clock::Duration screenOffGuard{1500};

private:
    void showToast(const QString& text);
    void setRecording(bool recording);
    void placeBadge();

    MirrorWindowController& window_;
    Clock& clock_;
    std::function<QString()> adbBinary_;
    ToastView* toast_ = nullptr;
    QPointer<RecordingBadgeView> badge_;
    std::unique_ptr<PhysicalInputWatcher> watcher_;
};

} // namespace veltrane
