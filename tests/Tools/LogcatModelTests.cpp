// The logcat viewer's pieces on their own: reading a line, cutting a byte
// stream into lines, the filter, the process list, and the model's buffer
// and view over a recording text view.
#include "Veltrane/Core/Tools/LogTextSink.h"
#include "Veltrane/Core/Tools/LogcatLine.h"
#include "Veltrane/Core/Tools/LogcatLineSplitter.h"
#include "Veltrane/Core/Tools/LogcatViewModel.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace veltrane::test {
namespace {

using Level = LogcatLine::Level;

// ---- LogcatLine ----

struct LineCase {
    // One expected parse. An empty tag or a nullopt pid means that field was not found.
    const char* text;
    Level level;
    std::optional<int> pid;
    const char* tag;
};

TEST(LogcatLine, ReadsThreadtimeAndKeepsEverythingElseVerbose) {
    // Single and padded spaces both separate fields, and 'A' and 'F' both read as fatal. Without
    // ": " the tag stays empty, but the level and pid are still read. "12ab" loses only the pid.
    const LineCase cases[] = {
        {"05-10 12:34:56.789  1234  5678 I ActivityManager: Start proc", Level::info, 1234, "ActivityManager"},
        {"05-10 12:34:56.789 1234 5678 A libc: Fatal signal 6", Level::fatal, 1234, "libc"},
        {"05-10 12:34:56.789 1234 5678 F DEBUG: backtrace", Level::fatal, 1234, "DEBUG"},
        {"05-10 12:34:56.789 1234 5678 V a: b", Level::verbose, 1234, "a"},
        {"05-10 12:34:56.789 1234 5678 D a: b", Level::debug, 1234, "a"},
        {"05-10 12:34:56.789 1234 5678 W a: b", Level::warning, 1234, "a"},
        {"05-10 12:34:56.789 1234 5678 E a: b", Level::error, 1234, "a"},
        // Tag padded before its colon; no ": " at all; a pid that is no number.
        {"05-10 12:34:56.789 1234 5678 I chatty   : uid=1000", Level::info, 1234, "chatty"},
        {"05-10 12:34:56.789 1234 5678 I no colon here", Level::info, 1234, ""},
        {"05-10 12:34:56.789 12ab 5678 I Tag: text", Level::info, std::nullopt, "Tag"},
        // Lines that do not parse: S priority, five fields, a two-letter
        // fifth field, other formats, empty rest.
        {"05-10 12:34:56.789 1234 5678 S Tag: text", Level::verbose, std::nullopt, ""},
        {"05-10 12:34:56.789 1234 5678 I", Level::verbose, std::nullopt, ""},
        {"05-10 12:34:56.789 1234 5678 IW Tag: text", Level::verbose, std::nullopt, ""},
        {"--------- beginning of main", Level::verbose, std::nullopt, ""},
        {"I/ActivityManager( 1234): brief format", Level::verbose, std::nullopt, ""},
        {"05-10 12:34:56.789 1234 5678 i Tag: lower-case letter", Level::verbose, std::nullopt, ""},
    };
    for (const LineCase& c : cases) {
        const LogcatLine line{QString::fromUtf8(c.text)};
        // raw equals the input for every case, whether it parsed or not.
        EXPECT_EQ(line.raw, QString::fromUtf8(c.text));
        EXPECT_EQ(line.level, c.level) << c.text;
        EXPECT_EQ(line.pid, c.pid) << c.text;
        EXPECT_EQ(line.tag, QString::fromUtf8(c.tag)) << c.text;
    }
}

TEST(LogcatLine, LevelsHaveLettersNamesAndRawValues) {
    // 'S' has no level, and -1 and 6 give nullopt from levelFromRaw. Each level in allLevels
    // round-trips through its raw int.
    EXPECT_EQ(LogcatLine::levelFromLetter(QLatin1Char('A')), Level::fatal);
    EXPECT_EQ(LogcatLine::levelFromLetter(QLatin1Char('S')), std::nullopt);
    EXPECT_EQ(LogcatLine::levelFromRaw(6), std::nullopt);
    EXPECT_EQ(LogcatLine::levelFromRaw(-1), std::nullopt);
    QStringList shown;
    for (Level level : LogcatLine::allLevels) {
        EXPECT_EQ(LogcatLine::levelFromRaw(static_cast<int>(level)), level);
        shown << LogcatLine::letter(level) + LogcatLine::name(level);
    }
    // Gives the order of allLevels, from verbose to fatal, with letter and name joined.
    EXPECT_EQ(shown, (QStringList{"VVerbose", "DDebug", "IInfo", "WWarning", "EError", "FFatal"}));
}

// ---- LogcatLineSplitter ----

QStringList split(const QList<QByteArray>& pieces, bool finish = false) {
    // All pieces go through one splitter in order. A trailing unterminated line comes out only
    // when finish is asked for.
    LogcatLineSplitter splitter;
    QStringList lines;
    for (const QByteArray& piece : pieces) splitter.feed(piece, lines);
    if (finish) splitter.finish(lines);
    return lines;
}

TEST(LogcatLineSplitter, AnyCutGivesTheSameLines) {
    const QByteArray stream = QByteArray("first line\r\nsecond \xC3\xA9t\xC3\xA9 \xE2\x82\xAC\n\n\r\nthird\n");
    // CRLF and LF both end lines. The empty lines in "\n\n\r\n" give nothing, which is why only
    // three lines come out.
    const QStringList whole = split({stream});
    EXPECT_EQ(whole, (QStringList{"first line", QString::fromUtf8("second été €"), "third"}));
    // Cut at every place: in a line, in a character, between CR and LF.
    for (qsizetype cut = 1; cut < stream.size(); ++cut)
        EXPECT_EQ(split({stream.left(cut), stream.mid(cut)}), whole) << "cut at " << cut;
    QList<QByteArray> bytes;
    for (char c : stream) bytes.append(QByteArray(1, c));
    // Feeding one byte at a time splits every character and every CR/LF pair.
    EXPECT_EQ(split(bytes), whole);
}

TEST(LogcatLineSplitter, InvalidUtf8IsReplacedAndTheLastLineCountsAtTheEnd) {
    // Each invalid byte becomes U+FFFD. The unterminated last line is held back until finish.
    EXPECT_EQ(split({"bad \xFF\xFE bytes\nlast without end"}), QStringList{QString::fromUtf8("bad \uFFFD\uFFFD bytes")});
    EXPECT_EQ(split({"bad \xFF\xFE bytes\nlast without end"}, true),
              (QStringList{QString::fromUtf8("bad \uFFFD\uFFFD bytes"), "last without end"}));
    // A lone trailing CR is dropped at finish, and empty input gives no line even with finish.
    EXPECT_EQ(split({"only a carriage return\r"}, true), QStringList{"only a carriage return"});
    EXPECT_TRUE(split({""}, true).isEmpty());
}

TEST(LogcatLineSplitter, ALineWithoutEndLeavesIn64KiBPiecesCutBetweenCharacters) {
    // 3-byte characters, so 64 KiB falls inside one.
    QByteArray euros;
    // 50,000 characters of 3 bytes make 150,000 bytes. If maxCarry is 65,536 bytes, that is 3 ×
    // 21,845 + 1, so the cut has to back off to a character boundary.
    for (int i = 0; i < 50'000; ++i) euros += "\xE2\x82\xAC";
    LogcatLineSplitter splitter;
    QStringList lines;
    // 150 feeds of 1000 bytes each. With no newline yet, the carried bytes must stay within
    // maxCarry throughout.
    for (qsizetype at = 0; at < euros.size(); at += 1000) splitter.feed(euros.mid(at, 1000), lines);
    EXPECT_LE(splitter.carried(), LogcatLineSplitter::maxCarry);
    // The newline ends the line, so the carried rest comes out as the last piece.
    splitter.feed("\n", lines);
    ASSERT_GE(lines.size(), 2);
    QString joined;
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(QChar(0xFFFD))) << "a character was cut";
        EXPECT_LE(line.toUtf8().size(), LogcatLineSplitter::maxCarry);
        joined += line;
    }
    EXPECT_EQ(joined, QString::fromUtf8(euros)) << "nothing lost";
}

TEST(LogcatLineSplitter, ALongLineThatEndsLeavesIn64KiBPiecesHoweverItArrives) {
    // 200,001 bytes: a 2-byte character at every 64 KiB boundary's edge.
    QByteArray line = "head ";
    while (line.size() < 200'000) line += "\xC3\xA9";
    // "before\n" is 7 bytes, so the long line starts at offset 7.
    const QByteArray stream = "before\n" + line + "\r\nafter\n";
    const struct {
        const char* name;
        QList<QByteArray> pieces;
    } cases[] = {
        {"in one read", {stream}},
        {"the line begun in one read and ended in the next", {stream.left(100), stream.mid(100)}},
        {"a 64 KiB carry, then the rest", {stream.left(7 + LogcatLineSplitter::maxCarry - 1),
                                           stream.mid(7 + LogcatLineSplitter::maxCarry - 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = split(c.pieces);
        // At least 4 lines: "before", two or more pieces of the 200,001-byte line, and "after".
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines.first(), QStringLiteral("before"));
        EXPECT_EQ(lines.last(), QStringLiteral("after"));
        QString joined;
        for (const QString& piece : lines.mid(1, lines.size() - 2)) {
            EXPECT_LE(piece.toUtf8().size(), LogcatLineSplitter::maxCarry);
            EXPECT_FALSE(piece.contains(QChar(0xFFFD))) << "a character was cut";
            joined += piece;
        }
        EXPECT_EQ(joined, QString::fromUtf8(line)) << "nothing lost, the carriage return dropped";
    }
}

// ---- Filter, matching, process list ----

TEST(LogcatFilter, PackageNamesTextsAndNothing) {
    using Kind = LogcatViewModel::Filter::Kind;
    const struct {
        const char* text;
        Kind kind;
        const char* value;
    } cases[] = {
        {"", Kind::none, ""},
        {" \t ", Kind::none, ""},
        {"com.example.app", Kind::package, "com.example.app"},
        {"  com.Example.App\t", Kind::package, "com.Example.App"},
        {"a.b_c.d9", Kind::package, "a.b_c.d9"},
        {"ActivityManager", Kind::text, "activitymanager"},
        {"Start proc", Kind::text, "start proc"},
        {"1com.example", Kind::text, "1com.example"},
        {"com.", Kind::text, "com."},
        {"com..app", Kind::text, "com..app"},
        {"com.example app", Kind::text, "com.example app"},
    };
    for (const auto& c : cases) {
        // Blank text gives none. A dotted name with non-empty segments that does not start with a
        // digit gives a package filter and keeps its case. Everything else in these cases becomes
        // a lower-cased text filter; all are trimmed.
        const auto filter = LogcatViewModel::filterFor(QString::fromUtf8(c.text));
        EXPECT_EQ(filter.kind, c.kind) << c.text;
        EXPECT_EQ(filter.value, QString::fromUtf8(c.value)) << c.text;
    }
}

TEST(LogcatFilter, MatchesByLevelTextAndProcess) {
    const LogcatLine warning{QStringLiteral("05-10 12:34:56.789 1234 5678 W ActivityManager: Slow")};
    const LogcatLine other{QStringLiteral("plain text line")};
    const auto none = LogcatViewModel::filterFor({});
    const auto text = LogcatViewModel::filterFor(QStringLiteral("activitymanager"));
    const auto package = LogcatViewModel::filterFor(QStringLiteral("com.example.app"));
    // matches takes the line, the minimum level, the filter and the package PIDs. A warning passes
    // a warning minimum but not an error one.
    EXPECT_TRUE(LogcatViewModel::matches(warning, Level::warning, none, {}));
    EXPECT_FALSE(LogcatViewModel::matches(warning, Level::error, none, {}));
    // A text filter matches a line containing it in any case; the plain line lacks the text.
    EXPECT_TRUE(LogcatViewModel::matches(warning, Level::verbose, text, {}));
    EXPECT_FALSE(LogcatViewModel::matches(other, Level::verbose, text, {}));
    // A package filter matches by the line's pid alone.
    EXPECT_TRUE(LogcatViewModel::matches(warning, Level::verbose, package, {1234}));
    EXPECT_FALSE(LogcatViewModel::matches(warning, Level::verbose, package, {99}));
    EXPECT_FALSE(LogcatViewModel::matches(other, Level::verbose, package, {1234})) << "no pid never matches";
}

TEST(LogcatFilter, ATextFilterFindsWhatWasTypedWhateverItsCase) {
    // Letters whose lower-case form is not one character of their own, or
    // differs from their case folding.
    const struct {
        const char* typed;
        const char* line;
        bool shown;
    } cases[] = {
        {"İstanbul", "05-10 12:34:56.789 1234 5678 I Weather: İstanbul 21°", true},
        {"istanbul", "05-10 12:34:56.789 1234 5678 I Weather: ISTANBUL 21°", true},
        {"İSTANBUL", "05-10 12:34:56.789 1234 5678 I Weather: İstanbul 21°", true},
        {"Straße", "05-10 12:34:56.789 1234 5678 I Maps: STRASSE closed", false},
        {"Straße", "05-10 12:34:56.789 1234 5678 I Maps: straße closed", true},
        {"ΣΟΦΟΣ", "05-10 12:34:56.789 1234 5678 I Text: σοφος", true},
        {"Ankara", "05-10 12:34:56.789 1234 5678 I Weather: İstanbul 21°", false},
    };
    for (const auto& c : cases) {
        const LogcatLine line{QString::fromUtf8(c.line)};
        const auto filter = LogcatViewModel::filterFor(QString::fromUtf8(c.typed));
        // Even these typed words must be text filters, or the case test would not reach matches.
        ASSERT_EQ(filter.kind, LogcatViewModel::Filter::Kind::text) << c.typed;
        EXPECT_EQ(LogcatViewModel::matches(line, Level::verbose, filter, {}), c.shown) << c.typed << " in " << c.line;
    }
}

TEST(LogcatProcessList, FindsThePackageAndItsProcessesInAnyOutput) {
    // The header, the blank line, "garbage", a non-numeric pid and a bare "77" are skipped. The
    // vertical tab before 88 and the U+2028 after its name do not stop 88 from being found, so the
    // set is 4211, 4300 and 88.
    const QString output = QStringLiteral(
        "  PID NAME\r\n    1 init\n 4211 com.example.app\n 4300 com.example.app:remote\n"
        " 4400 com.example.application\n\n garbage\nx com.example.app\n 77\n\x0B 88 com.example.app\u2028 99 other");
    EXPECT_EQ(LogcatViewModel::processIDs(output, QStringLiteral("com.example.app")), (QSet<int>{4211, 4300, 88}));
    // Junk with no pid-and-name lines gives an empty set.
    EXPECT_TRUE(LogcatViewModel::processIDs(QStringLiteral("\xFF junk \n\n"), QStringLiteral("a.b")).isEmpty());
}

// ---- The model over a recording view ----

class RecordingView : public LogTextSink {
public:
    // Like ShownLines, but it counts appends, rebuilds and scrolls, and its answer to isAtBottom
    // can be set.
    void appendLines(const QList<LogcatLine>& added) override {
        for (const LogcatLine& line : added) lines << line.raw;
        ++appends;
    }
    void setLines(const QList<LogcatLine>& all) override {
        lines.clear();
        for (const LogcatLine& line : all) lines << line.raw;
        ++rebuilds;
    }
    bool isAtBottom() const override { return atBottom; }
    void scrollToEnd() override { ++scrolls; }

    QStringList lines;
    int appends = 0;
    int rebuilds = 0;
    int scrolls = 0;
    bool atBottom = true;
};

QString line(int n, char level = 'I', int pid = 100) {
    // The same line as the end-to-end helper but as a QString, with the level argument before the
    // pid.
    return QStringLiteral("05-10 12:34:56.789 %1 %1 %2 Tag: line %3").arg(pid).arg(QLatin1Char(level)).arg(n);
}

QStringList lines(int from, int count, char level = 'I', int pid = 100) {
    QStringList out;
    for (int i = from; i < from + count; ++i) out << line(i, level, pid);
    return out;
}

Device phone() {
    // A device with only an id. Models built from it get no Options.
    Device device;
    device.id = QStringLiteral("127.0.0.2:5555");
    return device;
}

TEST(LogcatViewModel, BufferKeepsTheNewest30000InOneStep) {
    LogcatViewModel model(phone());
    model.receive(lines(0, 29'990));
    model.receive(lines(29'990, 20));
    ASSERT_EQ(model.lines().size(), 30'000);
    EXPECT_EQ(model.lines().first().raw, line(10));
    EXPECT_EQ(model.lines().last().raw, line(30'009));
}

TEST(LogcatViewModel, AViewGetsTheBufferAtOnceThenOnlyNewMatchingLines) {
    LogcatViewModel model(phone());
    model.receive({line(1, 'D'), line(2, 'E')});
    RecordingView view;
    model.setMinLevel(Level::warning);
    // The minimum level is set before the view arrives, so setLines hands over only the E line of
    // the two buffered.
    model.setTextView(&view);
    EXPECT_EQ(view.lines, QStringList{line(2, 'E')});
    EXPECT_EQ(model.shownCount(), 1);
    model.receive({line(3, 'V'), line(4, 'W')});
    EXPECT_EQ(view.lines, (QStringList{line(2, 'E'), line(4, 'W')}));
    // The one matching line of the batch arrives in a single appendLines call.
    EXPECT_EQ(view.appends, 1);
    EXPECT_EQ(model.shownCount(), 2);
    model.receive({line(5, 'I')});
    EXPECT_EQ(view.appends, 1) << "nothing matching, nothing appended";
}

TEST(LogcatViewModel, The9001stShownLineCutsTheViewBackTo6000) {
    LogcatViewModel model(phone());
    RecordingView view;
    model.setTextView(&view);
    model.receive(lines(0, 9'000));
    EXPECT_EQ(model.shownCount(), 9'000);
    EXPECT_EQ(view.lines.size(), 9'000);
    const int rebuilds = view.rebuilds;
    model.receive(lines(9'000, 1));
    // 9,001 shown lines exceed the limit. One rebuild keeps the newest 6,000: 9,000 − 6,000 + 1 =
    // 3,001 is the first.
    EXPECT_EQ(view.rebuilds, rebuilds + 1);
    EXPECT_EQ(model.shownCount(), 6'000);
    ASSERT_EQ(view.lines.size(), 6'000);
    EXPECT_EQ(view.lines.first(), line(3'001));
    EXPECT_EQ(view.lines.last(), line(9'000));
}

TEST(LogcatViewModel, PausedLinesWaitInTheBufferAndShowOnResume) {
    LogcatViewModel model(phone());
    RecordingView view;
    model.setTextView(&view);
    model.receive(lines(0, 2));
    model.setPaused(true);
    model.receive(lines(2, 3));
    // While paused the buffer grows to 5, but the view and the shown count stay at 2.
    EXPECT_EQ(model.shownCount(), 2);
    EXPECT_EQ(view.lines.size(), 2);
    EXPECT_EQ(model.lines().size(), 5);
    model.setMinLevel(Level::verbose); // unchanged: nothing
    model.setPaused(false);
    // Resuming shows the three waiting lines.
    EXPECT_EQ(view.lines, lines(0, 5));
    EXPECT_EQ(model.shownCount(), 5);
}

TEST(LogcatViewModel, NewLinesScrollOnlyAReaderAtTheBottom) {
    LogcatViewModel model(phone());
    RecordingView view;
    model.setTextView(&view);
    const int scrolls = view.scrolls;
    model.receive(lines(0, 1));
    // An append scrolls only when the view reports it is at the bottom.
    EXPECT_EQ(view.scrolls, scrolls + 1);
    view.atBottom = false;
    model.receive(lines(1, 1));
    EXPECT_EQ(view.scrolls, scrolls + 1) << "a reader scrolled up stays where he is";
    model.rebuild();
    // A rebuild scrolls whenever auto-scroll is on, wherever the view stands.
    EXPECT_EQ(view.scrolls, scrolls + 2) << "a re-render scrolls whenever auto-scroll is on";
    model.setAutoScroll(false);
    view.atBottom = true;
    model.receive(lines(2, 1));
    model.rebuild();
    // With auto-scroll off, neither the append nor the rebuild scrolls.
    EXPECT_EQ(view.scrolls, scrolls + 2);
}

TEST(LogcatViewModel, TextFilterAndClear) {
    LogcatViewModel model(phone());
    RecordingView view;
    model.setTextView(&view);
    model.receive({line(1), QStringLiteral("05-10 12:34:56.789 1 1 I ActivityManager: Start proc")});
    // The spaces are trimmed and the text matches in any case, so only the ActivityManager line
    // remains.
    model.setFilterText(QStringLiteral("  activitymanager "));
    EXPECT_EQ(view.lines, QStringList{QStringLiteral("05-10 12:34:56.789 1 1 I ActivityManager: Start proc")});
    model.setFilterText(QString());
    EXPECT_EQ(view.lines.size(), 2);
    // clear empties the buffer, the view and the shown count together.
    model.clear();
    EXPECT_TRUE(view.lines.isEmpty());
    EXPECT_TRUE(model.lines().isEmpty());
    EXPECT_EQ(model.shownCount(), 0);
}

TEST(LogcatViewModel, StartsConnectingAndNotRunning) {
    LogcatViewModel model(phone());
    EXPECT_EQ(model.status(), QString::fromUtf8("Connecting…"));
    EXPECT_FALSE(model.running());
    EXPECT_TRUE(model.autoScroll());
    EXPECT_FALSE(model.paused());
    QSignalSpy changed(&model, &LogcatViewModel::minLevelChanged);
    model.setMinLevel(Level::verbose);
    EXPECT_EQ(changed.count(), 0) << "a setter emits only on change";
}

} // namespace
} // namespace veltrane::test
