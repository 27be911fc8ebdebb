#include "Veltrane/Core/GameInput/MirrorWindowSource.h"

#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/SessionCoordinator.h"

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
        if (window && window->isWindowVisible()) return window;
    }
    return nullptr;
}

std::shared_ptr<MirrorWindow> MirrorWindowSource::keyMirrorWindow() const {
    for (const auto& window : mirrorWindows()) {
        if (window && window->isKeyWindow()) return window;
    }
    return nullptr;
}

MirrorWindowSource& MirrorWindowSource::coordinator() {
    static CoordinatorWindows source;
    return source;
}

} // namespace veltrane
