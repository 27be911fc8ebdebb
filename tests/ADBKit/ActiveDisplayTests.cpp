/*
 * Checks how the client picks the active display of a device from its "dumpsys window" output.
 * When every display is dark, it also uses the fold state printed by "cmd device_state
 * print-state". Each test scripts a fake ADB server with the shell replies it expects and runs the
 * client's task to completion. It then checks the result, the number of connections made and that
 * every script was used. The table test covers ranking by state, then area, then id; the other
 * tests cover a dark pick keeping its state, a failing dump and the plain display list.
 */
#include "ADBKit/ADBClient.h"
#include "SharedModels/Clock.h"
#include "TestSupport/Expectations.h"
#include "TestSupport/FakeAdbServer.h"
#include "TestSupport/RunTask.h"

#include <gtest/gtest.h>

#include <optional>

using namespace veltrane;
using veltrane::test::expectScriptsMet;
using veltrane::test::FakeAdbServer;
using veltrane::test::runTask;
using Script = FakeAdbServer::Script;

namespace {

const QString serial = QStringLiteral("R5CT1");

// Builds one dump line for a display so cases can join several lines into one dump; display(1,
// "ON", 600, 800) gives "  Display{#1 state=ON size=600x800 ROTATION_0}" followed by a newline.
QByteArray display(int id, const char* state, int width, int height) {
    return QStringLiteral("  Display{#%1 state=%2 size=%3x%4 ROTATION_0}\n")
        .arg(id)
        .arg(QString::fromLatin1(state))
        .arg(width)
        .arg(height)
        .toUtf8();
}

// What "cmd device_state print-state" does in a case.
struct FoldReply {
    // With notAsked no fold-state script is added, so a fold query in that case would break the
    // expected connection count.
    enum class Kind { notAsked, prints, fails } kind = Kind::notAsked;
    QByteArray output{};
};
const FoldReply notAsked{};
FoldReply prints(QByteArray output) { return {FoldReply::Kind::prints, std::move(output)}; }
// A failing fold query is scripted as three refused transports, matching the three attempts the
// client makes before giving up.
const FoldReply fails{FoldReply::Kind::fails};

} // namespace

// The cases imply ON above ON_SUSPEND above DOZE above DOZE_SUSPEND above dark states, with
// unknown words counted as dark. When all are dark, a trimmed OPENED, 2 or 3 selects display 1 if
// it exists. Any other reply, or a failed query, falls back to the lowest id.
TEST(ActiveDisplay, ChoosesByStateRankThenAreaThenIdAndByFoldStateWhenAllAreDark) {
    struct Case {
        const char* name;
        QByteArray dump;
        FoldReply fold;
        // The expected display id, or nullopt when the dump holds no display the client will pick.
        std::optional<std::int64_t> chosen;
    } cases[] = {
        {"no display at all", "nothing to see\n", notAsked, std::nullopt},
        {"only virtual displays", display(51, "ON", 1, 1), notAsked, std::nullopt},
        {"equal rank, larger area wins", display(0, "ON", 600, 800) + display(1, "ON", 900, 900), notAsked, 1},
        {"rank beats area", display(0, "ON_SUSPEND", 10, 10) + display(1, "DOZE", 900, 900), notAsked, 0},
        {"doze beats doze-suspend", display(0, "DOZE_SUSPEND", 900, 900) + display(1, "DOZE", 10, 10), notAsked, 1},
        {"equal rank and area, lower id", display(1, "ON", 500, 500) + display(0, "ON", 500, 500), notAsked, 0},
        {"a lit display beats dark ones", display(0, "OFF", 900, 900) + display(1, "DOZE", 1, 1), notAsked, 1},
        {"unknown state counts as dark", display(0, "OFF", 1, 1) + display(1, "WEIRD", 9, 9), prints("OPENED"), 1},
        {"dark and open", display(0, "OFF", 1, 1) + display(1, "OFF", 1, 1), prints("OPENED\n"), 1},
        {"dark, open by number 2", display(0, "OFF", 1, 1) + display(1, "OFF", 1, 1), prints("2"), 1},
        {"dark, open by number 3", display(0, "OFF", 1, 1) + display(1, "OFF", 1, 1), prints("3\r\n"), 1},
        {"dark and open, no inner panel", display(0, "OFF", 1, 1) + display(2, "OFF", 1, 1), prints("OPENED"), 0},
        {"dark and closed", display(0, "OFF", 1, 1) + display(1, "OFF", 1, 1), prints("  CLOSED \n"), 0},
        {"dark, closed by number 0", display(0, "OFF", 1, 1) + display(1, "OFF", 1, 1), prints("0"), 0},
        {"dark, half open (1) counts as closed", display(0, "OFF", 1, 1) + display(1, "OFF", 1, 1), prints("1"), 0},
        {"dark, lower case is no known state", display(0, "OFF", 1, 1) + display(1, "OFF", 1, 1), prints("opened"), 0},
        {"dark, nothing printed", display(0, "OFF", 1, 1) + display(1, "OFF", 1, 1), prints(""), 0},
        {"dark, fold state unavailable", display(0, "OFF", 1, 1) + display(1, "OFF", 1, 1), fails, 0},
        {"dark, only display 2, open", display(2, "OFF", 1, 1) + display(3, "OFF", 1, 1), prints("OPENED"), 2},
        {"dark, only display 2, closed", display(2, "OFF", 1, 1), prints("CLOSED"), 2},
        {"dark, only display 2, unavailable", display(2, "OFF", 1, 1), fails, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdbServer server;
        // Every case starts with the window dump; any fold script is queued after it in the order
        // the client should connect.
        server.addScript(Script::shell(serial, QStringLiteral("dumpsys window"), c.dump));
        if (c.fold.kind == FoldReply::Kind::prints)
            server.addScript(Script::shell(serial, QStringLiteral("cmd device_state print-state"), c.fold.output));
        if (c.fold.kind == FoldReply::Kind::fails)
            for (int attempt = 0; attempt < 3; ++attempt)
                server.addScript(Script().expectRequest(QStringLiteral("host:transport:") + serial).fail("device offline"));
        ManualClock clock;
        // Auto-advance lets any delay the client requests between failed attempts pass at once, so
        // the three-attempt cases do not wait in real time.
        clock.setAutoAdvance(true);
        ADBClient client(ADBClient::Config{server.host(), server.port()}, clock);

        const std::optional<DisplayInfo> picked = runTask(client.pickActiveDisplay(serial));

        ASSERT_EQ(picked.has_value(), c.chosen.has_value());
        if (picked) {
            EXPECT_EQ(picked->id, *c.chosen);
        }
        // One connection for the dump, plus one for a printed fold state or three for a failing
        // one; for "dark and open" that is 1 + 1 = 2.
        const int expectedConnections =
            1 + (c.fold.kind == FoldReply::Kind::prints ? 1 : 0) + (c.fold.kind == FoldReply::Kind::fails ? 3 : 0);
        EXPECT_EQ(server.connectionCount(), expectedConnections);
        // A case with a printed fold state fails here if the client chose a display without asking
        // for it.
        expectScriptsMet(server);
    }
}

// A display chosen through the fold state comes back with its off state and parsed size, not
// altered to look active.
TEST(ActiveDisplay, AChosenDarkDisplayKeepsItsState) {
    FakeAdbServer server;
    server.addScript(Script::shell(serial, QStringLiteral("dumpsys window"), display(0, "OFF", 904, 2316)));
    server.addScript(Script::shell(serial, QStringLiteral("cmd device_state print-state"), "CLOSED\n"));
    const auto picked = runTask(ADBClient(ADBClient::Config{server.host(), server.port()}).pickActiveDisplay(serial));
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, (DisplayInfo{0, 904, 2316, DisplayInfo::State::off, true, 0}));
}

// Three failed transports use up the client's attempts at the window dump. The server's failure
// text, prefixed with FAIL:, reaches the caller of either operation, and the count of three shows
// that no fold query followed.
TEST(ActiveDisplay, AFailingWindowDumpFailsBothOperations) {
    for (int operation = 0; operation < 2; ++operation) {
        FakeAdbServer server;
        for (int attempt = 0; attempt < 3; ++attempt)
            server.addScript(Script().expectRequest(QStringLiteral("host:transport:") + serial).fail("device offline"));
        ManualClock clock;
        clock.setAutoAdvance(true);
        ADBClient client(ADBClient::Config{server.host(), server.port()}, clock);
        const SarnoltError error = veltrane::test::caughtSarnoltError([&] {
            if (operation == 0)
                runTask(client.physicalDisplays(serial));
            else
                runTask(client.pickActiveDisplay(serial));
        });
        EXPECT_EQ(error.message(), QStringLiteral("FAIL: device offline"));
        EXPECT_EQ(server.connectionCount(), 3);
    }
}

// The dump lists display 1 before display 0, so the result shows the list is sorted by id rather
// than kept in dump order.
TEST(ActiveDisplay, PhysicalDisplaysListsTheParsedDump) {
    FakeAdbServer server;
    server.addScript(Script::shell(serial, QStringLiteral("dumpsys window"),
                                   display(1, "ON", 1812, 2176) + display(0, "OFF", 904, 2316)));
    const auto displays = runTask(ADBClient(ADBClient::Config{server.host(), server.port()}).physicalDisplays(serial));
    ASSERT_EQ(displays.size(), 2);
    EXPECT_EQ(displays[0].id, 0);
    EXPECT_EQ(displays[1].id, 1);
    expectScriptsMet(server);
}
