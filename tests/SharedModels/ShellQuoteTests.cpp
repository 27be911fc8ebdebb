/*
 * Checks shellQuote, which makes a QString into one argument for a POSIX shell command line. One
 * test pins the exact quoted text for a few inputs. The other two pass quoted values to /bin/sh -c
 * and compare what printf prints with the original bytes. They also check that a marker file,
 * which some values would create if the shell ran them, is still absent afterwards.
 */
#include "SharedModels/ShellQuote.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestSupport/QtPrinters.h"

namespace veltrane {
namespace {

TEST(ShellQuoteTest, WrapsInSingleQuotesAndEscapesEmbeddedOnes) {
    // Each embedded single quote becomes close-quote, backslash-quote, reopen-quote. So "it's"
    // gives 'it', then \', then 's'. An empty input still yields a pair of quotes, so it remains
    // one empty argument instead of vanishing.
    const std::pair<const char*, const char*> cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"a b", "'a b'"},
        {"$(id)", "'$(id)'"},
    };
    // The raw input is streamed into the failure message so that a broken case names its value.
    for (const auto& [value, quoted] : cases)
        EXPECT_EQ(shellQuote(QString::fromUtf8(value)), QString::fromUtf8(quoted)) << value;
}

// Feeds the quoted value to a real POSIX shell as one argument of printf and
// returns what the shell printed.
QByteArray echoThroughShell(const QString& value, QString* error) {
    QProcess shell;
    // With %s as the format, printf prints its single argument unchanged and adds no newline, so
    // the output can be compared byte for byte with the value's UTF-8.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + shellQuote(value)});
    // A timeout, crash or nonzero exit is reported through error and yields empty bytes, so the
    // caller's comparison fails as well.
    if (!shell.waitForFinished(10'000) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0) {
        *error = QStringLiteral("shell failed: ") + QString::fromUtf8(shell.readAllStandardError());
        return {};
    }
    return shell.readAllStandardOutput();
}

TEST(ShellQuoteTest, RealShellSeesExactlyTheOriginalValue) {
    // Stops at once when no shell is present, instead of reporting every value as a failure.
    ASSERT_TRUE(QFileInfo(QStringLiteral("/bin/sh")).isExecutable());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Any of these that the shell interpreted would create this file.
    const QString marker = dir.filePath(QStringLiteral("pwned"));

    // The values cover quote characters, command substitution, separators, pipes, redirection,
    // parameter expansion, globs, tilde, comments, control characters, a leading dash, printf
    // directives and non-ASCII text. Any of them would change the printed output if the quoting
    // let the shell interpret it.
    const QString values[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("two words"),
        QStringLiteral("  leading and trailing  "),
        QStringLiteral("it's"),
        QStringLiteral("'"),
        QStringLiteral("''"),
        QStringLiteral("'\\''"),
        QStringLiteral("\"double\" quotes"),
        QStringLiteral("$(touch %1)").arg(marker),
        QStringLiteral("`touch %1`").arg(marker),
        QStringLiteral("'; touch %1; echo '").arg(marker),
        QStringLiteral("a;touch %1").arg(marker),
        QStringLiteral("a && touch %1 || touch %1").arg(marker),
        QStringLiteral("a | tee %1").arg(marker),
        QStringLiteral("> %1").arg(marker),
        QStringLiteral("$HOME ${PATH} $1 $@ $$"),
        QStringLiteral("back\\slash \\n \\\\"),
        QStringLiteral("line one\nline two\n"),
        QStringLiteral("\n"),
        QStringLiteral("tab\there\rreturn"),
        QStringLiteral("* ? [a-z] ~ ~root"),
        QStringLiteral("# not a comment"),
        QStringLiteral("-n"),
        QStringLiteral("%s %d %%"),
        QStringLiteral("(sub) {group} !bang"),
        QStringLiteral("Fotos 日本語 – ü 📷"),
        QStringLiteral("/sdcard/Download/it's a \"file\" $(x).mp4"),
    };
    for (const QString& value : values) {
        QString error;
        const QByteArray printed = echoThroughShell(value, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString() << " for " << value.toStdString();
        EXPECT_EQ(printed, value.toUtf8()) << "quoted as " << shellQuote(value).toStdString();
    }
    // Checked once after all values, because several different values could each have created the
    // marker.
    EXPECT_FALSE(QFileInfo::exists(marker)) << "a quoted value ran as a command";
}

TEST(ShellQuoteTest, SeveralQuotedValuesStaySeparateArguments) {
    // The empty value must survive as its own empty argument, and the embedded newline must stay
    // inside a single argument.
    const QStringList values{QStringLiteral("a b"), QString(), QStringLiteral("it's"), QStringLiteral("x\ny")};
    QStringList quoted;
    for (const QString& v : values) quoted << shellQuote(v);
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("printf '[%s]' ") + quoted.join(QLatin1Char(' '))});
    ASSERT_TRUE(shell.waitForFinished(10'000));
    EXPECT_EQ(shell.exitCode(), 0);
    EXPECT_EQ(shell.readAllStandardOutput(), QByteArray("[a b][][it's][x\ny]"));
}

} // namespace
} // namespace veltrane
