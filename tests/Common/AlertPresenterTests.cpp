#include "TestSupport/PlainTexts.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/ShownTexts.h"
#include "TestSupport/TestEnvironment.h"
#include "Veltrane/Core/Common/Alert.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Gui/Common/AlertPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace veltrane;
using veltrane::test::processEventsUntil;

namespace {

QMessageBox* makeAlert() {
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Install failed"),
                                  QStringLiteral("The phone refused the app."), QMessageBox::Ok | QMessageBox::Retry);
    return alert;
}

// Every window of a test goes when the test ends, so the next test starts with none.
class AlertPresenterTest : public ::testing::Test {
protected:
    QWidget* window(const char* title, bool show = true) {
        auto w = std::make_unique<QWidget>();
        w->setWindowTitle(QString::fromLatin1(title));
        w->resize(300, 200);
        if (show) w->show();
        windows_.push_back(std::move(w));
        return windows_.back().get();
    }
    // A shown window that has become the active one, and the program named
    // as the title bar shows it ("title — Lumrick Mirror") until the test ends.
    QWidget* activeWindowOfNamedProgram() {
        QWidget* active = window("front");
        active->activateWindow();
        EXPECT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == active; }));
        programName_ = QGuiApplication::applicationDisplayName();
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Lumrick Mirror"));
        return active;
    }
    // The width of the box's title with the program's name, in a title bar's bold.
    static int titleWidth(const QMessageBox& box, const QString& title) {
        QFont bold = box.font();
        bold.setBold(true);
        return QFontMetrics(bold).horizontalAdvance(title + QStringLiteral(" \u2014 Lumrick Mirror"));
    }
    void TearDown() override {
        windows_.clear();
        QApplication::processEvents();
        if (programName_) QGuiApplication::setApplicationDisplayName(*programName_);
    }
    std::vector<std::unique_ptr<QWidget>> windows_;
    std::optional<QString> programName_;
};

} // namespace

TEST_F(AlertPresenterTest, AttachesToTheActiveWindowAndReturnsAtOnce) {
    window("first");
    QWidget* active = window("second");
    active->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == active; }));

    std::optional<int> answer;
    QPointer<QMessageBox> alert = makeAlert();
    AlertPresenter::present(alert, [&answer](int response) { answer = response; });
    ASSERT_FALSE(alert.isNull());
    EXPECT_EQ(alert->parentWidget(), active);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_FALSE(answer.has_value());

    alert->done(QMessageBox::Retry);
    EXPECT_EQ(answer, std::optional<int>(QMessageBox::Retry));
    // Answered alerts are deleted; the tests run outside the main loop, so
    // deliver the deferred deletion by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alert.isNull());
}

TEST_F(AlertPresenterTest, WithoutAnActiveWindowTakesTheFirstVisibleWindowThatIsNoSheet) {
    QWidget* owner = window("owner");
    // A window-modal dialog is a sheet of its owner and never hosts an alert.
    auto* sheet = new QDialog(owner);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    QWidget* hidden = window("hidden", false);
    auto* tooltip = window("tooltip", false);
    tooltip->setWindowFlags(Qt::ToolTip);
    tooltip->show();
    QWidget* panel = window("panel");
    QApplication::setActiveWindow(nullptr);
    ASSERT_TRUE(processEventsUntil([] { return QApplication::activeWindow() == nullptr; }));

    // The owner came first, and is visible: it is the host.
    EXPECT_EQ(AlertPresenter::hostWindow(), owner);
    // Without its owner the sheet, still visible, comes first: it is passed over.
    owner->hide();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_NE(AlertPresenter::hostWindow(), sheet);
    EXPECT_NE(AlertPresenter::hostWindow(), hidden);
    EXPECT_NE(AlertPresenter::hostWindow(), tooltip);
    EXPECT_EQ(AlertPresenter::hostWindow(), panel);

    QPointer<QMessageBox> alert = makeAlert();
    AlertPresenter::present(alert); // no completion: shown all the same
    ASSERT_FALSE(alert.isNull());
    EXPECT_EQ(alert->parentWidget(), panel);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->isVisible());
    alert->done(QMessageBox::Ok);
    // Answered alerts are deleted; the tests run outside the main loop, so
    // deliver the deferred deletion by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alert.isNull());
}

TEST_F(AlertPresenterTest, AWindowClosedJustBeforeTheAlertDoesNotHostIt) {
    QWidget* stays = window("stays");
    // A mirror window whose start failed: active, then closed, and the
    // alert comes before the desktop has moved the focus on.
    auto* closing = new QWidget;
    closing->setAttribute(Qt::WA_DeleteOnClose);
    closing->setWindowTitle(QStringLiteral("closing"));
    closing->resize(300, 200);
    closing->show();
    closing->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == closing; }));
    QPointer<QWidget> closed(closing);
    closing->close();
    ASSERT_FALSE(closing->isVisible());
    // Where the desktop tells of the focus change later, the closed window
    // is still the active one when the alert comes.
    QApplication::setActiveWindow(closing);
    ASSERT_EQ(QApplication::activeWindow(), closing);

    std::optional<int> answer;
    QPointer<QMessageBox> alert = makeAlert();
    AlertPresenter::present(alert, [&answer](int response) { answer = response; });
    ASSERT_FALSE(alert.isNull());
    EXPECT_EQ(alert->parentWidget(), stays);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    ASSERT_FALSE(alert.isNull()) << "the alert went with the closed window";
    EXPECT_TRUE(alert->isVisible());
    alert->done(QMessageBox::Ok);
    EXPECT_EQ(answer, std::optional<int>(QMessageBox::Ok));
}

TEST_F(AlertPresenterTest, AnAlertWhoseWindowGoesUnansweredIsReportedOnce) {
    auto* host = new QWidget;
    host->resize(300, 200);
    host->show();
    host->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == host; }));
    int calls = 0;
    std::optional<int> answer;
    bool alertStillThere = true;
    QPointer<QMessageBox> alert = makeAlert();
    // Askers keep a QPointer to their alert and look at it when told: by
    // then it must be gone, not half destroyed.
    AlertPresenter::present(alert, [&, box = QPointer<QMessageBox>(alert)](int response) {
        ++calls;
        answer = response;
        alertStillThere = !box.isNull();
    });
    ASSERT_EQ(alert->parentWidget(), host);
    delete host;
    EXPECT_TRUE(alert.isNull());
    ASSERT_TRUE(processEventsUntil([&] { return calls > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answer, std::optional<int>(-1));
    EXPECT_FALSE(alertStillThere);
}

TEST_F(AlertPresenterTest, WithNoWindowRunsApplicationModalUntilAnswered) {
    for (const bool withCompletion : {true, false}) {
        std::optional<int> answer;
        bool sawModal = false;
        QTimer::singleShot(0, [&sawModal] {
            auto* modal = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!modal) return;
            sawModal = modal->isVisible() && modal->windowModality() == Qt::ApplicationModal && !modal->parentWidget();
            modal->done(QMessageBox::Ok);
        });
        // A guard in case the alert never showed: the test fails instead of hanging.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (auto* modal = QApplication::activeModalWidget()) static_cast<QDialog*>(modal)->reject();
        });
        guard.start(5000);
        if (withCompletion)
            AlertPresenter::present(makeAlert(), [&answer](int response) { answer = response; });
        else
            AlertPresenter::present(makeAlert());
        // present() returned only after the answer.
        EXPECT_TRUE(sawModal) << withCompletion;
        if (withCompletion) {
            EXPECT_EQ(answer, std::optional<int>(QMessageBox::Ok));
        }
    }
}

TEST_F(AlertPresenterTest, AnAlertBecomesAMessageBoxThatReportsTheChosenButton) {
    QWidget* active = window("front");
    active->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == active; }));

    std::optional<int> answer;
    Alert alert;
    alert.style = Alert::Style::critical;
    alert.title = QStringLiteral("Recording");
    alert.text = QStringLiteral("Delete the recording?");
    alert.informativeText = QStringLiteral("It cannot be brought back.");
    alert.buttons = {{QStringLiteral("Delete"), Alert::Role::destructive},
                     {QStringLiteral("Cancel"), Alert::Role::reject},
                     {QStringLiteral("Keep"), Alert::Role::accept}};
    alert.completion = [&answer](int button) { answer = button; };
    AlertPresenter::present(std::move(alert));

    QPointer<QMessageBox> box = active->findChild<QMessageBox*>();
    ASSERT_FALSE(box.isNull());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Recording"));
    EXPECT_EQ(box->text(), QStringLiteral("Delete the recording?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("It cannot be brought back."));
    QStringList buttons;
    for (QAbstractButton* button : box->buttons())
        buttons << QStringLiteral("%1 %2").arg(button->text()).arg(int(box->buttonRole(button)));
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Cancel %1").arg(int(QMessageBox::RejectRole)),
                                    QStringLiteral("Delete %1").arg(int(QMessageBox::DestructiveRole)),
                                    QStringLiteral("Keep %1").arg(int(QMessageBox::AcceptRole))}));
    EXPECT_FALSE(answer.has_value());

    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Cancel")) cancel = button;
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_EQ(answer, std::optional<int>(1));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());
}

TEST_F(AlertPresenterTest, AnAlertWithoutButtonsHasAnOKAndWithoutAWindowWaitsForTheAnswer) {
    for (const bool choose : {true, false}) {
        std::optional<int> answer;
        QStringList seen;
        QTimer::singleShot(0, [&seen, choose] {
            auto* modal = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!modal) return;
            if (modal->windowModality() == Qt::ApplicationModal) seen << QStringLiteral("application-modal");
            for (QAbstractButton* button : modal->buttons())
                seen << QStringLiteral("%1 %2").arg(int(modal->standardButton(button))).arg(int(modal->buttonRole(button)));
            if (choose)
                modal->button(QMessageBox::Ok)->click();
            else
                modal->done(0); // gone without a choice
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (auto* modal = QApplication::activeModalWidget()) static_cast<QDialog*>(modal)->reject();
        });
        guard.start(5000);
        Alert alert;
        alert.text = QStringLiteral("Copied.");
        alert.completion = [&answer](int button) { answer = button; };
        AlertPresenter::present(std::move(alert));
        EXPECT_EQ(seen, (QStringList{QStringLiteral("application-modal"),
                                     QStringLiteral("%1 %2").arg(int(QMessageBox::Ok)).arg(int(QMessageBox::AcceptRole))}))
            << choose;
        EXPECT_EQ(answer, std::optional<int>(choose ? 0 : -1)) << choose;
    }
}

// An alert that something later made moot is taken away: closed, unanswered.
TEST_F(AlertPresenterTest, AnAlertTakenAwayIsClosedUnanswered) {
    QWidget* active = window("front");
    active->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == active; }));
    std::optional<int> answer;
    std::function<void()> takeAway;
    Alert alert;
    alert.text = QStringLiteral("Failed to start Mirror");
    alert.completion = [&answer](int button) { answer = button; };
    alert.onPresented = [&takeAway](std::function<void()> dismiss) { takeAway = std::move(dismiss); };
    AlertPresenter::present(std::move(alert));
    QPointer<QMessageBox> box = active->findChild<QMessageBox*>();
    ASSERT_FALSE(box.isNull());
    ASSERT_TRUE(takeAway);
    EXPECT_TRUE(box->isVisible());
    takeAway();
    EXPECT_EQ(answer, std::optional<int>(-1));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());
    takeAway(); // once gone, nothing
    EXPECT_EQ(answer, std::optional<int>(-1));
}

// The missing-archive alert: every folder on a line of its own, never broken
// in the middle, and where the file comes from.
TEST_F(AlertPresenterTest, TheMissingServerAlertBreaksNoPathAndSaysWhereTheFileComesFrom) {
    // A short base, so that the long folder fits the test screen's width.
    QTemporaryDir base(QStringLiteral("/tmp/vlt-XXXXXX"));
    ASSERT_TRUE(base.isValid());
    const QString resources = QDir(base.path()).filePath(QStringLiteral("a-rather-long-folder-name-for-the-resources/share/veltrane"));
    ASSERT_TRUE(QDir().mkpath(resources));
    test::ScopedEnvironmentVariable folder("VELTRANE_RESOURCES", resources.toUtf8());
    test::ScopedEnvironmentVariable data("XDG_DATA_HOME", QDir(base.path()).filePath(QStringLiteral("d")).toUtf8());
    QWidget* active = window("front");
    active->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == active; }));

    const Alert missing = ResourceLocator::missingServerAlert();
    const QStringList lines = missing.informativeText.split(QLatin1Char('\n'));
    for (const QString& searched : ResourceLocator::serverFolders())
        EXPECT_TRUE(lines.contains(searched)) << searched.toStdString();
    EXPECT_TRUE(missing.informativeText.contains(ResourceLocator::serverReleasePage()));
    EXPECT_TRUE(missing.informativeText.contains(QStringLiteral("scrcpy-server-v3.3.4")));

    AlertPresenter::present(missing);
    QMessageBox* box = active->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    QApplication::processEvents();
    auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(text, nullptr);
    const QFontMetrics metrics(text->font());
    for (const QString& word : missing.informativeText.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        EXPECT_GE(text->contentsRect().width(), metrics.horizontalAdvance(word)) << word.toStdString();
    box->done(0);
}

// A short alert ("No update feed", in German "Kein Update-Feed") is wide
// enough for its heading on one line and for its title with the program's
// name in the title bar, beside the window manager's icon and buttons.
TEST_F(AlertPresenterTest, AShortAlertIsWideEnoughForItsHeadingAndItsTitle) {
    QWidget* active = activeWindowOfNamedProgram();
    Alert alert;
    alert.title = QStringLiteral("Kein Update-Feed");
    alert.text = alert.title;
    alert.informativeText = QStringLiteral("Lumrick Mirror v1.0 (Build 1) läuft.");
    AlertPresenter::present(alert);
    QMessageBox* box = active->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    QApplication::processEvents();
    auto* heading = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(heading, nullptr);
    EXPECT_LE(heading->heightForWidth(heading->width()), QFontMetrics(heading->font()).lineSpacing() + 2)
        << "one line at " << heading->width() << " px";
    EXPECT_GE(box->width(), titleWidth(*box, alert.title) + 100) << "the title bar's icon and buttons beside the title";
    box->done(0);
}

// A box made by its caller (the "Phone Setup Needs Refreshing" question, in
// German and Korean) is as wide as its title bar needs, as an alert is: the
// window manager cut "Die Telefoneinricht…en — Lumrick Mirror" in a 367-px box.
TEST_F(AlertPresenterTest, ABoxMadeByItsCallerIsWideEnoughForItsTitle) {
    QWidget* active = activeWindowOfNamedProgram();
    for (const QString& title : {QStringLiteral("Die Telefoneinrichtung muss aufgefrischt werden"),
                                QStringLiteral("휴대폰 설정을 새로 고쳐야 합니다")}) {
        auto* made = new QMessageBox(QMessageBox::Warning, title, title);
        made->setInformativeText(QStringLiteral("Ein erneuter Durchlauf des Einrichtungsassistenten dauert etwa 30 "
                                                "Sekunden und stellt die Verbindung wieder her."));
        made->addButton(QStringLiteral("Später"), QMessageBox::RejectRole);
        QPointer<QMessageBox> box(made);
        AlertPresenter::present(made);
        ASSERT_EQ(box->parentWidget(), active);
        QApplication::processEvents();
        EXPECT_GE(box->width(), titleWidth(*box, title) + 100)
            << title.toStdString() << ": the title bar's icon and buttons beside it";
        box->done(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The release page's address and the name to save under are read whole in
// every language: the label never breaks them, after "https://", at a hyphen
// or anywhere else.
TEST_F(AlertPresenterTest, TheMissingServerAlertKeepsTheAddressAndNameOnOneLineInEveryLanguage) {
    QWidget* active = window("front");
    active->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == active; }));
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        AlertPresenter::present(ResourceLocator::missingServerAlert());
        QMessageBox* box = active->findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr) << code.toStdString();
        QApplication::processEvents();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        // The label's text laid out as the label lays it out, at its width.
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(label->font());
        QTextOption option = document.defaultTextOption();
        option.setWrapMode(QTextOption::WordWrap);
        document.setDefaultTextOption(option);
        document.setPlainText(label->text());
        document.setTextWidth(label->contentsRect().width());
        ASSERT_GT(document.size().height(), 0); // laid out
        for (const QString& whole : {ResourceLocator::serverReleasePage(), ResourceLocator::serverArchiveName()}) {
            const int at = int(label->text().lastIndexOf(whole));
            ASSERT_GE(at, 0) << code.toStdString();
            const QTextBlock block = document.findBlock(at);
            const int inBlock = at - block.position();
            const QTextLine line = block.layout()->lineForTextPosition(inBlock);
            ASSERT_TRUE(line.isValid());
            EXPECT_GE(line.textStart() + line.textLength(), inBlock + whole.size())
                << code.toStdString() << ": a line ends in " << whole.toStdString() << ": "
                << block.text().mid(line.textStart(), line.textLength()).toStdString();
        }
        box->done(0);
        delete box;
        QApplication::processEvents();
    }
}

// An alert quotes what a phone said (its model, a server's error line): the
// words are shown as they stand, never read as markup.
TEST_F(AlertPresenterTest, AnAlertShowsItsWordsAsTheyStand) {
    QWidget* active = window("front");
    active->activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == active; }));
    Alert alert;
    alert.text = QStringLiteral("Failed to start <b>Fold</b>");
    alert.informativeText = QStringLiteral("Device: <img src=x> &amp; <i>Fold</i>\nError: java.lang.Error: <init> failed");
    AlertPresenter::present(std::move(alert));
    QMessageBox* box = active->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    for (const QString& quoted : {QStringLiteral("<b>Fold</b>"), QStringLiteral("<img src=x> &amp; <i>Fold</i>")}) {
        EXPECT_EQ(test::labelsReadingAsMarkup(*box, quoted), QStringList{});
        EXPECT_EQ(test::labelsShowingPlainly(*box, quoted), 1) << quoted.toStdString();
    }
    box->done(0);
}
