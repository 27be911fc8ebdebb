// The companion link's framing and messages, the one-time-code detector and
// the recognition of the phone's charging and debugging notices.
#include "Veltrane/Core/Notifications/BridgeProtocol.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Notifications/OTPDetector.h"

#include "TestSupport/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace veltrane {
namespace {

// --- Line splitter ---------------------------------------------------------

struct SplitCase {
    // One table row. The name becomes the test's name, chunks are fed to a single splitter in
    // order, and lines are the complete lines expected across all of the chunks.
    const char* name;
    std::vector<QByteArray> chunks;
    std::vector<QByteArray> lines;
    qsizetype pending; // bytes left waiting for their line feed
};

class LineSplitterTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitterTable, SplitsChunksIntoLines) {
    const SplitCase& c = GetParam();
    BridgeLineSplitter splitter;
    std::vector<QByteArray> lines;
    // Gathers the lines from every chunk into one list, so a line split across receives is checked
    // once it completes.
    for (const QByteArray& chunk : c.chunks)
        for (QByteArray& line : splitter.append(chunk)) lines.push_back(std::move(line));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(splitter.pendingBytes(), c.pending);
    // No row comes near the default bound, so nothing is dropped.
    EXPECT_EQ(splitter.droppedLines(), 0);
}

// The rows show the rules: only a line feed ends a line, and it is removed; a carriage return
// before it stays; empty lines yield nothing; and unfinished bytes count as pending. In
// TailWaitsForItsLineFeed, the 5 bytes after the first line feed stay pending. In
// TailFinishedLater, those same 5 bytes join the next chunk to form {"part":1}.
INSTANTIATE_TEST_SUITE_P(
    Framing, LineSplitterTable,
    ::testing::Values(
        SplitCase{"TwoMessagesInOneReceive", {"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}, 0},
        SplitCase{"OneMessageOverThreeReceives", {"{\"ty", "pe\":\"he", "llo\"}\n"}, {"{\"type\":\"hello\"}"}, 0},
        SplitCase{"LineFeedAloneInItsReceive", {"{}", "\n"}, {"{}"}, 0},
        SplitCase{"CarriageReturnStaysInTheLine", {"{}\r\n"}, {"{}\r"}, 0},
        SplitCase{"EmptyLinesSkipped", {"\n\n{}\n\n", "\n"}, {"{}"}, 0},
        SplitCase{"TailWaitsForItsLineFeed", {"{}\n{\"par"}, {"{}"}, 5},
        SplitCase{"TailFinishedLater", {"{}\n{\"par", "t\":1}\n"}, {"{}", "{\"part\":1}"}, 0},
        SplitCase{"NothingYet", {"abc"}, {}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The drop is counted as soon as the bound is passed, not when the line feed comes. From then on,
// the splitter throws input away until a line feed arrives.
TEST(LineSplitter, DropsALineOverTheBoundUpToItsLineFeedAndGoesOn) {
    BridgeLineSplitter splitter(16);
    // 10 + 10 bytes in two receives pass the bound of 16 before the line feed.
    EXPECT_TRUE(splitter.append("0123456789").empty());
    EXPECT_TRUE(splitter.append("0123456789").empty());
    EXPECT_EQ(splitter.droppedLines(), 1);
    EXPECT_EQ(splitter.pendingBytes(), 0) << "the dropped bytes are not kept";
    // The rest of the long line goes, the next line comes through.
    const auto lines = splitter.append("rest of it\n{\"ok\":1}\n");
    EXPECT_EQ(lines, (std::vector<QByteArray>{"{\"ok\":1}"}));
    // The count stays at 1, because the discarded tail finishes the same dropped line and is not
    // counted again.
    EXPECT_EQ(splitter.droppedLines(), 1);
}

// The bound is inclusive. With a bound of 4, "abcd" (4 bytes) passes and "abcde" (5 bytes) is
// dropped, while the line after it still comes through.
TEST(LineSplitter, LineOfExactlyTheBoundPassesOneMoreDoesNot) {
    BridgeLineSplitter splitter(4);
    EXPECT_EQ(splitter.append("abcd\nabcde\nxy\n"), (std::vector<QByteArray>{"abcd", "xy"}));
    EXPECT_EQ(splitter.droppedLines(), 1);
}

TEST(LineSplitter, DefaultBoundIsFourMebibytes) {
    BridgeLineSplitter splitter;
    // 6 MiB with no line feed passes the 4 MiB bound in a single receive. The next line feed only
    // ends the dropped line, so the {} after it arrives.
    const QByteArray big(6 * 1024 * 1024, 'x');
    EXPECT_TRUE(splitter.append(big).empty());
    EXPECT_EQ(splitter.droppedLines(), 1);
    EXPECT_LE(splitter.pendingBytes(), BridgeLineSplitter::maxLineLength);
    EXPECT_EQ(splitter.append("\n{}\n"), (std::vector<QByteArray>{"{}"}));
    BridgeLineSplitter exact;
    // A line of exactly maxLineLength bytes plus its line feed gives one line: the same inclusive
    // bound, at the default size.
    EXPECT_EQ(exact.append(QByteArray(BridgeLineSplitter::maxLineLength, 'y') + '\n').size(), 1u);
}

// --- Decoding ---------------------------------------------------------------

TEST(BridgeDecoding, OnlyObjectsOfKnownTypesWithTheirRequiredFieldsAreMessages) {
    struct Row {
        QByteArray line;
        std::optional<BridgeMessageType> type;
    };
    // The line must parse as a JSON object, and a trailing carriage return is tolerated. type must
    // be a known string. posted and removed need a string key, and icon needs a string pkg and a
    // string png. call_audio passes with no other field, and invalid UTF-8 in the type is refused.
    const Row rows[] = {
        {"{\"type\":\"hello\"}", BridgeMessageType::hello},
        {"{\"type\":\"hello\"}\r", BridgeMessageType::hello},
        {"{\"type\":\"icon\",\"pkg\":\"a.b\",\"png\":\"AAAA\"}", BridgeMessageType::icon},
        {"{\"type\":\"icon\",\"pkg\":\"a.b\"}", std::nullopt},
        {"{\"type\":\"icon\",\"pkg\":7,\"png\":\"AAAA\"}", std::nullopt},
        {"{\"type\":\"posted\",\"key\":\"k\"}", BridgeMessageType::posted},
        {"{\"type\":\"posted\"}", std::nullopt},
        {"{\"type\":\"posted\",\"key\":12}", std::nullopt},
        {"{\"type\":\"removed\",\"key\":\"k\"}", BridgeMessageType::removed},
        {"{\"type\":\"removed\",\"key\":null}", std::nullopt},
        {"{\"type\":\"call_event\",\"state\":\"ringing\"}", BridgeMessageType::callEvent},
        {"{\"type\":\"call_audio\"}", BridgeMessageType::callAudio},
        {"{\"type\":\"weather\"}", std::nullopt},
        {"{\"type\":5}", std::nullopt},
        {"{\"kind\":\"hello\"}", std::nullopt},
        {"[\"hello\"]", std::nullopt},
        {"\"hello\"", std::nullopt},
        {"not json", std::nullopt},
        {"{\"type\":\"hello\"", std::nullopt},
        {"{\"type\":\"hel\xff\xfelo\"}", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line.toStdString());
        const auto object = BridgeProtocol::decodeObject(row.line);
        // Decoding takes two steps. A line that is not an object never reaches decodeMessage and
        // counts as no message.
        const auto message = object ? BridgeProtocol::decodeMessage(*object) : std::nullopt;
        // ASSERT stops the row before *row.type could be read when the test expects no message but
        // one was decoded.
        ASSERT_EQ(message.has_value(), row.type.has_value());
        if (message) {
            EXPECT_EQ(message->type, *row.type);
        }
    }
}

TEST(BridgeDecoding, FieldsOfAnotherTypeCountAsAbsent) {
    // The accessors check the JSON type, not just presence. A number in a string field, a string
    // in a number field, 1 in a boolean field and null all read as absent, with no conversion.
    const QJsonObject o = *BridgeProtocol::decodeObject(
        R"({"s":"x","n":3.5,"b":true,"sAsNumber":3,"nAsString":"3","bAsNumber":1,"nul":null})");
    EXPECT_EQ(BridgeProtocol::string(o, "s"), QString("x"));
    EXPECT_EQ(BridgeProtocol::number(o, "n"), 3.5);
    EXPECT_EQ(BridgeProtocol::boolean(o, "b"), true);
    EXPECT_EQ(BridgeProtocol::string(o, "sAsNumber"), std::nullopt);
    EXPECT_EQ(BridgeProtocol::number(o, "nAsString"), std::nullopt);
    EXPECT_EQ(BridgeProtocol::boolean(o, "bAsNumber"), std::nullopt);
    EXPECT_EQ(BridgeProtocol::string(o, "nul"), std::nullopt);
    EXPECT_EQ(BridgeProtocol::string(o, "missing"), std::nullopt);
}

TEST(BridgeDecoding, CommandIsOneCompactLine) {
    const QByteArray line = BridgeProtocol::encodeCommand(
        QJsonObject{{"cmd", "reply"}, {"key", "0|com.whatsapp|1"}, {"text", "on my way\nsoon"}});
    ASSERT_TRUE(line.endsWith('\n'));
    // The single trailing line feed fits the line framing above. The newline inside the text must
    // be escaped, or the command would break into two lines.
    EXPECT_EQ(line.count('\n'), 1) << "a new line inside the text is escaped";
    // This fails only when the line has both a space and a ": " separator. Spaces inside the text
    // alone, as in "on my way", are allowed.
    EXPECT_FALSE(line.contains(' ') && line.contains(": ")) << line.toStdString();
    const QJsonObject back = QJsonDocument::fromJson(line).object();
    EXPECT_EQ(back.value("text").toString(), "on my way\nsoon");
    EXPECT_EQ(back.value("cmd").toString(), "reply");
}

// --- One-time codes --------------------------------------------------------

TEST(OTPDetectorTable, FindsCodesByTheirShape) {
    struct Row {
        QString text;
        std::optional<QString> code;
    };
    // A code is 4 to 8 digits and may be split once by a dash or a space (428-913 gives 428913).
    // It is taken only beside wording such as code, verification, OTP, security or alert, so an
    // order number is not. The first candidate wins unless it is refused: in "code 2024 then
    // confirm 739201", 2024 fails, so 739201 is returned. 111111 and 2025 give nothing.
    const Row rows[] = {
        {"Your code is 482916", QString("482916")},
        {QString::fromUtf8("Su Código: 7394"), QString("7394")},
        {"OTP=55912", QString("55912")},
        {"verification - 12345678", QString("12345678")},
        {"428-913 is your verification code", QString("428913")},
        {"428 913 is your verification code", QString("428913")},
        {"482913 is your verification code", QString("482913")},
        {"Your Verification number: 482913.", QString("482913")},
        {"Your PIN 2025", std::nullopt},
        {"Your login code 111111", std::nullopt},
        {"Security: 583920", QString("583920")},
        {"Account alert 583920 sent", QString("583920")},
        {"Order 583920 has shipped", std::nullopt},
        {"code 123456789", std::nullopt},
        {"code 54321 and later 987654", QString("54321")},
        {"code 2024 then confirm 739201", QString("739201")},
        {"", std::nullopt},
        {"No digits here at all", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(OTPDetector::detect(row.text), row.code);
    }
}

// Length must be 4 to 8 digits. 2024 to 2026 are refused while 2027 passes, and one digit
// repeated, as in 7777, is refused.
TEST(OTPDetectorTable, ValidCandidates) {
    EXPECT_TRUE(OTPDetector::isValid("1234"));
    EXPECT_TRUE(OTPDetector::isValid("12345678"));
    EXPECT_FALSE(OTPDetector::isValid("123"));
    EXPECT_FALSE(OTPDetector::isValid("123456789"));
    for (const char* year : {"2024", "2025", "2026"}) EXPECT_FALSE(OTPDetector::isValid(year)) << year;
    EXPECT_TRUE(OTPDetector::isValid("2027"));
    EXPECT_FALSE(OTPDetector::isValid("7777"));
}

// --- Charging and debugging notices ----------------------------------------

TEST(NoticeRecognition, ChargingRules) {
    struct Row {
        const char* why;
        QString key, pkg, title, body, tag;
        bool charging;
    };
    const QString systemui = "com.android.systemui";
    // A Charging_State tag or a charging_state key part is enough from any app. Text rules need a
    // percentage, a time until full or "fully charged" beside the charging word. Weaker signals,
    // such as a Korean charging word alone or a systemui key with battery, count only from
    // android, com.android.systemui or a name under the com.samsung. prefix.
    const Row rows[] = {
        {"tag of any case", "k", "com.example", "", "", "Charging_State", true},
        {"key", "0|android|charging_state|x", "com.example", "", "", "", true},
        {"charging and a percentage, any app", "k", "com.example", "Charging", "5% left to go", "", true},
        {"charging until full", "k", systemui, "Charging", "2 h 10 min until full", "", true},
        {"time until full alone", "k", "com.example", "Battery", "45 min until full", "", true},
        {"fully charged", "k", "com.example", "Charging done", "Fully charged", "", true},
        {"Korean charging and a percentage", "k", "com.example", QString::fromUtf8("충전 중"), "80%", "", true},
        {"Korean charging and fully charged until", "k", "com.example", QString::fromUtf8("충전"),
         QString::fromUtf8("완충까지 30분"), "", true},
        {"Korean percentage until", "k", "com.example", "", QString::fromUtf8("80% 까지"), "", true},
        {"Korean charging alone, other app", "k", "com.example", QString::fromUtf8("충전"), "", "", false},
        {"Korean charging alone, system app", "k", "android", QString::fromUtf8("충전"), "", "", true},
        {"system key with battery", "0|com.android.systemui|battery", systemui, "Note", "Hello", "", true},
        {"same key, other app", "0|com.android.systemui|battery", "com.example", "Note", "Hello", "", false},
        {"samsung prefix and charging", "k", "com.samsung.android.lool", "Charging", "", "", true},
        {"not a samsung system package", "k", "com.samsungx.android", "Charging", "", "", false},
        {"charging without a percentage, other app", "k", "com.example", "Charging", "soon", "", false},
        {"nothing", "", "", "", "", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // The fifth argument is "sys" in every row, so these rows do not test it.
        EXPECT_EQ(NotificationBridge::isChargingNotification(row.key, row.pkg, row.title, row.body, "sys", row.tag),
                  row.charging);
    }
}

TEST(NoticeRecognition, DebuggingRules) {
    struct Row {
        const char* why;
        QString key, pkg, channel, title, body;
        bool debugging;
    };
    // A DEVELOPER_OPTIONS channel, a Developer key part, or debugging in the title (English or
    // Korean) counts from any app. USB or wireless in the title counts only from android or
    // exactly com.android.systemui; a longer name that merely starts with it does not.
    const Row rows[] = {
        {"channel", "k", "com.example", "DEVELOPER_OPTIONS", "", "", true},
        {"key", "0|x|Developer|1", "com.example", "", "", "", true},
        {"debugging in the title, any app", "k", "com.example", "", "USB debugging connected", "", true},
        {"Korean debugging", "k", "com.example", "", QString::fromUtf8("USB 디버깅 연결됨"), "", true},
        {"usb from android", "k", "android", "", "USB connected", "", true},
        {"usb from another app", "k", "com.example", "", "USB connected", "", false},
        {"wireless from systemui", "k", "com.android.systemui", "", "Wireless charging", "", true},
        {"systemui prefix is not systemui", "k", "com.android.systemui.extra", "", "Wireless", "", false},
        {"Korean wireless from android", "k", "android", "", QString::fromUtf8("무선"), "", true},
        {"nothing", "", "", "", "", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(NotificationBridge::isDebuggingNotification(row.key, row.pkg, row.channel, row.title, row.body),
                  row.debugging);
    }
}

} // namespace
} // namespace veltrane
