// The Advanced tab of the Settings window.
#include "Veltrane/Gui/Settings/AdvancedSettings.h"
#include "Veltrane/Core/Common/ResourceLocator.h"

#include "SharedModels/Clock.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/RunTask.h"

#include <QCoroSignal>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;
using namespace std::chrono_literals;

namespace {

// An operation the test finishes by hand.
class Gate : public QObject {
    Q_OBJECT
public:
    // Counts entries into run; tests use it to see that a second click started nothing.
    int started = 0;
    // When set, run throws it once opened is emitted, so the action ends in that failure.
    std::optional<SarnoltError> failure;
    QCoro::Task<void> run() {
        ++started;
        // Suspends until the test emits opened, keeping the action in progress for as long as the
        // test needs.
        co_await qCoro(this, &Gate::opened);
        if (failure) throw *failure;
    }
signals:
    void opened();
};

// Builds the pane with actions wired to two Gates and a copy counter, a UserDefaults file in a
// temporary folder and a ManualClock, then shows it so that visibility checks have meaning.
struct Pane {
    QTemporaryDir folder;
    // Declared after folder because members are built in declaration order, so the folder exists
    // before defaults uses its path.
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    Gate restart;
    Gate clean;
    int copies = 0;
    std::unique_ptr<AdvancedSettings> pane;
    Pane() {
        AdvancedSettings::Actions actions;
        actions.restartAdbServer = [this] { return restart.run(); };
        actions.cleanupScrcpyServers = [this] { return clean.run(); };
        actions.copyDiagnostics = [this]() -> QCoro::Task<void> {
            ++copies;
            co_return;
        };
        pane = std::make_unique<AdvancedSettings>(defaults, actions, clock);
        pane->show();
    }
    template <typename T>
    T* find(const char* name) {
        // Widgets are found by object name; a missing one records a failure and yields null.
        T* w = pane->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
};

TEST(AdvancedSettings, ARestartRunsOnceAtATimeAndShowsItsOutcome) {
    Pane p;
    QPushButton* button = p.find<QPushButton>("restart");
    button->click();
    // The second click comes while the first restart is still open and must not start another run.
    button->click();
    EXPECT_EQ(p.restart.started, 1);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Restarting ADB\u2026"));
    emit p.restart.opened();
    // After opened, the action resumes and the pane takes an event pass to show the outcome.
    QCoreApplication::processEvents();
    EXPECT_TRUE(button->isEnabled());
    // ("&&" shows one "&" rather than marking a mnemonic.)
    EXPECT_EQ(button->text(), QStringLiteral("Restart ADB Server && Clean Ports"));
    QLabel* line = p.find<QLabel>("restartResult");
    EXPECT_EQ(line->text(), QStringLiteral("\u2705 ADB server restarted cleanly and devices refreshed."));
    EXPECT_TRUE(line->isVisible());

    // The server that did not start is said as such.
    p.restart.failure = SarnoltError::adbProtocol(QStringLiteral("The adb server did not start: cannot bind"));
    // failure is set before the click, so this run throws once opened is emitted.
    button->click();
    EXPECT_FALSE(line->isVisible()) << "a press clears the last outcome first";
    emit p.restart.opened();
    QCoreApplication::processEvents();
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("\u274C Failed: ")));
    EXPECT_TRUE(line->text().contains(QStringLiteral("cannot bind")));
}

TEST(AdvancedSettings, ACleanUpWithoutPhonesSaysSo) {
    Pane p;
    p.clean.failure = SarnoltError::deviceNotFound(QStringLiteral("No online devices found"));
    p.find<QPushButton>("clean")->click();
    emit p.clean.opened();
    QCoreApplication::processEvents();
    // The shown text puts the error's own "Device not found" prefix ahead of the message.
    EXPECT_EQ(p.find<QLabel>("cleanResult")->text(),
              QStringLiteral("\u274C Failed: Device not found: No online devices found"));
}

TEST(AdvancedSettings, TheCopyLabelTurnsBackThreeSecondsAfterEachPress) {
    Pane p;
    QPushButton* copy = p.find<QPushButton>("copy");
    copy->click();
    EXPECT_EQ(copy->text(), QStringLiteral("Report Copied to Clipboard!"));
    // The first press's timer is due at 3 s; the second press at 2 s does not hold the label past
    // it, so after 1 s more the label is back.
    p.clock.advance(2s);
    copy->click();
    EXPECT_EQ(p.copies, 2);
    p.clock.advance(1s);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy Diagnostics Report for Support"));
    EXPECT_TRUE(copy->isEnabled());
}

TEST(AdvancedSettings, TheCustomAdbPathIsKeptAndUsedOnlyWhenItNamesAnExecutable) {
    Pane p;
    QLineEdit* path = p.find<QLineEdit>("adb.path");
    QLabel* note = p.find<QLabel>("adbPathNote");
    EXPECT_FALSE(note->isVisible());

    // A folder path is stored as typed but marked as not used, since it does not name an
    // executable file.
    path->setText(p.folder.path());
    EXPECT_EQ(p.defaults.string(QStringLiteral("adb.path")), std::optional<QString>(p.folder.path()));
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("Not used")));
    EXPECT_FALSE(ResourceLocator::isUsableAdbPath(p.folder.path()));

    const QString script = p.folder.filePath(QStringLiteral("my-adb"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    EXPECT_FALSE(ResourceLocator::isUsableAdbPath(script)) << "not executable";
    // Owner execute permission alone turns the same file usable; before it the script was
    // rejected.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(ResourceLocator::isUsableAdbPath(script));
    EXPECT_FALSE(ResourceLocator::isUsableAdbPath(QStringLiteral("my-adb"))) << "relative";
    path->setText(script);
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("This adb is used")));
    // isBundledAdb is false for a path the user chose.
    EXPECT_FALSE(ResourceLocator::isBundledAdb(script)) << "never reset at launch";
}

// A picture of the pane for a person to look at, when asked to
// (VELTRANE_SCREENSHOT_DIR), after a failed clean-up.
TEST(AdvancedSettings, DrawsForAPersonToLookAt) {
    Pane p;
    p.clean.failure = SarnoltError::deviceNotFound(QStringLiteral("No online devices found"));
    p.find<QPushButton>("clean")->click();
    emit p.clean.opened();
    p.find<QPushButton>("restart")->click();
    emit p.restart.opened();
    QCoreApplication::processEvents();
    // A fixed size gives saved pictures the same dimensions from run to run.
    p.pane->resize(640, 560);
    const QImage picture = p.pane->grab().toImage();
    EXPECT_FALSE(picture.isNull());
    // The picture is written out only when the variable is set and not empty.
    if (const QString dir = qEnvironmentVariable("VELTRANE_SCREENSHOT_DIR"); !dir.isEmpty())
        picture.save(dir + QStringLiteral("/advanced-settings.png"));
}

} // namespace

#include "AdvancedSettingsTests.moc"
