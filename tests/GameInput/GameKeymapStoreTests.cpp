/*
 * Unit tests for GameKeymapStore. The store holds a list of game profiles, each a set of key
 * bindings with normalized screen positions and touch pointer ids, together with a current index
 * and a session flag. It persists the profiles as a JSON array in the test settings under the
 * profiles key. Tests act through the store's methods, then check both the in-memory profiles and
 * the raw JSON it wrote, often through a second store reread from the same settings. They cover
 * the built-ins, index and position clamping, pointer id allocation, the JSON layout, values that
 * cannot be read, failed writes, and GameKeyBinding::touchPoint.
 */
#include "TestSupport/LogCapture.h"
#include "TestSupport/QtPrinters.h"
#include "Shortcuts/ShortcutSettings.h"
#include "Veltrane/Core/GameInput/GameInputPreferences.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSizeF>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace veltrane;
using namespace veltrane::test;

namespace {

class GameKeymapStoreTest : public ShortcutSettingsTest {
protected:
    // An absent key parses as an empty array, so callers can index it without checking first.
    QJsonArray storedArray() const {
        return QJsonDocument::fromJson(defaults_.data(GameInputPreferences::profiles.key).value_or(QByteArray())).array();
    }
    // Writes raw bytes past the store, the way a value left behind by an earlier run would look.
    void storeBytes(const QByteArray& bytes) { defaults_.set(GameInputPreferences::profiles.key, bytes); }
    // A disabled profile whose bindings all sit at the centre, with fresh ids and pointer ids
    // counting up from 200, clear of the built-ins' 100s.
    GameProfile profileOf(const char* id, int bindings) {
        GameProfile profile{QString::fromLatin1(id), QStringLiteral("Custom"), false, {}};
        for (int i = 0; i < bindings; ++i)
            profile.bindings << GameKeyBinding{QUuid::createUuid(), "L", "K", 40, 0.5, 0.5, quint64(200 + i)};
        return profile;
    }
};

// Labels in binding order, so a single comparison checks both the content and the order.
QStringList labels(const GameProfile& profile) {
    QStringList list;
    for (const GameKeyBinding& b : profile.bindings) list << b.label;
    return list;
}

} // namespace

TEST_F(GameKeymapStoreTest, WithNothingStoredTheRacingProfileIsActiveAndNothingIsWritten) {
    GameKeymapStore store(defaults_);
    const GameProfile racing = store.activeProfile();
    EXPECT_EQ(racing.id, "asphalt_racing");
    EXPECT_EQ(racing.name, "Racing (Asphalt 9 / Need for Speed)");
    EXPECT_FALSE(racing.isEnabled);
    EXPECT_EQ(labels(racing), (QStringList{"Steer Left", "Steer Right", "Nitro Boost", "Drift / Brake",
                                           "Steer Left (Alt)", "Steer Right (Alt)"}));
    const GameKeyBinding left = racing.bindings.at(0);
    EXPECT_EQ(left.keyLabel, "A");
    EXPECT_EQ(left.keyCode, 0);
    EXPECT_DOUBLE_EQ(left.normalizedX, 0.15);
    EXPECT_DOUBLE_EQ(left.normalizedY, 0.75);
    EXPECT_EQ(left.pointerId, 101u);
    EXPECT_EQ(racing.bindings.at(4).keyLabel, "←");
    EXPECT_EQ(racing.bindings.at(4).keyCode, 123);
    ASSERT_EQ(store.profiles().size(), 2);
    EXPECT_EQ(store.profiles().at(1).id, "wasd_action");
    EXPECT_EQ(store.profiles().at(1).bindings.size(), 7);
    EXPECT_EQ(store.profiles().at(1).bindings.last().pointerId, 117u);
    EXPECT_FALSE(store.isSessionActive());
    // Reading defaults does not write them; the key stays absent until something saves.
    EXPECT_FALSE(defaults_.contains(GameInputPreferences::profiles.key));
    // Fresh ids each time the built-ins are made.
    EXPECT_NE(GameKeymapStore::builtinProfiles().at(0).bindings.at(0).id,
              GameKeymapStore::builtinProfiles().at(0).bindings.at(0).id);
}

TEST_F(GameKeymapStoreTest, AnEmptyStoredListGivesTheBuiltIns) {
    // An empty stored list is treated like nothing stored, never as a store with no profiles.
    storeBytes("[]");
    GameKeymapStore store(defaults_);
    EXPECT_EQ(store.profiles().size(), 2);
    EXPECT_EQ(store.activeProfile().id, "asphalt_racing");
}

TEST_F(GameKeymapStoreTest, TheActiveIndexIsClampedIntoTheList) {
    GameKeymapStore store(defaults_);
    struct Case {
        int index;
        const char* active;
        const char* label;
    };
    // Indexes past the end, 5 and 7, land on the last profile; -3 makes the racing profile active.
    const Case cases[] = {{0, "asphalt_racing", "Racing"}, {1, "wasd_action", "Action/FPS"},
                          {5, "wasd_action", "Action/FPS"}, {7, "wasd_action", "Action/FPS"},
                          {-3, "asphalt_racing", "Action/FPS"}};
    for (const Case& c : cases) {
        store.setCurrentProfileIndex(c.index);
        EXPECT_EQ(store.activeProfile().id, c.active) << c.index;
        EXPECT_EQ(store.activeProfileIndexLabel(), c.label) << c.index;
    }
    // Cycling from beyond either end lands in the list.
    for (int from : {5, -3, 1}) {
        store.setCurrentProfileIndex(from);
        store.cycleProfile();
        EXPECT_GE(store.currentProfileIndex(), 0) << from;
        EXPECT_LT(store.currentProfileIndex(), 2) << from;
    }
    // With two profiles, cycling from 5 wraps to the first one.
    store.setCurrentProfileIndex(5);
    store.cycleProfile();
    EXPECT_EQ(store.currentProfileIndex(), 0);
}

TEST_F(GameKeymapStoreTest, CyclingTurnsTheNextProfileOnAndSaves) {
    GameKeymapStore store(defaults_);
    // A cycle both switches the profile and turns the new one on. The previous profile stays off,
    // and the change is saved at once.
    store.cycleProfile();
    EXPECT_EQ(store.currentProfileIndex(), 1);
    EXPECT_TRUE(store.isSessionActive());
    EXPECT_TRUE(store.isEnabled());
    EXPECT_FALSE(store.profiles().at(0).isEnabled);
    EXPECT_TRUE(storedArray().at(1).toObject().value("isEnabled").toBool());

    // With a single profile, cycling stays at index 0 but still enables it.
    GameKeymapStore single(defaults_);
    single.setProfiles({profileOf("solo", 1)});
    single.cycleProfile();
    EXPECT_EQ(single.currentProfileIndex(), 0);
    EXPECT_TRUE(single.activeProfile().isEnabled);
}

TEST_F(GameKeymapStoreTest, EnablingSetsBothFlagsAndSaves) {
    GameKeymapStore store(defaults_);
    store.setIsEnabled(true);
    EXPECT_TRUE(store.isSessionActive());
    EXPECT_TRUE(store.activeProfile().isEnabled);
    EXPECT_TRUE(storedArray().at(0).toObject().value("isEnabled").toBool());
    // isEnabled needs the session flag as well: with the session off it reads false, though the
    // profile's own flag is still set.
    store.setIsSessionActive(false);
    EXPECT_FALSE(store.isEnabled());
    store.setIsEnabled(false);
    EXPECT_FALSE(storedArray().at(0).toObject().value("isEnabled").toBool());
}

TEST_F(GameKeymapStoreTest, MovingABindingClampsItsPosition) {
    GameKeymapStore store(defaults_);
    const QUuid id = store.activeProfile().bindings.at(2).id;
    struct Case {
        double x, y, storedX, storedY;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Moves clamp to 0.02–0.98: 1.4 gives 0.98, −0.2 gives 0.02, −5 gives 0.02 and 7 gives 0.98.
    // NaN is stored as 0.98.
    const Case cases[] = {{1.4, -0.2, 0.98, 0.02}, {0.5, 0.25, 0.5, 0.25}, {nan, nan, 0.98, 0.98}, {-5, 7, 0.02, 0.98}};
    for (const Case& c : cases) {
        store.updatePosition(id, c.x, c.y);
        const QJsonObject stored = storedArray().at(0).toObject().value("bindings").toArray().at(2).toObject();
        EXPECT_DOUBLE_EQ(stored.value("normalizedX").toDouble(), c.storedX);
        EXPECT_DOUBLE_EQ(stored.value("normalizedY").toDouble(), c.storedY);
        EXPECT_DOUBLE_EQ(store.activeProfile().bindings.at(2).normalizedX, c.storedX);
    }
    // An unknown id changes and stores nothing.
    defaults_.remove(GameInputPreferences::profiles.key);
    store.updatePosition(QUuid::createUuid(), 0.3, 0.3);
    EXPECT_FALSE(defaults_.contains(GameInputPreferences::profiles.key));
}

TEST_F(GameKeymapStoreTest, AddedBindingsTakeTheSmallestFreePointerId) {
    GameKeymapStore store(defaults_);
    // The racing profile holds 101 … 106.
    store.addBinding("Q", 12, 0.4, 0.4, "Look");
    store.addBinding("E", 14, 0.6, 0.4, "Use");
    const GameProfile racing = store.activeProfile();
    ASSERT_EQ(racing.bindings.size(), 8);
    EXPECT_EQ(racing.bindings.at(6).pointerId, 100u);
    EXPECT_EQ(racing.bindings.at(7).pointerId, 107u);
    EXPECT_EQ(racing.bindings.at(6).label, "Look");
    EXPECT_EQ(racing.bindings.at(6).keyLabel, "Q");

    // A profile of six bindings on 100, 102 … 106 gets 101.
    GameProfile six = profileOf("six", 6);
    // Index 0 gets 100 and indexes 1 to 5 get 102 to 106, leaving 101 as the only gap below 107.
    for (int i = 0; i < 6; ++i) six.bindings[i].pointerId = i == 0 ? 100 : 101 + i;
    store.setActiveProfile(six);
    store.addBinding("X", 7, 0.1, 0.1, "X");
    EXPECT_EQ(store.activeProfile().bindings.last().pointerId, 101u);

    store.setActiveProfile(profileOf("empty", 0));
    // An empty profile gets 100. The out-of-range position 1.5 is kept, since adding does not
    // clamp, unlike a move.
    store.addBinding("W", 13, 1.5, -1, "Up");
    EXPECT_EQ(store.activeProfile().bindings.last().pointerId, 100u);
    // Positions of a new binding are taken as they are.
    EXPECT_DOUBLE_EQ(store.activeProfile().bindings.last().normalizedX, 1.5);

    const QUuid added = store.activeProfile().bindings.last().id;
    // Removing saves at once; the stored profile is left with an empty bindings array.
    store.removeBinding(added);
    EXPECT_TRUE(store.activeProfile().bindings.isEmpty());
    EXPECT_TRUE(storedArray().at(0).toObject().value("bindings").toArray().isEmpty());
}

TEST_F(GameKeymapStoreTest, ProfilesAreStoredAsJsonWithUpperCaseIds) {
    GameKeymapStore store(defaults_);
    ASSERT_TRUE(store.save());
    const QJsonArray array = storedArray();
    ASSERT_EQ(array.size(), 2);
    const QJsonObject profile = array.at(0).toObject();
    const QStringList profileKeys = profile.keys();
    // Keys are compared as sets, because JSON object key order is not part of the format.
    EXPECT_EQ(QSet<QString>(profileKeys.begin(), profileKeys.end()),
              (QSet<QString>{"id", "name", "isEnabled", "bindings"}));
    const QJsonObject binding = profile.value("bindings").toArray().at(0).toObject();
    const QStringList bindingKeys = binding.keys();
    EXPECT_EQ(QSet<QString>(bindingKeys.begin(), bindingKeys.end()),
              (QSet<QString>{"id", "label", "keyLabel", "keyCode", "normalizedX", "normalizedY", "pointerId"}));
    // Binding ids are written as upper-case hyphenated uuids with no braces.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(binding.value("id").toString())
                    .hasMatch())
        << binding.value("id").toString().toStdString();
    EXPECT_EQ(binding.value("pointerId").toInteger(), 101);

    GameKeymapStore reread(defaults_);
    EXPECT_EQ(reread.profiles(), store.profiles());

    // Lower-case ids are read too.
    storeBytes("[" + QJsonDocument(QJsonObject{{"id", "x"}, {"name", "X"}, {"isEnabled", true},
                                          {"bindings", QJsonArray{QJsonObject{{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                                                              {"label", "L"}, {"keyLabel", "K"},
                                                                              {"keyCode", 40}, {"normalizedX", 0.5},
                                                                              {"normalizedY", 0.5}, {"pointerId", 100}}}}})
                           .toJson(QJsonDocument::Compact) +
          "]");
    GameKeymapStore custom(defaults_);
    ASSERT_EQ(custom.profiles().size(), 1);
    EXPECT_EQ(custom.profiles().at(0).bindings.at(0).id, QUuid("0f8fad5b-d9cb-469f-a165-70867728950e"));
}

TEST_F(GameKeymapStoreTest, UnreadableProfilesAreKeptAsideBeforeTheFirstSave) {
    // A valid save is taken apart to remove one binding's pointerId in the second profile. This
    // gives a well-formed JSON value that still cannot be read as profiles.
    GameKeymapStore original(defaults_);
    original.save();
    QJsonArray array = storedArray();
    QJsonObject profile = array.at(1).toObject();
    QJsonArray bindings = profile.value("bindings").toArray();
    QJsonObject binding = bindings.at(0).toObject();
    binding.remove("pointerId");
    bindings[0] = binding;
    profile["bindings"] = bindings;
    array[1] = profile;
    const QByteArray damaged = QJsonDocument(array).toJson(QJsonDocument::Compact);

    // The four values are a binding missing a field, text that is not JSON, a string value where
    // bytes are expected, and isEnabled given as a number. The string "[]" counts as unreadable
    // here, although the same text stored as bytes gives the built-ins quietly.
    const QList<QVariant> values{QVariant(damaged), QVariant(QByteArray("{broken")), QVariant(QStringLiteral("[]")),
                                 QVariant(QByteArray(R"([{"id":"a","name":"A","isEnabled":1,"bindings":[]}])"))};
    for (const QVariant& value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        defaults_.set(GameInputPreferences::profiles.key, value);
        // Clearing the aside key each round makes the later check see this round's value, not the
        // previous one's.
        defaults_.remove(GameInputPreferences::unreadableProfiles.key);
        LogCapture log("com.sarnolt.app.keymap");
        GameKeymapStore store(defaults_);
        EXPECT_EQ(store.profiles().size(), 2);
        EXPECT_EQ(store.activeProfile().id, "asphalt_racing");
        // Reading alone leaves the unreadable value in place; the built-ins are used only in
        // memory.
        EXPECT_EQ(defaults_.object(GameInputPreferences::profiles.key), value);
        EXPECT_FALSE(log.lines("warning").isEmpty());

        const QUuid id = store.activeProfile().bindings.at(0).id;
        // The first save moves the old value under the unreadable key, then writes the two
        // built-ins over the profiles key.
        store.updatePosition(id, 0.5, 0.5);
        EXPECT_EQ(defaults_.object(GameInputPreferences::unreadableProfiles.key), value);
        EXPECT_EQ(storedArray().size(), 2);
    }
}

TEST_F(GameKeymapStoreTest, ASaveThatCannotWriteLeavesTheStoredValue) {
    UnwritableSettings unwritable;
    GameKeymapStore store(*unwritable.defaults);
    // When the settings cannot be written, save reports false instead of failing silently.
    EXPECT_FALSE(store.save());
    GameKeymapStore kept(defaults_);
    kept.save();
    const QVariant before = defaults_.object(GameInputPreferences::profiles.key);
    // A binding added with a NaN position is expected to leave the value saved just before
    // untouched.
    kept.addBinding("N", 45, std::numeric_limits<double>::quiet_NaN(), 0.5, "Not a number");
    EXPECT_EQ(defaults_.object(GameInputPreferences::profiles.key), before);
}

// Loading clamps to the full 0–1 range, unlike a move, which clamps to 0.02–0.98. For example, −3
// loads as 0 and 1e300 loads as 1.
TEST_F(GameKeymapStoreTest, StoredPositionsOffTheScreenComeBackOntoIt) {
    // The numbers as a hand-edited or damaged file may hold them (a number
    // beyond a double makes the whole text unreadable JSON already).
    const struct {
        const char* name;
        const char* x;
        const char* y;
        std::pair<double, double> loaded;
    } cases[] = {
        {"inside", "0.3", "0.7", std::pair{0.3, 0.7}},
        {"the edges", "0", "1", std::pair{0.0, 1.0}},
        {"left of and above", "-0.5", "-3", std::pair{0.0, 0.0}},
        {"far right and below", "1e300", "2.5", std::pair{1.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray binding = QByteArray(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","label":"L",)") +
                                   R"("keyLabel":"K","keyCode":40,"normalizedX":)" + c.x + R"(,"normalizedY":)" + c.y +
                                   R"(,"pointerId":100})";
        // A second, ordinary binding checks that one binding out of range neither drops its
        // neighbours nor changes their order.
        const QByteArray kept = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950F","label":"M","keyLabel":"M",)"
                                R"("keyCode":46,"normalizedX":0.5,"normalizedY":0.5,"pointerId":101})";
        storeBytes(R"([{"id":"x","name":"X","isEnabled":true,"bindings":[)" + binding + "," + kept + "]}]");
        GameKeymapStore store(defaults_);
        ASSERT_EQ(store.profiles().size(), 1) << "the list stays readable";
        const GameProfile profile = store.activeProfile();
        ASSERT_EQ(labels(profile), (QStringList{"L", "M"}));
        EXPECT_DOUBLE_EQ(profile.bindings.at(0).normalizedX, c.loaded.first);
        EXPECT_DOUBLE_EQ(profile.bindings.at(0).normalizedY, c.loaded.second);
    }
}

// The touch is the normalized position times the screen size, clamped to the last pixel: 0.5×1080
// = 540 and 1×2400 gives 2399. A huge finite value clamps. An infinite or NaN coordinate, an empty
// screen or a NaN size gives no touch at all.
TEST(GameKeyBinding, ATouchAlwaysLandsOnTheScreen) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        double x, y;
        QSizeF size;
        std::optional<QPoint> touched;
    } cases[] = {
        {"middle", 0.5, 0.25, {1080, 2400}, QPoint(540, 600)},
        {"top-left corner", 0, 0, {1080, 2400}, QPoint(0, 0)},
        {"bottom-right corner is the last pixel", 1, 1, {1080, 2400}, QPoint(1079, 2399)},
        {"left of the screen", -0.5, 0.5, {1080, 2400}, QPoint(0, 1200)},
        {"far beyond", 1e300, -1e300, {1080, 2400}, QPoint(1079, 0)},
        {"endless", infinity, 0.5, {1080, 2400}, std::nullopt},
        {"not a number", 0.5, nan, {1080, 2400}, std::nullopt},
        {"no screen yet", 0.5, 0.5, {0, 0}, std::nullopt},
        {"a screen size that is no number", 0.5, 0.5, {nan, 2400}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GameKeyBinding binding{QUuid::createUuid(), "L", "K", 40, c.x, c.y, 100};
        EXPECT_EQ(binding.touchPoint(c.size), c.touched);
    }
}
