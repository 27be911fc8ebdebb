/*
 * Gives the phone directory helpers built on onlinePhones, and keeps one process-wide directory
 * pointer that the wiring sets and services read.
 */
#include "Veltrane/Core/Coordinator/PhoneDirectory.h"
#include "Veltrane/Core/Coordinator/PhoneSessions.h"

namespace veltrane {

namespace {
// A function-local static starts as null before any install, so installed() returns null until
// then.
PhoneDirectory*& installedDirectory() {
    static PhoneDirectory* directory = nullptr;
    return directory;
}
} // namespace

PhoneDirectory::~PhoneDirectory() = default;
PhoneSessions::~PhoneSessions() = default;

QStringList PhoneDirectory::onlineSerials() const {
    QStringList serials;
    for (const Device& device : onlinePhones()) serials.append(device.id);
    return serials;
}

std::optional<QString> PhoneDirectory::firstOnlinePhone() const {
    const QStringList serials = onlineSerials();
    // An empty list gives nothing; otherwise the first serial in device-list order.
    if (serials.isEmpty()) return std::nullopt;
    return serials.first();
}

void PhoneDirectory::install(PhoneDirectory* directory) { installedDirectory() = directory; }

PhoneDirectory* PhoneDirectory::installed() { return installedDirectory(); }

} // namespace veltrane
