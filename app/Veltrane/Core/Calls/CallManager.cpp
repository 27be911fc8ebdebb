/*
 * Tracks the single phone call in progress and turns call reports into panel state and user
 * actions into phone commands. The call notifications, the companion app's call events, the
 * hands-free link, local dialling and simulation each write into the shared CallModel and move its
 * phase between ringing, active and ended through setPhase and setPhaseEnded. The user's buttons
 * come back through the model's callbacks to accept, decline, end, mute, speakerphone and key
 * tones, which reach the phone over the companion command, the notification's buttons, the
 * hands-free link or adb shell commands. Timers and the answer sequence are tagged with generation
 * counters, so bumping a counter cancels whatever is still pending. All outside effects go through
 * the Environment, so tests can supply their own clock, adb and links.
 */
#include "Veltrane/Core/Calls/CallManager.h"

#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ShellQuote.h"
#include "Veltrane/Core/Common/linux/SystemSound.h"
#include "Veltrane/Core/Calls/CallAudioTunnel.h"
#include "Veltrane/Core/Calls/CallPresenter.h"
#include "Veltrane/Core/Notifications/BridgeProtocol.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Coordinator/PhoneDirectory.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QSize>

#include <cmath>
#include <limits>

namespace veltrane {

Q_LOGGING_CATEGORY(callsLog, "com.sarnolt.app.calls")

namespace {

QString text(const char* english) { return QCoreApplication::translate("Calls", english); }

std::optional<int> integerField(const QJsonObject& message, const QString& key) {
    const std::optional<double> number = BridgeProtocol::number(message, key);
    // The phone may send any number: only a whole one that fits is one of ours,
    // checked before the cast, which is undefined outside the range.
    if (!number || !(std::abs(*number) <= std::numeric_limits<int>::max()) || std::floor(*number) != *number)
        return std::nullopt;
    return static_cast<int>(*number);
}

QString textField(const QJsonObject& message, const QString& key) {
    return BridgeProtocol::string(message, key).value_or(QString());
}

bool flagField(const QJsonObject& message, const QString& key) {
    return BridgeProtocol::boolean(message, key).value_or(false);
}

} // namespace

CallManager::Environment CallManager::defaultEnvironment() {
    Environment env;
    env.clock = &Clock::system();
    // The system clock is the one the timers and elapsed time run on. The bridge sender, companion
    // state, notification actions, call audio and hands-free link stay empty here, and the manager
    // checks each of them before use.
    env.adb = [](QStringList args, double timeout) { return AdbProcess::run(std::move(args), timeout); };
    env.firstOnlinePhone = []() -> std::optional<QString> {
        const PhoneDirectory* phones = PhoneDirectory::installed();
        return phones ? phones->firstOnlinePhone() : std::nullopt;
    };
    env.incomingCall = [](const QString& serial) {
        if (PhoneDirectory* phones = PhoneDirectory::installed()) phones->incomingCall(serial);
    };
    env.playSound = [](const QString& name) { SystemSound::play(name); };
    return env;
}

CallManager::CallManager(Environment environment, QObject* parent) : QObject(parent), env_(std::move(environment)) {
    // The model's buttons reach the manager through these callbacks. Each one checks the guard, so
    // a press after the manager is gone does nothing.
    QPointer<CallManager> self(this);
    model_.onAccept = [self] { if (self) self->accept(); };
    model_.onDecline = [self] { if (self) self->decline(); };
    model_.onEnd = [self] { if (self) self->end(); };
    model_.onMute = [self] { if (self) self->mute(); };
    model_.onToggleSpeakerphone = [self] { if (self) self->toggleSpeakerphone(); };
    model_.onDigit = [self](const QString& digit) { if (self) self->keyTone(digit); };
    // The keypad button toggles the model; the panel follows with its height.
    connect(&model_, &CallModel::showKeypadChanged, this, &CallManager::applyPanelHeight);
}

CallManager::~CallManager() = default;

void CallManager::showDialer(QWidget* anchor) {
    if (presenter_) presenter_->showDialer(anchor);
}

// ---------------------------------------------------------------- helpers

std::optional<QString> CallManager::callPhone() const {
    // A call that a source already pinned to a phone stays on it. Otherwise the first online phone
    // is used, which may differ between calls.
    if (serial_) return serial_;
    if (env_.firstOnlinePhone) return env_.firstOnlinePhone();
    return std::nullopt;
}

bool CallManager::companionConnected() const {
    const std::optional<QString> phone = callPhone();
    return phone && env_.companionConnected && env_.companionConnected(*phone);
}

bool CallManager::handsFreeConnected() const {
    CallHandsFree* link = env_.handsFree ? env_.handsFree() : nullptr;
    return link && link->isConnected();
}

CallHandsFree* CallManager::handsFreeDevice() const {
    CallHandsFree* link = env_.handsFree ? env_.handsFree() : nullptr;
    // A connected link without its device object is treated as unable to take commands, so callers
    // skip it.
    return link && link->hasDevice() ? link : nullptr;
}

void CallManager::sendCommand(QJsonObject command) {
    const std::optional<QString> phone = callPhone();
    if (!phone || !env_.send) return;
    env_.send(command, *phone);
}

void CallManager::runAdb(QStringList shellWords) {
    const std::optional<QString> phone = callPhone();
    if (!phone || !env_.adb) return;
    QStringList args{QStringLiteral("-s"), *phone, QStringLiteral("shell")};
    args += shellWords;
    // The runner is copied and passed by value into the coroutine, so the task keeps its own copy
    // in its frame rather than referring to the manager, which may be gone before adb returns.
    AdbRunner adb = env_.adb;
    detach([](AdbRunner adb, QStringList args) -> QCoro::Task<void> {
        co_await adb(std::move(args), 30);
    }(std::move(adb), std::move(args)));
}

// Runs two shell commands one after the other on the phone; with
// `onlyOnFailure` the second runs only when the first did not succeed.
void CallManager::runAdbPair(QStringList first, QStringList second, bool onlyOnFailure) {
    // Unlike runAdb, this refuses simulated calls itself, so telecomEnd sends nothing to a phone
    // during a simulation.
    if (simulated_) return;
    const std::optional<QString> phone = callPhone();
    if (!phone || !env_.adb) return;
    const QStringList prefix{QStringLiteral("-s"), *phone, QStringLiteral("shell")};
    detach([](AdbRunner adb, QStringList first, QStringList second, bool onlyOnFailure) -> QCoro::Task<void> {
        const AdbProcess::Result result = co_await adb(std::move(first), 30);
        // With onlyOnFailure, exit 0 without a timeout ends the pair; for example a timed-out
        // "end-call" still sends the second command. Without the flag the second always follows
        // the first.
        if (onlyOnFailure && result.status == 0 && !result.timedOut) co_return;
        co_await adb(std::move(second), 30);
    }(env_.adb, prefix + first, prefix + second, onlyOnFailure));
}

std::optional<int> CallManager::callState(const QString& registryDump) {
    // Takes the first match in the dump. One or two digits only: "mCallState=1" gives 1, while
    // "mCallState=123" does not match, because no word boundary follows two digits.
    static const QRegularExpression state(QStringLiteral("\\bmCallState=(\\d{1,2})\\b"));
    const QRegularExpressionMatch match = state.match(registryDump);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

QCoro::Task<bool> CallManager::stillRings(const QString& phone, quint64 answer) {
    QPointer<CallManager> self(this);
    co_await env_.clock->sleep(answerSettleTime);
    // A newer accept or an ended call has bumped answerGeneration_ during the wait, so this check
    // stops the stale answer before it asks the phone anything.
    if (!self || answerGeneration_ != answer || !env_.adb) co_return false;
    QStringList ask{QStringLiteral("-s"), phone, QStringLiteral("shell"), QStringLiteral("dumpsys"),
                    QStringLiteral("telephony.registry")};
    const AdbProcess::Result result = co_await env_.adb(std::move(ask), 30);
    if (!self || answerGeneration_ != answer) co_return false;
    // A phone that cannot tell counts as answered: one answer too few is
    // mended by a second click, one too many may dial back.
    co_return result.status == 0 && callState(result.stdout) == 1;
}

QCoro::Task<void> CallManager::answerInTurn(std::optional<QString> phone, quint64 answer) {
    QPointer<CallManager> self(this);
    // Snapshot taken before the first suspension: a notification posted while the routes are tried
    // cannot redirect this answer to another call's button.
    const std::optional<QString> key = activeNotificationKey_;
    const std::optional<QString> notificationPhone = serial_;
    const std::optional<int> button = answerActionIndex_;
    // Captures by reference inside the coroutine frame; it is true only while the manager lives
    // and no later accept or endCall has bumped the generation.
    const auto current = [&] { return self && answerGeneration_ == answer; };

    // 1. The companion app, when it has a link.
    if (phone && env_.send && companionConnected()) {
        const QJsonObject command{{QStringLiteral("cmd"), QStringLiteral("call_answer")}};
        env_.send(command, *phone);
        // Ends here unless the phone still reports ringing after the settle time, or unless the
        // answer was superseded, in which case stillRings also returns false.
        if (!co_await stillRings(*phone, answer)) co_return;
    }
    // 2. The notification's answer button; only one found in this call's
    // notification: a guessed index may be another button.
    if (!current()) co_return;
    if (key && notificationPhone && button && env_.triggerAction) {
        env_.triggerAction(*notificationPhone, *key, *button);
        // Without a phone serial the ringing check is impossible, so the button press is taken as
        // the answer.
        if (!phone || !co_await stillRings(*phone, answer)) co_return;
    }
    // 3. The hands-free link answers for the phone's own routes.
    if (!current()) co_return;
    if (handsFreeConnected()) {
        if (CallHandsFree* hf = handsFreeDevice()) hf->acceptCall();
        // The hands-free answer is not checked afterwards, so the telecom command and the call key
        // never follow it.
        co_return;
    }
    if (!phone || !env_.adb) co_return;
    const QStringList shell{QStringLiteral("-s"), *phone, QStringLiteral("shell")};
    QStringList accept = shell;
    accept << QStringLiteral("cmd") << QStringLiteral("telecom") << QStringLiteral("accept-call");
    const AdbProcess::Result accepted = co_await env_.adb(std::move(accept), 30);
    if (!current()) co_return;
    // A failed or timed-out accept-call skips the ringing check and goes straight to the call key.
    // A successful one only falls through when the phone still rings after it.
    if (accepted.status == 0 && !accepted.timedOut && !co_await stillRings(*phone, answer)) co_return;
    // 4. The call key, last.
    if (!current()) co_return;
    QStringList callKey = shell;
    callKey << QStringLiteral("input") << QStringLiteral("keyevent") << QStringLiteral("5");
    // Key event 5 is sent only after every earlier route has been tried or skipped.
    co_await env_.adb(std::move(callKey), 30);
}

void CallManager::telecomEnd() {
    // The end-call key only when the telecom command failed: once the call
    // has gone, the key would put the phone to sleep.
    runAdbPair({QStringLiteral("cmd"), QStringLiteral("telecom"), QStringLiteral("end-call")},
               {QStringLiteral("input"), QStringLiteral("keyevent"), QStringLiteral("6")}, true);
}

void CallManager::press(int keyCode) {
    if (simulated_) return;
    // Goes to whichever phone callPhone names; the result of the command is not read.
    runAdb({QStringLiteral("input"), QStringLiteral("keyevent"), QString::number(keyCode)});
}

void CallManager::sound(const QString& name) {
    if (env_.playSound) env_.playSound(name);
}

QString CallManager::dialableNumber(const QString& typed) {
    // Anything else, including spaces and dashes, is dropped. For example "+1 (555) 010-9999"
    // keeps "+15550109999".
    static const QString allowed = QStringLiteral("0123456789*#+,");
    // A number written with letters ("0800-HELLO"): each letter stands for its
    // keypad digit. Only in a text that is a phone number, with a digit and
    // nothing but phone characters; elsewhere letters are dropped.
    static const QString keypad = QStringLiteral("22233344455566677778889999");
    static const QString written = QStringLiteral(" ()-./");
    bool hasDigit = false;
    bool phoneText = true;
    for (const QChar c : typed) {
        hasDigit = hasDigit || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        const QChar upper = c.toUpper();
        const bool letter = upper >= QLatin1Char('A') && upper <= QLatin1Char('Z');
        phoneText = phoneText && (letter || allowed.contains(c) || written.contains(c));
    }
    const bool mapLetters = hasDigit && phoneText;
    QString kept;
    for (const QChar c : typed) {
        const QChar upper = c.toUpper();
        if (allowed.contains(c))
            kept += c;
        else if (mapLetters && upper >= QLatin1Char('A') && upper <= QLatin1Char('Z'))
            kept += keypad.at(upper.unicode() - 'A');
    }
    return kept;
}

int CallManager::keyCodeForDigit(const QString& text) {
    if (text == QLatin1String("*")) return 17;
    if (text == QLatin1String("#")) return 18;
    bool ok = false;
    const int value = text.toInt(&ok);
    // Digits map to value plus 7, so "5" gives 12 and "0" gives 7. Text that is not a number also
    // counts as 0 and gives 7.
    return (ok ? value : 0) + 7;
}

// ---------------------------------------------------------------- actions

void CallManager::accept() {
    // A simulated call only plays a sound and changes the phase; nothing goes to a phone.
    if (simulated_) {
        sound(QStringLiteral("Glass"));
        setPhase(CallModel::Phase::active);
        return;
    }
    // Incrementing first makes any answer still running from an earlier press stale, so only this
    // one keeps trying routes. The panel turns active right away, without waiting for the routes.
    detach(answerInTurn(callPhone(), ++answerGeneration_));
    setPhase(CallModel::Phase::active);
    startCallAudio(callPhone());
}

// Decline uses the notification's decline button when one was found; end passes none and relies on
// the other routes.
void CallManager::decline() { hangUp(declineActionIndex_); }

void CallManager::end() { hangUp(std::nullopt); }

// Ends the call on every route; `notificationButton` is the call
// notification's button that does it, when one was found.
void CallManager::hangUp(std::optional<int> notificationButton) {
    if (simulated_) {
        sound(QStringLiteral("Pop"));
        endCall();
        return;
    }
    // Unlike mute and key tones, ending uses every route at once. An end sent twice does no harm,
    // while an end that is missed leaves the call running.
    sendCommand({{QStringLiteral("cmd"), QStringLiteral("call_end")}});
    if (activeNotificationKey_ && serial_ && notificationButton && env_.triggerAction)
        env_.triggerAction(*serial_, *activeNotificationKey_, *notificationButton);
    if (handsFreeConnected())
        if (CallHandsFree* hf = handsFreeDevice()) hf->endCall();
    telecomEnd();
    // Runs after the commands are queued. It bumps answerGeneration_, so an answer still in
    // progress stops.
    endCall();
}

void CallManager::mute() {
    // The model flips first, whatever route then carries it, so the panel shows the new state even
    // when no route is available.
    const bool muted = !model_.muted();
    model_.setMuted(muted);
    // One route: "call_mute" sets the state, while key 91 toggles it, so both
    // together would undo each other.
    if (companionConnected()) {
        sendCommand({{QStringLiteral("cmd"), QStringLiteral("call_mute")}, {QStringLiteral("muted"), muted}});
    } else if (handsFreeConnected()) {
        if (CallHandsFree* hf = handsFreeDevice()) hf->setInputMuted(muted);
    } else {
        press(91);
    }
}

void CallManager::toggleSpeakerphone() {
    // Cycles the route: audio here ("mac") goes to the phone's speaker; speaker returns here;
    // earpiece or any other route comes here.
    if (model_.audioRoute() != QLatin1String("mac")) {
        if (model_.audioRoute() == QLatin1String("speaker")) setSpeakerphone(false);
        const std::optional<QString> phone = callPhone();
        if (phone) startCallAudio(phone);
    } else {
        stopCallAudio();
        setSpeakerphone(true);
    }
}

void CallManager::keyTone(const QString& digit) {
    // The digits are recorded in the model before any route is tried, even when no route can
    // deliver them.
    model_.setDigits(model_.digits() + digit);
    // One route, so that the phone plays each tone once.
    if (companionConnected()) {
        sendCommand({{QStringLiteral("cmd"), QStringLiteral("call_dtmf")}, {QStringLiteral("digit"), digit}});
        return;
    }
    if (handsFreeConnected() && !digit.isEmpty()) {
        // The hands-free link takes one character, so only the first character of the text is
        // sent.
        if (CallHandsFree* hf = handsFreeDevice()) hf->sendDTMF(digit.at(0));
        return;
    }
    press(keyCodeForDigit(digit));
}

void CallManager::setSpeakerphone(bool on) {
    model_.setSpeakerphone(on);
    model_.setAudioRoute(on ? QStringLiteral("speaker") : QStringLiteral("earpiece"));
    // The model changes even without a phone, so the panel follows the button; the phone commands
    // need one.
    if (!callPhone()) return;
    // Both the companion command and the adb audio command are sent; either may be unavailable.
    sendCommand({{QStringLiteral("cmd"), QStringLiteral("speaker")}, {QStringLiteral("on"), on}});
    runAdb({QStringLiteral("cmd"), QStringLiteral("audio"), QStringLiteral("set-preferred-output-device"),
            on ? QStringLiteral("BUILTIN_SPEAKER") : QStringLiteral("AUTO")});
}

void CallManager::startCallAudio(const std::optional<QString>& serial) {
    // The model switches to local audio before the tunnel answers, so the panel shows the route at
    // once and only reverts if the start fails.
    model_.setOnMacAudio(true);
    model_.setAudioRoute(QStringLiteral("mac"));
    model_.setSpeakerphone(false);
    if (!serial || !env_.startAudio) return;
    // The task holds the manager until the tunnel answers (the shared one lives for the run).
    detach([](CallManager* self, std::function<QCoro::Task<bool>(QString)> start,
                  QString serial) -> QCoro::Task<void> {
        const QPointer<CallManager> guard(self);
        const bool playing = co_await start(serial);
        // A manager that is already gone is left alone; only a live one falls back to the phone's
        // speakerphone.
        if (playing || !guard) co_return;
        qCCritical(callsLog) << "Call audio tunnel could not start; falling back to phone speakerphone";
        self->model_.setOnMacAudio(false);
        self->setSpeakerphone(true);
    }(this, env_.startAudio, *serial));
}

void CallManager::stopCallAudio() {
    // The model flag is cleared at once, without waiting for the tunnel to close.
    model_.setOnMacAudio(false);
    if (!env_.stopAudio) return;
    detach([](std::function<QCoro::Task<void>()> stop) -> QCoro::Task<void> {
        co_await stop();
    }(env_.stopAudio));
}

void CallManager::endCall() {
    // Cancels any answer still trying routes, before the timers and audio are torn down.
    ++answerGeneration_;
    stopTimers();
    model_.setShowKeypad(false);
    model_.setOnMacAudio(false);
    stopCallAudio();
    // Returns the phone from speaker to its default output so the next call does not start on
    // speaker.
    if (model_.speakerphone()) setSpeakerphone(false);
    // Starts the two-second hide; a new call's showPanel or setPhase in that time cancels it.
    setPhaseEnded();
}

bool CallManager::removeCurrentCallKey(const QString& key) { return callKeys_.remove(key); }

// ---------------------------------------------------------------- sources

void CallManager::simulate(const QString& name, const QString& detail, bool active) {
    // Marks the call as simulated, so accept and hangUp only play sounds and the adb helpers that
    // check the flag send nothing.
    simulated_ = true;
    // Replaces all keys with the one simulated key, so hasCurrentCallKeys is true until the panel
    // hides.
    callKeys_ = {simulatedKey};
    model_.setName(name);
    model_.setDetail(detail);
    model_.setPhoto(QImage());
    setPhase(active ? CallModel::Phase::active : CallModel::Phase::ringing);
    showPanel();
}

void CallManager::dial(const QString& number, bool /*speakerphone: the dialling steps do not use it*/) {
    const QString kept = dialableNumber(number);
    // Text with no dialable character, for example "abc" (letters alone get no mapping without a
    // digit), starts no call.
    if (kept.isEmpty()) return;
    // Pins the call to the phone chosen now, so later actions go to the same phone even if another
    // comes online first.
    serial_ = callPhone();
    simulated_ = false;
    model_.setName(kept);
    model_.setDetail(text("Dialing…"));
    model_.setPhoto(QImage());
    // The panel goes active at once with "Dialing…", before the phone confirms anything.
    setPhase(CallModel::Phase::active);
    showPanel();
    // One route: the hands-free link when it is connected, else the phone's CALL intent.
    const bool handsFree = handsFreeConnected();
    if (handsFree)
        if (CallHandsFree* link = env_.handsFree()) link->dial(kept);
    if (!serial_) return;
    if (!handsFree) {
        QString uri = QStringLiteral("tel:") + kept;
        // "#" starts a URI's fragment: the phone must receive it escaped.
        uri.replace(QLatin1Char('#'), QStringLiteral("%23"));
        runAdb({QStringLiteral("am"), QStringLiteral("start"), QStringLiteral("-a"),
                QStringLiteral("android.intent.action.CALL"), QStringLiteral("-d"), shellQuote(uri)});
    }
    // Audio is routed here on both dialling routes, but only when a phone serial is known.
    startCallAudio(serial_);
}

void CallManager::handlePosted(const QJsonObject& message, const QString& serial) {
    const std::optional<QString> keyText = BridgeProtocol::string(message, QStringLiteral("key"));
    if (!keyText) return;
    const QString key = *keyText;

    // A missing callType, or one that is not a whole int, counts as -1 and falls to the later
    // cases.
    const int callType = integerField(message, QStringLiteral("callType")).value_or(-1);
    const bool chronometer = flagField(message, QStringLiteral("chronometer"));
    const bool fullScreen = flagField(message, QStringLiteral("fullScreen"));
    // Read before this key is inserted: it tells whether this post continues a call that is
    // already known.
    const bool hadKeys = !callKeys_.isEmpty();

    bool ringing = false;
    bool active = false;
    if (callType == 1) {
        ringing = true;
        active = chronometer;
    } else if (callType == 2) {
        active = true;
    } else if (fullScreen && callType < 0) {
        ringing = !chronometer;
        active = chronometer;
    } else if (chronometer) {
        active = true;
    } else {
        // With no call signs, a post for a call that already has keys keeps it going, and a first
        // post stays inactive.
        active = hadKeys;
    }

    // A new call: the buttons found for the last one may not be this one's.
    if (!hadKeys || model_.phase() == CallModel::Phase::ended) {
        answerActionIndex_.reset();
        declineActionIndex_.reset();
    }
    serial_ = serial;
    activeNotificationKey_ = key;
    simulated_ = false;
    callKeys_.insert(key);

    const QJsonValue actions = message.value(QStringLiteral("actions"));
    if (actions.isArray()) {
        for (const QJsonValue& entry : actions.toArray()) {
            if (!entry.isObject()) continue;
            const QJsonObject action = entry.toObject();
            // Missing is button 0; a number that is no button index names no button.
            const std::optional<int> index = action.contains(QStringLiteral("index"))
                                                 ? integerField(action, QStringLiteral("index"))
                                                 : std::optional<int>(0);
            if (!index) continue;
            const QString title = textField(action, QStringLiteral("title")).toLower();
            const auto has = [&](const char* word) { return title.contains(QString::fromUtf8(word)); };
            // A title holding one of the listed answer words sets the answer button; the decline
            // words are tried only when no answer word matched, and a later matching action
            // overrides an earlier one.
            if (has("answer") || has("수신") || has("통화") || has("받기"))
                answerActionIndex_ = *index;
            else if (has("decline") || has("거절") || has("reject"))
                declineActionIndex_ = *index;
        }
    }

    const QString title = textField(message, QStringLiteral("title"));
    // Falls back to the posting app's name, then to "Phone", when the title is empty.
    model_.setName(!title.isEmpty() ? title
                                    : BridgeProtocol::string(message, QStringLiteral("app")).value_or(QStringLiteral("Phone")));
    model_.setDetail(textField(message, QStringLiteral("text")));

    if (const std::optional<QString> photo = BridgeProtocol::string(message, QStringLiteral("photo"))) {
        // A photo that fails strict base64 decoding leaves the previous photo in place.
        const auto decoded = QByteArray::fromBase64Encoding(photo->toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) model_.setPhoto(QImage::fromData(*decoded));
    }

    // A ringing post never pulls an active call back to ringing. For example callType 1 with no
    // chronometer during an active call skips this branch and the next one only shows the panel.
    if (ringing && model_.phase() != CallModel::Phase::active) {
        setPhase(CallModel::Phase::ringing);
        showPanel();
        return;
    }
    // While ringing, a post that is neither ringing nor active does not stop here. It falls
    // through to the active phase, as does any active post.
    if (!active && (model_.phase() != CallModel::Phase::ringing || ringing)) {
        showPanel();
        return;
    }
    setPhase(CallModel::Phase::active);
    startCallAudio(serial);
    // handsFreeConnected returned true, so the link accessor is set and returns a link here.
    if (handsFreeConnected()) env_.handsFree()->audioToMac();
    showPanel();
}

void CallManager::handleCompanionCallEvent(const QJsonObject& message, const QString& serial) {
    serial_ = serial;
    simulated_ = false;
    const QString state = textField(message, QStringLiteral("state"));
    const QString number = textField(message, QStringLiteral("number"));
    const QString name = textField(message, QStringLiteral("name"));
    const QString route = textField(message, QStringLiteral("route"));
    // A missing "muted" reads as false, so every call event also resets the mute to unmuted unless
    // the phone reports it muted.
    const bool muted = flagField(message, QStringLiteral("muted"));

    // A name shows with the number as detail; a number alone becomes the name and clears the
    // detail; with neither, the shown identity is kept.
    if (!name.isEmpty()) {
        model_.setName(name);
        if (!number.isEmpty()) model_.setDetail(number);
    } else if (!number.isEmpty()) {
        model_.setName(number);
        model_.setDetail(QString());
    }
    if (!route.isEmpty()) {
        model_.setAudioRoute(route);
        model_.setSpeakerphone(route == QLatin1String("speaker"));
    }
    model_.setMuted(muted);

    if (state == QLatin1String("ringing")) {
        if (model_.name().isEmpty()) model_.setPlaceholderName(text("Incoming Call"));
        setPhase(CallModel::Phase::ringing);
        showPanel();
        // The coordinator is told only for the ringing state; the other states stay within the
        // manager.
        if (env_.incomingCall) env_.incomingCall(serial);
    } else if (state == QLatin1String("dialing")) {
        if (model_.name().isEmpty()) model_.setPlaceholderName(text("Outgoing Call"));
        model_.setDetail(text("Calling…"));
        setPhase(CallModel::Phase::active);
        model_.setMuted(muted); // the phone's own report
        showPanel();
        startCallAudio(serial_);
    } else if (state == QLatin1String("active")) {
        setPhase(CallModel::Phase::active);
        model_.setMuted(muted);
        showPanel();
        startCallAudio(serial_);
    } else if (state == QLatin1String("disconnected")) {
        // Any other state string only updates the fields above and leaves the phase as it is.
        endCall();
    }
}

void CallManager::handleCompanionCallAudio(const QJsonObject& message, const QString& /*serial*/) {
    const QString route = textField(message, QStringLiteral("route"));
    if (!route.isEmpty()) {
        // The phone's Bluetooth or headset routes take the audio away from here, so the tunnel
        // stops.
        if (route == QLatin1String("bluetooth") || route == QLatin1String("headset")) {
            stopCallAudio();
            model_.setAudioRoute(route);
            model_.setSpeakerphone(false);
        } else if (!model_.onMacAudio()) {
            model_.setAudioRoute(route);
            model_.setSpeakerphone(route == QLatin1String("speaker"));
        }
    }
    // Unlike the call event, a missing "muted" leaves the mute unchanged.
    if (const std::optional<bool> muted = BridgeProtocol::boolean(message, QStringLiteral("muted")))
        model_.setMuted(*muted);
}

void CallManager::handleBluetoothIncomingCall(const std::optional<QString>& number) {
    simulated_ = false;
    // A real name already shown, for example from a notification, is kept; only an empty or
    // placeholder name is replaced.
    if (model_.name().isEmpty() || model_.nameIsPlaceholder()) {
        if (number && !number->isEmpty()) model_.setName(*number);
        else model_.setPlaceholderName(text("Incoming Call"));
    }
    model_.setDetail(text("Phone Call (Bluetooth)"));
    model_.setPhoto(QImage());
    setPhase(CallModel::Phase::ringing);
    showPanel();
}

void CallManager::handleBluetoothOutgoingCall(const std::optional<QString>& number) {
    simulated_ = false;
    // A call that is already active, for example one dialled here, keeps its panel and details.
    if (model_.phase() == CallModel::Phase::active) return;
    if (model_.name().isEmpty() || model_.nameIsPlaceholder()) {
        if (number && !number->isEmpty()) model_.setName(*number);
        else model_.setPlaceholderName(text("Outgoing Call"));
    }
    model_.setDetail(text("Calling…"));
    model_.setPhoto(QImage());
    setPhase(CallModel::Phase::active);
    showPanel();
}

void CallManager::handleCallIdentified(const QString& name, const QString& number) {
    if (!name.isEmpty()) {
        model_.setName(name);
        if (!number.isEmpty()) model_.setDetail(number);
    } else if (!number.isEmpty()) {
        model_.setName(number);
    }
}

void CallManager::handleBluetoothRing() {
    // Rings only while ringing; this comes on top of the three-second ring timer.
    if (model_.phase() == CallModel::Phase::ringing) sound(QStringLiteral("Ping"));
}

// ---------------------------------------------------------------- panel

void CallManager::stopTimers() {
    // Pending ring and tick callbacks see a changed generation and stop rescheduling themselves.
    ++ringGeneration_;
    ++tickGeneration_;
}

void CallManager::scheduleRing() {
    const quint64 generation = ringGeneration_;
    QPointer<CallManager> self(this);
    // Repeats every three seconds until stopTimers or a new phase changes the generation.
    env_.clock->singleShot(std::chrono::seconds(3), this, [self, generation] {
        if (!self || self->ringGeneration_ != generation) return;
        self->sound(QStringLiteral("Ping"));
        self->scheduleRing();
    });
}

void CallManager::scheduleTick() {
    const quint64 generation = tickGeneration_;
    QPointer<CallManager> self(this);
    env_.clock->singleShot(std::chrono::seconds(1), this, [self, generation] {
        if (!self || self->tickGeneration_ != generation) return;
        if (self->startedAt_) {
            const auto since = self->env_.clock->now() - *self->startedAt_;
            // Seconds as a double; for example a tick 61.5 s after startedAt_ sets 61.5.
            self->model_.setElapsed(std::chrono::duration<double>(since).count());
        }
        self->scheduleTick();
    });
}

void CallManager::setPhase(CallModel::Phase phase) {
    // Repeating the phase is ignored only while the panel exists; without a panel the phase is
    // reapplied and its timers restarted.
    if (model_.phase() == phase && hasPanel()) return;
    const CallModel::Phase previous = model_.phase();
    model_.setPhase(phase);
    stopTimers();
    // Cancels a pending hide from an earlier end, so a new call's panel stays open.
    ++hideGeneration_;
    switch (phase) {
    case CallModel::Phase::ringing:
        model_.setMuted(false);
        model_.setShowKeypad(false);
        model_.setDigits(QString());
        model_.setElapsed(0);
        sound(QStringLiteral("Ping"));
        scheduleRing();
        break;
    case CallModel::Phase::active:
        // A call that starts here without ringing (dialled, or answered on the
        // phone) is a new call: the last call's mute and key tones are not its.
        if (previous != CallModel::Phase::ringing) {
            model_.setMuted(false);
            model_.setDigits(QString());
        }
        // Every entry into the active phase restarts the clock, so answering resets the elapsed
        // time to zero.
        startedAt_ = env_.clock->now();
        model_.setElapsed(0);
        scheduleTick();
        break;
    case CallModel::Phase::ended:
        break;
    }
    applyPanelHeight();
}

void CallManager::setPhaseEnded() {
    model_.setPhase(CallModel::Phase::ended);
    applyPanelHeight();
    // The new generation is the one this timer carries; a later showPanel or setPhase bumps it and
    // the panel then stays.
    const quint64 generation = ++hideGeneration_;
    QPointer<CallManager> self(this);
    env_.clock->singleShot(std::chrono::milliseconds(2000), this, [self, generation] {
        if (self && self->hideGeneration_ == generation) self->hidePanel();
    });
}

void CallManager::hidePanel() {
    if (presenter_) presenter_->discardPanel();
    // Clearing the keys here, rather than in endCall, keeps the ended panel tied to its call until
    // it hides.
    callKeys_.clear();
    startedAt_.reset();
}

void CallManager::showPanel() {
    // Showing cancels a pending hide from an ended call.
    ++hideGeneration_;
    if (presenter_) presenter_->showPanel(model_, panelSize());
}

void CallManager::toggleKeypad() { model_.setShowKeypad(!model_.showKeypad()); }

bool CallManager::hasPanel() const { return presenter_ && presenter_->hasPanel(); }

QSize CallManager::panelSize() const {
    // For example the keypad gives 380 by 292, and without it 380 by 96.
    return QSize(panelWidth, model_.showKeypad() ? panelKeypadHeight : panelHeight);
}

void CallManager::applyPanelHeight() {
    if (hasPanel()) presenter_->resizePanel(panelSize());
}

} // namespace veltrane
