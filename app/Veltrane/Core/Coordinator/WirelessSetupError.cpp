/*
 * Turns a failed move of a USB phone to Wi-Fi into the sentence the user sees. A missing address
 * always gets one fixed message. A failed connect is sorted by the words in its detail into client
 * isolation or a plain unreachable phone.
 */
#include "Veltrane/Core/Coordinator/WirelessSetupError.h"

#include <QCoreApplication>

namespace veltrane {

WirelessSetupError::WirelessSetupError(Kind kind, QString detail) : kind_(kind), detail_(std::move(detail)) {
    // Built once here, in the language in force when the error is made, so the pointer `what()`
    // returns stays valid and unchanged for the error's life.
    what_ = errorDescription().toStdString();
}

QString WirelessSetupError::errorDescription() const {
    if (kind_ == Kind::noWiFiAddress)
        return QCoreApplication::translate("WirelessSetupError",
                                           "Couldn't find the phone's Wi-Fi address — is it connected to the same "
                                           "Wi-Fi network as this computer?");
    const QString lowered = detail_.toLower();
    // Matched case-insensitively anywhere in the detail, so "Connection refused" or "operation
    // timeout" gives the isolation message. Anything else falls through to the message that quotes
    // the detail.
    for (const char* word : {"refused", "timeout", "no route", "isolation"}) {
        if (lowered.contains(QLatin1String(word)))
            return QCoreApplication::translate(
                "WirelessSetupError",
                "Wi-Fi Client Isolation detected: The router blocks direct device-to-device connections. Connect "
                "your USB-C cable for instant mirroring, or connect both devices to a personal hotspot.");
    }
    return QCoreApplication::translate("WirelessSetupError",
                                       "The phone switched to Wi-Fi mode but the computer couldn't reach it (%1). Check "
                                       "both are on the same network.")
        .arg(detail_);
}

} // namespace veltrane
