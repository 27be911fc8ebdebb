/*
 * Keeps a Bluetooth hands-free link to one paired phone and forwards the phone's call reports to
 * the call manager. refresh() chooses the phone from the paired devices using name hints, then
 * connect() opens the link and arms a timeout. A timeout, a failed connect or a dropped link each
 * lead to a delayed reconnect. Pending timers and link reports carry generation counters
 * (timeoutWork_, reconnectWork_, link_); bumping a counter cancels whatever was queued under the
 * old value. Every delegate report is handled later on the event loop, and only while the link it
 * came from is still the current one.
 */
#include "Veltrane/Core/Calls/HFPController.h"

#include "SharedModels/Clock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QPointer>

namespace veltrane {

namespace {
Q_LOGGING_CATEGORY(hfpLog, "com.sarnolt.app.hfp")

QString lower(const QString& text) { return text.toLower(); }
} // namespace

HFPController::HFPController(Environment environment, QObject* parent) : QObject(parent), env_(std::move(environment)) {}

HFPController::~HFPController() = default;

// Counts as enabled when no enabled function was supplied.
bool HFPController::enabled() const { return !env_.enabled || env_.enabled(); }

CallManager* HFPController::manager() const { return env_.callManager ? env_.callManager() : nullptr; }

// Falls back to the word "phone" when there is no device or its name is empty.
QString HFPController::displayName(const std::optional<BluetoothDevice>& device) {
    if (device && !device->name.isEmpty()) return device->name;
    return QStringLiteral("phone");
}

// Emits stateChanged only when the kind or the text actually changes.
void HFPController::setState(State state) {
    if (state_ == state) return;
    state_ = std::move(state);
    emit stateChanged();
}

// The first call registers a service watcher, once, that re-runs refresh with the current hints.
// When a required piece is missing, this cancels pending timers and bumps link_ so queued reports
// are dropped. It then releases the device without calling disconnect and sets the failed state.
bool HFPController::stackMissing() {
    if (!watching_) {
        watching_ = true;
        QPointer<HFPController> self(this);
        env_.stack->watchServices([self] {
            if (self) self->refresh(self->hintNames_);
        });
    }
    const std::optional<QString> why = env_.stack->unavailable();
    missingPiece_ = why;
    if (!why) return false;
    // Logs only when the state is not already this same failure, so repeated refreshes do not
    // repeat the message.
    if (!(state_.kind == State::Kind::failed && state_.text == *why)) qCInfo(hfpLog).noquote() << "HFP unavailable:" << *why;
    cancelWork();
    ++link_;
    hf_.reset();
    setState(State{State::Kind::failed, *why});
    return true;
}

// Tries three passes in order and returns the first match. Pass one compares lower-cased names
// with the hints in either direction; for example, the hint "My Phone" matches the device "my
// phone 2". Pass two looks for a fixed list of name fragments. Pass three takes the first device
// whose majorClass is 2. An empty hint would match any named device, which is why refresh removes
// empty hints first.
std::optional<BluetoothDevice> HFPController::choosePhone(const std::vector<BluetoothDevice>& devices,
                                                          const QStringList& hints) {
    for (const BluetoothDevice& device : devices) {
        if (device.name.isEmpty()) continue;
        const QString name = lower(device.name);
        for (const QString& hint : hints) {
            const QString h = lower(hint);
            if (name == h || name.contains(h) || h.contains(name)) return device;
        }
    }
    for (const BluetoothDevice& device : devices) {
        const QString name = lower(device.name);
        for (const char* fragment : {"fold", "galaxy", "z flip"})
            if (name.contains(QLatin1String(fragment))) return device;
    }
    for (const BluetoothDevice& device : devices)
        if (device.majorClass == 2) return device;
    return std::nullopt;
}

std::optional<BluetoothDevice> HFPController::findPhone() { return choosePhone(env_.stack->pairedDevices(), hintNames_); }

// The hints are kept because the service watcher re-runs refresh with them later.
void HFPController::refresh(const QStringList& phoneNames) {
    QStringList kept;
    for (const QString& name : phoneNames)
        if (!name.isEmpty()) kept << name;
    hintNames_ = kept;
    qCDebug(hfpLog) << "HFP refresh enabled=" << enabled() << "hints=" << hintNames_.size();
    if (!enabled()) {
        // Setting off first means disconnect's connected-to-ready step cannot apply, so the state
        // stays off.
        setState(State{State::Kind::off, {}});
        disconnect();
        return;
    }
    if (stackMissing()) return;
    const std::optional<BluetoothDevice> found = findPhone();
    if (!found) {
        setState(State{State::Kind::needsPairing, {}});
        return;
    }
    phone_ = found;
    // The chosen phone is updated, but a link that is already connecting or connected is left
    // alone.
    if (state_.kind == State::Kind::connected || state_.kind == State::Kind::connecting) return;
    setState(State{State::Kind::ready, displayName(phone_)});
    connect();
}

void HFPController::cancelWork() {
    ++reconnectWork_;
    ++timeoutWork_;
}

void HFPController::connect() {
    if (!enabled()) return;
    // Cancels any pending timeout or reconnect before starting a new attempt.
    cancelWork();
    if (stackMissing()) return;
    // Connect notifications are registered only once per controller.
    if (!connectNotification_) {
        connectNotification_ = true;
        QPointer<HFPController> self(this);
        env_.stack->registerForConnectNotifications([self](const QString& address) {
            if (self) self->phoneBluetoothConnected(address);
        });
    }
    std::optional<BluetoothDevice> device = phone_ ? phone_ : findPhone();
    if (!device) {
        setState(State{State::Kind::needsPairing, {}});
        return;
    }
    phone_ = device;
    const QString name = displayName(phone_);
    setState(State{State::Kind::connecting, name});
    // The timeout is armed before the link is made. If makeHandsFree returns nothing, the state
    // stays connecting for 6 s, then turns ready and retries after 3 s.
    armConnectTimeout(name);
    if (!device->connected) env_.stack->openConnection(*device);
    // The old link is dropped before the new one is created, so the old link's late reports fail
    // the link_ check in fromLink.
    dropLink();
    hf_ = env_.stack->makeHandsFree(*device, this);
    if (hf_) hf_->connect();
    qCInfo(hfpLog).noquote() << QStringLiteral("HFP connecting to %1 (paired=%2)").arg(name).arg(device->paired ? 1 : 0);
}

void HFPController::armConnectTimeout(const QString& name) {
    // The ticket is checked when the timer fires. If handsFreeConnected arrives first, it bumps
    // timeoutWork_, so this timer's ticket no longer matches and it returns.
    const quint64 ticket = ++timeoutWork_;
    QPointer<HFPController> self(this);
    env_.clock->singleShot(connectTimeout, this, [self, ticket, name] {
        if (!self || self->timeoutWork_ != ticket) return;
        if (self->state_.kind != State::Kind::connecting) return;
        qCInfo(hfpLog).noquote() << QStringLiteral("HFP connection to %1 timed out, will retry").arg(name);
        self->setState(State{State::Kind::ready, name});
        self->scheduleReconnect(reconnectDelay);
    });
}

void HFPController::scheduleReconnect(std::chrono::milliseconds delay) {
    if (!enabled()) return;
    const quint64 ticket = ++reconnectWork_;
    QPointer<HFPController> self(this);
    env_.clock->singleShot(delay, this, [self, ticket] {
        // Checks enabled() again when the timer fires, since the setting may have changed during
        // the delay.
        if (!self || self->reconnectWork_ != ticket || !self->enabled()) return;
        if (self->state_.kind == State::Kind::connecting || self->state_.kind == State::Kind::connected) return;
        qCInfo(hfpLog) << "HFP auto-reconnecting now";
        self->connect();
    });
}

// Only the chosen phone's address triggers a reconnect, and only when no link is in progress.
// Auto-connects are at least autoConnectPause (20 s) apart: after one at t=0, a report at t=15 s
// is ignored and one at t=25 s connects.
void HFPController::phoneBluetoothConnected(const QString& address) {
    later([this, address] {
        if (!enabled()) return;
        const QString mine = phone_ ? phone_->address : QString();
        if (address != mine) return;
        if (state_.kind == State::Kind::connecting || state_.kind == State::Kind::connected) return;
        const auto now = env_.clock->now();
        if (lastAutoConnect_ && now - *lastAutoConnect_ <= autoConnectPause) return;
        lastAutoConnect_ = now;
        qCInfo(hfpLog) << "HFP phone Bluetooth is back \u2014 reconnecting";
        connect();
    });
}

// Only a connected state turns back to ready, keeping the phone name; any other state is left as
// it is.
void HFPController::disconnect() {
    cancelWork();
    dropLink();
    clearCallFlags();
    if (state_.kind == State::Kind::connected) setState(State{State::Kind::ready, state_.text});
}

// No call and no call audio: the link is gone.
void HFPController::clearCallFlags() {
    // Emits callFlagsChanged even when the flags were already clear.
    audioOnMac_ = false;
    callActive_ = false;
    callSetup_ = 0;
    emit callFlagsChanged();
}

void HFPController::requestMicrophoneAccess() {
    // The sound server grants the microphone; there is nothing to ask here.
    qCInfo(hfpLog) << "HFP microphone access granted=" << true;
}

void HFPController::acceptCall() {
    if (hf_) hf_->acceptCall();
}
void HFPController::endCall() {
    if (hf_) hf_->endCall();
}
void HFPController::sendDTMF(QChar digit) {
    if (hf_) hf_->sendDTMF(digit);
}
void HFPController::setInputMuted(bool muted) {
    if (hf_) hf_->setInputMuted(muted);
}

// Keeps only digits, '*', '#' and '+', so "12-34 #5" is sent as "1234#5". Nothing is sent when
// nothing is left or there is no device.
void HFPController::dial(const QString& number) {
    QString kept;
    for (QChar c : number)
        if (QStringLiteral("0123456789*#+").contains(c)) kept += c;
    if (!kept.isEmpty() && hf_) hf_->dialNumber(kept);
}

// Only logs.
void HFPController::audioToMac() { qCDebug(hfpLog) << "HFP audioToMac: audio handled via speakerphone/headset"; }

void HFPController::later(std::function<void()> work) {
    // Queued with this object as context, so the work runs after the current call returns, and not
    // at all if the controller is destroyed first.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void HFPController::fromLink(std::function<void()> work) {
    // A link being taken down (replaced, or disconnected here) reports its
    // own end: that is no news about the current link, and acting on it would
    // reconnect, replace the link again and loop.
    if (droppingLink_) return;
    // Captures the link generation now; the work is skipped if dropLink or stackMissing has bumped
    // link_ in the meantime.
    const quint64 link = link_;
    later([this, link, work = std::move(work)] {
        if (link == link_) work();
    });
}

void HFPController::dropLink() {
    // link_ is bumped even when there is no device, so reports already queued are discarded.
    ++link_;
    if (!hf_) return;
    // The flag covers only the synchronous disconnect call, so any report the closing link makes
    // during that call is dropped in fromLink.
    droppingLink_ = true;
    hf_->disconnect();
    droppingLink_ = false;
    hf_.reset();
}

void HFPController::incomingCallStep() {
    // Needs both callbacks; with no online phone, nothing happens.
    if (!env_.firstOnlinePhone || !env_.incomingCall) return;
    if (const std::optional<QString> serial = env_.firstOnlinePhone()) env_.incomingCall(*serial);
}

void HFPController::handsFreeConnected(std::optional<int> status) {
    fromLink([this, status] {
        // Bumping timeoutWork_ cancels the pending connect timeout whatever the outcome.
        ++timeoutWork_;
        const QString name = displayName(phone_);
        // A missing status counts as -1, which is a failure. Only 0 means connected; for example,
        // status 5 with an unnamed phone gives "Couldn't connect to phone (code 5)" and a retry
        // after 3 s.
        const int code = status.value_or(-1);
        if (code == 0) {
            setState(State{State::Kind::connected, name});
            qCInfo(hfpLog).noquote() << QStringLiteral("HFP connected status=0 to %1").arg(name);
            return;
        }
        setState(State{State::Kind::failed,
                       QCoreApplication::translate("Calls", "Couldn't connect to %1 (code %2)").arg(name).arg(code)});
        qCInfo(hfpLog).noquote() << QStringLiteral("HFP connect failed status=%1, scheduling retry in 3s").arg(code);
        scheduleReconnect(reconnectDelay);
    });
}

void HFPController::handsFreeDisconnected(std::optional<int> status) {
    fromLink([this, status] {
        ++timeoutWork_;
        qCInfo(hfpLog).noquote() << QStringLiteral("HFP disconnected status=%1").arg(status.value_or(-1));
        clearCallFlags();
        // A phone with a name goes back to ready and retries; otherwise the user is asked to pair.
        if (phone_ && !phone_->name.isEmpty()) {
            setState(State{State::Kind::ready, phone_->name});
            scheduleReconnect(reconnectDelay);
        } else {
            setState(State{State::Kind::needsPairing, {}});
        }
    });
}

void HFPController::handsFreeAudioOpened(std::optional<int> status) {
    fromLink([this, status] {
        // Audio counts as on the computer only for status 0; a missing status counts as -1.
        audioOnMac_ = status.value_or(-1) == 0;
        emit callFlagsChanged();
        qCInfo(hfpLog).noquote() << QStringLiteral("HFP audio opened on Mac status=%1").arg(status.value_or(-1));
        if (CallManager* calls = manager()) calls->model().setOnMacAudio(audioOnMac_);
    });
}

void HFPController::handsFreeAudioClosed() {
    fromLink([this] {
        audioOnMac_ = false;
        emit callFlagsChanged();
        qCInfo(hfpLog) << "HFP audio closed on Mac";
        if (CallManager* calls = manager()) calls->model().setOnMacAudio(false);
    });
}

void HFPController::handsFreeCallActive(std::optional<int> active) {
    fromLink([this, active] {
        // A missing value, or 0, means no active call. That ends the call in the manager and
        // clears the audio flag.
        callActive_ = active && *active != 0;
        emit callFlagsChanged();
        qCInfo(hfpLog) << "HFP isCallActive=" << callActive_;
        CallManager* calls = manager();
        if (callActive_) {
            if (calls) {
                calls->setPhase(CallModel::Phase::active);
                calls->showPanel();
            }
        } else {
            audioOnMac_ = false;
            if (calls) calls->endCall();
        }
    });
}

void HFPController::handsFreeCallSetupMode(std::optional<int> mode) {
    fromLink([this, mode] {
        // A missing mode counts as 0. Mode 1 goes to the incoming-call handler, 2 and 3 to the
        // outgoing one, and 0 ends the call only when no call is active.
        callSetup_ = mode.value_or(0);
        emit callFlagsChanged();
        qCInfo(hfpLog).noquote() << QStringLiteral("HFP callSetupMode=%1").arg(callSetup_);
        CallManager* calls = manager();
        if (!calls) return;
        if (callSetup_ == 1) {
            calls->handleBluetoothIncomingCall(std::nullopt);
            incomingCallStep();
        } else if (callSetup_ == 2 || callSetup_ == 3) {
            calls->handleBluetoothOutgoingCall(std::nullopt);
        } else if (callSetup_ == 0 && !callActive_) {
            calls->endCall();
        }
    });
}

void HFPController::handsFreeIncomingCallFrom(const std::optional<QString>& number) {
    fromLink([this, number] {
        qCInfo(hfpLog).noquote() << QStringLiteral("HFP incomingCallFrom=%1").arg(number.value_or(QString()));
        // The number may be absent; the manager receives it as given.
        if (CallManager* calls = manager()) calls->handleBluetoothIncomingCall(number);
        incomingCallStep();
    });
}

void HFPController::handsFreeCurrentCall(const std::optional<QVariantMap>& call) {
    fromLink([this, call] {
        if (!call) return;
        QString description;
        QDebug(&description) << *call;
        qCInfo(hfpLog).noquote() << QStringLiteral("HFP currentCall: %1").arg(description);
        const QVariant number = call->value(HandsFreeDevice::callNumberKey);
        const QVariant name = call->value(HandsFreeDevice::callNameKey);
        // Non-string values are treated as empty. handleCallIdentified is called with the name
        // first and the number second, and only when at least one of them is non-empty.
        const QString n = number.typeId() == QMetaType::QString ? number.toString() : QString();
        const QString m = name.typeId() == QMetaType::QString ? name.toString() : QString();
        if (!n.isEmpty() || !m.isEmpty())
            if (CallManager* calls = manager()) calls->handleCallIdentified(m, n);
    });
}

void HFPController::handsFreeRing() {
    fromLink([this] {
        // Forwards the ring to the call manager when one is available.
        if (CallManager* calls = manager()) calls->handleBluetoothRing();
    });
}

} // namespace veltrane
