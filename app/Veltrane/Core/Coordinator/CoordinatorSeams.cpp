// The small interfaces through which the session coordinator reaches the
// windows and services of other subsystems, with what happens when nobody
// provides them.
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/FusionSeams.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/WindowFactory.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include "MirrorEngine/MirrorSession.h"
#include "SharedModels/SarnoltError.h"

namespace veltrane {

MirrorWindow::~MirrorWindow() = default;

QCoro::Task<void> MirrorWindow::startSession(std::shared_ptr<ScrcpyServerLauncher> launcher, ScrcpyOptions options) {
    co_await session().start(std::move(launcher), std::move(options));
}

QCoro::Task<void> MirrorWindow::stopSession() { co_await session().stop(); }

QString MirrorWindow::sessionDeviceName() { return session().deviceName(); }

bool MirrorWindow::perform(WindowCommand) { return false; }

WindowHandle::~WindowHandle() = default;

void WindowHandle::notifyClosed() {
    if (!onWindowClosed) return;
    const auto closed = std::move(onWindowClosed);
    onWindowClosed = nullptr;
    closed();
}
FreeformActivation::~FreeformActivation() = default;
WindowFactory::~WindowFactory() = default;

std::shared_ptr<MirrorWindow> WindowFactory::makeMirrorWindow(const QString& deviceName) {
    if (!mirrorWindowMaker_)
        throw SarnoltError::unimplemented(QStringLiteral("MirrorWindowController is not available in this build"));
    return mirrorWindowMaker_(deviceName);
}

std::shared_ptr<WindowHandle> WindowFactory::makeWaitingWindow() {
    if (!waitingWindowMaker_)
        throw SarnoltError::unimplemented(QStringLiteral("WaitingMirrorWindowController is not available in this build"));
    return waitingWindowMaker_();
}

void WindowFactory::setWaitingWindowMaker(WaitingWindowMaker maker) { waitingWindowMaker_ = std::move(maker); }

namespace {
[[noreturn]] void missing(const char* what) {
    throw SarnoltError::unimplemented(QString::fromLatin1(what) + QStringLiteral(" is not available in this build"));
}
} // namespace

std::shared_ptr<WindowHandle> WindowFactory::makeFilesWindow(const Device&) { missing("FilesWindowController"); }
std::shared_ptr<LogcatWindow> WindowFactory::makeLogcatWindow(const Device&) { missing("LogcatWindowController"); }
std::shared_ptr<CameraWindow> WindowFactory::makeCameraWindow(const QString&, const ADBClient&,
                                                              const ScrcpyServerLauncher::Resources&) {
    missing("CameraWindowController");
}
std::shared_ptr<FusionAppWindow> WindowFactory::makeFusionAppWindow(const QString&, const QString&, const QString&,
                                                                    int) {
    missing("FusionAppWindowController");
}
std::shared_ptr<FreeformActivation> WindowFactory::makeFreeformActivator(const ADBClient&, PhoneStateLedger&) {
    missing("FreeformActivator");
}
std::shared_ptr<FusionLaunching> WindowFactory::makeFusionLauncher(const ADBClient&,
                                                                   const ScrcpyServerLauncher::Resources&) {
    missing("FusionLauncher");
}
QWidget* WindowFactory::makeAppLauncherView(const QString&, const QString&) { missing("AppLauncherView"); }
FusionSession::~FusionSession() = default;
FusionLaunching::~FusionLaunching() = default;

void WindowFactory::setMirrorWindowMaker(MirrorWindowMaker maker) { mirrorWindowMaker_ = std::move(maker); }

WindowFactory& WindowFactory::shared() {
    static WindowFactory factory;
    return factory;
}

CoordinatorServices::~CoordinatorServices() = default;
void CoordinatorServices::notificationBridgeSync(const QList<Device>&) {}
void CoordinatorServices::batteryMonitorSync(const QList<Device>&) {}
void CoordinatorServices::provisionCheckOnConnect(const QString&) {}
void CoordinatorServices::provisionDeviceDidDisconnect(const QString&) {}
void CoordinatorServices::privacySetTargetPhone(const std::optional<QString>&) {}
void CoordinatorServices::handsFreeRefresh(const QStringList&) {}
bool CoordinatorServices::notificationBridgeIsConnected(const QString&) { return false; }
QCoro::Task<void> CoordinatorServices::appCatalogLaunch(QString, QString) {
    throw SarnoltError::unimplemented(QStringLiteral("AppCatalog is not available in this build"));
    co_return;
}
std::optional<QString> CoordinatorServices::cachedAppLabel(const QString&, const QString&) { return std::nullopt; }
void CoordinatorServices::notificationBridgeOpenNotification(const QString&, const std::optional<QString>&,
                                                             const std::optional<QString>&) {}

} // namespace veltrane
