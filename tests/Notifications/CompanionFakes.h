/*
 * Fakes for the companion notification tests. ScriptedAdb replaces adb runs with a test-supplied
 * answer and an optional delay on a clock. RecordingDesktop, RecordingHooks and RecordingCalls
 * write down what the code under test asks of the desktop, the session and the call handler.
 * BridgeHarness wires them all into a NotificationManager and a NotificationBridge, building the
 * settings first, then the presenter, then the bridge. makeBridge links the bridge and the
 * presenter to each other and to the same recorders. ScriptedAdb keeps its state behind a shared
 * pointer, so runners handed out earlier still see answers and delays that are set later.
 */
#pragma once

#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Notifications/DesktopNotifications.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Notifications/BridgeNeighbours.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "TestSupport/KeptAlive.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace veltrane::test {

// Stands in for the adb executable: answers each run from the test's
// function and records the arguments.
struct ScriptedAdb {
    // Shared by every runner made from this fake. calls keeps each run's arguments in order, and
    // an unset answer yields a default Result. running counts the runs that are asleep on the
    // clock at this moment.
    struct State {
        QList<QStringList> calls;
        std::function<AdbProcess::Result(const QStringList& args)> answer;
        // Commands that take a while, on this clock.
        Clock* clock = nullptr;
        std::function<int(const QStringList& args)> delayMs;
        int running = 0;
    };
    // Copies of the fake and every runner made from it share this one record.
    std::shared_ptr<State> state = std::make_shared<State>();

    // Takes the state by value, so the coroutine frame holds its own reference across the
    // suspension. The call is recorded before any delay, so callsWith already sees a slow run
    // while it is still waiting.
    static QCoro::Task<AdbProcess::Result> answerRun(std::shared_ptr<State> state, QStringList args) {
        state->calls.append(args);
        const int delay = state->delayMs ? state->delayMs(args) : 0;
        // A wait needs both a positive delay and a clock; if either is missing, the answer comes
        // at once. For example, delayMs returning 0 for a command means no sleep.
        if (delay > 0 && state->clock) {
            ++state->running;
            co_await state->clock->sleep(std::chrono::milliseconds(delay));
            --state->running;
        }
        co_return state->answer ? state->answer(args) : AdbProcess::Result{};
    }
    // The double argument is accepted and not used. Each runner copies the shared pointer, so it
    // keeps working after this fake is gone.
    std::function<QCoro::Task<AdbProcess::Result>(QStringList, double)> runner() const {
        auto s = state;
        return [s](QStringList args, double) { return answerRun(s, std::move(args)); };
    }
    void answer(std::function<AdbProcess::Result(const QStringList&)> f) { state->answer = std::move(f); }
    // Only a pointer to the clock is kept, so the clock must outlive any run that may still be
    // sleeping on it.
    void delay(Clock& clock, std::function<int(const QStringList&)> f) {
        state->clock = &clock;
        state->delayMs = std::move(f);
    }
    // The calls whose arguments contain `word`.
    QList<QStringList> callsWith(const QString& word) const {
        QList<QStringList> found;
        for (const QStringList& call : state->calls)
            if (call.contains(word)) found.append(call);
        return found;
    }

    // Gives status 0 with the given output, an empty error and the last field false.
    static AdbProcess::Result ok(QString out = {}) { return {0, std::move(out), {}, false}; }
    static AdbProcess::Result fail(int status, QString err = {}, QString out = {}) {
        return {status, std::move(out), std::move(err), false};
    }
};

// The desktop's notifications as a list of what was asked.
class RecordingDesktop : public DesktopNotifications {
public:
    QList<Request> added;
    QStringList removed;
    // Counts calls, so two removeAll calls read 2.
    int removedAll = 0;
    QMap<QString, QList<Action>> categories;

    void setCategories(const QMap<QString, QList<Action>>& c) override { categories = c; }
    void add(const Request& request) override { added.append(request); }
    // Appends, so an identifier removed twice appears twice.
    void remove(const QStringList& identifiers) override { removed += identifiers; }
    void removeAll() override { ++removedAll; }
    bool isAvailable() const override { return true; }

    // Lets a test emit responded with the given info, action and optional text, in place of an
    // answer from the desktop.
    void respond(const QVariantMap& info, const QString& action, std::optional<QString> text = std::nullopt) {
        emit responded(info, action, text);
    }
};

// Records each hook call as one text line; for example, a toast "Hi" for serial R1 reads "toast Hi
// @R1". actions keeps the arguments of each handleNotificationAction call.
struct RecordingHooks : NotificationSessionHooks {
    QStringList calls;
    QList<std::tuple<QString, std::optional<QString>, std::optional<QString>>> actions;
    void incomingCall(const QString& serial) override { calls << "incomingCall " + serial; }
    void notificationArrived(const QString& serial) override { calls << "notificationArrived " + serial; }
    void showGlobalToast(const QString& text, const QString& serial) override {
        calls << "toast " + text + " @" + serial;
    }
    QCoro::Task<void> handleNotificationAction(QString serial, std::optional<QString> key,
                                               std::optional<QString> package) override {
        actions.append({serial, key, package});
        co_return;
    }
};

// Records posted, call-event and audio messages as lines naming the key, state or route and the
// serial. The test fills currentKeys, and removeCurrentCallKey reports whether the key was there.
struct RecordingCalls : CompanionCallHandler {
    QStringList calls;
    QSet<QString> currentKeys;
    int ended = 0;
    void handlePosted(const QJsonObject& m, const QString& serial) override {
        calls << "posted " + m.value("key").toString() + " @" + serial;
    }
    void handleCompanionCallEvent(const QJsonObject& m, const QString& serial) override {
        calls << "event " + m.value("state").toString() + " @" + serial;
    }
    void handleCompanionCallAudio(const QJsonObject& m, const QString& serial) override {
        calls << "audio " + m.value("route").toString() + " @" + serial;
    }
    bool removeCurrentCallKey(const QString& key) override { return currentKeys.remove(key); }
    bool hasCurrentCallKeys() const override { return !currentKeys.isEmpty(); }
    void endCall() override { ++ended; }
};

// A bridge with everything around it faked: settings in a temporary file,
// a manual clock, scripted adb, recorded notifications, hooks and clipboard.
struct BridgeHarness {
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    ManualClock& clock = veltrane::test::keptAlive<ManualClock>(); // outlives tasks still waiting on it
    ScriptedAdb adb;
    RecordingDesktop desktop;
    RecordingHooks hooks;
    RecordingCalls calls;
    QStringList clipboard;
    std::unique_ptr<NotificationManager> presenter;
    std::unique_ptr<NotificationBridge> bridge;

    // Stored values are written into the fresh settings before the presenter and bridge are built,
    // so they are already in place when the bridge exists.
    explicit BridgeHarness(const QVariantMap& stored = {}) {
        defaults = std::make_unique<UserDefaults>(folder.filePath("defaults.json"));
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) defaults->set(it.key(), it.value());
        presenter = std::make_unique<NotificationManager>(desktop, clock);
        makeBridge();
    }

    // Can be called again to replace the bridge over the same settings, clock, fakes and
    // presenter. The old bridge is destroyed first, and then the presenter is pointed at the new
    // one.
    void makeBridge() {
        bridge.reset();
        NotificationBridge::Environment env;
        env.defaults = defaults.get();
        env.clock = &clock;
        env.adb = adb.runner();
        env.presenter = presenter.get();
        env.clipboard = [this](const QString& text) { clipboard << text; };
        env.iconFolder = folder.filePath("icons/vlt-icons");
        env.resourcesFolder = folder.filePath("resources");
        bridge = std::make_unique<NotificationBridge>(env);
        bridge->setSessionHooks(&hooks);
        bridge->setCallHandler(&calls);
        presenter->setBridge(bridge.get());
        presenter->setSessionHooks(&hooks);
    }

    // Milliseconds since 1970 by the manual clock.
    double nowMs() const {
        // For example, a clock one second past the epoch gives 1000.0.
        return std::chrono::duration<double, std::milli>(clock.now().time_since_epoch()).count();
    }
};

} // namespace veltrane::test
