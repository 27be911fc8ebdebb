/*
 * Emulates the shell side of the hotspot. The constructor registers three command patterns with
 * the phone, and their handlers read and change a shared State under its mutex. The test's setters
 * change the same State, from any thread. Each handler holds only a weak pointer, so once the
 * PhoneHotspot is destroyed it answers as if "cmd" were missing (status 127) and touches no state.
 */
#include "phone/PhoneHotspot.h"

#include "phone/TestPhone.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace veltrane::test {

// Everything the handlers and setters share. Every read and write goes through the mutex, which is
// mutable so the const getters can lock it.
struct PhoneHotspot::State {
    mutable QMutex mutex;
    bool on = false;
    bool switchWorks = true;
    std::optional<QByteArray> stateOutput;
    bool stateQueryFails = false;
    std::optional<QByteArray> dumpsysOutput;
    int switchesOn = 0;
    int switchesOff = 0;
};

namespace {

using Weak = std::weak_ptr<PhoneHotspot::State>;

QRegularExpression whole(const char* pattern) { return QRegularExpression(QString::fromLatin1(pattern)); }

ShellResponse stateQuery(PhoneHotspot::State& state) {
    QMutexLocker lock(&state.mutex);
    // Priority: a forced failure wins, then a forced output, and only then the real on/off number.
    if (state.stateQueryFails)
        return ShellResponse::failure("cmd: Can't find service: settings\n", 255);
    if (state.stateOutput) return ShellResponse::output(*state.stateOutput);
    return ShellResponse::output(state.on ? "13\n" : "11\n");
}

ShellResponse tethering(PhoneHotspot::State& state) {
    QMutexLocker lock(&state.mutex);
    if (state.dumpsysOutput) return ShellResponse::output(*state.dumpsysOutput);
    QByteArray out = "Tethering:\n  sendCarrierOffloadPolicy: true\n";
    out += state.on ? "  Tethered: [wlan1]\n  Tetherable: [wlan1]\n" : "  Tethered: []\n  Tetherable: []\n";
    return ShellResponse::output(out);
}

ShellResponse flip(PhoneHotspot::State& state, bool on) {
    QMutexLocker lock(&state.mutex);
    // Every switch command is counted, even when switchWorks is false, so a test can see attempts
    // that changed nothing.
    ++(on ? state.switchesOn : state.switchesOff);
    if (state.switchWorks) state.on = on;
    // The command succeeds silently whether or not the state changed.
    return ShellResponse::output({});
}

} // namespace

PhoneHotspot::PhoneHotspot(TestPhone& phone) : state_(std::make_shared<State>()) {
    const Weak weak = state_;
    // Built once and copied into each handler, for use after the state is gone.
    const auto gone = ShellResponse::failure("/system/bin/sh: cmd: not found\n", 127);
    phone.onShellMatching(whole("settings get global softap_state"),
                          [weak, gone](const QString&, const QRegularExpressionMatch&) {
                              const auto state = weak.lock();
                              return state ? stateQuery(*state) : gone;
                          });
    phone.onShellMatching(whole("dumpsys connectivity tethering"),
                          [weak, gone](const QString&, const QRegularExpressionMatch&) {
                              const auto state = weak.lock();
                              return state ? tethering(*state) : gone;
                          });
    phone.onShellMatching(whole("cmd connectivity (start|stop)-tethering 0"),
                          [weak, gone](const QString&, const QRegularExpressionMatch& match) {
                              const auto state = weak.lock();
                              // Capture 1 is "start" or "stop", so any text other than "start"
                              // switches the hotspot off.
                              return state ? flip(*state, match.captured(1) == QLatin1String("start")) : gone;
                          });
}

PhoneHotspot::~PhoneHotspot() = default;

bool PhoneHotspot::isOn() const {
    QMutexLocker lock(&state_->mutex);
    return state_->on;
}

void PhoneHotspot::setOn(bool on) {
    QMutexLocker lock(&state_->mutex);
    state_->on = on;
}

void PhoneHotspot::setSwitchWorks(bool works) {
    QMutexLocker lock(&state_->mutex);
    state_->switchWorks = works;
}

void PhoneHotspot::setStateOutput(std::optional<QByteArray> raw) {
    QMutexLocker lock(&state_->mutex);
    state_->stateOutput = std::move(raw);
}

void PhoneHotspot::setStateQueryFails(bool fails) {
    QMutexLocker lock(&state_->mutex);
    state_->stateQueryFails = fails;
}

void PhoneHotspot::setDumpsysOutput(std::optional<QByteArray> raw) {
    QMutexLocker lock(&state_->mutex);
    state_->dumpsysOutput = std::move(raw);
}

int PhoneHotspot::switchesOn() const {
    QMutexLocker lock(&state_->mutex);
    return state_->switchesOn;
}

int PhoneHotspot::switchesOff() const {
    QMutexLocker lock(&state_->mutex);
    return state_->switchesOff;
}

} // namespace veltrane::test
