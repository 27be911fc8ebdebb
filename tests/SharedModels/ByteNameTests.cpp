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

// A person edits the printable name; what they did not touch keeps its bytes.
TEST(ByteName, AnEditedNameKeepsTheBytesOfWhatWasNotChanged) {
    struct EditCase {
        QByteArray original;
        QString edited;
        QByteArray meant;
    };
    const std::vector<EditCase> cases = {
        // The end changed, the stray byte at the front kept.
        {"caf\xe9-latin1.txt", QStringLiteral("caf\\xE9-neu.txt"), "caf\xe9-neu.txt"},
        // The front changed, the stray byte at the end kept.
        {"old\xff", QStringLiteral("new\\xFF"), "new\xff"},
        // Typed before and after, both stray bytes kept.
        {"\xe4-\xf6", QStringLiteral("x\\xE4-\\xF6y"), "x\xe4-\xf6y"},
        // Nothing changed.
        {"a\xff", QStringLiteral("a\\xFF"), "a\xff"},
        // A shown escape changed in part is the person's text as typed.
        {"a\xff", QStringLiteral("a\\xF"), "a\\xF"},
        // The stray byte deleted.
        {"caf\xe9.txt", QStringLiteral("caf.txt"), "caf.txt"},
        // A name that is all UTF-8 is plain text either way.
        {"Gr\xc3\xbc\xc3\x9f" "e.txt", QStringLiteral("Grüße-2.txt"), "Gr\xc3\xbc\xc3\x9f" "e-2.txt"},
        {"\xf0\x9f\x98\x80.png", QStringLiteral("\U0001F600!.png"), "\xf0\x9f\x98\x80!.png"},
        // Everything replaced.
        {"\xff\xfe", QStringLiteral("plain"), "plain"},
        {"x", QString(), ""},
        // A backslash put before a kept escape is a backslash; the byte stays.
        {"a\xff", QStringLiteral("\\\\xFF"), "\\\xff"},
        {"a\xff", QStringLiteral("a\\\\xFF"), "a\\\xff"},
        // The same escape typed in front: the one left where it was is the byte.
        {"\xfe", QStringLiteral("-\\xFE\\xFE"), "-\\xFE\xfe"},
        {"\xfe.txt", QStringLiteral("-\\xFE\\xFE.txt"), "-\\xFE\xfe.txt"},
        {"\xfe.txt", QStringLiteral("\\xFE.txt-\\xFE"), "\xfe.txt-\\xFE"},
        // A character whose halves sit in the stray range is one piece.
        {"\xf0\x90\x82\x80\xff", QStringLiteral("\U00010080-\\xFF"), "\xf0\x90\x82\x80-\xff"},
    };
    for (const EditCase& c : cases) {
        const QString original = nameFromBytes(c.original);
        const QString meant = nameFromEdit(original, c.edited);
        EXPECT_EQ(bytesOfName(meant), c.meant)
            << c.original.toHex().constData() << " edited to " << c.edited.toStdString();
        EXPECT_EQ(meant, nameFromBytes(c.meant)) << "the text the listing shows for those bytes";
    }
}

// Taking out what stood between two stray bytes can make them a character:
// the name is then that character, as the listing will show it, so that it
// meets a listed name of the same bytes.
TEST(ByteName, StrayBytesBroughtTogetherReadAsTheCharacterTheyMake) {
    const QString original = nameFromBytes("\xc3x\xa9");
    ASSERT_EQ(printableName(original), QStringLiteral("\\xC3x\\xA9"));
    const QString meant = nameFromEdit(original, QStringLiteral("\\xC3\\xA9"));
    EXPECT_EQ(meant, QStringLiteral("\u00E9"));
    EXPECT_FALSE(hasStrayBytes(meant));
    EXPECT_EQ(nameFromEdit(nameFromBytes("\xc3x\xa9.txt"), QStringLiteral("\\xC3\\xA9.txt")), QStringLiteral("\u00E9.txt"));
}

} // namespace
} // namespace veltrane
