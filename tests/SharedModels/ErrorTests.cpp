/*
 * Pins down the text produced by the two error types. SarnoltError is built from a kind and a
 * message, either through its constructor or through one named static maker per kind. Its
 * description is a fixed per-kind prefix followed by the message, what() gives the same text as
 * UTF-8, and textualForm() wraps the message in the kind's case name. NetworkError carries a
 * socket error code and text, reports a refusal only for ConnectionRefusedError, and is not a
 * SarnoltError, so callers can catch the two apart.
 */
#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"

#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

#include <functional>

namespace veltrane {
namespace {

// One row per error kind: the kind, the maker that should produce it, the expected description
// prefix and the expected case name.
struct ErrorCase {
    SarnoltError::Kind kind;
    // Holds a static maker, so every row's maker can be called the same way with just the message.
    std::function<SarnoltError(QString)> make;
    const char* prefix;
    const char* caseName;
};

// Built once on first call and returned by reference. The rows are in the order of the kinds'
// numeric values, which the first test relies on.
const std::vector<ErrorCase>& errorCases() {
    static const std::vector<ErrorCase> cases = {
        {SarnoltError::Kind::unimplemented, &SarnoltError::unimplemented, "Unimplemented: ", "unimplemented"},
        {SarnoltError::Kind::deviceNotFound, &SarnoltError::deviceNotFound, "Device not found: ", "deviceNotFound"},
        {SarnoltError::Kind::adbProtocol, &SarnoltError::adbProtocol, "ADB protocol error: ", "adbProtocol"},
        {SarnoltError::Kind::scrcpyProtocol, &SarnoltError::scrcpyProtocol, "Mirror connection error: ", "scrcpyProtocol"},
        {SarnoltError::Kind::audioUnavailable, &SarnoltError::audioUnavailable, "Audio unavailable: ", "audioUnavailable"},
        {SarnoltError::Kind::decoder, &SarnoltError::decoder, "Decoder error: ", "decoder"},
        {SarnoltError::Kind::fileTransfer, &SarnoltError::fileTransfer, "File transfer error: ", "fileTransfer"},
    };
    return cases;
}

TEST(SarnoltErrorTest, DescriptionIsThePrefixFollowedByTheMessage) {
    // The message mixes quotes, an en dash and a non-ASCII letter, so that the UTF-8 form of
    // what() is checked beyond ASCII.
    const QString message = QStringLiteral("FAIL: device 'R58M' not found – ü");
    int caseNumber = 0;
    for (const auto& c : errorCases()) {
        const SarnoltError error = c.make(message);
        const QString expected = QString::fromUtf8(c.prefix) + message;
        // The kinds' underlying values must count up from 0 in row order. For example, the fourth
        // row, scrcpyProtocol, must cast to 3.
        EXPECT_EQ(static_cast<int>(error.kind()), caseNumber) << c.prefix;
        EXPECT_EQ(error.kind(), c.kind) << c.prefix;
        EXPECT_EQ(error.message(), message) << c.prefix;
        EXPECT_EQ(error.description(), expected) << c.prefix;
        EXPECT_EQ(error.errorDescription(), expected) << c.prefix;
        EXPECT_EQ(SarnoltError::prefix(c.kind), QString::fromUtf8(c.prefix));
        // what() is the same text, as UTF-8, for code that only sees std::exception.
        EXPECT_STREQ(error.what(), expected.toUtf8().constData()) << c.prefix;
        // The constructor and the named makers agree.
        EXPECT_EQ(SarnoltError(c.kind, message).description(), expected) << c.prefix;
        ++caseNumber;
    }
}

TEST(SarnoltErrorTest, TextualFormIsTheCaseNameWithItsMessage) {
    for (const auto& c : errorCases()) {
        const SarnoltError error = c.make(QStringLiteral("FAIL: device offline"));
        EXPECT_EQ(SarnoltError::caseName(c.kind), QString::fromUtf8(c.caseName));
        // For example, the decoder row expects decoder("FAIL: device offline"): the case name,
        // then the message inside escaped double quotes.
        EXPECT_EQ(error.textualForm(), QString::fromUtf8(c.caseName) + QStringLiteral("(\"FAIL: device offline\")"));
    }
}

// An empty QString still yields the whole prefix, trailing space included, in both description()
// and what().
TEST(SarnoltErrorTest, EmptyMessageKeepsThePrefixWithItsTrailingSpace) {
    for (const auto& c : errorCases()) {
        const SarnoltError error = c.make(QString());
        EXPECT_EQ(error.description(), QString::fromUtf8(c.prefix));
        EXPECT_STREQ(error.what(), c.prefix);
    }
    EXPECT_EQ(SarnoltError::decoder(QString()).description(), QStringLiteral("Decoder error: "));
}

// Thrown by value and caught as std::exception, what() must still give the full description. The
// dynamic_cast must then recover the kind, which requires SarnoltError to derive publicly from
// std::exception.
TEST(SarnoltErrorTest, SurvivesBeingThrownAsStdException) {
    try {
        throw SarnoltError::adbProtocol(QStringLiteral("FAIL: unknown host service"));
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "ADB protocol error: FAIL: unknown host service");
        const auto* error = dynamic_cast<const SarnoltError*>(&e);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), SarnoltError::Kind::adbProtocol);
        return;
    }
    // Reached only if nothing was thrown, because the catch block returns.
    FAIL() << "nothing was caught";
}

// Both copy construction and copy assignment must carry over the text that what() returns, not
// only the kind and the message.
TEST(SarnoltErrorTest, CopiesKeepKindMessageAndWhat) {
    const SarnoltError original = SarnoltError::fileTransfer(QStringLiteral("disk full"));
    SarnoltError copy = original;
    EXPECT_EQ(copy.kind(), SarnoltError::Kind::fileTransfer);
    EXPECT_EQ(copy.message(), QStringLiteral("disk full"));
    EXPECT_STREQ(copy.what(), "File transfer error: disk full");
    copy = SarnoltError::decoder(QStringLiteral("x"));
    EXPECT_STREQ(copy.what(), "Decoder error: x");
}

TEST(NetworkErrorTest, KeepsTheSocketErrorCodeAndText) {
    // Only ConnectionRefusedError should count as refused. The other codes check that
    // isConnectionRefused does not match more widely.
    const std::pair<QAbstractSocket::SocketError, bool> cases[] = {
        {QAbstractSocket::ConnectionRefusedError, true},
        {QAbstractSocket::RemoteHostClosedError, false},
        {QAbstractSocket::HostNotFoundError, false},
        {QAbstractSocket::SocketTimeoutError, false},
        {QAbstractSocket::UnknownSocketError, false},
    };
    for (const auto& [code, refused] : cases) {
        const NetworkError error(code, QStringLiteral("Connection refused – ü"));
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.isConnectionRefused(), refused) << code;
        EXPECT_EQ(error.text(), QStringLiteral("Connection refused – ü"));
        // Unlike SarnoltError, description() and what() return the text unchanged, with no prefix
        // added.
        EXPECT_EQ(error.description(), error.text());
        EXPECT_STREQ(error.what(), error.text().toUtf8().constData());
    }
}

TEST(NetworkErrorTest, IsNotASarnoltError) {
    // Callers catch the two separately: a refused connection must not turn into
    // a protocol error on the way.
    try {
        // If NetworkError derived from SarnoltError, the first handler would take it and the test
        // would fail.
        throw NetworkError(QAbstractSocket::ConnectionRefusedError, QStringLiteral("refused"));
    } catch (const SarnoltError&) {
        FAIL() << "caught as SarnoltError";
    } catch (const NetworkError& e) {
        EXPECT_TRUE(e.isConnectionRefused());
    }
}

} // namespace
} // namespace veltrane
