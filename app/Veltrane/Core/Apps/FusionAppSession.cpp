/*
 * Holds only the constructor, which moves the package name, the stream and the keepAlive pointer
 * into their fields. The stream's shared_ptr carries whatever deleter its creator gave it.
 */
#include "Veltrane/Core/Apps/FusionAppSession.h"

#include "MirrorEngine/MirrorSession.h"

namespace veltrane {

FusionAppSession::FusionAppSession(QString packageName, qint64 virtualDisplayId,
                                   std::shared_ptr<MirrorSession> mirrorSession, std::shared_ptr<const void> keepAlive)
    : packageName_(std::move(packageName)), virtualDisplayId_(virtualDisplayId),
      mirrorSession_(std::move(mirrorSession)), keepAlive_(std::move(keepAlive)) {}

} // namespace veltrane
