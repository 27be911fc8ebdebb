#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane {

// The hands-free link's state as the Calls pane shows it.
struct HandsFreeState {
    enum class Kind { ready, connecting, connected, failed, off, needsPairing };
    Kind kind = Kind::off;
    QString text; // the phone's name, or the message of failed
    QString display() const;
    bool operator==(const HandsFreeState&) const = default;
};

// What the Calls pane drives: the hands-free controller, the call manager
// and the coordinator's Bluetooth refresh. A build without the calls
// feature passes none, and the pane's controls say so.
class CallsBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CallsBackend() override;
    virtual HandsFreeState state() const = 0;
    virtual void connectHandsFree() = 0;
    virtual void disconnectHandsFree() = 0;
    virtual void refresh(const QStringList& phoneNames) = 0;
    virtual void refreshBluetoothCalls() = 0;
    virtual void requestMicrophoneAccess() = 0;
    virtual void openBluetoothSettings() = 0;
    virtual bool hasOnlinePhone() const = 0;
    virtual void dial(const QString& number, bool speakerphone) = 0;
    virtual void simulate(const QString& name, const QString& detail, bool active) = 0;
    // Why Connect cannot work now (a piece of the system the link needs is
    // missing); nothing when it can be tried.
    virtual std::optional<QString> connectBlocked() const { return std::nullopt; }
signals:
    void stateChanged();
};

} // namespace veltrane
