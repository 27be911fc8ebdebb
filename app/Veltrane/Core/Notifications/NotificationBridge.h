#pragma once

#include "SharedModels/Device.h"
#include "SharedModels/Setting.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Notifications/PhoneNotificationActions.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class BridgeSocket;
class Clock;
class CompanionCallHandler;
class NotificationManager;
class NotificationSessionHooks;
class UserDefaults;

// The companion bridge: one link per physical phone to the companion app,
// with a status line per phone; the notification filter settings; the
// pipeline that turns the phone's notifications into desktop ones; the
// commands back to the phone; and the companion app's installation.
// Main thread only.
class NotificationBridge : public QObject, public PhoneNotificationActions {
    Q_OBJECT
public:
    // The adb executable, as AdbProcess::run(args, timeout) runs it.
    using AdbRunner = std::function<QCoro::Task<AdbProcess::Result>(QStringList args, double timeout)>;
    // Puts a one-time code on the computer's clipboard.
    using ClipboardWriter = std::function<void(const QString& text)>;

    struct Environment {
        UserDefaults* defaults = nullptr;
        Clock* clock = nullptr;
        AdbRunner adb;
        NotificationManager* presenter = nullptr;
        ClipboardWriter clipboard;
        // Where app icons are kept ("vlt-icons" in a per-user folder).
        QString iconFolder;
        // Where companion.apk is looked for.
        QString resourcesFolder;
    };

    struct Status {
        enum class Kind { failed, disabled, checking, notInstalled, needsAccess, connecting, connected };
        Kind kind = Kind::checking;
        QString failure; // for `failed`

        static Status of(Kind kind) { return Status{kind, {}}; }
        static Status failedWith(QString text) { return Status{Kind::failed, std::move(text)}; }
        // The status line as views show it.
        QString text() const;
        bool operator==(const Status&) const = default;
    };

    enum class Probe { notInstalled, needsAccess, ready };

    static inline const QString companionPackage = QStringLiteral("com.veltrane.companion");
    static inline const QString bridgeSocketName = QStringLiteral("localabstract:veltrane-bridge");
    static const QSet<QString> knownMessagingPackages;

    // The user's settings, the wall clock, the adb executable, the
    // application's clipboard; the presenter is the program's to set.
    static Environment defaultEnvironment();

    explicit NotificationBridge(Environment environment, QObject* parent = nullptr);
    ~NotificationBridge() override;

    void setSessionHooks(NotificationSessionHooks* hooks) { hooks_ = hooks; }
    NotificationSessionHooks* sessionHooks() const { return hooks_; }
    void setCallHandler(CompanionCallHandler* handler) { calls_ = handler; }
    void setPresenter(NotificationManager* presenter) { env_.presenter = presenter; }

    // ---- links

    // Opens and closes the phones' links to match the device list.
    void sync(const QList<Device>& devices);
    QMap<QString, Status> statuses() const { return statuses_; }
    QMap<QString, QString> deviceNames() const { return deviceNames_; }
    bool isConnected(const QString& serial) const;
    // Starts the phone's loop anew at once.
    void recheck(const QString& serial);
    QCoro::Task<void> openAccessSettings(QString serial);

    // Commands; a phone without a link gets nothing.
    void reply(const QString& serial, const QString& key, const QString& text) override;
    void dismiss(const QString& serial, const QString& key) override;
    void openNotification(const QString& serial, const std::optional<QString>& key,
                          const std::optional<QString>& package);
    void triggerAction(const QString& serial, const QString& key, int index);
    void send(const QJsonObject& command, const QString& serial);

    // The saved icon of each package.
    QMap<QString, QString> iconFiles() const { return iconFiles_; }

    // ---- filter settings

    QString filterMode() const { return filterMode_; }
    void setFilterMode(const QString& mode);
    bool allowCalls() const { return allowCalls_; }
    void setAllowCalls(bool on);
    bool allowMessages() const { return allowMessages_; }
    void setAllowMessages(bool on);
    QString chargingNoticeMode() const { return chargingNoticeMode_; }
    void setChargingNoticeMode(const QString& mode);
    bool showDebuggingNotices() const { return showDebuggingNotices_; }
    void setShowDebuggingNotices(bool on);
    QSet<QString> allowedApps() const { return allowedApps_; }
    void setAllowedApps(const QSet<QString>& apps); // in memory only
    QSet<QString> mutedApps() const { return mutedApps_; }
    void setMutedApps(const QSet<QString>& apps); // in memory only
    QMap<QString, QString> knownApps() const { return knownApps_; }
    void setKnownApps(const QMap<QString, QString>& apps); // in memory only

    void setMuteAllExceptPhoneMessagesAndChosenApps(bool on);
    void selectCallsAndMessagesOnly();
    void allowAllApps();
    void muteAllApps();
    bool isAppAllowed(const QString& package) const;
    void setAppAllowed(const QString& package, bool allowed) override;

    std::optional<double> lastSeen(const QString& serial) const;
    void setLastSeen(double time, const QString& serial);

    // ---- pipeline

    void handlePosted(const QJsonObject& message, const QString& serial);
    // The dispatch of one decoded line of a phone's link.
    void handle(const QJsonObject& message, const QString& serial);

    // Charging notices shown under the "once" mode, and the per-phone flag;
    // the battery monitor re-arms them.
    QSet<QString> shownChargingKeys;
    QHash<QString, bool> hasShownChargingNotice;

    static bool isChargingNotification(const QString& key, const QString& pkg, const QString& title,
                                       const QString& body, const QString& category, const QString& tag);
    static bool isDebuggingNotification(const QString& key, const QString& pkg, const QString& channel,
                                        const QString& title, const QString& body);

    // ---- provisioning

    // Installs companion.apk from the resources folder, grants its
    // permissions and restarts the phone's loop. Nothing on success, else
    // what failed.
    QCoro::Task<std::optional<QString>> installCompanion(QString serial);
    // Whether the resources folder holds companion.apk.
    bool companionBundled() const;
    // Whether the phone has the companion app ("pm path" names it).
    QCoro::Task<bool> hasCompanion(QString serial);
    // WRITE_SECURE_SETTINGS, then POST_NOTIFICATIONS; the first error, if any.
    QCoro::Task<std::optional<QString>> grantPermissions(QString serial);

    // The adb runner and the clock, for the provisioning steps beside the bridge.
    const AdbRunner& adb() const { return env_.adb; }
    Clock& clock() const { return *env_.clock; }
    NotificationManager* presenter() const { return env_.presenter; }
    UserDefaults& defaults() const { return *env_.defaults; }

signals:
    void statusesChanged();
    void deviceNamesChanged();
    void filterModeChanged();
    void allowCallsChanged();
    void allowMessagesChanged();
    void chargingNoticeModeChanged();
    void showDebuggingNoticesChanged();
    void allowedAppsChanged();
    void mutedAppsChanged();
    void knownAppsChanged();

private:
    struct Loop;
    struct Cleanup;

    void loadSettings();
    void storeApps(const Setting<QVariantList>& setting, const QSet<QString>& apps);
    void noteApp(const QString& package, const QString& label);
    QString lastSeenKey(const QString& serial) const;
    bool enabled() const;

    void setStatus(const QString& serial, const Status& status);
    void removeStatus(const QString& serial);
    void startLoop(const QString& serial);
    void release(const QString& serial);
    void withdraw(const QString& key);
    void saveIcon(const QByteArray& data, const QString& package);
    QCoro::Task<void> removeStaleForwards();

    static QCoro::Task<void> runLoop(QPointer<NotificationBridge> self, std::shared_ptr<Loop> loop, QString serial);
    static QCoro::Task<bool> runOnce(QPointer<NotificationBridge> self, std::shared_ptr<Loop> loop, QString serial);
    static QCoro::Task<Probe> probe(QPointer<NotificationBridge> self, QString serial);
    // Whether the companion app is installed on the phone ("pm path").
    static QCoro::Task<bool> companionInstalled(AdbRunner adb, QString serial);

    Environment env_;
    NotificationSessionHooks* hooks_ = nullptr;
    CompanionCallHandler* calls_ = nullptr;

    QMap<QString, Status> statuses_;
    QMap<QString, QString> deviceNames_;
    QHash<QString, std::shared_ptr<Loop>> tasks_;
    QHash<QString, std::shared_ptr<BridgeSocket>> sockets_;
    QHash<QString, QString> hardwareIDs_;
    QHash<QString, QString> owners_;
    std::shared_ptr<Cleanup> cleanup_;

    QString filterMode_;
    bool allowCalls_ = true;
    bool allowMessages_ = true;
    QString chargingNoticeMode_;
    bool showDebuggingNotices_ = false;
    QSet<QString> allowedApps_;
    QSet<QString> mutedApps_;
    QMap<QString, QString> knownApps_;

    QHash<QString, std::optional<double>> catchUpBaseline_;
    QHash<QString, int> catchUpShown_;
    QHash<QString, QString> lastShown_;
    QHash<QString, double> recentDeliveredAlerts_;
    QMap<QString, QString> iconFiles_;
};

} // namespace veltrane
