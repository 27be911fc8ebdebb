/*
 * Turns controller events into touches on the phone of the first visible mirror window. Once
 * startMonitoring has wired the source, stick and pad moves go through handleDirectional, and
 * buttons and triggers go straight to setHeld. setHeld sends a key down or up only when that key's
 * holder set fills or empties. Each down becomes a touch at the active profile's binding and is
 * kept in touches_, so its up reuses the same window, pointer and point. While touches are down, a
 * 100 ms timer and the store's signals lift any that lost their target.
 */
#include "Veltrane/Core/GameInput/GameControllerBridge.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include "ScrcpyClient/ControlMessage.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/GameInput/MirrorWindowSource.h"
#include "Veltrane/Core/GameInput/linux/SdlControllerSource.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"

#include <QLoggingCategory>

#include <cmath>

namespace veltrane {

Q_LOGGING_CATEGORY(lcGameController, "com.sarnolt.app.gamecontroller")

namespace {

using Input = ControllerSource::Input;

// An axis holds its key once it passes ±0.35. For example, x = −0.5 holds A, and x = −0.2 lets it
// go.
constexpr double stickThreshold = 0.35;
constexpr double triggerThreshold = 0.4;

// The stick and the direction pad share one set of keys.
constexpr int directionalSlot = -1;

} // namespace

GameControllerBridge::GameControllerBridge(std::unique_ptr<ControllerSource> source, MirrorWindowSource& windows,
                                           GameKeymapStore& store, QObject* parent)
    : QObject(parent), source_(std::move(source)), windows_(windows), store_(store) {
    // No window signal is watched here, so a change of target is found only by this poll.
    targetCheck_.setInterval(100);
    connect(&targetCheck_, &QTimer::timeout, this, &GameControllerBridge::checkHeldTouches);
    // Turning the keymap off, or disabling the active profile, lifts every touch at once instead
    // of at the next tick.
    connect(&store_, &GameKeymapStore::isSessionActiveChanged, this, &GameControllerBridge::checkHeldTouches);
    connect(&store_, &GameKeymapStore::profilesChanged, this, &GameControllerBridge::checkHeldTouches);
    connect(&store_, &GameKeymapStore::currentProfileIndexChanged, this, &GameControllerBridge::checkHeldTouches);
}

GameControllerBridge::~GameControllerBridge() = default;

void GameControllerBridge::startMonitoring() {
    if (isMonitoring_) return;
    isMonitoring_ = true;
    ControllerSource* s = source_.get();
    connect(s, &ControllerSource::connected, this, &GameControllerBridge::handleConnect);
    connect(s, &ControllerSource::disconnected, this, &GameControllerBridge::handleDisconnect);
    connect(s, &ControllerSource::directionalChanged, this,
            [this](int id, Input, double x, double y) { handleDirectional(id, x, y); });
    connect(s, &ControllerSource::buttonChanged, this, [this](int id, Input input, bool pressed) {
        // Face buttons map to fixed key labels; a button outside this table is ignored.
        static const QHash<Input, QString> keys{{Input::buttonA, QStringLiteral("SPACE")},
                                                {Input::buttonB, QStringLiteral("S")},
                                                {Input::buttonX, QStringLiteral("J")},
                                                {Input::buttonY, QStringLiteral("K")}};
        if (keys.contains(input)) setHeld(id, input, keys.value(input), pressed);
    });
    connect(s, &ControllerSource::triggerChanged, this, [this](int id, Input input, double value) {
        // The right trigger holds SPACE; the left trigger, or any other trigger input, holds S.
        const QString key = input == Input::rightTrigger ? QStringLiteral("SPACE") : QStringLiteral("S");
        // Held from the threshold up: one down when it is crossed, one up below it.
        setHeld(id, input, key, value > triggerThreshold);
    });
    // The signals are connected before start(), because start announces pads that are already
    // present.
    if (!source_->start()) qCWarning(lcGameController) << "game controllers are not available";
}

QStringList GameControllerBridge::heldTouches() const {
    QStringList keys = touches_.keys();
    keys.sort();
    return keys;
}

void GameControllerBridge::handleConnect(int, const QString& name) {
    // Only one name is kept: the last pad to connect replaces it, whatever its id.
    const QString shown = name.isEmpty() ? QStringLiteral("Wireless Game Controller") : name;
    if (connectedControllerName_ != shown) {
        connectedControllerName_ = shown;
        emit connectedControllerNameChanged();
    }
    if (!hasConnectedController_) {
        hasConnectedController_ = true;
        emit hasConnectedControllerChanged();
    }
    qCInfo(lcGameController, "Gamepad connected: %s", qPrintable(shown));
    if (auto window = windows_.firstVisibleMirrorWindow())
        window->showToast(L10n(QStringLiteral("🎮 %1 Connected")).arg(shown));
}

void GameControllerBridge::handleDisconnect(int id) {
    qCInfo(lcGameController) << "Game controller disconnected";
    // The pad's keys are let go: their fingers must not stay on the phone.
    const QStringList keys = holders_.keys();
    for (const QString& key : keys) {
        QSet<QPair<int, int>>& held = holders_[key];
        const bool wasHeld = !held.isEmpty();
        held.removeIf([id](const QPair<int, int>& holder) { return holder.first == id; });
        if (wasHeld && held.isEmpty()) {
            holders_.remove(key);
            release(key);
        }
    }
    // Rebuilt from what is still held, so directions another pad holds stay marked and the ones
    // that left can be pressed anew.
    activeLeftPressed_.clear();
    for (const QString& key : {QStringLiteral("A"), QStringLiteral("D"), QStringLiteral("W")})
        if (holders_.contains(key)) activeLeftPressed_.insert(key);
    if (connectedControllerName_) {
        connectedControllerName_.reset();
        emit connectedControllerNameChanged();
    }
    if (hasConnectedController_) {
        hasConnectedController_ = false;
        emit hasConnectedControllerChanged();
    }
    if (auto window = windows_.firstVisibleMirrorWindow()) window->showToast(L10n(QStringLiteral("🎮 Gamepad Disconnected")));
}

void GameControllerBridge::handleDirectional(int id, double x, double y) {
    const struct {
        const char* key;
        bool holds;
    } rules[] = {{"A", x < -stickThreshold}, {"D", x > stickThreshold}, {"W", y > stickThreshold}};
    for (const auto& rule : rules) {
        const QString key = QString::fromLatin1(rule.key);
        // activeLeftPressed_ is shared by every pad, so only the first stick to cross adds a
        // holder; a second pad pushing the same way adds none.
        if (rule.holds && !activeLeftPressed_.contains(key)) {
            activeLeftPressed_.insert(key);
            setHeld(id, static_cast<Input>(directionalSlot), key, true);
        } else if (!rule.holds && activeLeftPressed_.contains(key)) {
            activeLeftPressed_.remove(key);
            // The shared set: whichever pad or input let go, the key is up.
            const QSet<QPair<int, int>> holders = holders_.value(key);
            for (const auto& holder : holders)
                if (holder.second == directionalSlot) setHeld(holder.first, static_cast<Input>(directionalSlot), key, false);
        }
    }
}

void GameControllerBridge::setHeld(int id, Input input, const QString& key, bool pressed) {
    // operator[] creates an empty set for a new key, and it is removed below once nothing holds
    // the key, so holders_ lists only held keys.
    QSet<QPair<int, int>>& held = holders_[key];
    // Holders are (pad id, input) pairs. With the A button and the right trigger both holding
    // SPACE, one down goes out, and the up only when both let go.
    const QPair<int, int> holder{id, static_cast<int>(input)};
    const bool wasHeld = !held.isEmpty();
    if (pressed)
        held.insert(holder);
    else
        held.remove(holder);
    const bool isHeld = !held.isEmpty();
    if (!isHeld) holders_.remove(key);
    if (isHeld != wasHeld) dispatchVirtualKey(key, isHeld);
}

void GameControllerBridge::dispatchVirtualKey(const QString& keyLabel, bool pressed) {
    // An up needs no target or profile checks: release sends it where the down went, and does
    // nothing for a key whose down never became a touch.
    if (!pressed) {
        release(keyLabel);
        return;
    }
    // Touches left on a window that is no longer the target are lifted before a new down goes out.
    checkHeldTouches();
    const auto window = windows_.firstVisibleMirrorWindow();
    if (!window) return;
    if (!store_.isSessionActive()) return;
    const GameProfile profile = store_.activeProfile();
    if (!profile.isEnabled) return;
    // Labels match ignoring case, and the arrow bindings also answer A and D. The first match in
    // list order wins, so racing's A finds Steer Left, not its arrow twin.
    const QString wanted = keyLabel.toUpper();
    const GameKeyBinding* binding = nullptr;
    for (const GameKeyBinding& b : profile.bindings) {
        const QString label = b.keyLabel.toUpper();
        if (label == wanted || (b.keyLabel == QStringLiteral("←") && wanted == QLatin1String("A")) ||
            (b.keyLabel == QStringLiteral("→") && wanted == QLatin1String("D"))) {
            binding = &b;
            break;
        }
    }
    if (!binding) return;
    // With no point (a size under 1 or over 65535, or a position that is not finite) the press is
    // dropped; otherwise the size fits the quint16 fields below.
    const QSizeF size = window->deviceDimensions();
    const auto point = binding->touchPoint(size);
    if (!point) return;
    const auto sink = window->controlSink();
    if (!sink) return;
    Touch touch;
    touch.window = window;
    touch.pointerId = binding->pointerId;
    touch.x = point->x();
    touch.y = point->y();
    touch.width = static_cast<quint16>(size.width());
    touch.height = static_cast<quint16>(size.height());
    sink(ControlMessage::touch(TouchAction::down, touch.x, touch.y, touch.width, touch.height, 1.0, touch.pointerId,
                               MotionButton::primary, MotionButton()));
    touches_.insert(keyLabel, touch);
    targetCheck_.start();
}

void GameControllerBridge::release(const QString& keyLabel) {
    auto it = touches_.find(keyLabel);
    if (it == touches_.end()) return;
    const Touch touch = *it;
    touches_.erase(it);
    if (touches_.isEmpty()) targetCheck_.stop();
    // The up goes where the down went, with the same finger and point.
    const auto window = touch.window.lock();
    // A window that is gone gets no up; the touch is simply forgotten.
    if (!window) return;
    if (const auto sink = window->controlSink())
        sink(ControlMessage::touch(TouchAction::up, touch.x, touch.y, touch.width, touch.height, 1.0, touch.pointerId,
                                   MotionButton::primary, MotionButton()));
}

void GameControllerBridge::releaseAll() {
    const QStringList keys = touches_.keys();
    for (const QString& key : keys) release(key);
}

void GameControllerBridge::checkHeldTouches() {
    if (touches_.isEmpty()) return;
    // With the keymap not in use, every finger comes up, whatever window it is on.
    if (!store_.isEnabled()) {
        releaseAll();
        return;
    }
    const auto target = windows_.firstVisibleMirrorWindow();
    const QStringList keys = touches_.keys();
    for (const QString& key : keys) {
        const auto window = touches_.value(key).window.lock();
        if (!window || window != target) release(key);
    }
}

} // namespace veltrane
