// The emulated phone's command interpreter on its own.
#include "phone/PhoneShell.h"

#include "TestSupport/QtPrinters.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

// Every test that calls this starts from the same profile, so the profile's values (such as
// ro.product.device answering q2q) are what the tests below expect to see.
PhoneShell makeShell() { return PhoneShell(PhoneProfile::samsungFold()); }

TEST(PhoneShellInterpreter, SplitsWordsWithTheShellsQuoting) {
    const auto words = PhoneShell::splitWords(QStringLiteral(R"(settings put system 'a b' "c\"d" e\ f)"));
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, (QStringList{QStringLiteral("settings"), QStringLiteral("put"), QStringLiteral("system"),
                                   QStringLiteral("a b"), QStringLiteral("c\"d"), QStringLiteral("e f")}));
    // 'it'\''s' closes the single quote, adds an escaped quote, and reopens it. The three pieces
    // join into the one word it's.
    EXPECT_EQ(PhoneShell::splitWords(QStringLiteral("echo 'it'\\''s'")), QStringList({"echo", "it's"}));
    // An unclosed quote gives no word list at all, rather than a partial one.
    EXPECT_FALSE(PhoneShell::splitWords(QStringLiteral("echo 'open")).has_value());
}

TEST(PhoneShellInterpreter, SplitsCommandListsOutsideQuotes) {
    // Each step's join records the separator that came before it. ';' and the newline give always,
    // '&&' gives ifSuccess and '||' gives ifFailure. Separators inside 'd;e' and "f&&g" are left
    // alone, so the count is 5, not 7.
    const auto steps = PhoneShell::splitCommandList(QStringLiteral("a; b && c || 'd;e' \"f&&g\"\nh"));
    ASSERT_EQ(steps.size(), 5);
    EXPECT_EQ(steps[0].text.trimmed(), QStringLiteral("a"));
    EXPECT_EQ(steps[1].join, PhoneShell::Join::always);
    EXPECT_EQ(steps[2].join, PhoneShell::Join::ifSuccess);
    EXPECT_EQ(steps[2].text.trimmed(), QStringLiteral("c"));
    EXPECT_EQ(steps[3].join, PhoneShell::Join::ifFailure);
    EXPECT_EQ(steps[3].text.trimmed(), QStringLiteral("'d;e' \"f&&g\""));
    EXPECT_EQ(steps[4].join, PhoneShell::Join::always);
    EXPECT_EQ(steps[4].text.trimmed(), QStringLiteral("h"));
}

TEST(PhoneShellInterpreter, UnknownCommandAnswersNotFoundWith127) {
    PhoneShell shell = makeShell();
    // The surrounding blanks are dropped before the lookup, so the message names frob alone.
    const auto result = shell.run(QStringLiteral("  frob  --x"));
    EXPECT_EQ(result.out, QByteArray());
    EXPECT_EQ(result.err, QByteArray("/system/bin/sh: frob: not found\n"));
    EXPECT_EQ(result.exitCode, 127);
}

TEST(PhoneShellInterpreter, TableEntriesWinOverBuiltInsAndLaterOnesOverEarlier) {
    PhoneShell shell = makeShell();
    // A table entry replaces the built-in getprop answer for this exact command.
    shell.add(QStringLiteral("getprop ro.product.model"), ShellResponse::output("OVERRIDDEN\n"));
    EXPECT_EQ(shell.run(QStringLiteral("getprop ro.product.model")).out, QByteArray("OVERRIDDEN\n"));
    shell.add(QStringLiteral("getprop ro.product.model"), ShellResponse::output("AGAIN\n"));
    // Adding the same command again wins over the earlier entry. The lookup also ignores the
    // blanks around the command.
    EXPECT_EQ(shell.run(QStringLiteral(" getprop ro.product.model ")).out, QByteArray("AGAIN\n"));
}

TEST(PhoneShellInterpreter, PatternsMustMatchTheWholeCommand) {
    PhoneShell shell = makeShell();
    // The pattern has to match the whole command text. Because of this, "wm size 100x100" falls
    // through to the not-found answer with status 127 instead of matching a prefix.
    shell.addPattern(QRegularExpression(QStringLiteral("wm size( reset)?")), ShellResponse::output("ok\n"));
    EXPECT_EQ(shell.run(QStringLiteral("wm size reset")).out, QByteArray("ok\n"));
    EXPECT_EQ(shell.run(QStringLiteral("wm size")).out, QByteArray("ok\n"));
    EXPECT_EQ(shell.run(QStringLiteral("wm size 100x100")).exitCode, 127);
}

TEST(PhoneShellInterpreter, SideEffectsRunOncePerCommand) {
    PhoneShell shell = makeShell();
    QStringList seen;
    ShellResponse response = ShellResponse::output({});
    response.sideEffect = [&seen](const QString& command) { seen.append(command); };
    shell.add(QStringLiteral("input keyevent 26"), response);
    // The two steps of the list each run the table entry. The side effect is therefore called
    // twice, each time with the trimmed step text and not with the whole line.
    shell.run(QStringLiteral("input keyevent 26; input keyevent 26"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("input keyevent 26"), QStringLiteral("input keyevent 26")}));
}

TEST(PhoneShellInterpreter, SettingsGetPutDeleteAndList) {
    PhoneShell shell = makeShell();
    // An unset key prints null and not an empty line.
    EXPECT_EQ(shell.run(QStringLiteral("settings get secure show_touches")).out, QByteArray("null\n"));
    EXPECT_EQ(shell.run(QStringLiteral("settings put secure show_touches 1")).exitCode, 0);
    // The --user 0 option is accepted and leaves the lookup unchanged, so the value put just
    // before is read back.
    EXPECT_EQ(shell.run(QStringLiteral("settings --user 0 get secure show_touches")).out, QByteArray("1\n"));
    EXPECT_EQ(shell.run(QStringLiteral("settings list secure")).out, QByteArray("show_touches=1\n"));
    // After the delete the key is gone from the shell's state, not only from what it prints.
    EXPECT_EQ(shell.run(QStringLiteral("settings delete secure show_touches")).out, QByteArray("Deleted 1 rows\n"));
    EXPECT_FALSE(shell.setting(QStringLiteral("secure"), QStringLiteral("show_touches")).has_value());
    // A namespace other than the known ones fails, with a non-zero exit code.
    EXPECT_NE(shell.run(QStringLiteral("settings get nowhere x")).exitCode, 0);
}

TEST(PhoneShellInterpreter, GetpropAnswersAValueADefaultOrTheWholeTable) {
    PhoneShell shell = makeShell();
    EXPECT_EQ(shell.run(QStringLiteral("getprop ro.product.device")).out, QByteArray("q2q\n"));
    // A missing property prints an empty line unless a default is given as the second word.
    EXPECT_EQ(shell.run(QStringLiteral("getprop no.such.prop")).out, QByteArray("\n"));
    EXPECT_EQ(shell.run(QStringLiteral("getprop no.such.prop fallback")).out, QByteArray("fallback\n"));
    shell.run(QStringLiteral("setprop debug.veltrane 1"));
    // With no argument the whole table is listed as "[key]: [value]" lines, and it includes
    // properties added by setprop.
    EXPECT_TRUE(shell.run(QStringLiteral("getprop")).out.contains("[debug.veltrane]: [1]\n"));
}

TEST(PhoneShellInterpreter, CommandListsFollowExitStatuses) {
    PhoneShell shell = makeShell();
    EXPECT_EQ(shell.run(QStringLiteral("true && echo yes || echo no")).out, QByteArray("yes\n"));
    EXPECT_EQ(shell.run(QStringLiteral("false && echo yes || echo no")).out, QByteArray("no\n"));
    // exit stops the rest of the list: "echo after" never runs, and 9 becomes the list's exit
    // code.
    const auto exited = shell.run(QStringLiteral("echo before; exit 9; echo after"));
    EXPECT_EQ(exited.out, QByteArray("before\n"));
    EXPECT_EQ(exited.exitCode, 9);
}

// The file test, size and mode commands work on the phone's files only.
TEST(PhoneShellInterpreter, FileTestStatAndChmodSeeThePhonesFiles) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("data/local/tmp")));
    QFile file(root.path() + QStringLiteral("/data/local/tmp/a.jar"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    // The link points at "gone", which is never created, so "dangling" is a link with no target.
    ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/data/local/tmp/gone"),
                            root.path() + QStringLiteral("/data/local/tmp/dangling")));
    PhoneShell shell = makeShell();
    shell.setFilesRoot(root.path());
    // The same command line is used for size and for absence. [ -f ] fails for a missing path, a
    // folder or a relative path, and in each case the || branch prints 0.
    const QString sizeOrZero = QStringLiteral("[ -f %1 ] && stat -c %s %1 || echo 0");
    const struct {
        QString command;
        QByteArray out;
        int status;
    } cases[] = {
        {sizeOrZero.arg(QStringLiteral("/data/local/tmp/a.jar")), "5\n", 0},
        {sizeOrZero.arg(QStringLiteral("/data/local/tmp/none.jar")), "0\n", 0},
        {sizeOrZero.arg(QStringLiteral("/data/local/tmp")), "0\n", 0}, // a folder is not a file
        {sizeOrZero.arg(QStringLiteral("relative.jar")), "0\n", 0},
        {QStringLiteral("stat -c %s /data/local/tmp/none.jar"), "", 1},
        {QStringLiteral("chmod 644 /data/local/tmp/a.jar"), "", 0},
        {QStringLiteral("chmod 644 /data/local/tmp/none.jar"), "", 1},
        {QStringLiteral("chmod rw /data/local/tmp/a.jar"), "", 1},
        // The test a move carries: whether anything, a link included, stands
        // under a name, and whether two names are one file.
        {QStringLiteral("[ -e /data/local/tmp/a.jar ] && echo yes"), "yes\n", 0},
        {QStringLiteral("[ -e /data/local/tmp ] && echo yes"), "yes\n", 0},
        {QStringLiteral("[ -e /data/local/tmp/none.jar ] || echo no"), "no\n", 0},
        {QStringLiteral("[ -d /data/local/tmp ] && echo yes"), "yes\n", 0},
        {QStringLiteral("[ -d /data/local/tmp/a.jar ] || echo no"), "no\n", 0},
        {QStringLiteral("[ -L /data/local/tmp/dangling ] && echo yes"), "yes\n", 0},
        {QStringLiteral("[ -e /data/local/tmp/dangling ] || echo no"), "no\n", 0},
        {QStringLiteral("[ -L /data/local/tmp/a.jar ] || echo no"), "no\n", 0},
        {QStringLiteral("[ /data/local/tmp/a.jar -ef /data/local/tmp/../tmp/a.jar ] && echo one"), "one\n", 0},
        {QStringLiteral("[ ! /data/local/tmp/a.jar -ef /data/local/tmp ] && echo two"), "two\n", 0},
        {QStringLiteral("[ ! -e /data/local/tmp/none.jar ] && echo free"), "free\n", 0},
        {QStringLiteral("[ -x /data/local/tmp/a.jar ]"), "", 2},
        {QStringLiteral("[ -e /data/local/tmp/a.jar"), "", 2},
    };
    // Each case is checked for both output and status. The -x test and the missing "]" show that a
    // test the shell does not take ends with status 2, not 1.
    for (const auto& c : cases) {
        const PhoneShell::Result result = shell.run(c.command);
        EXPECT_EQ(result.out, c.out) << c.command.toStdString();
        EXPECT_EQ(result.exitCode, c.status) << c.command.toStdString();
    }
    // The mode change is checked on the host file itself, which shows that chmod acts on the real
    // file under the files root.
    shell.run(QStringLiteral("chmod 600 /data/local/tmp/a.jar"));
    EXPECT_FALSE(QFileInfo(file.fileName()).permissions().testFlag(QFileDevice::ReadOther));
    shell.run(QStringLiteral("chmod 644 /data/local/tmp/a.jar"));
    EXPECT_TRUE(QFileInfo(file.fileName()).permissions().testFlag(QFileDevice::ReadOther));
}

// mv on shared storage: another spelling of a listed name is that entry (a
// file replaced, a folder moved into); another spelling of the source's own
// name renames it.
TEST(PhoneShellInterpreter, MvOnSharedStorageTakesOtherSpellingsForTheEntries) {
    QTemporaryDir root;
    const QDir sdcard(root.filePath(QStringLiteral("sdcard")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("sdcard/docs")));
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(sdcard.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(QStringLiteral("a.txt"), "a");
    write(QStringLiteral("b.txt"), "b");
    write(QStringLiteral("c.txt"), "c");
    PhoneShell shell = makeShell();
    shell.setFilesRoot(root.path());
    const auto names = [&] { return sdcard.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name); };

    // Only the case differs from the source's own name, so the entry is renamed in place to A.TXT.
    EXPECT_EQ(shell.run(QStringLiteral("mv /sdcard/a.txt /sdcard/A.TXT")).exitCode, 0);
    EXPECT_EQ(names(), (QStringList{"A.TXT", "b.txt", "c.txt", "docs"}));
    // a.txt now names the A.TXT entry and B.txt names b.txt. The move therefore replaces b.txt
    // with a's bytes, and A.TXT disappears from the listing.
    EXPECT_EQ(shell.run(QStringLiteral("mv /sdcard/a.txt /sdcard/B.txt")).exitCode, 0);
    EXPECT_EQ(names(), (QStringList{"b.txt", "c.txt", "docs"}));
    QFile replaced(sdcard.filePath(QStringLiteral("b.txt")));
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(replaced.readAll(), "a");
    // DOCS names the existing docs folder, so c.txt goes into it instead of creating a new entry.
    EXPECT_EQ(shell.run(QStringLiteral("mv /sdcard/c.txt /sdcard/DOCS")).exitCode, 0);
    EXPECT_TRUE(QFileInfo::exists(sdcard.filePath(QStringLiteral("docs/c.txt"))));
    // mkdir also treats Docs as the existing docs, so it fails with "File exists".
    EXPECT_EQ(shell.run(QStringLiteral("mkdir /sdcard/Docs")).err, "mkdir: '/sdcard/Docs': File exists\n");
}

TEST(PhoneShellInterpreter, DisplaysAndFoldStateCanChange) {
    PhoneShell shell = makeShell();
    // Each display is given as id, state, width, height and rotation. The dump line below shows
    // the same values in that order.
    shell.setDisplays({{0, QStringLiteral("ON"), 904, 2316, 90}});
    shell.setFoldState(QStringLiteral("CLOSED"));
    const QByteArray dump = shell.run(QStringLiteral("dumpsys window")).out;
    EXPECT_TRUE(dump.contains("Display{#0 state=ON size=904x2316 ROTATION_90}")) << dump.toStdString();
    // Only one display was set, so display 1 from the profile no longer appears.
    EXPECT_FALSE(dump.contains("Display{#1"));
    EXPECT_EQ(shell.run(QStringLiteral("cmd device_state print-state")).out, QByteArray("CLOSED\n"));
}

TEST(PhoneShellInterpreter, AForcedDeviceStateTurnsTheDisplaysUntilReset) {
    PhoneShell shell = makeShell();
    shell.setDisplays({{0, QStringLiteral("ON"), 904, 2316, 0}, {1, QStringLiteral("OFF"), 1812, 2176, 0}});
    shell.setFoldState(QStringLiteral("CLOSED"));
    // A reset with nothing forced changes nothing.
    EXPECT_EQ(shell.run(QStringLiteral("cmd device_state state reset")).exitCode, 0);
    EXPECT_EQ(shell.run(QStringLiteral("cmd device_state print-state")).out, QByteArray("CLOSED\n"));

    // Forcing state 3 turns display 0 off and display 1 on, and print-state then reports OPENED.
    // The fold state set above stays stored underneath.
    const auto forced = shell.run(QStringLiteral("cmd device_state state 3"));
    EXPECT_EQ(forced.exitCode, 0);
    EXPECT_TRUE(forced.out.isEmpty());
    EXPECT_EQ(shell.forcedDeviceState(), 3);
    QByteArray dump = shell.run(QStringLiteral("dumpsys window")).out;
    EXPECT_TRUE(dump.contains("Display{#0 state=OFF")) << dump.toStdString();
    EXPECT_TRUE(dump.contains("Display{#1 state=ON")) << dump.toStdString();
    EXPECT_EQ(shell.run(QStringLiteral("cmd device_state print-state")).out, QByteArray("OPENED\n"));
    // Forcing twice keeps the physical state to go back to.
    shell.run(QStringLiteral("cmd device_state state 3"));

    // The reset brings back the CLOSED state that was set before the first force. It does not go
    // back to an OPENED state left by the second force.
    shell.run(QStringLiteral("cmd device_state state reset"));
    EXPECT_EQ(shell.forcedDeviceState(), std::nullopt);
    dump = shell.run(QStringLiteral("dumpsys window")).out;
    EXPECT_TRUE(dump.contains("Display{#0 state=ON")) << dump.toStdString();
    EXPECT_TRUE(dump.contains("Display{#1 state=OFF")) << dump.toStdString();
    EXPECT_EQ(shell.run(QStringLiteral("cmd device_state print-state")).out, QByteArray("CLOSED\n"));

    // A word that is not a number, and a negative number, are both refused with status 1. Neither
    // one forces a state.
    for (const char* bad : {"cmd device_state state open", "cmd device_state state -1"}) {
        EXPECT_EQ(shell.run(QString::fromLatin1(bad)).exitCode, 1) << bad;
        EXPECT_EQ(shell.forcedDeviceState(), std::nullopt) << bad;
    }
}

TEST(PhoneShellInterpreter, TheStatusBarPanelsOpenAndCollapse) {
    PhoneShell shell = makeShell();
    EXPECT_EQ(shell.statusBarPanel(), QString());
    const std::pair<const char*, const char*> cases[] = {{"expand-notifications", "notifications"},
                                                         {"expand-settings", "settings"},
                                                         {"collapse", ""}};
    // Each verb prints nothing and sets the panel the shell reports. collapse clears it to an
    // empty string.
    for (const auto& [verb, panel] : cases) {
        const auto result = shell.run(QStringLiteral("cmd statusbar ") + QLatin1String(verb));
        EXPECT_EQ(result.exitCode, 0) << verb;
        EXPECT_TRUE(result.out.isEmpty()) << verb;
        EXPECT_EQ(shell.statusBarPanel(), QLatin1String(panel)) << verb;
    }
    // The settings panel is opened first, so the check below can show that an unknown verb, or a
    // missing verb, leaves the open panel as it is.
    shell.run(QStringLiteral("cmd statusbar expand-settings"));
    EXPECT_EQ(shell.run(QStringLiteral("cmd statusbar expand-everything")).exitCode, 1);
    EXPECT_EQ(shell.run(QStringLiteral("cmd statusbar")).exitCode, 1);
    EXPECT_EQ(shell.statusBarPanel(), QStringLiteral("settings"));
}

TEST(PhoneShellInterpreter, StayOnWritesTheSettingAsAndroidDoes) {
    struct Case {
        const char* word;
        const char* value;
    };
    // The values are those of ac (1), usb (2) and wireless (4) from this table. true writes 7,
    // which is 1 + 2 + 4.
    const Case cases[] = {{"true", "7"}, {"false", "0"}, {"usb", "2"}, {"ac", "1"}, {"wireless", "4"}};
    PhoneShell shell = makeShell();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const auto result = shell.run(QStringLiteral("svc power stayon ") + QLatin1String(c.word));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(shell.setting(QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in")),
                  QString::fromLatin1(c.value));
    }
    // A value that no word produces is set first, so the check below can show that a bad word
    // leaves the setting unchanged.
    shell.setSetting(QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in"), QStringLiteral("3"));
    // The usage text for a bad word is printed on standard output and not on the error stream.
    EXPECT_TRUE(shell.run(QStringLiteral("svc power stayon maybe")).out.startsWith("usage:"));
    EXPECT_EQ(shell.setting(QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in")), QStringLiteral("3"));
    EXPECT_EQ(shell.run(QStringLiteral("input keyevent 224")).exitCode, 0);
    EXPECT_NE(shell.run(QStringLiteral("input keyevent")).exitCode, 0);
}

TEST(PhoneShellInterpreter, MediaVolumeIsASystemSetting) {
    PhoneShell shell = makeShell();
    // Unset: the phone's default level.
    const auto unset = shell.run(QStringLiteral("cmd media_session volume --stream 3 --get"));
    EXPECT_EQ(unset.exitCode, 0);
    EXPECT_TRUE(unset.out.contains("volume is 8 in range [0..15]")) << unset.out.toStdString();

    // Setting stream 3 writes the system setting volume_music, which the next --get reads back.
    EXPECT_EQ(shell.run(QStringLiteral("cmd media_session volume --stream 3 --set 12")).exitCode, 0);
    EXPECT_EQ(shell.setting(QStringLiteral("system"), QStringLiteral("volume_music")), QStringLiteral("12"));
    EXPECT_TRUE(shell.run(QStringLiteral("cmd media_session volume --stream 3 --get")).out.contains("volume is 12 "));
    // Another stream has a setting of its own; levels stay in range.
    shell.run(QStringLiteral("cmd media_session volume --stream 4 --set 40"));
    EXPECT_EQ(shell.setting(QStringLiteral("system"), QStringLiteral("volume_alarm")), QStringLiteral("15"));
    EXPECT_EQ(shell.setting(QStringLiteral("system"), QStringLiteral("volume_music")), QStringLiteral("12"));

    // An unknown stream, a missing --stream and a level that is not a number each fail. Unlike svc
    // power, their usage text goes to the error stream.
    for (const char* bad : {"cmd media_session volume --stream 9 --get", "cmd media_session volume --get",
                            "cmd media_session volume --stream 3 --set loud"}) {
        SCOPED_TRACE(bad);
        const auto result = shell.run(QString::fromLatin1(bad));
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.err.startsWith("usage:"));
    }
}

} // namespace
} // namespace veltrane::test

namespace veltrane::test {
namespace {

TEST(PhoneShellInterpreter, ForegroundActivityWakefulnessAndGrepPipes) {
    PhoneShell shell{PhoneProfile::samsungFold()};
    const QString top = QStringLiteral("dumpsys activity activities | grep -m1 topResumedActivity");
    // A phone starts on its home screen.
    PhoneShell::Result result = shell.run(top);
    EXPECT_EQ(result.exitCode, 0);
    // The activity record line is fixed text, and only the component inside it follows
    // setForegroundActivity. The next check therefore expects the same record and task around the
    // new name.
    EXPECT_EQ(result.out, QByteArray("  topResumedActivity=ActivityRecord{5e1f2a8 u0 "
                                     "com.sec.android.app.launcher/.activities.LauncherActivity t4127}\n"));

    shell.setForegroundActivity(QStringLiteral("org.telegram.messenger/.DefaultIcon"));
    EXPECT_EQ(shell.run(top).out, QByteArray("  topResumedActivity=ActivityRecord{5e1f2a8 u0 "
                                             "org.telegram.messenger/.DefaultIcon t4127}\n"));
    // Nothing resumed: grep finds nothing and says so with status 1.
    shell.setForegroundActivity(QString());
    // An empty foreground activity leaves no topResumedActivity line, so grep -m1 matches nothing.
    result = shell.run(top);
    EXPECT_EQ(result.out, QByteArray());
    EXPECT_EQ(result.exitCode, 1);

    struct Case {
        const char* command;
        const char* out;
        int exitCode;
    };
    shell.setWakefulness(QStringLiteral("Dozing"));
    // grep -c counts two lines because the power dump holds both mWakefulness=Dozing and
    // mWakefulnessChanging=false. The chained grep picks out the second of them.
    const Case cases[] = {
        {"dumpsys power | grep mWakefulness=", "  mWakefulness=Dozing\n", 0},
        {"dumpsys power | grep -c mWakefulness", "2\n", 0},
        {"dumpsys power | grep -m 1 mWakefulness", "  mWakefulness=Dozing\n", 0},
        {"dumpsys power | grep -iE 'MWAKEFULNESS=(awake|dozing)'", "  mWakefulness=Dozing\n", 0},
        {"dumpsys power | grep mWakefulness | grep Changing", "  mWakefulnessChanging=false\n", 0},
        // Without -E "|" is itself, "." any character.
        {"dumpsys power | grep 'Dozing|Awake'", "", 1},
        {"echo 'x|y' | grep 'x|y'", "x|y\n", 0},
        {"echo abc | grep a.c", "abc\n", 0},
        {"dumpsys power | sort", "", 2},
        {"dumpsys power | grep", "", 2},
    };
    for (const Case& c : cases) {
        result = shell.run(QString::fromLatin1(c.command));
        EXPECT_EQ(result.out, QByteArray(c.out)) << c.command;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.command;
    }
    // A table entry for the first command of a pipeline still answers it.
    shell.add(QStringLiteral("dumpsys window"), ShellResponse{"  mCurrentFocus=Window{1 u0 com.chat/.Main}\n  other\n", {}, 0, {}});
    EXPECT_EQ(shell.run(QStringLiteral("dumpsys window | grep mCurrentFocus")).out,
              QByteArray("  mCurrentFocus=Window{1 u0 com.chat/.Main}\n"));
}

TEST(PhoneShellInterpreter, ThePhotoScanListsTheSixNewestOfEachFolderAfterTheClock) {
    QTemporaryDir root;
    PhoneShell shell = makeShell();
    shell.setFilesRoot(root.path());
    // A fixed clock makes "date +%s" print this value as the first output line.
    shell.setClockSeconds(1700000999);
    auto put = [&root](const QString& path, qint64 mtime, int size) {
        const QString local = root.path() + path;
        QDir().mkpath(QFileInfo(local).path());
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        // Written out first: a later flush would stamp the file with the present.
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime));
    };
    // IMG_1 to IMG_8 get mtimes 1700000001 to 1700000008 and sizes 101 to 108. Only the six
    // newest, IMG_8 down to IMG_3, are expected, newest first.
    for (int i = 1; i <= 8; ++i) put(QStringLiteral("/sdcard/DCIM/Camera/IMG_%1.jpg").arg(i), 1700000000 + i, 100 + i);
    // This file is newer than every IMG_ file, but it does not appear in the expected output.
    put(QStringLiteral("/sdcard/DCIM/Camera/.pending.jpg"), 1700000100, 5);
    put(QStringLiteral("/sdcard/DCIM/Screenshots/with blank.png"), 1700000050, 7);
    put(QStringLiteral("/sdcard/DCIM/Screenshots/s|1.png"), 1700000040, 9);
    // Each scan line has the form mtime|size|path. The path keeps a '|' of its own, as s|1.png
    // shows.
    const PhoneShell::Result result = shell.run(QStringLiteral("date +%s;") + PhoneShell::photoScanLoop);
    EXPECT_EQ(result.exitCode, 0);
    // Pictures/Screenshots does not exist; the name with a blank takes a
    // place among the six and prints nothing.
    EXPECT_EQ(QString::fromUtf8(result.out),
              QStringLiteral("1700000999\n"
                             "1700000008|108|/sdcard/DCIM/Camera/IMG_8.jpg\n"
                             "1700000007|107|/sdcard/DCIM/Camera/IMG_7.jpg\n"
                             "1700000006|106|/sdcard/DCIM/Camera/IMG_6.jpg\n"
                             "1700000005|105|/sdcard/DCIM/Camera/IMG_5.jpg\n"
                             "1700000004|104|/sdcard/DCIM/Camera/IMG_4.jpg\n"
                             "1700000003|103|/sdcard/DCIM/Camera/IMG_3.jpg\n"
                             "1700000040|9|/sdcard/DCIM/Screenshots/s|1.png\n"));
    // The test fixes the exact length of the loop text, so any edit to the loop changes this count
    // and fails here.
    EXPECT_EQ(PhoneShell::photoScanLoop.size(), 235);
    // Clearing the fixed clock makes date report the host's current time. The check allows it to
    // be up to 5 seconds away.
    shell.setClockSeconds(std::nullopt);
    const qint64 now = shell.run(QStringLiteral("date +%s")).out.trimmed().toLongLong();
    EXPECT_LE(std::abs(now - QDateTime::currentSecsSinceEpoch()), 5);
}

} // namespace
} // namespace veltrane::test
