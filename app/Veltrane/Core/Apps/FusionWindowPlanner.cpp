/*
 * Defines the window spec's constructor, which moves its package and options into place. plan()
 * throws SarnoltError::unimplemented before doing any work, and its co_return makes it a
 * coroutine.
 */
#include "Veltrane/Core/Apps/FusionWindowPlanner.h"

#include "SharedModels/SarnoltError.h"

namespace veltrane {

FusionWindowSpec::FusionWindowSpec(QString appPackage, qint64 displayId, QRectF frame, ScrcpyOptions scrcpyOptions)
    : appPackage_(std::move(appPackage)), displayId_(displayId), frame_(frame), scrcpyOptions_(std::move(scrcpyOptions)) {}

QCoro::Task<QList<FusionWindowSpec>> FusionWindowPlanner::plan(QStringList, DesktopMode) {
    throw SarnoltError::unimplemented(
        QStringLiteral("FusionWindowPlanner.plan \u2014 M4: per-app virtual display + frame layout"));
    co_return {};
}

} // namespace veltrane
