/*
 * Drives the Calls settings pane in a build without Bluetooth hands-free. Dialling and made-up
 * calls are passed to the CallManager. The hands-free state always reports failure with a fixed
 * message. Connecting only writes a log line, and the other hands-free commands do nothing.
 */
#include "Veltrane/Scenes/Calls/CallsPaneBackend.h"

#include "Veltrane/Services/Calls/CallManager.h"

#include <QLoggingCategory>

namespace veltrane {

// The category under which the hands-free log line is written.
Q_LOGGING_CATEGORY(hfpLog, "com.sarnolt.app.hfp")

CallsPaneBackend::CallsPaneBackend(CallManager& manager, std::function<bool()> onlinePhone, QObject* parent)
    : CallsBackend(parent), manager_(manager), onlinePhone_(std::move(onlinePhone)) {}

HandsFreeState CallsPaneBackend::state() const {
    return HandsFreeState{HandsFreeState::Kind::failed, handsFreeMissing};
}

void CallsPaneBackend::connectHandsFree() { qCInfo(hfpLog) << "no hands-free link in this build; nothing to connect"; }

void CallsPaneBackend::disconnectHandsFree() {}

void CallsPaneBackend::refresh(const QStringList&) {}

void CallsPaneBackend::refreshBluetoothCalls() {}

void CallsPaneBackend::requestMicrophoneAccess() {}

void CallsPaneBackend::openBluetoothSettings() {}

// An empty callback counts as no phone online.
bool CallsPaneBackend::hasOnlinePhone() const { return onlinePhone_ && onlinePhone_(); }

void CallsPaneBackend::dial(const QString& number, bool speakerphone) { manager_.dial(number, speakerphone); }

void CallsPaneBackend::simulate(const QString& name, const QString& detail, bool active) {
    manager_.simulate(name, detail, active);
}

} // namespace veltrane
