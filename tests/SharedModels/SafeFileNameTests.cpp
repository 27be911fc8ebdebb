/*
 * Checks the two local file name helpers against one table of names. isSafeLocalFileName rejects
 * an empty name, "." and "..", and any name containing '/' or NUL. safeLocalFileName returns a
 * safe name unchanged, replaces each '/' and NUL with '_', and gives nothing for names it cannot
 * repair. Finally every rewritten name is written into a temporary folder to prove that none lands
 * outside it.
 */
#include "SharedModels/SafeFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

namespace veltrane {
namespace {

struct NameCase {
    QString name;
    bool safe;
    std::optional<QString> made; // what safeLocalFileName gives
};

std::vector<NameCase> nameCases() {
    const QChar nul(u'\0');
    return {
        {QString(), false, std::nullopt},
        {QStringLiteral("."), false, std::nullopt},
        {QStringLiteral(".."), false, std::nullopt},
        {QStringLiteral("a/b"), false, QStringLiteral("a_b")},
        {QStringLiteral("/"), false, QStringLiteral("_")},
        {QStringLiteral("/etc/passwd"), false, QStringLiteral("_etc_passwd")},
        {QStringLiteral("../../.bashrc"), false, QStringLiteral(".._.._.bashrc")},
        {QStringLiteral("./"), false, QStringLiteral("._")},
        {QStringLiteral("a") + nul + QStringLiteral("b"), false, QStringLiteral("a_b")},
        {QString(nul), false, QStringLiteral("_")},
        {QStringLiteral("IMG_0001.jpg"), true, QStringLiteral("IMG_0001.jpg")},
        {QStringLiteral("my holiday photo.jpg"), true, QStringLiteral("my holiday photo.jpg")},
        {QStringLiteral(" "), true, QStringLiteral(" ")},
        {QStringLiteral(".hidden"), true, QStringLiteral(".hidden")},
        {QStringLiteral("..."), true, QStringLiteral("...")},
        {QStringLiteral("..a"), true, QStringLiteral("..a")},
        {QStringLiteral("back\\slash"), true, QStringLiteral("back\\slash")},
        {QStringLiteral("Fotos 日本語 ü 📷.png"), true, QStringLiteral("Fotos 日本語 ü 📷.png")},
    };
}

// Shows NUL as \0 so that failure messages are not cut short at the NUL.
std::string printable(const QString& name) {
    QString shown = name;
    shown.replace(QChar(u'\0'), QStringLiteral("\\0"));
    return "\"" + shown.toStdString() + "\"";
}

TEST(SafeFileNameTest, ClassifiesAndRewritesNames) {
    for (const auto& c : nameCases()) {
        EXPECT_EQ(isSafeLocalFileName(c.name), c.safe) << printable(c.name);
        EXPECT_EQ(safeLocalFileName(c.name), c.made) << printable(c.name);
    }
}

// Two properties over the whole table: every rewrite is itself classed as safe, and every safe
// input comes back untouched.
TEST(SafeFileNameTest, RewrittenNamesAreSafeAndSafeNamesAreKept) {
    for (const auto& c : nameCases()) {
        const auto made = safeLocalFileName(c.name);
        if (made) {
            EXPECT_TRUE(isSafeLocalFileName(*made)) << printable(c.name);
        }
        if (c.safe) {
            EXPECT_EQ(made, c.name) << printable(c.name);
        }
    }
}

TEST(SafeFileNameTest, RewrittenNamesStayInsideTheirFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The canonical path is used so that a temporary folder reached through a symbolic link still
    // compares equal to the files' paths.
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    QSet<QString> written;
    for (const auto& c : nameCases()) {
        const auto made = safeLocalFileName(c.name);
        if (!made) continue;
        QFile file(QDir(folder).filePath(*made));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << printable(*made) << file.errorString().toStdString();
        file.close();
        // The file's canonical parent must be the folder itself. A name that climbed up or down a
        // level would fail here.
        EXPECT_EQ(QFileInfo(file.fileName()).canonicalPath(), folder) << printable(c.name);
        written.insert(*made);
    }
    // One file per distinct rewritten name ("a/b" and "a\0b" share one), none
    // anywhere else.
    ASSERT_FALSE(written.isEmpty());
    // Hidden and system entries are included so that names such as ".hidden" and "..." are
    // counted.
    const QStringList present =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(QSet<QString>(present.begin(), present.end()), written);
}

} // namespace
} // namespace veltrane
