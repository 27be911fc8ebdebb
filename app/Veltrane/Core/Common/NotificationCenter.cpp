/*
 * One process-wide object turns each post() into a single signal that carries the name. Every
 * observe() call connects a filter that runs its handler only when the name matches.
 */
#include "Veltrane/Core/Common/NotificationCenter.h"

namespace veltrane {

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

void NotificationCenter::post(const QString& name, QObject* object, const QVariantMap& userInfo) {
    emit posted(name, object, userInfo);
}

QMetaObject::Connection NotificationCenter::observe(const QString& name, QObject* context,
                                                    std::function<void(QObject*, const QVariantMap&)> handler) {
    // With `context` as the receiver, the connection ends when `context` is destroyed.
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const QString& posted, QObject* object, const QVariantMap& info) {
                       if (posted == name) handler(object, info);
                   });
}

} // namespace veltrane
