/*
 * Drives a CallManager through CallRig, whose fakes append every companion message, notification
 * button press, adb run and audio start or stop to one ordered event list. Tests feed the manager
 * notifications, companion events or hands-free events, press the model's buttons, then compare
 * the drained list with the routes expected. The clock is manual, so settle waits, ring repeats
 * and the answer retry loop move only when a test advances it, and coroutines resume only when it
 * pumps events. The cases cover which route each action takes, how notifications set the call
 * phase and caller, and how untrusted numbers and indexes are filtered.
 */
#include "CallFakes.h"

#include "TestSupport/LogCapture.h"

#include <QBuffer>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;
using Phase = CallModel::Phase;

namespace {

// Every message gets the key "call-key" first; a field named key in fields would replace it.
QJsonObject posted(std::initializer_list<QPair<QString, QJsonValue>> fields) {
    QJsonObject message{{QStringLiteral("key"), QStringLiteral("call-key")}};
    for (const auto& [name, value] : fields) message.insert(name, value);
    return message;
}

} // namespace

// One route at a time, in order: the next only when the last could not be
// taken or the call still rings a second after it. A call key after the
// call was answered could dial back.
TEST(CallManagerActions, AcceptTakesOneRouteAtATimeUntilTheCallNoLongerRings) {
    // Each route is spelled as the rig records it, so the case tables list events by name.
    const QString answer = QStringLiteral(R"(send phone-7 {"cmd":"call_answer"})");
    const QString ask = QStringLiteral("adb -s phone-7 shell dumpsys telephony.registry");
    const QString button = QStringLiteral("action phone-7 call-key 3");
    const QString telecom = QStringLiteral("adb -s phone-7 shell cmd telecom accept-call");
    const QString callKey = QStringLiteral("adb -s phone-7 shell input keyevent 5");
    // dumpsys output in which the call still rings; offHook ends the answer loop.
    const QString ringing = QStringLiteral("  mCallState=1\n  mCallIncomingNumber=\n");
    const QString offHook = QStringLiteral("  mCallState=2\n");
    struct Case {
        const char* name;
        bool companion;
        bool withButton;
        bool telecomFails;
        QStringList callStates;
        QStringList routes; // after "audio start"
    };
    // Cases are traced as answer then ask; each later route follows only an ask that reported
    // ringing. Under "every route while it rings", three ringing reports lead through button and
    // telecom to the call key, after which nothing is asked.
    const Case cases[] = {
        {"the companion answers", true, true, false, {offHook}, {answer, ask}},
        {"a phone that cannot tell counts as answered", true, true, false, {}, {answer, ask}},
        {"still ringing: the button", true, true, false, {ringing, offHook}, {answer, ask, button, ask}},
        {"no companion link, no button: telecom alone", false, false, false, {offHook}, {telecom, ask}},
        {"every route while it rings", true, true, false, {ringing, ringing, ringing},
         {answer, ask, button, ask, telecom, ask, callKey}},
        {"telecom refused: the call key at once", false, false, true, {}, {telecom, callKey}},
    };
    // A fresh rig per case, so no call state, queue or failure list carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallRig rig;
        rig.companion = c.companion;
        rig.callStates = c.callStates;
        // The failing telecom case shows that a refused route leads to the next one at once,
        // without a settle wait or ask.
        if (c.telecomFails) rig.failingShell << QStringLiteral("cmd telecom accept-call");
        QJsonObject message = posted({{QStringLiteral("callType"), 1}, {QStringLiteral("title"), QStringLiteral("Ann")}});
        // Without this button the button route is skipped, as the telecom-alone case shows.
        if (c.withButton)
            message.insert(QStringLiteral("actions"), QJsonArray{QJsonObject{{"index", 3}, {"title", "Answer"}}});
        rig.manager->handlePosted(message, QStringLiteral("phone-7"));
        ASSERT_EQ(rig.model().phase(), Phase::ringing);
        rig.take();
        // Accept moves the model to active and the audio route to the computer before any route
        // has answered.
        rig.model().onAccept();
        EXPECT_EQ(rig.model().phase(), Phase::active);
        EXPECT_TRUE(rig.model().onMacAudio());
        EXPECT_EQ(rig.model().audioRoute(), QStringLiteral("mac"));
        // Each route is given a second before the phone is asked.
        for (int second = 0; second < 5; ++second) {
            // Five settle periods are more than the longest case needs; pumping events before each
            // advance lets the waiting coroutine set its timer.
            QCoreApplication::processEvents();
            rig.clock.advance(CallManager::answerSettleTime);
        }
        QCoreApplication::processEvents();
        QStringList events = rig.take();
        // The audio start may come at any point among the routes, so it is counted once and
        // removed before the order is compared.
        EXPECT_EQ(events.removeAll(QStringLiteral("audio start phone-7")), 1);
        EXPECT_EQ(events, c.routes);
    }
}

TEST(CallManagerActions, AnAnswerStopsWhenTheCallEnds) {
    CallRig rig;
    // The single ringing answer means the route loop would go on if it still ran after the end.
    rig.callStates = {QStringLiteral("mCallState=1")};
    rig.manager->handlePosted(posted({{QStringLiteral("callType"), 1}}), QStringLiteral("phone-1"));
    rig.model().onAccept();
    rig.model().onEnd();
    rig.take();
    // Ten seconds is well past every settle wait, so any leftover route would have run.
    rig.clock.advance(std::chrono::seconds(10));
    QCoreApplication::processEvents();
    const QStringList after = rig.take();
    EXPECT_FALSE(after.join('\n').contains(QStringLiteral("accept-call"))) << after.join('\n').toStdString();
    EXPECT_FALSE(after.join('\n').contains(QStringLiteral("keyevent 5"))) << after.join('\n').toStdString();
}

TEST(CallManagerActions, CallStateOfTheRegistryDump) {
    // The first mCallState line wins; the key must match exactly, the value must be an integer,
    // and empty text has no state.
    const std::vector<std::pair<QString, std::optional<int>>> cases = {
        {QStringLiteral("Last Known State:\n  mCallState=1\n  mCallState=0\n"), 1},
        {QStringLiteral("mCallState=2"), 2},
        {QStringLiteral("mCallStateX=1"), std::nullopt},
        {QStringLiteral("mCallState=abc"), std::nullopt},
        {QString(), std::nullopt},
    };
    // callState is static, so it parses text without any rig.
    for (const auto& [text, state] : cases) EXPECT_EQ(CallManager::callState(text), state) << text.toStdString();
}

TEST(CallManagerActions, AcceptWithoutAnyPhoneSendsNothingButTheHandsFreeLinkStillAnswers) {
    CallRig rig;
    // Without an online phone there is no serial, so accept sends nothing and starts no audio, yet
    // the model still goes active.
    rig.onlinePhone.reset();
    rig.manager->handleBluetoothIncomingCall(QStringLiteral("+4912345"));
    rig.take();
    rig.model().onAccept();
    EXPECT_EQ(rig.take(), QStringList());
    EXPECT_EQ(rig.audioStartsAsked, 0);
    EXPECT_EQ(rig.model().phase(), Phase::active);

    // A second rig shows that a connected hands-free link answers even when no phone is online,
    // still with no adb event.
    CallRig linked;
    linked.onlinePhone.reset();
    // handsFree.device stays true here, so the link itself can accept.
    linked.handsFree.connected = true;
    linked.manager->handleBluetoothIncomingCall(QString());
    linked.model().onAccept();
    EXPECT_EQ(linked.handsFree.calls, QStringList{QStringLiteral("accept")});
    EXPECT_EQ(linked.take(), QStringList());
    EXPECT_EQ(linked.model().phase(), Phase::active);
}

TEST(CallManagerActions, AcceptOverALinkWithoutItsDeviceUsesNeitherHandsFreeNorAdb) {
    CallRig rig;
    rig.handsFree.connected = true;
    // The link is connected but has no device, so it cannot answer, and its presence keeps the adb
    // routes from being tried.
    rig.handsFree.device = false;
    rig.manager->handlePosted(posted({{QStringLiteral("callType"), 1}}), QStringLiteral("phone-1"));
    rig.take();
    rig.model().onAccept();
    EXPECT_EQ(rig.take(), (QStringList{R"(send phone-1 {"cmd":"call_answer"})", QStringLiteral("audio start phone-1")}));
    // Still ringing after the companion's answer: the link without its
    // device cannot answer, and adb is not the link's fallback.
    rig.callStates = {QStringLiteral("mCallState=1")};
    // After one settle period the phone is asked; it still rings, yet no further route follows.
    rig.clock.advance(CallManager::answerSettleTime);
    QCoreApplication::processEvents();
    // The only adb run is the ask; no telecom command or call key follows.
    EXPECT_EQ(rig.take(), QStringList{QStringLiteral("adb -s phone-1 shell dumpsys telephony.registry")});
    EXPECT_TRUE(rig.handsFree.calls.isEmpty());
}

TEST(CallManagerActions, DeclineAndEndUseEveryRouteAndEndTheCall) {
    CallRig rig;
    rig.handsFree.connected = true;
    // The Decline button's index 2 is what the action event below presses.
    rig.manager->handlePosted(posted({{QStringLiteral("callType"), 1},
                                      {QStringLiteral("actions"), QJsonArray{QJsonObject{{"index", 2}, {"title", "Decline"}}}}}),
                              QStringLiteral("phone-1"));
    rig.take();
    // Decline fires the companion, the button, telecom and the link together, then stops the
    // audio.
    rig.model().onDecline();
    // The end-call key only follows a telecom command that failed.
    EXPECT_EQ(rig.take(), (QStringList{
                              R"(send phone-1 {"cmd":"call_end"})",
                              QStringLiteral("action phone-1 call-key 2"),
                              QStringLiteral("adb -s phone-1 shell cmd telecom end-call"),
                              QStringLiteral("audio stop"),
                          }));
    // The hands-free link's end is recorded apart from the event list.
    EXPECT_EQ(rig.handsFree.calls, QStringList{QStringLiteral("end")});
    EXPECT_EQ(rig.model().phase(), Phase::ended);
    EXPECT_EQ(rig.model().statusLine(), QStringLiteral("Call ended"));

    // End: the same without the notification's button.
    rig.manager->handlePosted(posted({{QStringLiteral("callType"), 2}}), QStringLiteral("phone-1"));
    rig.take();
    rig.model().onEnd();
    const QStringList ended = rig.take();
    // The companion message comes first on the end path too.
    EXPECT_EQ(ended.first(), QStringLiteral(R"(send phone-1 {"cmd":"call_end"})"));
    EXPECT_FALSE(ended.join('\n').contains(QStringLiteral("action")));
    EXPECT_TRUE(ended.contains(QStringLiteral("adb -s phone-1 shell cmd telecom end-call")));
    EXPECT_FALSE(ended.contains(QStringLiteral("adb -s phone-1 shell input keyevent 6")));

    // The phone refuses end-call: then the end-call key.
    rig.failingShell << QStringLiteral("cmd telecom end-call");
    // A new ongoing call after the last one ended, this time with telecom end-call set to fail.
    rig.manager->handlePosted(posted({{QStringLiteral("callType"), 2}}), QStringLiteral("phone-1"));
    rig.take();
    rig.model().onEnd();
    const QStringList refused = rig.take();
    const qsizetype endCall = refused.indexOf(QStringLiteral("adb -s phone-1 shell cmd telecom end-call"));
    ASSERT_GE(endCall, 0);
    // The end-call key follows the refused telecom command directly.
    EXPECT_EQ(refused.value(endCall + 1), QStringLiteral("adb -s phone-1 shell input keyevent 6"));
}

// The answer and decline buttons are pressed only when this call's
// notification showed them; a new call forgets the last call's buttons.
TEST(CallManagerSources, ButtonIndexesThatAreNoIndexNameNoButton) {
    // found is the index the manager must keep; a missing index defaults to 0, while any value
    // that is not an exact 32-bit integer is dropped.
    const struct {
        const char* name;
        QJsonValue index;
        std::optional<int> found;
    } cases[] = {
        {"a button", 3, 3},
        {"missing", QJsonValue::Undefined, 0},
        {"far too large", 1e300, std::nullopt},
        {"far too small", -1e300, std::nullopt},
        {"past 32 bits", 4294967298.0, std::nullopt},
        {"a fraction", 1.5, std::nullopt},
        {"a text", "2", std::nullopt},
    };
    // Each case is a fresh ringing notification with a single Answer button.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallRig rig;
        QJsonObject answer{{"title", "Answer"}};
        if (!c.index.isUndefined()) answer.insert("index", c.index);
        rig.manager->handlePosted(posted({{"callType", 1}, {"actions", QJsonArray{answer}}}), QStringLiteral("phone-1"));
        // 4294967298 would wrap to 2 if cut to 32 bits; the expectation shows it is rejected
        // instead.
        EXPECT_EQ(rig.manager->answerActionIndex(), c.found);
    }
}

TEST(CallManagerActions, OnlyButtonsFoundForThisCallArePressed) {
    CallRig rig;
    // Answer is index 1 and Decline index 0, so index 0 must not be mistaken for a missing one.
    const QJsonArray buttons{QJsonObject{{"index", 1}, {"title", "Answer"}}, QJsonObject{{"index", 0}, {"title", "Decline"}}};
    rig.manager->handlePosted(posted({{"callType", 1}, {"actions", buttons}}), QStringLiteral("phone-1"));
    rig.take();
    // The single ringing answer makes the loop fall through to the button after the companion's
    // answer.
    rig.callStates = {QStringLiteral("mCallState=1")}; // the companion's answer did not take
    rig.model().onAccept();
    rig.clock.advance(CallManager::answerSettleTime);
    EXPECT_TRUE(rig.take().contains(QStringLiteral("action phone-1 call-key 1")));
    rig.model().onEnd();
    // Two seconds lets the ended panel go, which the comment below relies on.
    rig.clock.advance(std::chrono::seconds(2)); // the panel goes, the call is over

    // The next call's notification has no buttons: nothing is pressed, not the old indexes.
    rig.manager->handlePosted(posted({{"callType", 1}}), QStringLiteral("phone-1"));
    // A buttonless notification for a new call clears both indexes rather than keeping the last
    // call's.
    EXPECT_EQ(rig.manager->answerActionIndex(), std::nullopt);
    EXPECT_EQ(rig.manager->declineActionIndex(), std::nullopt);
    rig.take();
    // With no decline index, decline presses no button.
    rig.model().onDecline();
    EXPECT_FALSE(rig.take().join('\n').contains(QStringLiteral("action ")));

    // A new call within the two seconds the ended panel stays is a new call too.
    rig.manager->handlePosted(posted({{"callType", 1}, {"actions", buttons}}), QStringLiteral("phone-1"));
    // No clock advance here: a notification right after a decline is still treated as a new call
    // and takes its own buttons.
    EXPECT_EQ(rig.manager->answerActionIndex(), 1);
    rig.model().onDecline();
    // The decline ended that call, so this buttonless notification starts another and clears the
    // index again.
    rig.manager->handlePosted(posted({{"callType", 1}}), QStringLiteral("phone-1"));
    EXPECT_EQ(rig.manager->answerActionIndex(), std::nullopt);
}

// Mute, key tones and dialling go by one route each: the companion app when
// it has a link, else the hands-free link, else adb; a made-up call sends no
// adb keys.
TEST(CallManagerActions, MuteKeyTonesAndDialTakeOneRouteEach) {
    // simulated is a made-up call with no companion link.
    enum class Route { companion, handsFree, neither, simulated };
    const struct {
        const char* name;
        Route route;
        QStringList mute;      // events of the first mute
        QStringList muteLink;  // the hands-free link's calls
        QStringList tone;      // events of key tone "5"
        QStringList toneLink;
    } cases[] = {
        {"companion", Route::companion, {R"(send phone-1 {"cmd":"call_mute","muted":true})"}, {},
         {R"(send phone-1 {"cmd":"call_dtmf","digit":"5"})"}, {}},
        {"hands-free", Route::handsFree, {}, {"inputMuted 1"}, {}, {"dtmf 5"}},
        {"neither", Route::neither, {"adb -s phone-1 shell input keyevent 91"}, {},
         {"adb -s phone-1 shell input keyevent 12"}, {}},
        {"simulated", Route::simulated, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallRig rig;
        rig.companion = c.route == Route::companion;
        rig.handsFree.connected = c.route == Route::handsFree;
        // The made-up call is started with companion off, so the only route left for mute would be
        // adb keys, and the case shows none are sent.
        if (c.route == Route::simulated) {
            rig.companion = false;
            // The third argument true is the flag that puts this made-up call in the state that
            // takes mute and key tones.
            rig.manager->simulate(QStringLiteral("Alex"), QString(), true);
        } else {
            rig.manager->handleCompanionCallEvent({{"state", "active"}}, QStringLiteral("phone-1"));
        }
        rig.take();
        rig.model().onMute();
        EXPECT_EQ(rig.take(), c.mute);
        EXPECT_EQ(rig.handsFree.calls, c.muteLink);
        EXPECT_TRUE(rig.model().muted());
        rig.handsFree.calls.clear();
        rig.model().onDigit(QStringLiteral("5"));
        EXPECT_EQ(rig.take(), c.tone);
        EXPECT_EQ(rig.handsFree.calls, c.toneLink);
        EXPECT_EQ(rig.model().digits(), QStringLiteral("5"));
    }

    // Dialling: the link when connected, else the CALL intent; never both.
    CallRig linked;
    // With the link connected, dialling goes through it with the number cleaned to digits and +;
    // no adb intent is sent, but the audio tunnel still starts.
    linked.handsFree.connected = true;
    linked.manager->dial(QStringLiteral("+1 (555) 010-9999"), true);
    EXPECT_EQ(linked.handsFree.calls, QStringList{QStringLiteral("dial +15550109999")});
    // The event list holds only the audio start, since the link's dial is recorded on the fake.
    EXPECT_EQ(linked.take(), QStringList{QStringLiteral("audio start phone-1")});
    CallRig plain;
    // Without a link the number goes to the phone as a quoted CALL intent before the audio starts.
    plain.manager->dial(QStringLiteral("+1 (555) 010-9999"), true);
    EXPECT_EQ(plain.take(), (QStringList{QStringLiteral("adb -s phone-1 shell am start -a android.intent.action.CALL -d 'tel:+15550109999'"),
                                         QStringLiteral("audio start phone-1")}));
}

// A call that starts in the active phase without ringing is a new call: the
// last call's mute and key tones go; the phone's own mute report still counts.
TEST(CallManagerActions, ACallStartingActiveForgetsTheLastCallsMuteAndKeyTones) {
    CallRig rig;
    // An active companion event with no ringing first starts a call in the active phase.
    rig.manager->handleCompanionCallEvent({{"state", "active"}}, QStringLiteral("phone-1"));
    rig.model().onMute();
    rig.model().onDigit(QStringLiteral("1"));
    rig.model().onEnd();
    ASSERT_TRUE(rig.model().muted());
    // Dialling is a call that starts active without ringing, so the last call's mute and key tones
    // are cleared.
    rig.manager->dial(QStringLiteral("5550100"), false);
    EXPECT_FALSE(rig.model().muted());
    EXPECT_EQ(rig.model().digits(), QString());

    rig.model().onEnd();
    // A muted flag sent with the event is applied after the reset, so it still counts.
    rig.manager->handleCompanionCallEvent({{"state", "active"}, {"muted", true}}, QStringLiteral("phone-1"));
    EXPECT_TRUE(rig.model().muted()) << "the phone says the call is muted";

    // Answering a ringing call keeps what was set while it rang.
    rig.model().onEnd();
    rig.manager->handleCompanionCallEvent({{"state", "ringing"}}, QStringLiteral("phone-1"));
    rig.manager->handleCompanionCallEvent({{"state", "active"}, {"muted", true}}, QStringLiteral("phone-1"));
    EXPECT_TRUE(rig.model().muted());
}

TEST(CallManagerActions, KeyTonesGoToTheCompanionThenTheLinkOrAdbKeyCodes) {
    // The digit sent to the companion as is, and the adb key code used without one: digits map to
    // 7 + digit (5 to 12, 9 to 16), * to 17, # to 18, and an empty or unknown digit to 7.
    const struct {
        QString digit;
        int keyCode;
    } cases[] = {{"5", 12}, {"0", 7}, {"9", 16}, {"*", 17}, {"#", 18}, {"", 7}, {"x", 7}};
    // Each case first sends via the companion, then via adb after the link is dropped, in one rig.
    for (const auto& c : cases) {
        CallRig rig;
        rig.manager->handleCompanionCallEvent({{"state", "active"}}, QStringLiteral("phone-1"));
        rig.take();
        rig.model().onDigit(c.digit);
        EXPECT_EQ(rig.take(), QStringList{QStringLiteral(R"(send phone-1 {"cmd":"call_dtmf","digit":"%1"})").arg(c.digit)})
            << c.digit.toStdString();
        // With the companion gone and no hands-free link, the adb key code route is used.
        rig.companion = false;
        rig.model().onDigit(c.digit);
        EXPECT_EQ(rig.take(), QStringList{QStringLiteral("adb -s phone-1 shell input keyevent %1").arg(c.keyCode)})
            << c.digit.toStdString();
        // The model records the digit on each press, whichever route sent it, so it appears twice.
        EXPECT_EQ(rig.model().digits(), c.digit + c.digit);
    }
    CallRig linked;
    linked.companion = false;
    linked.handsFree.connected = true;
    linked.model().onDigit(QStringLiteral("7"));
    linked.model().onDigit(QStringLiteral("#"));
    EXPECT_EQ(linked.handsFree.calls, (QStringList{QStringLiteral("dtmf 7"), QStringLiteral("dtmf #")}));
    EXPECT_EQ(linked.model().digits(), QStringLiteral("7#"));
    // The hands-free link takes the tones, so no adb key is sent.
    EXPECT_FALSE(linked.take().join('\n').contains(QStringLiteral("keyevent")));
}

TEST(CallManagerActions, MuteTogglesAndUsesTheLinkOrTheMuteKey) {
    CallRig rig;
    // With the companion linked, each press flips the state and sends it, true then false.
    rig.model().onMute();
    rig.model().onMute();
    EXPECT_EQ(rig.take(), (QStringList{R"(send phone-1 {"cmd":"call_mute","muted":true})",
                                       R"(send phone-1 {"cmd":"call_mute","muted":false})"}));
    EXPECT_FALSE(rig.model().muted());
    // Without a companion the mute key is sent; being a toggle, the same key goes both times.
    rig.companion = false;
    rig.model().onMute();
    rig.model().onMute();
    // Mute sends keyevent 91 both times, since the key carries no on or off.
    EXPECT_EQ(rig.take(), (QStringList{QStringLiteral("adb -s phone-1 shell input keyevent 91"),
                                       QStringLiteral("adb -s phone-1 shell input keyevent 91")}));

    CallRig linked;
    linked.companion = false;
    linked.handsFree.connected = true;
    // The link gets the new state as inputMuted 1.
    linked.model().onMute();
    EXPECT_TRUE(linked.model().muted());
    EXPECT_EQ(linked.handsFree.calls, QStringList{QStringLiteral("inputMuted 1")});
}

TEST(CallManagerActions, AudioToggleMovesTheCallBetweenComputerAndSpeakerphone) {
    CallRig rig;
    rig.manager->handleCompanionCallEvent({{"state", "active"}}, QStringLiteral("phone-1"));
    ASSERT_EQ(rig.model().audioRoute(), QStringLiteral("mac"));
    rig.take();
    // The tunnel stops before the speaker is turned on, over both the companion and adb.
    rig.model().onToggleSpeakerphone();
    EXPECT_EQ(rig.take(), (QStringList{QStringLiteral("audio stop"), R"(send phone-1 {"cmd":"speaker","on":true})",
                                       QStringLiteral("adb -s phone-1 shell cmd audio set-preferred-output-device BUILTIN_SPEAKER")}));
    EXPECT_EQ(rig.model().audioRoute(), QStringLiteral("speaker"));
    EXPECT_TRUE(rig.model().speakerphone());
    EXPECT_FALSE(rig.model().onMacAudio());

    // Going back reverses the order: speaker off and output reset to AUTO first, then the tunnel
    // starts again.
    rig.model().onToggleSpeakerphone();
    EXPECT_EQ(rig.take(), (QStringList{R"(send phone-1 {"cmd":"speaker","on":false})",
                                       QStringLiteral("adb -s phone-1 shell cmd audio set-preferred-output-device AUTO"),
                                       QStringLiteral("audio start phone-1")}));
    EXPECT_EQ(rig.model().audioRoute(), QStringLiteral("mac"));
    EXPECT_TRUE(rig.model().onMacAudio());
}

TEST(CallManagerActions, ATunnelThatCannotStartFallsBackToTheSpeakerphone) {
    LogCapture log("com.sarnolt.app.calls");
    CallRig rig;
    // The fake start answers false, which must fall back to the speakerphone.
    rig.audioStarts = false;
    rig.manager->handleCompanionCallEvent({{"state", "active"}}, QStringLiteral("phone-1"));
    EXPECT_FALSE(rig.model().onMacAudio());
    EXPECT_TRUE(rig.model().speakerphone());
    EXPECT_EQ(rig.model().audioRoute(), QStringLiteral("speaker"));
    EXPECT_TRUE(rig.events.contains(QStringLiteral(R"(send phone-1 {"cmd":"speaker","on":true})")));
    // Exactly one critical line is logged in the calls category.
    EXPECT_EQ(log.lines(QStringLiteral("critical")),
              QStringList{QStringLiteral("Call audio tunnel could not start; falling back to phone speakerphone")});
}

TEST(CallManagerActions, AMadeUpCallSendsNoCallCommandsButMuteStillDoes) {
    CallRig rig;
    // A made-up call uses the key "simulated", so no real notification key matches it.
    rig.manager->simulate(QStringLiteral("Alex Sample"), QStringLiteral("+1 555"), false);
    EXPECT_EQ(rig.manager->callKeys(), QSet<QString>{QStringLiteral("simulated")});
    EXPECT_EQ(rig.model().phase(), Phase::ringing);
    rig.model().onAccept();
    EXPECT_EQ(rig.model().phase(), Phase::active);
    // Accepting plays Glass; ending plays Pop, checked below.
    EXPECT_TRUE(rig.sounds.contains(QStringLiteral("Glass")));
    rig.model().onMute();
    EXPECT_EQ(rig.take(), QStringList{R"(send phone-1 {"cmd":"call_mute","muted":true})"}); // no key 91 while made up
    rig.model().onEnd();
    EXPECT_EQ(rig.sounds.last(), QStringLiteral("Pop"));
    EXPECT_EQ(rig.model().phase(), Phase::ended);
    EXPECT_FALSE(rig.take().join('\n').contains(QStringLiteral("call_end")));
}

TEST(CallManagerSources, DialKeepsOnlyDialableCharactersAndSendsTheQuotedIntent) {
    CallRig rig;
    // "abc" keeps nothing dialable, so no adb run and no panel appear.
    rig.manager->dial(QStringLiteral("abc"), true);
    EXPECT_TRUE(rig.take().isEmpty());
    EXPECT_EQ(rig.panel(), nullptr);

    // The # is sent as %23 inside the tel URI, while spaces, brackets and dashes are dropped.
    rig.manager->dial(QStringLiteral("+49 (30) 123-45#"), true);
    EXPECT_EQ(rig.take(), (QStringList{QStringLiteral("adb -s phone-1 shell am start -a android.intent.action.CALL -d 'tel:+493012345%23'"),
                                       QStringLiteral("audio start phone-1")}));
    EXPECT_EQ(rig.manager->serial(), QStringLiteral("phone-1"));
    // The panel shows the cleaned number with a plain # rather than %23.
    EXPECT_EQ(rig.model().name(), QStringLiteral("+493012345#"));
    EXPECT_EQ(rig.model().detail(), QStringLiteral("Dialing…"));
    EXPECT_EQ(rig.model().phase(), Phase::active);
    ASSERT_NE(rig.panel(), nullptr);
    EXPECT_TRUE(rig.panel()->isVisible());

    // Shell quoting, semicolons and command substitution are removed here, leaving only 1, * and
    // the comma.
    EXPECT_EQ(CallManager::dialableNumber(QStringLiteral("1;rm -rf /'`$(x)*,")), QStringLiteral("1*,"));

    // What the phone receives, or nothing.
    const struct {
        QString typed;
        QString intent; // empty: nothing dialled
    } cases[] = {
        {"+1 (555) 010-9999", "'tel:+15550109999'"},
        {"*31#123", "'tel:*31%23123'"},
        {"0800-HELLO", "'tel:080043556'"},
        {"1-800-flowers", "'tel:18003569377'"},
        {"$(reboot)", ""},
        {"abc", ""},
        {"5550100; reboot", "'tel:5550100'"},
    };
    // Letters become keypad digits (HELLO gives 43556), while input with nothing dialable sends
    // nothing and opens no panel.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        CallRig dialer;
        dialer.manager->dial(c.typed, true);
        const QStringList sent = dialer.take();
        // An empty intent in the table means no adb run at all.
        if (c.intent.isEmpty()) {
            EXPECT_TRUE(sent.isEmpty());
            EXPECT_EQ(dialer.panel(), nullptr);
        } else {
            EXPECT_EQ(sent.value(0), QStringLiteral("adb -s phone-1 shell am start -a android.intent.action.CALL -d ") + c.intent);
        }
    }
}

TEST(CallManagerSources, CallNotificationsDecideRingingOrActiveByTheFirstRuleThatApplies) {
    // before is the phase set up ahead of the message and keysBefore whether an earlier
    // notification's key is already held; after and audioStarted are what the notification must
    // lead to.
    const struct {
        const char* name;
        QJsonObject fields;
        Phase before;
        bool keysBefore;
        Phase after;
        bool audioStarted;
    } cases[] = {
        {"incoming", {{"callType", 1}}, Phase::ended, false, Phase::ringing, false},
        {"incoming with chronometer while active", {{"callType", 1}, {"chronometer", true}}, Phase::active, true, Phase::active, true},
        {"ongoing", {{"callType", 2}}, Phase::ended, false, Phase::active, true},
        {"full screen, no chronometer", {{"fullScreen", true}}, Phase::ended, false, Phase::ringing, false},
        {"full screen with chronometer", {{"fullScreen", true}, {"chronometer", true}}, Phase::ended, false, Phase::active, true},
        {"chronometer only", {{"chronometer", true}}, Phase::ended, false, Phase::active, true},
        {"nothing, first key, ended", {}, Phase::ended, false, Phase::ended, false},
        {"nothing, first key, still ringing", {}, Phase::ringing, false, Phase::active, true},
        {"nothing, second key", {}, Phase::ended, true, Phase::active, true},
        {"callType not an integer", {{"callType", 1.5}}, Phase::ended, false, Phase::ended, false},
        {"callType far too large", {{"callType", 1e300}}, Phase::ended, false, Phase::ended, false},
        {"callType far too small, full screen", {{"callType", -1e300}, {"fullScreen", true}}, Phase::ended, false, Phase::ringing, false},
        {"callType past 32 bits", {{"callType", 4294967297.0}}, Phase::ended, false, Phase::ended, false},
    };
    for (const auto& c : cases) {
        CallRig rig;
        // The earlier notification uses the key "call-key", so "k2" is a second key for the same
        // call.
        if (c.keysBefore) rig.manager->handlePosted(posted({{"chronometer", true}}), QStringLiteral("phone-1"));
        // endCall runs even after a keysBefore notification, so that case starts from ended while
        // still holding its key.
        if (c.before == Phase::ended) rig.manager->endCall();
        if (c.before == Phase::active) rig.manager->setPhase(Phase::active);
        rig.audioStartsAsked = 0;
        QJsonObject message = c.fields;
        message.insert(QStringLiteral("key"), QStringLiteral("k2"));
        // An invalid callType such as 1.5 or 1e300 is ignored, as in those cases; with -1e300 the
        // fullScreen flag then decides and the call rings.
        rig.manager->handlePosted(message, QStringLiteral("phone-1"));
        EXPECT_EQ(rig.model().phase(), c.after) << c.name;
        EXPECT_EQ(rig.audioStartsAsked > 0, c.audioStarted) << c.name;
        EXPECT_TRUE(rig.manager->callKeys().contains(QStringLiteral("k2"))) << c.name;
        // Every case leaves the panel shown, even those that stay ended.
        ASSERT_NE(rig.panel(), nullptr) << c.name;
        EXPECT_TRUE(rig.panel()->isVisible()) << c.name;
    }
}

TEST(CallManagerSources, CallNotificationsFindTheAnswerAndDeclineButtonsAndTheCaller) {
    CallRig rig;
    // An 8×8 PNG, base64-encoded, as the photo field carries it.
    QImage photo(8, 8, QImage::Format_RGB32);
    photo.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    photo.save(&buffer, "PNG");
    rig.manager->handlePosted(posted({{"callType", 1},
                                      {"title", "Ann"},
                                      {"text", "Mobile"},
                                      {"photo", QString::fromLatin1(png.toBase64())},
                                      {"actions", QJsonArray{QJsonObject{{"index", 0}, {"title", "Answer"}},
                                                             QJsonObject{{"index", 1}, {"title", "DECLINE"}},
                                                             QJsonObject{{"index", 2}, {"title", "Message"}}}}}),
                              QStringLiteral("phone-1"));
    // Buttons are found by title regardless of case ("DECLINE"), and the Message button is
    // ignored.
    EXPECT_EQ(rig.manager->answerActionIndex(), 0);
    EXPECT_EQ(rig.manager->declineActionIndex(), 1);
    EXPECT_EQ(rig.model().name(), QStringLiteral("Ann"));
    EXPECT_EQ(rig.model().detail(), QStringLiteral("Mobile"));
    EXPECT_EQ(rig.model().photo().size(), QSize(8, 8));

    // Korean titles; a later notification without buttons keeps what was found.
    rig.manager->handlePosted(posted({{"app", ""},
                                      {"photo", "!!not base64!!"},
                                      {"actions", QJsonArray{QJsonObject{{"index", 3}, {"title", "거절"}},
                                                             QJsonObject{{"index", 4}, {"title", "받기"}}}}}),
                              QStringLiteral("phone-1"));
    // The Korean titles are matched too; decline is index 3 and answer index 4.
    EXPECT_EQ(rig.manager->answerActionIndex(), 4);
    EXPECT_EQ(rig.manager->declineActionIndex(), 3);
    // An "app" field, even an empty one, replaces the caller's name and clears the detail.
    EXPECT_EQ(rig.model().name(), QString()); // "app" even when empty
    EXPECT_EQ(rig.model().detail(), QString());
    // A photo that is not valid base64 leaves the last photo in place.
    EXPECT_EQ(rig.model().photo().size(), QSize(8, 8)); // kept
    // A bare notification falls back to "Phone" for the name but keeps the buttons found.
    rig.manager->handlePosted(posted({}), QStringLiteral("phone-1"));
    EXPECT_EQ(rig.manager->answerActionIndex(), 4);
    EXPECT_EQ(rig.model().name(), QStringLiteral("Phone"));

    // Ignored: empty, or without a text key.
    rig.manager->handlePosted(QJsonObject{}, QStringLiteral("phone-2"));
    // A key that is not a string is ignored like an empty message, so phone-2 never becomes the
    // call's serial.
    rig.manager->handlePosted(QJsonObject{{"key", 5}}, QStringLiteral("phone-2"));
    EXPECT_EQ(rig.manager->serial(), QStringLiteral("phone-1"));
}

TEST(CallManagerSources, CompanionEventsMoveThePanelAndCallAudioFollowsRoutes) {
    CallRig rig;
    // With only a number the name shows the number; the incoming hook and the first Ping fire at
    // once.
    rig.manager->handleCompanionCallEvent({{"state", "ringing"}, {"number", "+1555"}}, QStringLiteral("phone-3"));
    EXPECT_EQ(rig.model().name(), QStringLiteral("+1555"));
    EXPECT_EQ(rig.model().phase(), Phase::ringing);
    EXPECT_EQ(rig.incomingCalls, QStringList{QStringLiteral("phone-3")});
    EXPECT_EQ(rig.sounds, QStringList{QStringLiteral("Ping")});
    // The ring repeats every 3 s, at 0, 3 and 6 s, so 7 s give three sounds.
    rig.clock.advance(std::chrono::seconds(7));
    EXPECT_EQ(rig.sounds.size(), 3); // again every 3 s while ringing

    rig.manager->handleCompanionCallEvent({{"state", "active"}, {"name", "Bo"}, {"number", "+1555"}, {"muted", true}},
                                          QStringLiteral("phone-3"));
    EXPECT_EQ(rig.model().name(), QStringLiteral("Bo"));
    EXPECT_EQ(rig.model().detail(), QStringLiteral("+1555"));
    EXPECT_TRUE(rig.model().muted());
    EXPECT_EQ(rig.model().phase(), Phase::active);
    // Ten more seconds add nothing once the call is active.
    rig.clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(rig.sounds.size(), 3); // the ring stopped

    // A speaker report while the audio plays on the computer does not move the route off "mac".
    rig.manager->handleCompanionCallAudio({{"route", "speaker"}}, QStringLiteral("phone-3"));
    EXPECT_EQ(rig.model().audioRoute(), QStringLiteral("mac")); // the audio plays here
    rig.take();
    // A bluetooth report stops the tunnel and takes the route and mute state from the event.
    rig.manager->handleCompanionCallAudio({{"route", "bluetooth"}, {"muted", false}}, QStringLiteral("phone-3"));
    EXPECT_EQ(rig.take(), QStringList{QStringLiteral("audio stop")});
    EXPECT_EQ(rig.model().audioRoute(), QStringLiteral("bluetooth"));
    EXPECT_FALSE(rig.model().muted());
    rig.manager->handleCompanionCallAudio({{"route", "earpiece"}}, QStringLiteral("phone-3"));
    EXPECT_EQ(rig.model().audioRoute(), QStringLiteral("earpiece"));

    // The dialing state sets "Calling…" in the detail.
    rig.manager->handleCompanionCallEvent({{"state", "dialing"}}, QStringLiteral("phone-3"));
    EXPECT_EQ(rig.model().detail(), QStringLiteral("Calling…"));
    rig.manager->handleCompanionCallEvent({{"state", "disconnected"}}, QStringLiteral("phone-3"));
    EXPECT_EQ(rig.model().phase(), Phase::ended);
    // The disconnected event ends the call but leaves the name.
    EXPECT_EQ(rig.model().name(), QStringLiteral("Bo")); // stays until a source overwrites it
}

TEST(CallManagerSources, HandsFreeCallsUsePlaceholdersOnlyForUnknownCallers) {
    CallRig rig;
    // An empty number brings the placeholder name and the Bluetooth detail.
    rig.manager->handleBluetoothIncomingCall(QString());
    EXPECT_EQ(rig.model().name(), QStringLiteral("Incoming Call"));
    EXPECT_EQ(rig.model().detail(), QStringLiteral("Phone Call (Bluetooth)"));
    // A real number replaces the placeholder name.
    rig.manager->handleBluetoothIncomingCall(QStringLiteral("+4477"));
    EXPECT_EQ(rig.model().name(), QStringLiteral("+4477"));
    rig.manager->handleCallIdentified(QStringLiteral("Cy"), QStringLiteral("+4477"));
    EXPECT_EQ(rig.model().name(), QStringLiteral("Cy"));
    const int pings = rig.sounds.size();
    rig.manager->handleBluetoothRing();
    EXPECT_EQ(rig.sounds.size(), pings + 1);

    // A number does not replace a name that is already known.
    rig.manager->handleBluetoothIncomingCall(QStringLiteral("+1"));
    EXPECT_EQ(rig.model().name(), QStringLiteral("Cy")); // a known caller stays

    rig.manager->setPhase(Phase::active);
    // While active, an outgoing call from the link changes neither detail nor name.
    rig.manager->handleBluetoothOutgoingCall(QStringLiteral("+2"));
    EXPECT_EQ(rig.model().detail(), QStringLiteral("Phone Call (Bluetooth)")); // nothing more while active
    EXPECT_EQ(rig.model().name(), QStringLiteral("Cy"));
    rig.manager->endCall();
    // After the end, a ring from the link plays no sound.
    rig.manager->handleBluetoothRing();
    EXPECT_EQ(rig.sounds.size(), pings + 1);
    rig.take();
    // From ended, an outgoing link call starts an active call showing "Calling…" without starting
    // the audio tunnel.
    rig.manager->handleBluetoothOutgoingCall(QStringLiteral("+2"));
    EXPECT_EQ(rig.model().detail(), QStringLiteral("Calling…"));
    EXPECT_EQ(rig.model().phase(), Phase::active);
    EXPECT_EQ(rig.audioStartsAsked, 0);
}

TEST(CallManagerSources, RemovingTheLastCallKeyIsReportedForTheBridge) {
    CallRig rig;
    rig.manager->handlePosted(posted({{"callType", 2}}), QStringLiteral("phone-1"));
    EXPECT_TRUE(rig.manager->hasCurrentCallKeys());
    // A key the call does not hold is not removed and reports false.
    EXPECT_FALSE(rig.manager->removeCurrentCallKey(QStringLiteral("other")));
    // Removing "call-key", the call's only key, reports true and leaves no keys.
    EXPECT_TRUE(rig.manager->removeCurrentCallKey(QStringLiteral("call-key")));
    EXPECT_FALSE(rig.manager->hasCurrentCallKeys());
}
