/*
 * Decides the walk-away lock from signal strength, how long the signal has stayed weak and the
 * idle time. It also sorts Bluetooth LE advertisers into the user's phone or not, by name or by
 * manufacturer data. Every check is static and keeps no state. The two word lists are built once,
 * on first use.
 */
#include "SharedModels/PrivacyLockPolicy.h"

#include <QStringList>

namespace veltrane {

namespace {

const QStringList& accessoryWords() {
    static const QStringList words{QStringLiteral("buds"),    QStringLiteral("watch"),    QStringLiteral("gear"),
                                   QStringLiteral("tag"),     QStringLiteral("tv"),       QStringLiteral("soundbar"),
                                   QStringLiteral("speaker"), QStringLiteral("headset"), QStringLiteral("headphones")};
    return words;
}

// Matched case-insensitively anywhere in the name, so "SM-" catches model numbers inside longer
// names.
const QStringList& phoneWords() {
    static const QStringList words{QStringLiteral("Galaxy"), QStringLiteral("Fold"),    QStringLiteral("Samsung"),
                                   QStringLiteral("SM-"),    QStringLiteral("Pixel"),   QStringLiteral("Android")};
    return words;
}

// Bluetooth SIG company identifier 0x0075 (Samsung Electronics), little-endian.
bool isSamsungManufacturerData(const std::optional<QByteArray>& data) {
    // Needs at least two bytes: missing or one-byte data never matches.
    return data && data->size() >= 2 && static_cast<quint8>(data->at(0)) == 0x75 && data->at(1) == 0x00;
}

} // namespace

// Locks only when all three hold. For example, rssi -85 after 25 s weak with 20 s idle locks. Rssi
// -80, or a missing reading or weak time, never locks.
bool PrivacyLockPolicy::shouldLock(std::optional<int> rssi, std::optional<double> weakFor, double idle) {
    return rssi && *rssi <= walkAwayRSSI && weakFor && *weakFor >= sustainedWeakSeconds && idle >= minIdleSeconds;
}

// Needs a reading younger than 35 s and above -82. Exactly -82 counts as away, so no single rssi
// value both locks and unlocks.
bool PrivacyLockPolicy::shouldUnlock(std::optional<int> rssi, double age) {
    return age < freshnessSeconds && rssi && *rssi > walkAwayRSSI;
}

// The same test as shouldUnlock: a fresh, strong reading means the phone is in front.
bool PrivacyLockPolicy::isInFront(std::optional<int> rssi, double age) { return shouldUnlock(rssi, age); }

bool PrivacyLockPolicy::isExcludedAccessory(const QString& name) {
    // A nameless advertiser is never excluded here and goes on to the manufacturer-data check.
    if (name.isEmpty()) return false;
    // Lower-cased once because every accessory word is lower case; a substring match, so
    // "smartwatch" is excluded too.
    const QString lower = name.toLower();
    for (const QString& word : accessoryWords())
        if (lower.contains(word)) return true;
    return false;
}

bool PrivacyLockPolicy::isCandidatePhone(const QString& name, const std::optional<QString>& targetPhone,
                                         const std::optional<QByteArray>& manufacturerData) {
    if (isExcludedAccessory(name)) return false;
    // A target of spaces only counts as none and falls back to the word and manufacturer checks.
    const QString target = targetPhone ? targetPhone->trimmed() : QString();
    if (!target.isEmpty()) {
        // Only the whole target name identifies the phone: a stranger's device
        // called "S" or "Galaxy" is a part of "Galaxy S24" but not that phone.
        return !name.isEmpty() && name.contains(target, Qt::CaseInsensitive);
    }
    if (!name.isEmpty())
        for (const QString& word : phoneWords())
            if (name.contains(word, Qt::CaseInsensitive)) return true;
    // Reached with no target, and with no name or no phone word, so manufacturer data alone
    // decides.
    return isSamsungManufacturerData(manufacturerData);
}

} // namespace veltrane
