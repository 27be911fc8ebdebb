#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace veltrane {

// In-process named notices between objects that do not know each other
// ("HUDShortcutsDidChangeNotification", "ProvisionGuard.needsReProvision" …).
// Main thread only; post() delivers synchronously to every observer, which
// filters on the name.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& shared();

    void post(const QString& name, QObject* object = nullptr, const QVariantMap& userInfo = {});

    // Calls `handler` for every notice named `name` while `context` lives.
    QMetaObject::Connection observe(const QString& name, QObject* context,
                                    std::function<void(QObject* object, const QVariantMap& userInfo)> handler);

signals:
    void posted(const QString& name, QObject* object, const QVariantMap& userInfo);
};

} // namespace veltrane
