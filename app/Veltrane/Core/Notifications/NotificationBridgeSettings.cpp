// The notification filter settings of the companion bridge.
#include "Veltrane/Core/Notifications/NotificationBridge.h"

#include "Veltrane/Core/Notifications/BridgePreferences.h"
#include "SharedModels/UserDefaults.h"

#include <QStringList>

namespace veltrane {

namespace {


// An array whose members are all strings; anything else is no list.
QSet<QString> storedApps(const UserDefaults& defaults, const Setting<QVariantList>& setting) {
    // An empty optional from stored yields an empty set.
    const auto array = defaults.stored(setting);
    if (!array) return {};
    QSet<QString> apps;
    for (const QVariant& value : *array) {
        // A single non-string member discards the whole list, not just that member.
        if (value.typeId() != QMetaType::QString) return {};
        apps.insert(value.toString());
    }
    return apps;
}

// Sorting gives the stored list the same order on every write, whatever the set's iteration order.
QVariantList sortedList(const QSet<QString>& apps) {
    QStringList list(apps.cbegin(), apps.cend());
    list.sort();
    QVariantList values;
    for (const QString& app : std::as_const(list)) values.append(app);
    return values;
}

// Keeps only the known packages that also appear in knownMessagingPackages.
QSet<QString> knownMessagingApps(const QMap<QString, QString>& known) {
    QSet<QString> apps;
    for (auto it = known.cbegin(); it != known.cend(); ++it)
        if (NotificationBridge::knownMessagingPackages.contains(it.key())) apps.insert(it.key());
    return apps;
}

} // namespace

// Used by handlePosted to class a post as messaging even without a "msg" category, and by the
// presets to choose the apps to allow.
const QSet<QString> NotificationBridge::knownMessagingPackages{
    QStringLiteral("com.samsung.android.messaging"),
    QStringLiteral("com.google.android.apps.messaging"),
    QStringLiteral("com.kakao.talk"),
    QStringLiteral("org.telegram.messenger"),
    QStringLiteral("com.whatsapp"),
    QStringLiteral("com.facebook.orca"),
    QStringLiteral("com.discord"),
    QStringLiteral("com.slack"),
    QStringLiteral("org.thoughtcrime.securesms"),
    QStringLiteral("jp.naver.line.android"),
    QStringLiteral("com.viber.voip"),
    QStringLiteral("com.skype.raider"),
    QStringLiteral("com.microsoft.teams"),
    QStringLiteral("com.tencent.mm"),
    QStringLiteral("com.instagram.android"),
};

// Reads every filter setting from the defaults into members. The stored "once" mode is turned into
// "never" and written back, so it can admit charging notices only until the next load.
void NotificationBridge::loadSettings() {
    const UserDefaults& d = *env_.defaults;
    filterMode_ = d.value(BridgePreferences::filterMode);
    allowCalls_ = d.value(BridgePreferences::allowCalls);
    allowMessages_ = d.value(BridgePreferences::allowMessages);
    // "once" lasts for one run only.
    const QString charging = d.value(BridgePreferences::chargingNoticeMode);
    if (charging == QLatin1String("once")) {
        chargingNoticeMode_ = QStringLiteral("never");
        env_.defaults->setValue(BridgePreferences::chargingNoticeMode, chargingNoticeMode_);
    } else {
        chargingNoticeMode_ = charging;
    }
    showDebuggingNotices_ = d.value(BridgePreferences::showDebuggingNotices);
    allowedApps_ = storedApps(d, BridgePreferences::allowedApps);
    mutedApps_ = storedApps(d, BridgePreferences::mutedApps);
    knownApps_.clear();
    // A non-string label anywhere clears the whole map, and loading stops at that point.
    if (const auto known = d.stored(BridgePreferences::knownApps)) {
        for (auto it = known->cbegin(); it != known->cend(); ++it) {
            if (it->typeId() != QMetaType::QString) {
                knownApps_.clear();
                break;
            }
            knownApps_.insert(it.key(), it->toString());
        }
    }
}

// The setters for filter mode and charging mode write only on change, while the boolean setters
// always write and signal only on change.
void NotificationBridge::setFilterMode(const QString& mode) {
    if (filterMode_ == mode) return;
    filterMode_ = mode;
    env_.defaults->setValue(BridgePreferences::filterMode, mode);
    emit filterModeChanged();
}

void NotificationBridge::setAllowCalls(bool on) {
    const bool changed = allowCalls_ != on;
    allowCalls_ = on;
    env_.defaults->setValue(BridgePreferences::allowCalls, on);
    if (changed) emit allowCallsChanged();
}

void NotificationBridge::setAllowMessages(bool on) {
    const bool changed = allowMessages_ != on;
    allowMessages_ = on;
    env_.defaults->setValue(BridgePreferences::allowMessages, on);
    if (changed) emit allowMessagesChanged();
}

void NotificationBridge::setChargingNoticeMode(const QString& mode) {
    if (chargingNoticeMode_ == mode) return;
    chargingNoticeMode_ = mode;
    env_.defaults->setValue(BridgePreferences::chargingNoticeMode, mode);
    emit chargingNoticeModeChanged();
}

void NotificationBridge::setShowDebuggingNotices(bool on) {
    const bool changed = showDebuggingNotices_ != on;
    showDebuggingNotices_ = on;
    env_.defaults->setValue(BridgePreferences::showDebuggingNotices, on);
    if (changed) emit showDebuggingNoticesChanged();
}

// Unlike the other setters this does not persist; each caller follows it with storeApps.
void NotificationBridge::setAllowedApps(const QSet<QString>& apps) {
    if (allowedApps_ == apps) return;
    allowedApps_ = apps;
    emit allowedAppsChanged();
}

void NotificationBridge::setMutedApps(const QSet<QString>& apps) {
    if (mutedApps_ == apps) return;
    mutedApps_ = apps;
    emit mutedAppsChanged();
}

void NotificationBridge::setKnownApps(const QMap<QString, QString>& apps) {
    if (knownApps_ == apps) return;
    knownApps_ = apps;
    emit knownAppsChanged();
}

void NotificationBridge::storeApps(const Setting<QVariantList>& setting, const QSet<QString>& apps) {
    env_.defaults->setValue(setting, sortedList(apps));
}

// In "selected" mode only listed apps count as allowed; in every other mode anything not muted
// does.
bool NotificationBridge::isAppAllowed(const QString& package) const {
    if (filterMode_ == QLatin1String("selected")) return allowedApps_.contains(package);
    return !mutedApps_.contains(package);
}

// Keeps the package in exactly one of the two sets, then persists both sets.
void NotificationBridge::setAppAllowed(const QString& package, bool allowed) {
    QSet<QString> allowedApps = allowedApps_, mutedApps = mutedApps_;
    if (allowed) {
        allowedApps.insert(package);
        mutedApps.remove(package);
    } else {
        allowedApps.remove(package);
        mutedApps.insert(package);
    }
    setAllowedApps(allowedApps);
    setMutedApps(mutedApps);
    storeApps(BridgePreferences::allowedApps, allowedApps_);
    storeApps(BridgePreferences::mutedApps, mutedApps_);
}

// Turning this off only restores the "all" filter mode, and the other settings set here stay as
// they are. Allowed apps are seeded with known messaging apps only when none are chosen yet and
// some apps are known.
void NotificationBridge::setMuteAllExceptPhoneMessagesAndChosenApps(bool on) {
    if (!on) {
        setFilterMode(QStringLiteral("all"));
        return;
    }
    setFilterMode(QStringLiteral("selected"));
    setAllowCalls(true);
    setAllowMessages(true);
    setChargingNoticeMode(QStringLiteral("never"));
    setShowDebuggingNotices(false);
    if (allowedApps_.isEmpty() && !knownApps_.isEmpty()) {
        setAllowedApps(knownMessagingApps(knownApps_));
        storeApps(BridgePreferences::allowedApps, allowedApps_);
    }
}

// Every known app that is not a messaging app is muted. Charging and debugging settings are left
// untouched.
void NotificationBridge::selectCallsAndMessagesOnly() {
    setFilterMode(QStringLiteral("selected"));
    setAllowCalls(true);
    setAllowMessages(true);
    const QSet<QString> chosen = knownMessagingApps(knownApps_);
    QSet<QString> muted;
    for (auto it = knownApps_.cbegin(); it != knownApps_.cend(); ++it)
        if (!chosen.contains(it.key())) muted.insert(it.key());
    setAllowedApps(chosen);
    setMutedApps(muted);
    storeApps(BridgePreferences::allowedApps, allowedApps_);
    storeApps(BridgePreferences::mutedApps, mutedApps_);
}

// Both sets are rebuilt from knownApps_, so packages never seen are in neither set.
void NotificationBridge::allowAllApps() {
    const QStringList known = knownApps_.keys();
    setMutedApps({});
    setAllowedApps(QSet<QString>(known.cbegin(), known.cend()));
    storeApps(BridgePreferences::mutedApps, mutedApps_);
    storeApps(BridgePreferences::allowedApps, allowedApps_);
}

void NotificationBridge::muteAllApps() {
    const QStringList known = knownApps_.keys();
    setMutedApps(QSet<QString>(known.cbegin(), known.cend()));
    setAllowedApps({});
    storeApps(BridgePreferences::mutedApps, mutedApps_);
    storeApps(BridgePreferences::allowedApps, allowedApps_);
}

// Empty labels and unchanged labels cause no write. Any change rewrites the whole stored map from
// knownApps_.
void NotificationBridge::noteApp(const QString& package, const QString& label) {
    if (label.isEmpty()) return;
    const auto it = knownApps_.constFind(package);
    if (it != knownApps_.cend() && *it == label) return;
    QMap<QString, QString> known = knownApps_;
    known.insert(package, label);
    setKnownApps(known);
    QVariantMap stored;
    for (auto k = knownApps_.cbegin(); k != knownApps_.cend(); ++k) stored.insert(k.key(), k.value());
    env_.defaults->setValue(BridgePreferences::knownApps, stored);
}

// Uses the serial's entry in hardwareIDs_ when there is one, otherwise the serial itself.
QString NotificationBridge::lastSeenKey(const QString& serial) const {
    return BridgePreferences::lastSeen[hardwareIDs_.value(serial, serial)].key;
}

// Only numeric stored values count; a string or a missing value gives nullopt.
std::optional<double> NotificationBridge::lastSeen(const QString& serial) const {
    const QVariant value = env_.defaults->object(lastSeenKey(serial));
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

// The value only moves forward. With 2000 stored, a time of 1500 changes nothing. With nothing
// stored, a time of 0 writes nothing.
void NotificationBridge::setLastSeen(double time, const QString& serial) {
    const QString key = lastSeenKey(serial);
    const bool stored = env_.defaults->contains(key);
    const double current = lastSeen(serial).value_or(0);
    if ((!stored && time > 0) || (stored && current < time)) env_.defaults->set(key, time);
}

} // namespace veltrane
