#include "SharedModels/ByteName.h"

#include <QSet>

#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

namespace veltrane {
namespace {

struct ByteCase {
    QByteArray bytes;
    QString printable;
    bool stray;
};

std::vector<ByteCase> byteCases() {
    return {
        {QByteArray(), QString(), false},
        {QByteArray("plain.txt"), QStringLiteral("plain.txt"), false},
        {QByteArray("Gr\xc3\xbc\xc3\x9f" "e"), QStringLiteral("Grüße"), false},
        {QByteArray("a\xef\xbf\xbd"), QStringLiteral("a\uFFFD"), false},     // a real U+FFFD
        {QByteArray("\xf0\x9f\x98\x80"), QStringLiteral("\U0001F600"), false}, // a pair
        {QByteArray("a\xff"), QStringLiteral("a\\xFF"), true},
        {QByteArray("\xe4rger"), QStringLiteral("\\xE4rger"), true}, // Latin-1
        {QByteArray("\xc0\xaf"), QStringLiteral("\\xC0\\xAF"), true}, // overlong "/"
        {QByteArray("\xed\xa0\x80"), QStringLiteral("\\xED\\xA0\\x80"), true}, // an encoded surrogate
        {QByteArray("\xf4\x90\x80\x80"), QStringLiteral("\\xF4\\x90\\x80\\x80"), true}, // past U+10FFFF
        {QByteArray("\xe2\x82"), QStringLiteral("\\xE2\\x82"), true},   // cut short
        {QByteArray("\xf0\x90\x82\x80\xff"), QStringLiteral("\U00010080\\xFF"), true},
    };
}

TEST(ByteName, BytesComeBackAsTheyWere) {
    for (const ByteCase& c : byteCases()) {
        const QString name = nameFromBytes(c.bytes);
        EXPECT_EQ(bytesOfName(name), c.bytes) << c.bytes.toHex().constData();
        EXPECT_EQ(printableName(name), c.printable) << c.bytes.toHex().constData();
        EXPECT_EQ(nameFromPrintable(c.printable), name) << c.bytes.toHex().constData();
        EXPECT_EQ(hasStrayBytes(name), c.stray) << c.bytes.toHex().constData();
        if (!c.stray) {
            EXPECT_EQ(name, QString::fromUtf8(c.bytes)) << "valid UTF-8 reads as it always did";
        }
    }
}

TEST(ByteName, NamesThatDifferInStrayBytesStayApart) {
    // Read lossily, all of these would be the same "a\uFFFD".
    const QList<QByteArray> bytes = {"a\xff", "a\xfe", "a\xef\xbf\xbd", "a\xc3"};
    QSet<QString> names;
    for (const QByteArray& b : bytes) names.insert(nameFromBytes(b));
    EXPECT_EQ(names.size(), bytes.size());
}

TEST(ByteName, TextOfOtherOriginIsWrittenAsUtf8) {
    EXPECT_EQ(bytesOfName(QStringLiteral("Grüße")), QByteArray("Gr\xc3\xbc\xc3\x9f" "e"));
    // A pair whose low half lies in the stray range is one character.
    const QString pair = QStringLiteral("\U00010080");
    EXPECT_EQ(bytesOfName(pair), QByteArray("\xf0\x90\x82\x80"));
    EXPECT_FALSE(hasStrayBytes(pair));
    // Lone halves other than a stray byte's are no characters: U+FFFD each,
    // never joined with what follows.
    const QChar high(char16_t(0xD800));
    const QChar low(char16_t(0xDC00));
    EXPECT_EQ(bytesOfName(QString(high)), QByteArray("\xef\xbf\xbd"));
    EXPECT_EQ(bytesOfName(QString(low) + "a"), QByteArray("\xef\xbf\xbd" "a"));
    EXPECT_EQ(bytesOfName(QString(high) + high + QChar(char16_t(0xDCFE))), QByteArray("\xef\xbf\xbd\xf0\x90\x83\xbe"));
}

// Names with backslashes, "x" and hex letters beside stray bytes and each
// other: each one's shown form, and that form read back is the name again.
TEST(ByteName, EveryNameReadsBackFromItsShownForm) {
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {"a\\b", QStringLiteral("a\\b")},                  // a backslash before other text is itself
        {"end\\", QStringLiteral("end\\")},
        {"\\", QStringLiteral("\\")},
        {"\\x", QStringLiteral("\\x")},
        {"\\x4", QStringLiteral("\\x4")},
        {"\\xg1", QStringLiteral("\\xg1")},
        {"\\X41", QStringLiteral("\\X41")},                // only a small "x" makes an escape
        {"\\x41", QStringLiteral("\\\\x41")},              // would read as "A"
        {"\\xfe.txt", QStringLiteral("\\\\xfe.txt")},      // small hex digits read too
        {"\\\\", QStringLiteral("\\\\\\")},                // the first before a backslash, the second alone
        {"\\\\x41", QStringLiteral("\\\\\\\\x41")},
        {"\\\xfe", QStringLiteral("\\\\\\xFE")},           // before a stray byte's escape
        {"\\x\xfe", QStringLiteral("\\x\\xFE")},           // "x" and no hex digits after it
        {"\\xE\xfe", QStringLiteral("\\xE\\xFE")},
        {"\xfe" "E", QStringLiteral("\\xFEE")},            // a stray byte before a hex letter
        {"\xfe" "EE", QStringLiteral("\\xFEEE")},
        {"E\xfe" "E", QStringLiteral("E\\xFEE")},
        {"\xfe\\", QStringLiteral("\\xFE\\")},
        {"\xfe\\x41", QStringLiteral("\\xFE\\\\x41")},
        {"\xc3x\xa9", QStringLiteral("\\xC3x\\xA9")},      // bytes that make "é" when side by side
        {"\xc3\\\xa9", QStringLiteral("\\xC3\\\\\\xA9")},
        {"\xc3\xa9", QStringLiteral("\u00E9")},
        {"caf\xc3\xa9\\x", QStringLiteral("caf\u00E9\\x")},
        {"\xe2\x82\\xAC", QStringLiteral("\\xE2\\x82\\\\xAC")}, // "€" cut short, its last byte written out
        {"\xf0\x9f\x98\x80\\\\x00", QStringLiteral("\U0001F600\\\\\\\\x00")},
        {"a/b\\x2F", QStringLiteral("a/b\\\\x2F")},
    };
    for (const auto& [bytes, shown] : cases) {
        const QString name = nameFromBytes(bytes);
        EXPECT_EQ(printableName(name), shown) << bytes.toHex(' ').constData();
        EXPECT_EQ(bytesOfName(nameFromPrintable(shown)), bytes) << shown.toStdString();
        EXPECT_EQ(nameFromPrintable(shown), name) << shown.toStdString();
    }
    // Every name of up to five pieces from a set that holds each trouble
    // maker: what is shown reads back as the name.
    const QList<QByteArray> pieces = {"\\", "x", "E", "4", "g", "\xfe", "\xc3", "\xa9", "\xe2\x82\xac"};
    QList<QByteArray> names = {QByteArray()};
    int checked = 0;
    for (int length = 1; length <= 5; ++length) {
        QList<QByteArray> longer;
        for (const QByteArray& name : std::as_const(names))
            for (const QByteArray& piece : pieces) longer.append(name + piece);
        names = longer;
        for (const QByteArray& bytes : std::as_const(names)) {
            const QString name = nameFromBytes(bytes);
            const QString shown = printableName(name);
            if (nameFromPrintable(shown) != name) {
                ADD_FAILURE() << bytes.toHex(' ').constData() << " shown " << shown.toStdString() << " reads back as "
                              << bytesOfName(nameFromPrintable(shown)).toHex(' ').constData();
                return;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 9 + 81 + 729 + 6561 + 59049);
}

// Any text is some name: "\xHH" the byte, "\\" one backslash, the rest
// itself. Typing an escape writes the byte.
TEST(ByteName, AnyTextReadsAsOneName) {
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {QString(), QByteArray()},
        {QStringLiteral("plain.txt"), "plain.txt"},
        {QStringLiteral("caf\\xE9.txt"), "caf\xe9.txt"},
        {QStringLiteral("caf\\xe9.txt"), "caf\xe9.txt"},
        {QStringLiteral("\\x41"), "A"},
        {QStringLiteral("\\x2F"), "/"},
        {QStringLiteral("\\x00"), QByteArray(1, '\0')},
        {QStringLiteral("\\x5C\\x5C"), "\\\\"},
        {QStringLiteral("\\XE9"), "\\XE9"},
        {QStringLiteral("\\xE"), "\\xE"},
        {QStringLiteral("\\xG9"), "\\xG9"},
        {QStringLiteral("\\x\\xE9"), "\\x\xe9"},
        {QStringLiteral("a\\"), "a\\"},
        {QStringLiteral("a\\b"), "a\\b"},
        {QStringLiteral("\\\\"), "\\"},
        {QStringLiteral("\\\\\\"), "\\\\"},
        {QStringLiteral("\\\\xE9"), "\\xE9"},
        {QStringLiteral("\\\\\\xE9"), "\\\xe9"},
        {QStringLiteral("\\xFEE"), "\xfe" "E"},
        {QStringLiteral("\\xC3\\xA9"), "\xc3\xa9"},
        {QStringLiteral("\\xC3\u00E9"), "\xc3\xc3\xa9"},
        {QStringLiteral("\\xE2\\x82\\xAC"), "\xe2\x82\xac"},
        {QStringLiteral("Gr\u00FC\u00DFe"), "Gr\xc3\xbc\xc3\x9f" "e"},
        {QStringLiteral(" \\x20 "), "   "}, // nothing trimmed here
        // Half a character, as a field may be left holding, is U+FFFD and
        // does not join an escape after it; a stray byte's half is that byte.
        {QString(QChar(char16_t(0xD800))) + QStringLiteral("\\xFE"), "\xef\xbf\xbd\xfe"},
        {QStringLiteral("a") + QChar(char16_t(0xD83D)), "a\xef\xbf\xbd"},
        {QString(QChar(char16_t(0xDC00))) + QStringLiteral("\\xC3\\xA9"), "\xef\xbf\xbd\xc3\xa9"},
        {QString(QChar(char16_t(0xDCFE))) + QStringLiteral("E"), "\xfe" "E"},
        {QStringLiteral("\U0001F600\\xFE"), "\xf0\x9f\x98\x80\xfe"},
    };
    for (const auto& [text, bytes] : cases) {
        const QString name = nameFromPrintable(text);
        EXPECT_EQ(bytesOfName(name), bytes) << text.toStdString();
        EXPECT_EQ(name, nameFromBytes(bytes)) << text.toStdString() << ": the name the listing gives those bytes";
        // Shown again, the name may read otherwise than typed but means the same.
        EXPECT_EQ(nameFromPrintable(printableName(name)), name) << text.toStdString();
    }
    EXPECT_EQ(printableName(nameFromPrintable(QStringLiteral("\\xC3\\xA9"))), QStringLiteral("\u00E9"));
    EXPECT_EQ(printableName(nameFromPrintable(QStringLiteral("\\x41\\\\"))), QStringLiteral("A\\"));
}

} // namespace
} // namespace veltrane
