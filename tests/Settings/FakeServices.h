/*
 * Fakes for the photo drop, the app export and the notifications bridge, each answering its
 * getters from public fields. Only FakePhotoDrop::setEnabled emits changed on its own, so a test
 * that changes a field directly emits changed to make a pane re-read. The notifications fake
 * records each setter as a call string without changing the fields its getters return, so a pane's
 * display stays put while the test inspects what the pane asked for.
 */
#pragma once

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Settings/SettingsServices.h"
#include "Veltrane/Gui/Settings/NotificationsSettings.h"

#include <QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace veltrane::test {

// The photo drop and the app export as the Mirror pane sees them: plain fields.
class FakePhotoDrop : public PhotoDropService {
public:
    bool enabled = true, clipboard = true, thumbnail = true;
    std::optional<QString> last;
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override {
        enabled = on;
        emit changed();
    }
    bool copyToClipboard() const override { return clipboard; }
    void setCopyToClipboard(bool on) override { clipboard = on; }
    bool showFloatingThumbnail() const override { return thumbnail; }
    void setShowFloatingThumbnail(bool on) override { thumbnail = on; }
    std::optional<QString> lastDroppedName() const override { return last; }
    // Opening the folder does nothing and records nothing.
    void openPhotoStreamFolder() override {}
};

class FakeExport : public AppExportService {
public:
    QSet<QString> packages;
    QSet<QString> exportedPackages() const override { return packages; }
    void openAppsFolder() override {}
};

// The companion bridge as the Notifications pane sees it: plain fields, and
// the calls the pane made.
class FakeNotificationsBackend final : public NotificationsBackend {
public:
    QMap<QString, NotificationBridge::Status> statusTable;
    QMap<QString, QString> names;
    QMap<QString, QString> known;
    QSet<QString> allowed, muted;
    // mode and charging start at all and never, and the matching setters only record the request.
    QString mode = QStringLiteral("all");
    QString charging = QStringLiteral("never");
    QStringList calls;
    std::optional<QString> installResult;
    bool installHeld = false;

    QMap<QString, NotificationBridge::Status> statuses() const override { return statusTable; }
    QMap<QString, QString> deviceNames() const override { return names; }
    QMap<QString, QString> knownApps() const override { return known; }
    QSet<QString> allowedApps() const override { return allowed; }
    QSet<QString> mutedApps() const override { return muted; }
    QString filterMode() const override { return mode; }
    // allowCalls and allowMessages always answer true, and showDebuggingNotices always answers
    // false, whatever setter was called.
    bool allowCalls() const override { return true; }
    void setAllowCalls(bool on) override { calls << QStringLiteral("calls:%1").arg(on); }
    bool allowMessages() const override { return true; }
    void setAllowMessages(bool on) override { calls << QStringLiteral("messages:%1").arg(on); }
    QString chargingNoticeMode() const override { return charging; }
    void setChargingNoticeMode(const QString& m) override { calls << QStringLiteral("charging:") + m; }
    bool showDebuggingNotices() const override { return false; }
    void setShowDebuggingNotices(bool on) override { calls << QStringLiteral("debugging:%1").arg(on); }
    void setMuteAllExceptPhoneMessagesAndChosenApps(bool on) override { calls << QStringLiteral("muteExcept:%1").arg(on); }
    void selectCallsAndMessagesOnly() override { calls << QStringLiteral("callsAndMessages"); }
    void allowAllApps() override { calls << QStringLiteral("allowAll"); }
    void muteAllApps() override { calls << QStringLiteral("muteAll"); }
    // allowed is not consulted here: any package not in muted counts as allowed.
    bool isAppAllowed(const QString& p) const override { return !muted.contains(p); }
    void setAppAllowed(const QString& p, bool on) override { calls << QStringLiteral("app:%1:%2").arg(p).arg(on); }
    // Records the serial first, then waits in 5 ms sleeps while installHeld is true, letting a
    // test observe the pane mid-install. A test that sets the flag must clear it for the task to
    // finish.
    QCoro::Task<std::optional<QString>> installCompanion(QString serial) override {
        calls << QStringLiteral("install:") + serial;
        while (installHeld) co_await Clock::system().sleep(std::chrono::milliseconds(5)); // polls the flag the test clears
        co_return std::optional<QString>(installResult); // a copy: the result is read again later
    }
    QCoro::Task<void> openAccessSettings(QString serial) override {
        calls << QStringLiteral("access:") + serial;
        co_return;
    }
};

} // namespace veltrane::test
