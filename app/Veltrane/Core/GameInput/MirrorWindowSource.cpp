/*
 * Gives the mirror-window lookups a shared base and a process-wide default source. The two helpers
 * walk mirrorWindows() in the order the source gives and return the first non-null window that
 * passes their test, or null when none does. coordinator() returns one static instance that asks
 * the installed phone directory on every call.
 */
#include "Veltrane/Core/GameInput/MirrorWindowSource.h"

#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/PhoneDirectory.h"

namespace veltrane {

namespace {

class CoordinatorWindows final : public MirrorWindowSource {
public:
    QList<std::shared_ptr<MirrorWindow>> mirrorWindows() const override {
        // The directory is looked up on each call, so one installed after the first call is still
        // seen; without one, both answers are empty.
        const PhoneDirectory* phones = PhoneDirectory::installed();
        return phones ? phones->openMirrorWindows() : QList<std::shared_ptr<MirrorWindow>>();
    }
    QStringList knownOnlineSerials() const override {
        const PhoneDirectory* phones = PhoneDirectory::installed();
        return phones ? phones->onlineSerials() : QStringList();
    }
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
