/*
 * Holds the collaborators that the coordinator's parts share, plus the small helpers they call:
 * the trusted-serial list in the defaults, splitting a serial into its host, reading the phone's
 * hardware serial over adb, choosing the adb path and handing alerts on.
 */
#include "Veltrane/Core/Coordinator/CoordinatorContext.h"

#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include "SharedModels/UserDefaults.h"

namespace veltrane {

CoordinatorContext::CoordinatorContext(ADBClient adb, UserDefaults& defaults, Clock& clock, PhoneStateLedger& ledger,
                                       PhoneCopyJournal& copies, WindowRegistry& windows, CoordinatorServices& services)
    : adb(std::move(adb)), defaults(defaults), clock(clock), ledger(ledger), copies(copies), windows(windows),
      services(services) {}

void CoordinatorContext::trustDevice(const QString& serial) {
    QStringList serials;
    if (const auto stored = defaults.stored(MirrorPreferences::trustedDeviceSerials)) {
        for (const QVariant& value : *stored) {
            // A non-string entry drops what was collected so far and ends the loop, so the stored
            // list is rewritten holding only the new serial.
            if (value.typeId() != QMetaType::QString) {
                // Not an array of strings: start afresh and replace it.
                serials.clear();
                break;
            }
            serials.append(value.toString());
        }
    }
    serials.append(serial);
    // removeDuplicates keeps the first occurrence, so trusting a serial that is already stored
    // leaves the list and its order unchanged.
    serials.removeDuplicates();
    defaults.setValue(MirrorPreferences::trustedDeviceSerials, QVariant(serials).toList());
}

std::optional<QString> CoordinatorContext::hostKey(const QString& serial) {
    const QStringList pieces = serial.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    return pieces.first();
}

QString CoordinatorContext::hostOrSelf(const QString& serial) { return hostKey(serial).value_or(serial); }

QCoro::Task<std::optional<QString>> CoordinatorContext::hardwareID(QString serial) {
    try {
        const QString output = (co_await adb.shell(QStringLiteral("getprop ro.serialno"), serial)).trimmed();
        if (output.isEmpty()) co_return std::nullopt;
        co_return output;
    } catch (...) {
        co_return std::nullopt;
    }
}

QString CoordinatorContext::adbBinary() const {
    return adbBinaryOverride.isEmpty() ? ResourceLocator::adbBinaryURL() : adbBinaryOverride;
}

void CoordinatorContext::present(Alert alert) const {
    if (alerts) alerts(std::move(alert));
}

} // namespace veltrane
