/*
 * Each setter stores its value and emits changed only when the value differs, so writing the same
 * resolution again at each picture emits nothing.
 */
#include "Veltrane/Core/Apps/FusionStatusModel.h"

namespace veltrane {

void FusionStatusModel::setDeviceName(const QString& name) {
    if (name == deviceName_) return;
    deviceName_ = name;
    emit changed();
}

void FusionStatusModel::setDisplayId(qint64 id) {
    if (id == displayId_) return;
    displayId_ = id;
    emit changed();
}

void FusionStatusModel::setResolution(const QString& resolution) {
    if (resolution == resolution_) return;
    resolution_ = resolution;
    emit changed();
}

} // namespace veltrane
