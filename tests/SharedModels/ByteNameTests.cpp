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
        qsizetype from;       // the selection before the edit, or the cursor
        qsizetype length = 0; // 0: nothing was selected
    };
    struct EditCase {
        QByteArray original;
        std::vector<Edit> edits;
        QByteArray meant;
    };
    const std::vector<EditCase> cases = {
        // The end changed, the stray byte at the front kept.
        {"caf\xe9-latin1.txt", {{QStringLiteral("caf\\xE9-neu.txt"), 8, 6}}, "caf\xe9-neu.txt"},
        // The front changed, the stray byte at the end kept.
        {"old\xff", {{QStringLiteral("new\\xFF"), 0, 3}}, "new\xff"},
        // Typed before and after, both stray bytes kept.
        {"\xe4-\xf6", {{QStringLiteral("x\\xE4-\\xF6"), 0}, {QStringLiteral("x\\xE4-\\xF6y"), 10}}, "x\xe4-\xf6y"},
        // Nothing changed.
        {"a\xff", {}, "a\xff"},
        // An escape changed in part is the person's text as typed.
        {"a\xff", {{QStringLiteral("a\\xF"), 5}}, "a\\xF"},
        {"a\xff", {{QStringLiteral("a\\xF"), 5}, {QStringLiteral("a\\xFF"), 4}}, "a\\xFF"},
        // The escape of E2 typed inside the escape of E2, after its "\x".
        {"\xe2", {{QStringLiteral("\\x\\xE2E2"), 2}}, "\\x\\xE2E2"},
        // The same escape typed in front of or behind it: the one left where it was is the byte.
        {"\xfe", {{QStringLiteral("-\\xFE\\xFE"), 0}}, "-\\xFE\xfe"},
        {"\xfe.txt", {{QStringLiteral("\\xFE.txt-\\xFE"), 8}}, "\xfe.txt-\\xFE"},
        // The whole text replaced by the same text pasted over it.
        {"\xfe", {{QString(), 0, 4}, {QStringLiteral("\\xFE"), 0}}, "\\xFE"},
        {"\xfe", {{QStringLiteral("\\xFE"), 0, 4}}, "\\xFE"},
        // Pasted over a selection that begins with the same escape: all of it is the paste's text.
        {"\xfe" "abc", {{QStringLiteral("\\xFEzz"), 0, 7}}, "\\xFEzz"},
        {"x\xfe.txt", {{QStringLiteral("x\\xFE-2.txt"), 1, 4}}, "x\\xFE-2.txt"},
        // A backslash typed just before a kept escape is a backslash; the byte stays.
        {"a\xff", {{QStringLiteral("a\\\\xFF"), 1}}, "a\\\xff"},
        // One character taken from one of two equal escapes: the other keeps its byte.
        {"\xfe\xfe", {{QStringLiteral("\\xFE\\xF"), 8}}, "\xfe\\xF"},
        {"\xfe\xfe", {{QStringLiteral("\\xFExFE"), 4}}, "\xfexFE"},
        {"\xfe\xfe", {{QStringLiteral("\\xF\\xFE"), 4}}, "\\xF\xfe"},
        // The stray byte deleted.
        {"caf\xe9.txt", {{QStringLiteral("caf.txt"), 3, 4}}, "caf.txt"},
        // A name that is all UTF-8 is plain text either way.
        {"Gr\xc3\xbc\xc3\x9f" "e.txt", {{QStringLiteral("Grüße-2.txt"), 5}}, "Gr\xc3\xbc\xc3\x9f" "e-2.txt"},
        // A character whose halves sit in the stray range is one character.
        {"\xf0\x90\x82\x80\xff", {{QStringLiteral("\U00010080-\\xFF"), 2}}, "\xf0\x90\x82\x80-\xff"},
        // White space at the ends does not count.
        {"\xff", {{QStringLiteral(" \\xFF"), 0}, {QStringLiteral(" \\xFF "), 5}}, "\xff"},
        // Two stray bytes brought together read as the character they make.
        {"\xc3x\xa9", {{QStringLiteral("\\xC3\\xA9"), 5}}, "\xc3\xa9"},
    };
    for (const EditCase& c : cases) {
        const QString original = nameFromBytes(c.original);
        ByteNameEdit edit(original, printableName(original));
        QString steps;
        for (const Edit& e : c.edits) {
            edit.edited(e.text, e.from, e.length);
            steps += QStringLiteral(" → ") + e.text;
        }
        EXPECT_EQ(bytesOfName(edit.name()), c.meant) << c.original.toHex(' ').constData() << steps.toStdString();
        EXPECT_EQ(edit.name(), nameFromBytes(c.meant)) << "the text the listing shows for those bytes";
    }
    // A field that starts with other text than the name's own has no bytes to keep.
    ByteNameEdit other(nameFromBytes("\xff"), QStringLiteral("\\xFF.txt"));
    EXPECT_EQ(bytesOfName(other.name()), QByteArray("\\xFF.txt"));
}

// The field's undo and redo bring back each step's escapes as they were,
// wherever its cursor ends up.
TEST(ByteNameEdit, UndoAndRedoBringBackTheStepsAsTheyWere) {
    const QString original = nameFromBytes("\xfe.txt");
    ByteNameEdit edit(original, printableName(original));
    const auto meant = [&edit] { return bytesOfName(edit.name()); };
    edit.edited(QStringLiteral("\\xFE.txta"), 8, 0);
    edit.edited(QStringLiteral("\\xFE.txtab"), 9, 0);
    edit.edited(QStringLiteral("b.txtab"), 0, 4);
    EXPECT_EQ(meant(), QByteArray("b.txtab"));
    EXPECT_FALSE(edit.undone(QStringLiteral("never.txt"))) << "no step had this text";
    EXPECT_EQ(meant(), QByteArray("b.txtab"));
    ASSERT_TRUE(edit.undone(QStringLiteral("\\xFE.txtab")));
    EXPECT_EQ(meant(), QByteArray("\xfe.txtab"));
    // Two steps typed in a row taken back at once.
    ASSERT_TRUE(edit.undone(QStringLiteral("\\xFE.txt")));
    EXPECT_EQ(meant(), QByteArray("\xfe.txt"));
    ASSERT_TRUE(edit.redone(QStringLiteral("\\xFE.txtab")));
    EXPECT_EQ(meant(), QByteArray("\xfe.txtab"));
    ASSERT_TRUE(edit.redone(QStringLiteral("b.txtab")));
    EXPECT_EQ(meant(), QByteArray("b.txtab"));
    EXPECT_FALSE(edit.redone(QStringLiteral("b.txtab"))) << "nothing left to redo";
    ASSERT_TRUE(edit.undone(QStringLiteral("\\xFE.txtab")));
    // A new edit after an undo: what was undone cannot come back.
    edit.edited(QStringLiteral("\\xFE.txtabc"), 10, 0);
    EXPECT_EQ(meant(), QByteArray("\xfe.txtabc"));
    EXPECT_FALSE(edit.redone(QStringLiteral("b.txtab")));
    ASSERT_TRUE(edit.undone(QStringLiteral("\\xFE.txt")));
    EXPECT_EQ(meant(), QByteArray("\xfe.txt"));
}

} // namespace
} // namespace veltrane
