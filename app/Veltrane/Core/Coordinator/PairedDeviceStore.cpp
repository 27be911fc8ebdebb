/*
 * Keeps the Wi-Fi phones as one JSON array in the settings. Each operation runs load, cleaned, a
 * change, then write. load splits the array into records and raw entries it cannot read. cleaned
 * keeps one record per host. write stores the raw entries first and the records after them, then
 * has the notifier emit didChangeNotification. A value that cannot be read as a whole is never
 * written over.
 */
#include "Veltrane/Core/Coordinator/PairedDeviceStore.h"

#include "Veltrane/Core/Coordinator/CoordinatorPreferences.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>

#include <algorithm>

namespace veltrane {

Q_LOGGING_CATEGORY(pairedLog, "com.sarnolt.app.paired-devices")

namespace {

// The emulator's own address range: never a phone to reconnect.
bool isEmulatorHost(const QString& host) { return host.startsWith(QLatin1String("10.0.2.")); }

// Serials and addresses stay out of the log.
const QString hidden = QStringLiteral("<private>");

} // namespace

// The notifier is made on the first call and never deleted.
PairedDeviceStore& PairedDeviceStore::notifier() {
    static PairedDeviceStore* instance = new PairedDeviceStore();
    return *instance;
}

PairedDeviceStore::Stored PairedDeviceStore::load(const UserDefaults& defaults) {
    Stored stored;
    const auto& setting = CoordinatorPreferences::pairedDevices;
    // With no setting at all, the store is empty and readable, so the first write may create it.
    if (!defaults.contains(setting)) return stored;
    const auto bytes = defaults.stored(setting);
    // Missing bytes or bytes that are not JSON give a null document, which is not an array and
    // falls into the unreadable branch.
    const QJsonDocument document = bytes ? QJsonDocument::fromJson(*bytes) : QJsonDocument();
    if (!document.isArray()) {
        qCWarning(pairedLog) << "the saved Wi-Fi phones cannot be read; they are kept as they are";
        // readable false makes every later write in this operation refuse.
        stored.readable = false;
        return stored;
    }
    // Record by record: one damaged entry must not cost the others.
    for (const QJsonValue& entry : document.array()) {
        // A bad entry is kept raw in unreadable, so the next write stores it back unchanged.
        if (auto record = PairedDeviceRecord::fromJson(entry))
            stored.records.append(*record);
        else
            stored.unreadable.append(entry);
    }
    if (!stored.unreadable.isEmpty())
        qCWarning(pairedLog) << "skipping" << stored.unreadable.size() << "saved Wi-Fi phone(s) that cannot be read";
    return stored;
}

// Each host keeps the position of its first record. For example, A on port 37000 paired at t1,
// then B on port 5555 paired at t0, then C on port 41000 paired at t2, all on one host. A is kept
// first, B replaces it because of port 5555, and C cannot replace a 5555 record, so B is kept.
QList<PairedDeviceRecord> PairedDeviceStore::cleaned(const QList<PairedDeviceRecord>& records) {
    // Hosts in the order they first appear, each with the record it keeps.
    QList<PairedDeviceRecord> kept;
    for (const PairedDeviceRecord& record : records) {
        // Emulator records are dropped here, so every operation that cleans also removes them from
        // storage on its next write.
        if (isEmulatorHost(record.lastHost)) continue;
        auto it = std::find_if(kept.begin(), kept.end(),
                               [&](const PairedDeviceRecord& k) { return k.lastHost == record.lastHost; });
        if (it == kept.end()) {
            kept.append(record);
            continue;
        }
        // A phone moved from USB listens on 5555 for good; among the others
        // the latest pairing wins.
        if (record.lastPort == 5555 || (it->lastPort != 5555 && record.pairedAt > it->pairedAt)) *it = record;
    }
    return kept;
}

bool PairedDeviceStore::write(UserDefaults& defaults, const Stored& stored, const QList<PairedDeviceRecord>& records) {
    // Writing would replace bytes that could not be parsed, so nothing is stored and no change is
    // announced.
    if (!stored.readable) {
        qCWarning(pairedLog) << "not writing over saved Wi-Fi phones that cannot be read";
        return false;
    }
    // The unreadable entries go first, so they survive every write.
    QJsonArray array = stored.unreadable;
    for (const PairedDeviceRecord& record : records) array.append(record.toJson());
    // If the settings refuse the value, false is returned and no change signal is sent.
    if (!defaults.setValue(CoordinatorPreferences::pairedDevices, QJsonDocument(array).toJson(QJsonDocument::Compact))) return false;
    emit notifier().didChangeNotification();
    return true;
}

QList<PairedDeviceRecord> PairedDeviceStore::all(UserDefaults& defaults) { return cleaned(load(defaults).records); }

void PairedDeviceStore::recordPairing(const QString& serial, const QString& serviceName, const QString& host,
                                      std::int64_t port, UserDefaults& defaults, Clock& clock) {
    // An emulator address is neither stored nor written.
    if (isEmulatorHost(host)) return;
    const Stored stored = load(defaults);
    QList<PairedDeviceRecord> records = cleaned(stored.records);
    // Matching on any one of serial, service name or host means a new pairing replaces the phone's
    // old record, the service's old record and whatever was at that address.
    records.removeIf([&](const PairedDeviceRecord& r) {
        return r.serial == serial || r.serviceName == serviceName || r.lastHost == host;
    });
    PairedDeviceRecord record;
    record.serial = serial;
    record.serviceName = serviceName;
    record.lastHost = host;
    record.lastPort = port;
    // The time comes from the given clock, so tests can fix it.
    record.pairedAt = clock.now();
    records.append(record);
    // Serial and host are masked in the log; only the port is shown.
    if (write(defaults, stored, records))
        qCInfo(pairedLog).noquote() << QStringLiteral("Recorded paired wireless device serial=%1 host=%2:%3")
                                           .arg(hidden, hidden)
                                           .arg(port);
}

void PairedDeviceStore::forget(const QString& serial, UserDefaults& defaults) {
    const Stored stored = load(defaults);
    QList<PairedDeviceRecord> records = cleaned(stored.records);
    records.removeIf([&](const PairedDeviceRecord& r) {
        // The one text is compared with the serial and with the host, and is looked for inside the
        // service name, so one call can remove records of several kinds.
        return r.serial == serial || r.lastHost == serial || r.serviceName.contains(serial);
    });
    if (write(defaults, stored, records))
        qCInfo(pairedLog).noquote() << QStringLiteral("Removed paired device: %1").arg(hidden);
}

bool PairedDeviceStore::isPaired(const ServiceName& serviceName, UserDefaults& defaults) {
    // all() cleans first, so emulator records and records that lost their host to another record
    // do not count.
    const auto records = all(defaults);
    return std::any_of(records.begin(), records.end(),
                       [&](const PairedDeviceRecord& r) { return r.serviceName == serviceName.value; });
}

bool PairedDeviceStore::isPaired(const Host& host, UserDefaults& defaults) {
    const auto records = all(defaults);
    return std::any_of(records.begin(), records.end(),
                       [&](const PairedDeviceRecord& r) { return r.lastHost == host.value; });
}

void PairedDeviceStore::updateEndpoint(const QString& serviceName, const QString& host, std::int64_t port,
                                       UserDefaults& defaults) {
    const Stored stored = load(defaults);
    QList<PairedDeviceRecord> records = cleaned(stored.records);
    // Only the first match in cleaned order moves; the record keeps its serial, service name and
    // pairedAt.
    auto it = std::find_if(records.begin(), records.end(), [&](const PairedDeviceRecord& r) {
        return r.serviceName == serviceName || r.lastHost == host;
    });
    // When nothing matches, nothing is written and no change is announced.
    if (it == records.end()) return;
    it->lastHost = host;
    it->lastPort = port;
    write(defaults, stored, records);
}

void PairedDeviceStore::setHardwareID(const QString& serial, const QString& hardwareID, UserDefaults& defaults) {
    const Stored stored = load(defaults);
    QList<PairedDeviceRecord> records = cleaned(stored.records);
    bool changed = false;
    for (PairedDeviceRecord& record : records) {
        // Records that already hold this hardware serial are skipped, so a repeated call writes
        // nothing.
        if (record.serial != serial || record.hardwareID == hardwareID) continue;
        record.hardwareID = hardwareID;
        changed = true;
    }
    if (changed) write(defaults, stored, records);
}

} // namespace veltrane
