// What becomes of each notification the phone reports, and the recognition
// of the phone's charging and debugging notices.
#include "Veltrane/Core/Notifications/NotificationBridge.h"

#include "Veltrane/Core/Notifications/BridgePreferences.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Notifications/BridgeNeighbours.h"
#include "Veltrane/Core/Notifications/BridgeProtocol.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "Veltrane/Core/Notifications/OTPDetector.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <chrono>

namespace veltrane {

Q_DECLARE_LOGGING_CATEGORY(bridgeLog)

namespace {

// Notifications posted by this package are the first thing handlePosted drops, before any other
// check.
const QString ownPackage = QStringLiteral("com.veltrane.companion");
// A notification from any of these packages goes down the call path even when its category is not
// "call", so it never becomes a banner.
const QStringList callPackages{QStringLiteral("com.samsung.android.incallui"), QStringLiteral("com.samsung.android.dialer"),
                               QStringLiteral("com.google.android.dialer"), QStringLiteral("com.android.server.telecom"),
                               QStringLiteral("com.android.phone")};
const QString mirrorName = QStringLiteral("Lumrick Mirror");
// In seconds. A second delivery with the same package, title and body is suppressed if it comes
// less than this after the last one. For example, delivered at 100.0 s, a repeat at 105.0 s is
// dropped (5 < 8), and one at 109.0 s goes through.
constexpr double duplicateWindow = 8.0;
// Pruning runs only once recentDeliveredAlerts_ holds more than this many entries, so a small map
// is never swept.
constexpr int pruneAbove = 100;
constexpr double pruneAge = 60.0;
// In milliseconds, which is one day. Catch-up notifications whose time is at least this far behind
// the clock are recorded as shown and not bannered.
constexpr double catchUpMaxAge = 86'400'000.0;
// Per-serial cap on catch-up banners, counted in catchUpShown_ once a banner survives
// deduplication.
constexpr int catchUpBanners = 8;

// Replaces every case-insensitive "scrcpy" with mirrorName; text without it comes back unchanged.
QString renamed(const QString& text) {
    static const QRegularExpression scrcpy(QStringLiteral("scrcpy"), QRegularExpression::CaseInsensitiveOption);
    QString result = text;
    return result.replace(scrcpy, mirrorName);
}

// Plain case-sensitive substring test, so callers pass text that is already lowercased. An empty
// word list gives false.
bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (text.contains(QString::fromUtf8(word))) return true;
    return false;
}

bool isSystemPackage(const QString& package) {
    return package == QLatin1String("android") || package == QLatin1String("com.android.systemui");
}

} // namespace

// The rules are tried in order and the first match wins; the category argument is unused. Example:
// title "Charging" and body "80% · 1 hr until full" lowercase to text that holds "charging" and
// "%", so the rule on the "charging" line returns true. Only system or vendor-prefixed packages
// reach the looser last rule.
bool NotificationBridge::isChargingNotification(const QString& key, const QString& pkg, const QString& title,
                                                const QString& body, const QString&, const QString& tag) {
    const QString k = key.toLower(), g = tag.toLower();
    const QString x = (title + QLatin1Char(' ') + body).toLower();
    static const QRegularExpression percentUntil(QStringLiteral("\\d+%\\s*까지"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression timeUntilFull(QStringLiteral("\\d+\\s*(m|min|mins|h|hr|hrs)\\s*until full"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    const QString charging = QStringLiteral("충전");
    // A tag or key that names charging_state is decisive whatever the text says.
    if (g.contains(QLatin1String("charging_state")) || k.contains(QLatin1String("charging_state"))) return true;
    // The Korean word stored in charging counts only together with one of the other Korean terms
    // or a percent sign.
    if (x.contains(charging) && containsAny(x, {"까지", "완충", "%"})) return true;
    // Digits, a percent sign, optional space, then the Korean suffix, anywhere in the text.
    if (percentUntil.match(x).hasMatch()) return true;
    if (x.contains(QLatin1String("charging")) && containsAny(x, {"until full", "fully charged", "%"})) return true;
    // Matches text such as "45 min until full" or "1 hr until full"; the unit must follow the
    // number directly, apart from spaces.
    if (timeUntilFull.match(x).hasMatch()) return true;
    // For these packages alone, a key mentioning battery or charging, or any mention of charging
    // in the text, is enough.
    if (isSystemPackage(pkg) || pkg.startsWith(QLatin1String("com.samsung.android.")))
        return k.contains(QLatin1String("battery")) || k.contains(QLatin1String("charging")) || x.contains(charging) ||
               x.contains(QLatin1String("charging"));
    return false;
}

bool NotificationBridge::isDebuggingNotification(const QString& key, const QString& pkg, const QString& channel,
                                                 const QString& title, const QString& body) {
    const QString k = key.toLower(), c = channel.toLower();
    const QString x = (title + QLatin1Char(' ') + body).toLower();
    // A channel or key containing "developer" marks the notice regardless of package or text.
    if (c.contains(QLatin1String("developer")) || k.contains(QLatin1String("developer"))) return true;
    if (x.contains(QStringLiteral("디버깅")) || x.contains(QLatin1String("debugging"))) return true;
    // USB or wireless wording counts only when it comes from a system package.
    return isSystemPackage(pkg) && containsAny(x, {"usb", "wireless", "무선"});
}

// Runs each posted message through a fixed order: the own and mirroring-tool drop, calls, the
// notice and messaging classification, user filters, catch-up gating, repeat checks,
// deduplication, OTP handling and finally the banner. absorb records the body as already shown, so
// a later identical post of that key is skipped and catch-up treats it as seen.
void NotificationBridge::handlePosted(const QJsonObject& message, const QString& serial) {
    using namespace BridgeProtocol;
    const auto keyField = string(message, QStringLiteral("key"));
    const auto pkgField = string(message, QStringLiteral("pkg"));
    // Messages missing either key or pkg are ignored without any trace.
    if (!keyField || !pkgField) return;
    const QString key = *keyField, pkg = *pkgField;

    if (pkg == ownPackage) return;
    if (pkg.contains(QLatin1String("scrcpy"), Qt::CaseInsensitive) ||
        pkg.contains(QLatin1String("genymobile"), Qt::CaseInsensitive))
        return;

    QString category = string(message, QStringLiteral("category")).value_or(QString());
    // When calls are disallowed the message is dropped before anything is recorded; otherwise the
    // call handler and hooks get it and no banner is made.
    if (category == QLatin1String("call") || callPackages.contains(pkg)) {
        if (!allowCalls_) return;
        if (calls_) calls_->handlePosted(message, serial);
        if (hooks_) hooks_->incomingCall(serial);
        return;
    }

    const bool initial = boolean(message, QStringLiteral("initial")).value_or(false);
    QString title = string(message, QStringLiteral("title")).value_or(QString());
    QString text = string(message, QStringLiteral("text")).value_or(QString());
    QString bigText = string(message, QStringLiteral("bigText")).value_or(QString());
    QString app = string(message, QStringLiteral("app")).value_or(pkg);
    // Renaming happens before classification and deduplication, so both see the replaced text.
    title = renamed(title);
    text = renamed(text);
    bigText = renamed(bigText);
    if (app.contains(QLatin1String("scrcpy"), Qt::CaseInsensitive)) app = mirrorName;

    // Compared against nowMs, so it is in milliseconds. A missing value becomes 0, which later
    // skips setLastSeen.
    const double time = number(message, QStringLiteral("time")).value_or(0);
    // Recorded before any filter, so muted or filtered apps still enter the known-apps list.
    noteApp(pkg, app);
    // The longer of bigText and text is used everywhere a body is needed, including the duplicate
    // keys.
    const QString body = bigText.size() > text.size() ? bigText : text;
    const QString tag = string(message, QStringLiteral("tag")).value_or(QString());
    const QString channel = string(message, QStringLiteral("channel")).value_or(QString());
    const bool hasMessages = message.contains(QStringLiteral("messages"));

    const bool messaging = category == QLatin1String("msg") || hasMessages || knownMessagingPackages.contains(pkg);
    // A chat message that mentions charging or debugging is still a chat
    // message: the notice rules are for the phone's own notices.
    const bool charging = !messaging && isChargingNotification(key, pkg, title, body, category, tag);
    const bool debugging = !messaging && isDebuggingNotification(key, pkg, channel, title, body);

    // Recording the body here also makes a later onlyAlertOnce post of this key silent.
    const auto absorb = [this, &key, &body] { lastShown_.insert(key, body); };

    if (debugging && !showDebuggingNotices_) return absorb();
    if (charging) {
        if (chargingNoticeMode_ == QLatin1String("never")) return absorb();
        if (chargingNoticeMode_ == QLatin1String("once")) {
            // In "once" mode only the first charging notice per serial is admitted; a key already
            // admitted stays suppressed on every serial.
            if (shownChargingKeys.contains(key) || hasShownChargingNotice.value(serial, false)) return absorb();
            shownChargingKeys.insert(key);
            hasShownChargingNotice.insert(serial, true);
        }
    }
    if (messaging && !allowMessages_) return absorb();
    // "selected" mode still lets messaging and admitted charging notices through from apps not in
    // allowedApps_; the other mode only checks mutedApps_.
    if (filterMode_ == QLatin1String("selected")) {
        const bool admittedCharging = charging && chargingNoticeMode_ != QLatin1String("never");
        if (!allowedApps_.contains(pkg) && !messaging && !admittedCharging) return absorb();
    } else if (mutedApps_.contains(pkg)) {
        return absorb();
    }

    const double nowMs =
        std::chrono::duration<double, std::milli>(env_.clock->now().time_since_epoch()).count();
    // A catch-up notification is shown only if the serial has a baseline and the time is newer
    // than it, the body differs from what was last recorded for the key, it is under a day old,
    // and the serial is below the banner cap. Example: baseline 1000 and time 1500, with nothing
    // recorded, passes the first two tests. Otherwise it is recorded and still advances lastSeen.
    if (initial) {
        const auto baseline = catchUpBaseline_.value(serial);
        const auto shownBefore = lastShown_.constFind(key);
        const bool show = baseline.has_value() && time > *baseline &&
                          (shownBefore == lastShown_.cend() || *shownBefore != body) && nowMs - time < catchUpMaxAge &&
                          catchUpShown_.value(serial, 0) < catchUpBanners;
        if (!show) {
            lastShown_.insert(key, body);
            if (time > 0) setLastSeen(time, serial);
            return;
        }
    }
    // lastSeen advances before the later drops, so summary, ongoing and repeat posts still count
    // as seen.
    if (time > 0) setLastSeen(time, serial);
    // Summary posts return without being recorded in lastShown_.
    if (boolean(message, QStringLiteral("summary")).value_or(false)) return;
    // Any earlier record of this key suppresses the post, even when the body is different.
    if (boolean(message, QStringLiteral("onlyAlertOnce")).value_or(false) && lastShown_.contains(key)) return absorb();
    const bool ongoing = boolean(message, QStringLiteral("ongoing")).value_or(false);
    // Ongoing notices need the showOngoing preference, but charging notices are exempt.
    if (!charging && ongoing && !env_.defaults->value(BridgePreferences::showOngoing)) return;
    if (title.isEmpty() && body.isEmpty()) return;
    const auto last = lastShown_.constFind(key);
    // The same key with an unchanged body is an update, not a new alert.
    if (last != lastShown_.cend() && *last == body) return;
    lastShown_.insert(key, body);

    const double nowSeconds = nowMs / 1000.0;
    // Built from content rather than the key, so two different keys carrying identical text also
    // collapse.
    const QString duplicateKey = pkg + QLatin1Char('|') + title.trimmed() + QLatin1Char('|') + body.trimmed();
    const auto recent = recentDeliveredAlerts_.constFind(duplicateKey);
    if (recent != recentDeliveredAlerts_.cend() && nowSeconds - *recent < duplicateWindow) {
        qCInfo(bridgeLog, "bridge: suppressing duplicate notification for %s", qUtf8Printable(pkg));
        return;
    }
    recentDeliveredAlerts_.insert(duplicateKey, nowSeconds);
    // Entries at least pruneAge seconds old are removed only after the map grows past pruneAbove.
    if (recentDeliveredAlerts_.size() > pruneAbove)
        recentDeliveredAlerts_.removeIf(
            [nowSeconds](const QHash<QString, double>::iterator it) { return nowSeconds - it.value() >= pruneAge; });

    // Counted only after deduplication, so suppressed duplicates do not use up the catch-up cap.
    if (initial) {
        const int count = catchUpShown_.value(serial, 0) + 1;
        catchUpShown_.insert(serial, count);
        qCInfo(bridgeLog, "bridge: catch-up banner (%d so far)", count);
    }

    // When a code is found it is copied, announced in a separate alert with the identifier "otp:"
    // plus the key, and shown as a toast. The normal banner is still posted below.
    if (const auto code = OTPDetector::detect(title + QLatin1Char(' ') + body)) {
        qCInfo(bridgeLog, "bridge: detected 2FA OTP verification code");
        if (env_.clipboard) env_.clipboard(*code);
        if (env_.presenter)
            env_.presenter->postAlert(QStringLiteral("otp:") + key, QStringLiteral("🔑 2FA Code Copied: ") + *code, app,
                                      L10n(QStringLiteral("Code automatically copied to your computer clipboard")),
                                      serial);
        if (hooks_) hooks_->showGlobalToast(QStringLiteral("🔑 Copied 2FA Code: ") + *code, serial);
    }

    QString shownTitle = title;
    std::optional<QString> subtitle;
    // Without a title the app label becomes the title and there is no subtitle. Otherwise the
    // label is the subtitle, with the "while away" wording for catch-up posts.
    if (title.isEmpty()) {
        shownTitle = app;
    } else {
        subtitle = initial ? L10n(QStringLiteral("%1 · while away")).arg(app) : app;
    }
    const bool canReply = boolean(message, QStringLiteral("canReply")).value_or(false);
    // An icon is attached only if iconFiles_ holds a file for this package.
    const auto icon = iconFiles_.constFind(pkg);
    if (env_.presenter)
        env_.presenter->postPhoneNotification(serial, key, pkg, app, shownTitle, subtitle, body, canReply,
                                              icon == iconFiles_.cend() ? std::nullopt : std::optional<QString>(*icon));
    if (hooks_) hooks_->notificationArrived(serial);
}

} // namespace veltrane
