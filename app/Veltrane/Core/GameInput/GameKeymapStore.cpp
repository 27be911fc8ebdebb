/*
 * Keeps the game keymap profiles in memory and in user defaults as a JSON array. The constructor
 * loads them and falls back to the built-ins when none are stored, when the list is empty or when
 * any profile fails to parse. In that last case the raw stored value waits in unreadable_ until
 * save copies it aside. Edits go through activeProfile and setActiveProfile, which replace the
 * profile at the clamped index, emit profilesChanged only on a real change and save at once.
 */
#include "Veltrane/Core/GameInput/GameKeymapStore.h"

#include "Veltrane/Core/GameInput/GameInputPreferences.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace veltrane {

Q_LOGGING_CATEGORY(lcKeymap, "com.sarnolt.app.keymap")

namespace {

double clampPosition(double value) {
    if (std::isnan(value)) return 0.98;
    return std::max(0.02, std::min(0.98, value));
}

GameKeyBinding makeBinding(const char* label, const char* keyLabel, quint16 keyCode, double x, double y,
                           quint64 pointerId) {
    // Each call draws new ids, so built-in lists made at different times differ in their binding
    // ids and compare unequal.
    return GameKeyBinding{QUuid::createUuid(), QString::fromUtf8(label), QString::fromUtf8(keyLabel), keyCode, x, y,
                          pointerId};
}

} // namespace

GameKeymapStore::GameKeymapStore(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    load();
    isSessionActive_ = false;
}

QList<GameProfile> GameKeymapStore::builtinProfiles() {
    // Within each profile every binding has its own pointer id (101–106, 111–117), so no two keys
    // share a finger.
    GameProfile racing{QStringLiteral("asphalt_racing"), QStringLiteral("Racing (Asphalt 9 / Need for Speed)"), false,
                       {makeBinding("Steer Left", "A", 0, 0.15, 0.75, 101),
                        makeBinding("Steer Right", "D", 2, 0.85, 0.75, 102),
                        makeBinding("Nitro Boost", "SPACE", 49, 0.85, 0.55, 103),
                        makeBinding("Drift / Brake", "S", 1, 0.15, 0.55, 104),
                        makeBinding("Steer Left (Alt)", "←", 123, 0.15, 0.75, 105),
                        makeBinding("Steer Right (Alt)", "→", 124, 0.85, 0.75, 106)}};
    GameProfile action{QStringLiteral("wasd_action"), QStringLiteral("Action / FPS (WASD + Attacks)"), false,
                       {makeBinding("Move Up", "W", 13, 0.18, 0.65, 111),
                        makeBinding("Move Left", "A", 0, 0.10, 0.78, 112),
                        makeBinding("Move Down", "S", 1, 0.18, 0.90, 113),
                        makeBinding("Move Right", "D", 2, 0.26, 0.78, 114),
                        makeBinding("Attack 1", "J", 38, 0.82, 0.80, 115),
                        makeBinding("Attack 2", "K", 40, 0.74, 0.70, 116),
                        makeBinding("Jump / Dash", "SPACE", 49, 0.88, 0.65, 117)}};
    return {racing, action};
}

void GameKeymapStore::load() {
    // With nothing stored, the built-ins are used but not written until something changes.
    if (!defaults_.contains(GameInputPreferences::profiles)) {
        initDefaultProfiles();
        return;
    }
    const auto bytes = defaults_.stored(GameInputPreferences::profiles);
    QList<GameProfile> decoded;
    bool readable = false;
    // Without bytes to read, readable stays false, as it does for text that is not a JSON array.
    if (bytes) {
        const QJsonDocument document = QJsonDocument::fromJson(*bytes);
        if (document.isArray()) {
            readable = true;
            for (const QJsonValue& element : document.array()) {
                auto profile = GameProfile::fromJson(element);
                if (!profile) {
                    // One bad profile makes the whole list unreadable, so no profile is dropped
                    // quietly from what is stored.
                    readable = false;
                    break;
                }
                decoded.append(*profile);
            }
        }
    }
    if (!readable) {
        // The built-ins take over, but the user's own profiles must not be
        // lost at the next save: they are kept aside then.
        qCWarning(lcKeymap) << "the stored game keymap profiles cannot be read; using the built-in ones";
        // The raw value, whatever its type, is held until save can copy it to the side key.
        unreadable_ = defaults_.object(GameInputPreferences::profiles.key);
        initDefaultProfiles();
        return;
    }
    // A readable empty array also falls back to the built-ins.
    if (decoded.isEmpty())
        initDefaultProfiles();
    else
        setProfiles(decoded);
}

void GameKeymapStore::initDefaultProfiles() { setProfiles(builtinProfiles()); }

void GameKeymapStore::setCurrentProfileIndex(int index) {
    if (index == currentProfileIndex_) return;
    currentProfileIndex_ = index;
    emit currentProfileIndexChanged();
}

void GameKeymapStore::setProfiles(QList<GameProfile> profiles) {
    // Equal lists change nothing and emit nothing, so listeners such as GameControllerBridge's
    // held-touch check do not rerun on no-op writes.
    if (profiles == profiles_) return;
    profiles_ = std::move(profiles);
    emit profilesChanged();
}

void GameKeymapStore::setIsSessionActive(bool active) {
    if (active == isSessionActive_) return;
    isSessionActive_ = active;
    emit isSessionActiveChanged();
}

int GameKeymapStore::clampedIndex() const {
    // With 2 profiles, index 5 gives 1 and −3 gives 0. An empty list gives 0, which is why callers
    // make the built-ins first.
    return std::max(0, std::min(static_cast<int>(profiles_.size()) - 1, currentProfileIndex_));
}

GameProfile GameKeymapStore::activeProfile() {
    // May make the built-ins, which is why this getter is not const.
    if (profiles_.isEmpty()) initDefaultProfiles();
    return profiles_.at(clampedIndex());
}

void GameKeymapStore::setActiveProfile(const GameProfile& profile) {
    if (profiles_.isEmpty()) initDefaultProfiles();
    QList<GameProfile> next = profiles_;
    // Replaces the profile at the clamped index, so an out-of-range current index edits the first
    // or last profile.
    next[clampedIndex()] = profile;
    setProfiles(std::move(next));
    save();
}

// Reading this may make the built-ins, through activeProfile.
bool GameKeymapStore::isEnabled() { return isSessionActive_ && activeProfile().isEnabled; }

void GameKeymapStore::setIsEnabled(bool enabled) {
    // The session flag changes and emits its signal before the profile's flag is written.
    setIsSessionActive(enabled);
    GameProfile profile = activeProfile();
    profile.isEnabled = enabled;
    setActiveProfile(profile);
    save();
}

QString GameKeymapStore::activeProfileIndexLabel() const {
    return currentProfileIndex_ == 0 ? QStringLiteral("Racing") : QStringLiteral("Action/FPS");
}

bool GameKeymapStore::save() {
    QJsonArray array;
    // Every position is checked before anything is written, so one bad position leaves both keys
    // untouched.
    for (const GameProfile& profile : profiles_) {
        for (const GameKeyBinding& binding : profile.bindings) {
            // JSON has no form for these; the list would not come back.
            if (!std::isfinite(binding.normalizedX) || !std::isfinite(binding.normalizedY)) {
                qCWarning(lcKeymap) << "not saving game keymap profiles with a position that is not a number";
                return false;
            }
        }
        array.append(profile.toJson());
    }
    if (unreadable_) {
        // The unreadable value is written aside first; if that fails, the main key is left as it
        // was, so the old data is not overwritten.
        if (!defaults_.setValue(GameInputPreferences::unreadableProfiles, *unreadable_)) {
            qCWarning(lcKeymap) << "the unreadable game keymap profiles cannot be kept aside; not writing over them";
            return false;
        }
        qCWarning(lcKeymap) << "kept the unreadable game keymap profiles under"
                            << GameInputPreferences::unreadableProfiles.key;
        // Cleared only after it was kept, so it is copied once and later saves write just the
        // profiles.
        unreadable_.reset();
    }
    return defaults_.setValue(GameInputPreferences::profiles, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void GameKeymapStore::cycleProfile() {
    if (profiles_.isEmpty()) initDefaultProfiles();
    // count is at least 1, so the modulo below cannot divide by zero.
    const int count = std::max(static_cast<int>(profiles_.size()), 1);
    // A stored index may be negative; the next one must still land in the list.
    int next = (currentProfileIndex_ + 1) % count;
    // With 2 profiles, index 1 gives 0, and index −2 gives (−1) % 2 = −1, then 1.
    if (next < 0) next += count;
    setCurrentProfileIndex(next);
    // Cycling also turns the keymap on and enables the newly active profile, then saves.
    setIsSessionActive(true);
    GameProfile profile = activeProfile();
    profile.isEnabled = true;
    setActiveProfile(profile);
    save();
}

void GameKeymapStore::updatePosition(const QUuid& id, double normX, double normY) {
    GameProfile profile = activeProfile();
    auto it = std::find_if(profile.bindings.begin(), profile.bindings.end(),
                           [&](const GameKeyBinding& b) { return b.id == id; });
    // An unknown id leaves the profiles unchanged and writes nothing.
    if (it == profile.bindings.end()) return;
    it->normalizedX = clampPosition(normX);
    it->normalizedY = clampPosition(normY);
    setActiveProfile(profile);
}

void GameKeymapStore::addBinding(const QString& keyLabel, quint16 keyCode, double normX, double normY,
                                 const QString& label) {
    GameProfile profile = activeProfile();
    QSet<quint64> used;
    for (const GameKeyBinding& b : profile.bindings) used.insert(b.pointerId);
    // Each key its own finger: two bindings on one pointer id would lift each
    // other's touches.
    quint64 pointerId = 100;
    while (used.contains(pointerId)) ++pointerId;
    // For example, with pointer ids 100, 101 and 103 in use, the new binding gets 102.
    profile.bindings.append(GameKeyBinding{QUuid::createUuid(), label, keyLabel, keyCode, normX, normY, pointerId});
    setActiveProfile(profile);
}

void GameKeymapStore::removeBinding(const QUuid& id) {
    GameProfile profile = activeProfile();
    // An unknown id removes nothing; setActiveProfile then emits nothing but still saves.
    profile.bindings.removeIf([&](const GameKeyBinding& b) { return b.id == id; });
    setActiveProfile(profile);
}

} // namespace veltrane
