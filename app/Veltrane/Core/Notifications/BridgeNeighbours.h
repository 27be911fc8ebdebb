#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltrane {

// What the companion bridge and the notification presenter ask of the
// session coordinator. The coordinator implements it and hands itself to
// NotificationBridge::setSessionHooks and NotificationManager::setSessionHooks;
// until then these calls go nowhere.
class NotificationSessionHooks {
public:
    virtual ~NotificationSessionHooks() = default;

    // A phone is ringing: its mirror window may come up.
    virtual void incomingCall(const QString& serial) = 0;
    // A phone notification was just shown on the computer.
    virtual void notificationArrived(const QString& serial) = 0;
    // A one-line notice on the phone's mirror window, else on every open one;
    // an empty serial means no phone in particular.
    virtual void showGlobalToast(const QString& text, const QString& serial) = 0;
    // A click on a phone notification or a program alert.
    virtual QCoro::Task<void> handleNotificationAction(QString serial, std::optional<QString> key,
                                                       std::optional<QString> package) = 0;
};

// What the companion bridge hands to the call manager: call notifications,
// the companion's call messages, and the removal of a call's notification.
// The call manager implements it (NotificationBridge::setCallHandler).
class CompanionCallHandler {
public:
    virtual ~CompanionCallHandler() = default;

    // A "posted" message of a call notification, whole.
    virtual void handlePosted(const QJsonObject& message, const QString& serial) = 0;
    // "call_event" and "call_audio" messages, whole.
    virtual void handleCompanionCallEvent(const QJsonObject& message, const QString& serial) = 0;
    virtual void handleCompanionCallAudio(const QJsonObject& message, const QString& serial) = 0;
    // Takes a removed notification's key out of the current call's keys;
    // true when it was one of them.
    virtual bool removeCurrentCallKey(const QString& key) = 0;
    // Whether the current call still has notification keys.
    virtual bool hasCurrentCallKeys() const = 0;
    virtual void endCall() = 0;
};

} // namespace veltrane
