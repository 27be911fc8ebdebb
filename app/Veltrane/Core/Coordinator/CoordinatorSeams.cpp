// The small interfaces through which the session coordinator reaches the
// windows and services of other subsystems, with what happens when nobody
// provides them.
#include "Veltrane/Core/Coordinator/CoordinatorServices.h"
#include "Veltrane/Core/Coordinator/FusionSeams.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include "MirrorEngine/MirrorSession.h"
#include "SharedModels/CancellationError.h"
#include "SharedModels/SarnoltError.h"

namespace veltrane {

MirrorWindow::~MirrorWindow() = default;

// With no session this throws CancellationError, so a start on a window whose session is gone ends
// as a cancellation rather than a launch error.
QCoro::Task<void> MirrorWindow::startSession(std::shared_ptr<ScrcpyServerLauncher> launcher, ScrcpyOptions options) {
    MirrorSession* running = session();
    if (!running) throw CancellationError();
    co_await running->start(std::move(launcher), std::move(options));
}

QCoro::Task<void> MirrorWindow::stopSession() {
    if (MirrorSession* running = session()) co_await running->stop();
}

// Ending at quit only stops the session, so a window without one finishes at once.
QCoro::Task<void> MirrorWindow::endForQuit() { co_await stopSession(); }

QString MirrorWindow::sessionDeviceName() {
    const MirrorSession* running = session();
    return running ? running->deviceName() : QString();
}

// Performs no command: every command gets false.
bool MirrorWindow::perform(WindowCommand) { return false; }

WindowHandle::~WindowHandle() = default;

// The callback is moved out and the member cleared before it runs, so it fires at most once, and a
// call to notifyClosed from inside it does nothing.
void WindowHandle::notifyClosed() {
    if (!onWindowClosed) return;
    const auto closed = std::move(onWindowClosed);
    onWindowClosed = nullptr;
    closed();
}
FreeformActivation::~FreeformActivation() = default;
FusionSession::~FusionSession() = default;
FusionLaunching::~FusionLaunching() = default;

CoordinatorServices::~CoordinatorServices() = default;
// These defaults stand for subsystems that nobody provides: the sync and notify hooks do nothing,
// the bridge reports no connection, and no cached label is found.
void CoordinatorServices::notificationBridgeSync(const QList<Device>&) {}
void CoordinatorServices::batteryMonitorSync(const QList<Device>&) {}
void CoordinatorServices::provisionCheckOnConnect(const QString&) {}
void CoordinatorServices::provisionDeviceDidDisconnect(const QString&) {}
void CoordinatorServices::privacySetTargetPhone(const std::optional<QString>&) {}
void CoordinatorServices::handsFreeRefresh(const QStringList&) {}
bool CoordinatorServices::notificationBridgeIsConnected(const QString&) { return false; }
// The co_return only makes this body a coroutine, so the unimplemented error is carried by the
// task and reaches whoever awaits it.
QCoro::Task<void> CoordinatorServices::appCatalogLaunch(QString, QString) {
    throw SarnoltError::unimplemented(QStringLiteral("AppCatalog is not available in this build"));
    co_return;
}
std::optional<QString> CoordinatorServices::cachedAppLabel(const QString&, const QString&) { return std::nullopt; }
// Unlike appCatalogLaunch, this is a plain function, so the unimplemented error is thrown at the
// call itself.
std::shared_ptr<FreeformActivation> CoordinatorServices::makeFreeformActivator(const ADBClient&, PhoneStateLedger&) {
    throw SarnoltError::unimplemented(QStringLiteral("FreeformActivator is not available in this build"));
}
std::shared_ptr<FusionLaunching> CoordinatorServices::makeFusionLauncher(const ADBClient&,
                                                                         const ScrcpyServerLauncher::Resources&) {
    throw SarnoltError::unimplemented(QStringLiteral("FusionLauncher is not available in this build"));
}
void CoordinatorServices::notificationBridgeOpenNotification(const QString&, const std::optional<QString>&,
                                                             const std::optional<QString>&) {}

} // namespace veltrane
