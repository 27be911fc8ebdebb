#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace veltrane {

// What the Settings panes need of three services other features provide:
// the walk-away privacy lock, the export of phone apps to the desktop and the
// instant photo drop. Each announces every change with `changed`. The
// services keep their own settings; the panes only read and write them
// through these members.

class PrivacyLockService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool walkAwayLockEnabled() const = 0;
    // Also makes the service look again at whether it watches the phone.
    virtual void setWalkAwayLockEnabled(bool on) = 0;
    virtual bool autoUnlockOnReturn() const = 0;
    virtual void setAutoUnlockOnReturn(bool on) = 0;
    virtual bool requireOwnerForUnlock() const = 0;
    virtual void setRequireOwnerForUnlock(bool on) = 0;
    // The phone's smoothed Bluetooth LE signal in dBm, when there is one.
    virtual std::optional<int> smoothedRSSI() const = 0;
    virtual bool isPhoneInFrontOfComputer() const = 0;
    // Whether the phone's signal can be read at all (a Bluetooth adapter
    // that is on); while it cannot, the status row says so.
    virtual bool canScan() const = 0;
    virtual bool isPrivacyLocked() const = 0;
    virtual void engagePrivacyLock(const QString& reason, bool manual) = 0;
    virtual void requestUnlock() = 0;
signals:
    void changed();
};

class AppExportService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QSet<QString> exportedPackages() const = 0;
    virtual void openAppsFolder() = 0;
signals:
    void changed();
};

class PhotoDropService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isEnabled() const = 0;
    // Also makes the service look again at whether it polls the phone.
    virtual void setEnabled(bool on) = 0;
    virtual bool copyToClipboard() const = 0;
    virtual void setCopyToClipboard(bool on) = 0;
    virtual bool showFloatingThumbnail() const = 0;
    virtual void setShowFloatingThumbnail(bool on) = 0;
    virtual std::optional<QString> lastDroppedName() const = 0;
    virtual void openPhotoStreamFolder() = 0;
signals:
    void changed();
};

} // namespace veltrane
