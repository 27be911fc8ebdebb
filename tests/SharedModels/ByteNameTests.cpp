#include "SharedModels/ByteName.h"
#include "SharedModels/ByteNameEdit.h"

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
}

// A person edits the printable name in a field; what they did not touch
// keeps its bytes, what they typed is taken as typed.
TEST(ByteNameEdit, KeepsTheBytesOfWhatWasNotChangedAndTakesWhatWasTypedAsTyped) {
    struct Edit {
        QString text;
        qsizetype cursor; // where the edit left the cursor
    };
    struct EditCase {
        QByteArray original;
        std::vector<Edit> edits;
        QByteArray meant;
    };
    const std::vector<EditCase> cases = {
        // The end changed, the stray byte at the front kept.
        {"caf\xe9-latin1.txt", {{QStringLiteral("caf\\xE9-neu.txt"), 11}}, "caf\xe9-neu.txt"},
        // The front changed, the stray byte at the end kept.
        {"old\xff", {{QStringLiteral("new\\xFF"), 3}}, "new\xff"},
        // Typed before and after, both stray bytes kept.
        {"\xe4-\xf6", {{QStringLiteral("x\\xE4-\\xF6"), 1}, {QStringLiteral("x\\xE4-\\xF6y"), 11}}, "x\xe4-\xf6y"},
        // Nothing changed.
        {"a\xff", {}, "a\xff"},
        // An escape changed in part is the person's text as typed.
        {"a\xff", {{QStringLiteral("a\\xF"), 4}}, "a\\xF"},
        {"a\xff", {{QStringLiteral("a\\xF"), 4}, {QStringLiteral("a\\xFF"), 5}}, "a\\xFF"},
        // The escape of E2 typed inside the escape of E2, after its "\x".
        {"\xe2", {{QStringLiteral("\\x\\xE2E2"), 6}}, "\\x\\xE2E2"},
        // The same escape typed in front of or behind it: the one left where it was is the byte.
        {"\xfe", {{QStringLiteral("-\\xFE\\xFE"), 5}}, "-\\xFE\xfe"},
        {"\xfe.txt", {{QStringLiteral("\\xFE.txt-\\xFE"), 13}}, "\xfe.txt-\\xFE"},
        // The whole text replaced by the same text pasted over it.
        {"\xfe", {{QString(), 0}, {QStringLiteral("\\xFE"), 4}}, "\\xFE"},
        // A backslash typed just before a kept escape is a backslash; the byte stays.
        {"a\xff", {{QStringLiteral("a\\\\xFF"), 2}}, "a\\\xff"},
        // The stray byte deleted.
        {"caf\xe9.txt", {{QStringLiteral("caf.txt"), 3}}, "caf.txt"},
        // A name that is all UTF-8 is plain text either way.
        {"Gr\xc3\xbc\xc3\x9f" "e.txt", {{QStringLiteral("Grüße-2.txt"), 7}}, "Gr\xc3\xbc\xc3\x9f" "e-2.txt"},
        // A character whose halves sit in the stray range is one character.
        {"\xf0\x90\x82\x80\xff", {{QStringLiteral("\U00010080-\\xFF"), 3}}, "\xf0\x90\x82\x80-\xff"},
        // White space at the ends does not count.
        {"\xff", {{QStringLiteral(" \\xFF"), 1}, {QStringLiteral(" \\xFF "), 6}}, "\xff"},
        // Two stray bytes brought together read as the character they make.
        {"\xc3x\xa9", {{QStringLiteral("\\xC3\\xA9"), 4}}, "\xc3\xa9"},
    };
    for (const EditCase& c : cases) {
        const QString original = nameFromBytes(c.original);
        ByteNameEdit edit(original, printableName(original));
        QString steps;
        for (const Edit& e : c.edits) {
            edit.edited(e.text, e.cursor);
            steps += QStringLiteral(" → ") + e.text;
        }
        EXPECT_EQ(bytesOfName(edit.name()), c.meant) << c.original.toHex(' ').constData() << steps.toStdString();
        EXPECT_EQ(edit.name(), nameFromBytes(c.meant)) << "the text the listing shows for those bytes";
    }
    // A field that starts with other text than the name's own has no bytes to keep.
    ByteNameEdit other(nameFromBytes("\xff"), QStringLiteral("\\xFF.txt"));
    EXPECT_EQ(bytesOfName(other.name()), QByteArray("\\xFF.txt"));
}

} // namespace
} // namespace veltrane
