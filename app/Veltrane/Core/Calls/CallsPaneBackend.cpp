/*
 * Adapts the Calls pane's requests to the call manager and to an optional hands-free controller.
 * Dialling and simulated calls always go to the manager. Link status and commands go to the
 * controller when there is one. Without a controller, the state reports a failure carrying
 * handsFreeMissing, connect only logs, and the other link commands do nothing.
 */
#include "Veltrane/Core/Calls/CallsPaneBackend.h"

#include "Veltrane/Core/Calls/CallManager.h"
#include "Veltrane/Core/Calls/HFPController.h"

#include <QLoggingCategory>

namespace veltrane {

namespace {
Q_LOGGING_CATEGORY(paneHfpLog, "com.sarnolt.app.hfp")
}

// Without a controller handsFree_ stays null, so state() and connectBlocked() both report the link
// as missing.
CallsPaneBackend::CallsPaneBackend(CallManager& manager, std::function<bool()> onlinePhone, QObject* parent)
    : CallsBackend(parent), manager_(manager), onlinePhone_(std::move(onlinePhone)) {}

CallsPaneBackend::CallsPaneBackend(CallManager& manager, std::function<bool()> onlinePhone, HFPController* handsFree,
                                   std::function<void()> refreshCalls, QObject* parent)
    : CallsBackend(parent), manager_(manager), onlinePhone_(std::move(onlinePhone)), handsFree_(handsFree),
      refreshCalls_(std::move(refreshCalls)) {
    // Passes the controller's state changes on to the pane. With no controller nothing is
    // connected, so this object never emits stateChanged.
    if (handsFree_) QObject::connect(handsFree_, &HFPController::stateChanged, this, &CallsBackend::stateChanged);
}

HandsFreeState CallsPaneBackend::state() const {
    if (handsFree_) return handsFree_->state();
    // The failed kind makes HandsFreeState::display() show this message unchanged.
    return HandsFreeState{HandsFreeState::Kind::failed, handsFreeMissing};
}

std::optional<QString> CallsPaneBackend::connectBlocked() const {
    // An empty result from the controller means Connect can be tried.
    if (!handsFree_) return handsFreeMissing;
    return handsFree_->missingPiece();
}

void CallsPaneBackend::connectHandsFree() {
    if (handsFree_) {
        handsFree_->connect();
        return;
    }
    qCInfo(paneHfpLog) << "no hands-free link in this build; nothing to connect";
}

void CallsPaneBackend::disconnectHandsFree() {
    if (handsFree_) handsFree_->disconnect();
}

void CallsPaneBackend::refresh(const QStringList& phoneNames) {
    if (handsFree_) handsFree_->refresh(phoneNames);
}

void CallsPaneBackend::refreshBluetoothCalls() {
    // An empty refresh function is skipped.
    if (refreshCalls_) refreshCalls_();
}

void CallsPaneBackend::requestMicrophoneAccess() {
    if (handsFree_) handsFree_->requestMicrophoneAccess();
}

// Does nothing here.
void CallsPaneBackend::openBluetoothSettings() {}

// Returns false when no onlinePhone function was given.
bool CallsPaneBackend::hasOnlinePhone() const { return onlinePhone_ && onlinePhone_(); }

void CallsPaneBackend::dial(const QString& number, bool speakerphone) { manager_.dial(number, speakerphone); }

void CallsPaneBackend::simulate(const QString& name, const QString& detail, bool active) {
    manager_.simulate(name, detail, active);
}

} // namespace veltrane
