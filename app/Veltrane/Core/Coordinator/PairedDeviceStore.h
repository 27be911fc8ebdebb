#pragma once

#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Coordinator/PairedDeviceRecord.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>

namespace veltrane {

// The phones once connected over Wi-Fi, so that they can be found and
// reconnected later: one settings value (CoordinatorPreferences::pairedDevices,
// JSON bytes) read anew by every operation and replaced whole by every write.
// The operations are static; the one instance only announces changes.
// Main thread only.
class PairedDeviceStore : public QObject {
    Q_OBJECT
public:
    // Labels that tell the two isPaired questions apart.
    struct ServiceName {
        QString value;
    };
    struct Host {
        QString value;
    };

    // The object whose didChangeNotification() follows every write.
    static PairedDeviceStore& notifier();

    // At most one record per host: the one on port 5555 if any, else the most
    // recently paired. Records that cannot be read are skipped, and emulator
    // addresses (10.0.2.*) dropped. In no particular order.
    static QList<PairedDeviceRecord> all(UserDefaults& defaults = UserDefaults::standard());
    // Replaces every record of the same serial, service name or host by a new
    // one paired now. Emulator addresses are never recorded.
    static void recordPairing(const QString& serial, const QString& serviceName, const QString& host,
                              std::int64_t port, UserDefaults& defaults = UserDefaults::standard(),
                              Clock& clock = Clock::system());
    // Removes the records of that serial or host, or whose service name
    // contains the text.
    static void forget(const QString& serial, UserDefaults& defaults = UserDefaults::standard());
    static bool isPaired(const ServiceName& serviceName, UserDefaults& defaults = UserDefaults::standard());
    static bool isPaired(const Host& host, UserDefaults& defaults = UserDefaults::standard());
    // Moves the first record of the service name (or of the host) to the new
    // address; serial, service name and date stay.
    static void updateEndpoint(const QString& serviceName, const QString& host, std::int64_t port,
                               UserDefaults& defaults = UserDefaults::standard());
    // Keeps the phone's hardware serial in the records of that serial.
    static void setHardwareID(const QString& serial, const QString& hardwareID,
                              UserDefaults& defaults = UserDefaults::standard());

signals:
    void didChangeNotification();

private:
    using QObject::QObject;

    struct Stored {
        // False when the value as a whole cannot be read: it is then never written over.
        bool readable = true;
        QList<PairedDeviceRecord> records;
        // Entries of the array that are not records, kept as they are.
        QJsonArray unreadable;
    };

    static Stored load(const UserDefaults& defaults);
    static QList<PairedDeviceRecord> cleaned(const QList<PairedDeviceRecord>& records);
    // Stores the records after the unreadable entries; false when nothing was written.
    static bool write(UserDefaults& defaults, const Stored& stored, const QList<PairedDeviceRecord>& records);
};

} // namespace veltrane
