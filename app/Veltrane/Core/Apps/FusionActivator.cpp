/*
 * Gives FusionActivator's three operations bodies that throw SarnoltError::unimplemented with a
 * message naming each one. The co_return after each throw makes the function a coroutine, so the
 * error reaches callers through the returned task.
 */
#include "Veltrane/Core/Apps/FusionActivator.h"

#include "SharedModels/SarnoltError.h"

namespace veltrane {

FusionActivator::FusionActivator(ADBClient adb) : adb_(std::move(adb)) {}

QCoro::Task<void> FusionActivator::activateDeX(QString) {
    throw SarnoltError::unimplemented(
        QStringLiteral("FusionActivator.activateDeX \u2014 M4 sends DeX intent, waits for secondary display"));
    co_return;
}

QCoro::Task<void> FusionActivator::activateFreeform(QString) {
    throw SarnoltError::unimplemented(QStringLiteral("FusionActivator.activateFreeform \u2014 M4"));
    co_return;
}

QCoro::Task<void> FusionActivator::deactivate(QString) {
    throw SarnoltError::unimplemented(QStringLiteral("FusionActivator.deactivate \u2014 M4 restores original settings"));
    co_return;
}

} // namespace veltrane
