// The logcat window on the offscreen platform, over the emulated phone
// behind the real adb server: title, frame, toolbar, status bar, copy,
// Restart, and one stream per window.
#include "EndToEnd/PhoneFixture.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/ShownTexts.h"

#include "phone/PhoneLogcat.h"

#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/ToolWindows.h"
#include "Veltrane/Core/Tools/LogcatViewModel.h"
#include "Veltrane/Core/Tools/ToolsPreferences.h"
#include "Veltrane/Gui/Tools/LogcatTextView.h"
#include "Veltrane/Gui/Tools/LogcatView.h"
#include "Veltrane/Gui/Tools/LogcatWindowController.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

QByteArray logLine(int n, char level = 'I') {
    // A threadtime line with pid 100, as UTF-8 bytes.
    return QStringLiteral("05-10 12:34:56.789 100 100 %1 Tag: line %2").arg(QLatin1Char(level)).arg(n).toUtf8();
}

// Whether a closed window has been deleted; the deletion it asked for is
// carried out here, as the program's event loop would.
template <typename Widget>
bool released(const QPointer<Widget>& window) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // QPointer turns null once the widget has been deleted, so the answer is true only after the
    // deletion.
    return window.isNull();
}

class LogcatWindow : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        logcat = std::make_unique<PhoneLogcat>(*phone);
        // The defaults live in a per-test temporary folder, so a frame saved by one test never
        // reaches another.
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.json")));
        device.id = serial;
        device.model = QStringLiteral("SM F946B");
        // Installing with the registry is what lets open() make logcat windows through
        // registry.make.
        LogcatWindowController::install(registry, *defaults);
    }
    void TearDown() override {
        registry.clear(WindowKind::logcat);
        // Windows made directly by tests are deleted too. qobject_cast gives null for other
        // top-level widgets, and deleting null does nothing.
        for (QWidget* widget : QApplication::topLevelWidgets()) delete qobject_cast<LogcatWindowController*>(widget);
        logcat.reset();
        PhoneFixture::TearDown();
    }

    // A window made by the registry, as the coordinator makes it, on screen.
    std::pair<std::shared_ptr<veltrane::LogcatWindow>, LogcatWindowController*> open(const Device& phoneRecord) {
        // The request carries the device record by address, so the record must outlive the window.
        auto handle = registry.make<veltrane::LogcatWindow>(
            WindowRequest{.kind = WindowKind::logcat, .phone = phoneRecord.id, .device = &phoneRecord});
        auto* controller = qobject_cast<LogcatWindowController*>(handle->window());
        handle->showWindow(); // which starts the stream
        EXPECT_TRUE(controller->model().running());
        return {handle, controller};
    }

    std::unique_ptr<PhoneLogcat> logcat;
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    WindowRegistry registry;
    Device device;
};

TEST_F(LogcatWindow, TitleNamesTheModelOrTheSerial) {
    auto [named, namedWindow] = open(device);
    // The title joins "Logcat — " with the device's model name.
    EXPECT_EQ(namedWindow->windowTitle(), QString::fromUtf8("Logcat — SM F946B"));
    Device bare = device;
    bare.model.clear();
    // This controller is built directly, without the registry. With the model cleared, the title
    // falls back to the serial.
    LogcatWindowController serialWindow(bare, *defaults);
    EXPECT_EQ(serialWindow.windowTitle(), QString::fromUtf8("Logcat — ") + serial);
}

// 920×560 where the screen has room; on the suite's small one (1024×576
// available, less a frame of 8×40) as tall as fits. A saved frame that
// reaches out of the screen comes back within it.
TEST_F(LogcatWindow, FirstFrameIs920By560AndLaterWindowsTakeTheSavedOne) {
    QPointer<LogcatWindowController> first = new LogcatWindowController(device, *defaults);
    // 560 does not fit: 576 − 40 = 536. The 928-wide frame (920 + 8) is centred: (1024 − 928) / 2
    // = 48.
    EXPECT_EQ(first->size(), QSize(920, 536));
    EXPECT_EQ(first->pos(), QPoint((1024 - 928) / 2, 24)) << "the title bar on the screen, below its panel";
    first->show();
    first->move(40, 50);
    first->resize(700, 400);
    QApplication::processEvents();
    first->close();
    ASSERT_TRUE(processEventsUntil([&] { return released(first); })) << "closing releases the window";
    // Closing the window saved its frame into the defaults.
    EXPECT_FALSE(defaults->value(ToolsPreferences::logcatWindowFrame).isEmpty());
    Device other = device;
    other.id = QStringLiteral("other:5555");
    LogcatWindowController second(other, *defaults);
    // Another device's window takes the saved 700×400 frame at (40, 50).
    EXPECT_EQ(second.size(), QSize(700, 400));
    EXPECT_EQ(second.pos(), QPoint(40, 50));

    defaults->setValue(ToolsPreferences::logcatWindowFrame, QStringLiteral("600 -30 900 700"));
    LogcatWindowController third(other, *defaults);
    // The stored width of 900 fits and stays, and the height of 700 shrinks to 536. The 908-wide
    // frame moves to end at the right edge (1024 − 908 = 116), with its top at 24.
    EXPECT_EQ(third.size(), QSize(900, 536));
    EXPECT_EQ(third.pos(), QPoint(1024 - 908, 24));
}

// The window at its first size, in every offered language: the toolbar and
// the status bar are whole, streaming and after the stream ended.
TEST_F(LogcatWindow, EveryLanguageShowsTheWindowWhole) {
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        LogcatWindowController window(device, *defaults);
        window.show();
        QApplication::processEvents();
        // Anything faultsOnScreen reports fails the test and is printed with the language code.
        QStringList faults = test::faultsOnScreen(window);
        EXPECT_EQ(faults, QStringList()) << code.toStdString() << ": " << faults.join(QStringLiteral("\n")).toStdString();
        // The smallest the window may be made.
        window.resize(window.minimumSize());
        QApplication::processEvents();
        faults = test::faultsOnScreen(window);
        EXPECT_EQ(faults, QStringList()) << code.toStdString() << " at its smallest: "
                                         << faults.join(QStringLiteral("\n")).toStdString();
        window.close();
    }
}

TEST_F(LogcatWindow, ToolbarDrivesTheModel) {
    auto [handle, window] = open(device);
    LogcatView* view = window->view();
    LogcatViewModel& model = window->model();

    QStringList items;
    for (int i = 0; i < view->levelPicker()->count(); ++i) items << view->levelPicker()->itemText(i);
    // Items run from verbose to fatal, so index 3 is warning.
    EXPECT_EQ(items, (QStringList{"V  Verbose+", "D  Debug+", "I  Info+", "W  Warning+", "E  Error+", "F  Fatal+"}));
    EXPECT_EQ(view->levelPicker()->width(), 130);
    view->levelPicker()->setCurrentIndex(3);
    EXPECT_EQ(model.minLevel(), LogcatLine::Level::warning);

    EXPECT_EQ(view->pauseButton()->toolTip(), QStringLiteral("Pause"));
    // Each click flips the pause state, and the tooltip names the next action.
    view->pauseButton()->click();
    EXPECT_TRUE(model.paused());
    EXPECT_EQ(view->pauseButton()->toolTip(), QStringLiteral("Resume"));
    view->pauseButton()->click();
    EXPECT_FALSE(model.paused());

    EXPECT_TRUE(view->autoScrollButton()->isChecked());
    view->autoScrollButton()->click();
    EXPECT_FALSE(model.autoScroll());

    // Typing updates the model's filter text straight away.
    QTest::keyClicks(view->filterField(), QStringLiteral("Tag"));
    EXPECT_EQ(model.filterText(), QStringLiteral("Tag"));
    EXPECT_TRUE(view->filterField()->isClearButtonEnabled()) << "the field clears itself while it has text";
    view->filterField()->clear();
    EXPECT_TRUE(model.filterText().isEmpty());
    EXPECT_EQ(view->filterField()->placeholderText(), QStringLiteral("Package (com.example.app) or text"));
}

TEST_F(LogcatWindow, StatusBarShowsRestartOnlyOnceTheStreamEnded) {
    logcat->setHistory({logLine(1), logLine(2, 'E')});
    auto [handle, window] = open(device);
    LogcatView* view = window->view();
    ASSERT_TRUE(processEventsUntil([&] { return window->model().shownCount() == 2; }, 15s));
    // Both history lines are shown and counted.
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("2 lines"));
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Streaming"));
    // While streaming, the Restart button stays hidden.
    EXPECT_FALSE(view->restartButton()->isVisibleTo(view));
    EXPECT_TRUE(handle->isRunning());

    ASSERT_TRUE(processEventsUntil([&] { return logcat->openStreams() == 1; }, 15s));
    logcat->endStreams(1);
    ASSERT_TRUE(processEventsUntil([&] { return !handle->isRunning(); }, 15s));
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Disconnected from the phone"));
    EXPECT_TRUE(view->restartButton()->isVisibleTo(view));

    // Clicking Restart sets "Streaming" and hides the button at once. The replay of the two
    // history lines then brings the count to 4.
    view->restartButton()->click();
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Streaming"));
    EXPECT_FALSE(view->restartButton()->isVisibleTo(view));
    ASSERT_TRUE(processEventsUntil([&] { return window->model().shownCount() == 4; }, 15s))
        << "the lines stay and the replay follows them";
}

TEST_F(LogcatWindow, CopyTakesTheSelectionOrEveryLineShown) {
    logcat->setHistory({logLine(1), logLine(2), logLine(3, 'V')});
    auto [handle, window] = open(device);
    ASSERT_TRUE(processEventsUntil([&] { return window->model().lines().size() == 3; }, 15s));
    window->model().setMinLevel(LogcatLine::Level::info);
    LogcatView* view = window->view();
    view->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(logLine(1) + "\n" + logLine(2) + "\n"))
        << "every shown line, not those held only in the buffer";
    QTextCursor cursor = view->textView()->textCursor();
    cursor.setPosition(0);
    // Selecting the first 5 characters makes Copy take only that text.
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    view->textView()->setTextCursor(cursor);
    view->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("05-10"));
    view->clearButton()->click();
    // A cursor built on the document alone sits at its start with nothing selected, so after
    // Clear, Copy has nothing to take.
    view->textView()->setTextCursor(QTextCursor(view->textView()->document()));
    view->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
}

TEST_F(LogcatWindow, ClosingOneWindowEndsOnlyItsStream) {
    TestPhone::Options options;
    // A second emulated phone at its own address, with its own logcat helper.
    options.address = QHostAddress(QStringLiteral("127.0.0.3"));
    TestPhone& second = server->addPhone(options);
    PhoneLogcat secondLog(second);
    Device other;
    other.id = second.endpoint();
    auto [first, firstWindow] = open(device);
    auto [next, nextWindow] = open(other);
    // Each window opened a stream on its own phone.
    ASSERT_TRUE(processEventsUntil([&] { return logcat->openStreams() == 1 && secondLog.openStreams() == 1; }, 15s));
    bool closed = false;
    first->onWindowClosed = [&closed] { closed = true; };
    first->close();
    // The close callback runs, and only the first phone's stream closes.
    ASSERT_TRUE(processEventsUntil([&] { return closed && logcat->openStreams() == 0; }, 15s));
    EXPECT_TRUE(processEventsUntil([&] { return released(QPointer<QWidget>(first->window())); }))
        << "a closed window is gone";
    EXPECT_FALSE(first->isRunning());
    // The other phone's stream and window keep running.
    EXPECT_EQ(secondLog.openStreams(), 1);
    EXPECT_TRUE(next->isRunning());
}

TEST_F(LogcatWindow, TextIsColouredByLevel) {
    logcat->setHistory({logLine(1, 'E'), logLine(2, 'I')});
    auto [handle, window] = open(device);
    ASSERT_TRUE(processEventsUntil([&] { return window->model().shownCount() == 2; }, 15s));
    const QTextDocument* document = window->view()->textView()->document();
    const QPalette palette = window->view()->textView()->palette();
    const auto colourOf = [&](int block) {
        // Reads the foreground of the first fragment of a block, which is where a line's level
        // colour is set.
        return document->findBlockByNumber(block).begin().fragment().charFormat().foreground().color();
    };
    EXPECT_EQ(colourOf(0), LogcatTextView::colour(LogcatLine::Level::error, palette));
    EXPECT_EQ(colourOf(1), LogcatTextView::colour(LogcatLine::Level::info, palette));
    // Error and info lines must differ in colour under this palette.
    EXPECT_NE(colourOf(0), colourOf(1));
}

} // namespace
} // namespace veltrane::test
