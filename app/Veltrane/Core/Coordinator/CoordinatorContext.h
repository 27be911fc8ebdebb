#pragma once

#include "ADBKit/ADBClient.h"
#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/Alert.h"
#include "Veltrane/Core/Common/OrderedDict.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <optional>

namespace veltrane {

class Clock;
class CoordinatorServices;
class PhoneCopyJournal;
class PhoneStateLedger;
class UserDefaults;
class WindowRegistry;

// What the session coordinator's parts share: the collaborators it was
// given and what it knows of the phones (the ones listed online, the ones it
// mirrored on its own). Owned by the coordinator, handed to each part by
// reference. Main thread only.
class CoordinatorContext {
public:
    CoordinatorContext(ADBClient adb, UserDefaults& defaults, Clock& clock, PhoneStateLedger& ledger,
                       PhoneCopyJournal& copies, WindowRegistry& windows, CoordinatorServices& services);

    // Adds the serial to the trusted list (MirrorPreferences, a set kept as an
    // array of strings; a stored value of another shape is replaced).
    void trustDevice(const QString& serial);
    // The text before the first ":" of a serial, empty pieces dropped;
    // nothing for an empty or ":"-only serial.
    static std::optional<QString> hostKey(const QString& serial);
    // The host key, or the whole serial when it yields none.
    static QString hostOrSelf(const QString& serial);
    // The phone's "ro.serialno"; nothing when it is empty or cannot be read.
    QCoro::Task<std::optional<QString>> hardwareID(QString serial);
    // The adb executable the Wi-Fi side runs: the one set in adbBinaryOverride,
    // else the one ResourceLocator names.
    QString adbBinary() const;
    // Hands an alert to the sink; dropped while there is none.
    void present(Alert alert) const;

    ADBClient adb;
    UserDefaults& defaults;
    Clock& clock;
    PhoneStateLedger& ledger;
    // The program's copies on phones, settled as phones are seen.
    PhoneCopyJournal& copies;
    WindowRegistry& windows;
    CoordinatorServices& services;
    AlertSink alerts;
    QString adbBinaryOverride;

    // The phones of the last device list that were online, in its order.
    OrderedDict<QString, Device> knownOnlineDevices;
    // Serials mirrored without being asked; at most one automatic mirror per host.
    QSet<QString> autoMirroredSerials;
};

} // namespace veltrane
