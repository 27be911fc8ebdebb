#include "Veltrane/Core/GameInput/MirrorWindowSource.h"

#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

#include <QWidget>

namespace veltrane {

namespace {

class CoordinatorWindows final : public MirrorWindowSource {
public:
    QList<std::shared_ptr<MirrorWindow>> mirrorWindows() const override {
        return SessionCoordinator::shared().mirrorWindows().values();
    }
    QStringList knownOnlineSerials() const override { return SessionCoordinator::shared().knownOnlineDevices().keys(); }
};

} // namespace

MirrorWindowSource::~MirrorWindowSource() = default;

std::shared_ptr<MirrorWindow> MirrorWindowSource::firstVisibleMirrorWindow() const {
    for (const auto& window : mirrorWindows()) {
        QWidget* widget = window ? window->window() : nullptr;
        if (widget && widget->isVisible()) return window;
    }
    return nullptr;
}

std::shared_ptr<MirrorWindow> MirrorWindowSource::keyMirrorWindow() const {
    for (const auto& window : mirrorWindows()) {
        QWidget* widget = window ? window->window() : nullptr;
        if (widget && widget->isActiveWindow()) return window;
    }
    return nullptr;
}

MirrorWindowSource& MirrorWindowSource::coordinator() {
    static CoordinatorWindows source;
    return source;
}

} // namespace veltrane
