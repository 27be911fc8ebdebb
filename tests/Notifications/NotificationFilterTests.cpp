// The notification filter settings: what is read at start, what is stored,
// and the presets.
#include "CompanionFakes.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

using test::BridgeHarness;

// Builds a QSet from a braced list, for comparisons with the bridge's sets.
QSet<QString> set(std::initializer_list<QString> items) { return QSet<QString>(items); }

TEST(NotificationFilterLoad, StoredValuesAndTheirFallbacks) {
    // One start of the program: the stored settings, and the values the bridge should read from
    // them.
    struct Row {
        const char* why;
        QVariantMap stored;
        QString filterMode;
        bool allowCalls, allowMessages;
        QString charging;
        bool debugging;
        QSet<QString> allowed, muted;
        QMap<QString, QString> known;
    };
    const QVariantList apps{"com.whatsapp", "com.game"};
    // Rows: first-start defaults; stored values read as they are; once read back as never; an
    // unknown filter text kept; and wrong-typed values falling back to the defaults.
    const Row rows[] = {
        {"first start", {}, "all", true, true, "never", false, {}, {}, {}},
        {"stored values", {{"bridge.filterMode", "selected"}, {"bridge.allowCalls", false},
                           {"bridge.allowMessages", false}, {"bridge.chargingNoticeMode", "always"},
                           {"bridge.showDebuggingNotices", true}, {"bridge.allowedApps", apps},
                           {"bridge.mutedApps", QVariantList{"com.game"}},
                           {"bridge.knownApps", QVariantMap{{"com.whatsapp", "WhatsApp"}}}},
         "selected", false, false, "always", true, set({"com.whatsapp", "com.game"}), set({"com.game"}),
         {{"com.whatsapp", "WhatsApp"}}},
        {"once lasts one run", {{"bridge.chargingNoticeMode", "once"}}, "all", true, true, "never", false, {}, {}, {}},
        {"another filter text stays", {{"bridge.filterMode", "weird"}}, "weird", true, true, "never", false, {}, {}, {}},
        {"wrong types", {{"bridge.filterMode", 3}, {"bridge.allowCalls", "no"}, {"bridge.allowMessages", 0},
                         {"bridge.showDebuggingNotices", "yes"}, {"bridge.allowedApps", "com.whatsapp"},
                         {"bridge.mutedApps", QVariantList{"com.a", 5}},
                         {"bridge.knownApps", QVariantMap{{"com.a", "A"}, {"com.b", 2}}}},
         "all", true, true, "never", false, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Each row gets a fresh harness whose defaults hold row.stored.
        BridgeHarness h(row.stored);
        NotificationBridge& b = *h.bridge;
        EXPECT_EQ(b.filterMode(), row.filterMode);
        EXPECT_EQ(b.allowCalls(), row.allowCalls);
        EXPECT_EQ(b.allowMessages(), row.allowMessages);
        EXPECT_EQ(b.chargingNoticeMode(), row.charging);
        EXPECT_EQ(b.showDebuggingNotices(), row.debugging);
        EXPECT_EQ(b.allowedApps(), row.allowed);
        EXPECT_EQ(b.mutedApps(), row.muted);
        EXPECT_EQ(b.knownApps(), row.known);
        // A wrong-typed value is not overwritten by the start; "never" is
        // written back only for an absent value or "once".
        EXPECT_EQ(h.defaults->string("bridge.chargingNoticeMode"),
                  row.charging == "never" ? std::optional<QString>("never") : std::optional<QString>(row.charging));
        // Every other key is left as it was stored, wrong-typed values included.
        for (auto it = row.stored.cbegin(); it != row.stored.cend(); ++it)
            if (it.key() != "bridge.chargingNoticeMode") {
                EXPECT_EQ(h.defaults->object(it.key()), it.value()) << it.key().toStdString();
            }
    }
}

TEST(NotificationFilter, OtherFilterTextActsAsAll) {
    BridgeHarness h({{"bridge.filterMode", "weird"}, {"bridge.mutedApps", QVariantList{"com.game"}}});
    // The unknown text filters like all: only muted apps are blocked.
    EXPECT_FALSE(h.bridge->isAppAllowed("com.game"));
    EXPECT_TRUE(h.bridge->isAppAllowed("com.other"));
}

TEST(NotificationFilter, SetAppAllowedMovesBetweenTheListsAndStoresBoth) {
    BridgeHarness h({{"bridge.mutedApps", QVariantList{"com.game"}}});
    // Allowing an app removes it from the muted list. Both lists are stored, the empty one as an
    // empty array.
    h.bridge->setAppAllowed("com.game", true);
    EXPECT_EQ(h.bridge->allowedApps(), set({"com.game"}));
    EXPECT_TRUE(h.bridge->mutedApps().isEmpty());
    EXPECT_EQ(h.defaults->array("bridge.allowedApps"), QVariantList{"com.game"});
    EXPECT_EQ(h.defaults->array("bridge.mutedApps"), QVariantList{});
    // Disallowing puts the app back into the muted list.
    h.bridge->setAppAllowed("com.game", false);
    EXPECT_TRUE(h.bridge->allowedApps().isEmpty());
    EXPECT_EQ(h.defaults->array("bridge.mutedApps"), QVariantList{"com.game"});
}

TEST(NotificationFilterPresets, OneSwitchChoosesKnownMessagingAppsOnlyWhenNoneChosen) {
    BridgeHarness h({{"bridge.knownApps", QVariantMap{{"com.whatsapp", "WhatsApp"}, {"com.game", "Game"}}},
                     {"bridge.chargingNoticeMode", "always"}, {"bridge.showDebuggingNotices", true},
                     {"bridge.allowCalls", false}});
    NotificationBridge& b = *h.bridge;
    // The preset turns on calls and messages, turns off charging and debugging notices, and of the
    // known apps allows only whatsapp, not the game.
    b.setMuteAllExceptPhoneMessagesAndChosenApps(true);
    EXPECT_EQ(b.filterMode(), "selected");
    EXPECT_TRUE(b.allowCalls());
    EXPECT_TRUE(b.allowMessages());
    EXPECT_EQ(b.chargingNoticeMode(), "never");
    EXPECT_FALSE(b.showDebuggingNotices());
    EXPECT_EQ(b.allowedApps(), set({"com.whatsapp"}));
    EXPECT_EQ(h.defaults->array("bridge.allowedApps"), QVariantList{"com.whatsapp"});
    EXPECT_EQ(h.defaults->string("bridge.filterMode"), "selected");
    EXPECT_EQ(h.defaults->boolValue("bridge.allowCalls"), true);
    EXPECT_EQ(h.defaults->string("bridge.chargingNoticeMode"), "never");

    b.setAppAllowed("com.game", true);
    // Run a second time, the preset keeps the apps the user allowed.
    b.setMuteAllExceptPhoneMessagesAndChosenApps(true);
    EXPECT_EQ(b.allowedApps(), set({"com.whatsapp", "com.game"})) << "a choice of the user stays";

    // Turning the preset off sets the mode back to all but leaves the allowed list as it is.
    b.setMuteAllExceptPhoneMessagesAndChosenApps(false);
    EXPECT_EQ(b.filterMode(), "all");
    EXPECT_EQ(b.allowedApps(), set({"com.whatsapp", "com.game"}));
}

TEST(NotificationFilterPresets, CallsAndMessagesOnlyAllowAllMuteAll) {
    BridgeHarness h({{"bridge.knownApps", QVariantMap{{"com.kakao.talk", "KakaoTalk"}, {"com.bank", "Bank"}}},
                     {"bridge.allowedApps", QVariantList{"com.bank"}}});
    NotificationBridge& b = *h.bridge;
    // The known messaging app KakaoTalk becomes allowed, and the previously allowed bank moves to
    // muted.
    b.selectCallsAndMessagesOnly();
    EXPECT_EQ(b.filterMode(), "selected");
    EXPECT_EQ(b.allowedApps(), set({"com.kakao.talk"}));
    EXPECT_EQ(b.mutedApps(), set({"com.bank"}));
    EXPECT_EQ(h.defaults->array("bridge.mutedApps"), QVariantList{"com.bank"});

    // Allowing all moves every known app into the allowed list, and the mode stays selected.
    b.allowAllApps();
    EXPECT_EQ(b.allowedApps(), set({"com.kakao.talk", "com.bank"}));
    EXPECT_TRUE(b.mutedApps().isEmpty());
    EXPECT_EQ(b.filterMode(), "selected");

    b.setFilterMode("all");
    // With mode all, muting everything blocks the known apps but not an app never seen.
    b.muteAllApps();
    EXPECT_TRUE(b.allowedApps().isEmpty());
    EXPECT_FALSE(b.isAppAllowed("com.kakao.talk"));
    EXPECT_FALSE(b.isAppAllowed("com.bank"));
    EXPECT_TRUE(b.isAppAllowed("com.never.seen"));
    // The empty allowed list is stored too.
    EXPECT_EQ(h.defaults->array("bridge.allowedApps"), QVariantList{});
}

TEST(NotificationFilter, SettersAnnounceChangesOnly) {
    BridgeHarness h;
    int changes = 0;
    QObject::connect(h.bridge.get(), &NotificationBridge::filterModeChanged, [&] { ++changes; });
    // Setting the value already in place emits nothing.
    h.bridge->setFilterMode("all");
    EXPECT_EQ(changes, 0);
    h.bridge->setFilterMode("selected");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(h.defaults->string("bridge.filterMode"), "selected");
}

TEST(NotificationFilter, LastSeenOnlyMovesForwardPerPhone) {
    BridgeHarness h;
    NotificationBridge& b = *h.bridge;
    EXPECT_EQ(b.lastSeen("S1"), std::nullopt);
    // Zero, with nothing stored, leaves no key behind.
    b.setLastSeen(0, "S1");
    EXPECT_FALSE(h.defaults->contains("bridge.lastSeen.S1")) << "0 with nothing stored changes nothing";
    b.setLastSeen(1000, "S1");
    EXPECT_EQ(b.lastSeen("S1"), 1000.0);
    // A smaller value is ignored.
    b.setLastSeen(500, "S1");
    EXPECT_EQ(b.lastSeen("S1"), 1000.0);
    b.setLastSeen(2000, "S1");
    EXPECT_EQ(h.defaults->doubleValue("bridge.lastSeen.S1"), 2000.0);
    // A stored value that is not a number reads as no value.
    h.defaults->set("bridge.lastSeen.S2", "garbage");
    EXPECT_EQ(b.lastSeen("S2"), std::nullopt);
    b.setLastSeen(5, "S2");
    EXPECT_EQ(b.lastSeen("S2"), 5.0) << "a stored value that is no number counts as 0";
}

} // namespace
} // namespace veltrane
