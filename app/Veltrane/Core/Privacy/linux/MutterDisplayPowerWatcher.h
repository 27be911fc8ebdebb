#pragma once

#include "Veltrane/Core/Privacy/DisplayPowerWatcher.h"

#include <QDBusConnection>
#include <QStringList>
#include <QVariantMap>

namespace veltrane {

// The displays' power from GNOME's Mutter: the PowerSaveMode property of
// org.gnome.Mutter.DisplayConfig (0 on; 1 standby, 2 suspend, 3 off all
// count as asleep). Without Mutter the display's sleep is not noticed.
class MutterDisplayPowerWatcher final : public DisplayPowerWatcher {
    Q_OBJECT
public:
    explicit MutterDisplayPowerWatcher(QDBusConnection sessionBus, QObject* parent = nullptr);

private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void setMode(int mode);

    QDBusConnection bus_;
    bool asleep_ = false;
};

} // namespace veltrane
