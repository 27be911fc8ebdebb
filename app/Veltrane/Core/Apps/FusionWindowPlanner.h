#pragma once

#include "Veltrane/Core/Apps/DesktopModeDetector.h"

#include "ScrcpyClient/ScrcpyOptions.h"

#include <QCoroTask>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace veltrane {

// Where one app of a planned desktop would go: its virtual display, its
// window's frame and its stream's settings. Read-only.
class FusionWindowSpec {
public:
    FusionWindowSpec(QString appPackage, qint64 displayId, QRectF frame, ScrcpyOptions scrcpyOptions);
    const QString& appPackage() const { return appPackage_; }
    qint64 displayId() const { return displayId_; }
    const QRectF& frame() const { return frame_; }
    const ScrcpyOptions& scrcpyOptions() const { return scrcpyOptions_; }

private:
    QString appPackage_;
    qint64 displayId_;
    QRectF frame_;
    ScrcpyOptions scrcpyOptions_;
};

// Lays apps out on virtual displays for a desktop mode. Not built yet:
// plan() throws SarnoltError unimplemented. Nothing in the program uses it.
class FusionWindowPlanner {
public:
    FusionWindowPlanner() = default;
    QCoro::Task<QList<FusionWindowSpec>> plan(QStringList packages, DesktopMode mode);
};

} // namespace veltrane
