// The files window on the offscreen platform, over the emulated phone behind
// the real adb server: bars, path bar, table order, menus, sheets, the
// transfer panel, icons, drag out and drop in, one window per phone.
#include "FilesPhoneFixture.h"

#include "phone/PhonePackages.h"

#include "SharedModels/ByteName.h"
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/PhoneFolderNotice.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"
#include "Veltrane/Core/Files/DragStager.h"
#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Core/Files/FilesViewModel.h"
#include "Veltrane/Gui/Files/FileIcon.h"
#include "Veltrane/Gui/Files/FileTableModel.h"
#include "TestSupport/ShownTexts.h"
#include "Veltrane/Core/Files/FileTexts.h"
#include "Veltrane/Gui/Files/FilesView.h"
#include "Veltrane/Gui/Common/ElidedLabel.h"
#include "Veltrane/Gui/Files/FilesWindowController.h"
#include "Veltrane/Gui/Files/PathBar.h"
#include "Veltrane/Gui/Files/RenameSheet.h"
#include "Veltrane/Gui/Files/TransferPanel.h"
#include "Veltrane/Gui/Mirror/ToastView.h"

#include "TestSupport/DesktopInput.h"
#include "TestSupport/PlainTexts.h"
#include "TestSupport/RunTask.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextLayout>
#include <QTextOption>

#include <filesystem>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

QStringList texts(const QList<QAbstractButton*>& buttons) {
    QStringList out;
    for (const QAbstractButton* b : buttons) out << b->text();
    return out;
}

QStringList menuTexts(const QMenu& menu) {
    QStringList out;
    for (const QAction* action : menu.actions()) out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

// One operation of a files model run to its end with the model held, as the
// program's own callers hold it: when the wait gives up and the test's window
// goes, the operation still suspended keeps a live model.
template <typename R, typename... Params>
QCoro::Task<R> holding(std::shared_ptr<FilesViewModel> model, QCoro::Task<R> (FilesViewModel::*operation)(Params...),
                       std::type_identity_t<Params>... arguments) {
    co_return co_await (model.get()->*operation)(std::move(arguments)...);
}

template <typename R, typename... Params, typename... Arguments>
R run(std::shared_ptr<FilesViewModel> model, QCoro::Task<R> (FilesViewModel::*operation)(Params...),
      Arguments&&... arguments) {
    return runTask(holding(std::move(model), operation, std::forward<Arguments>(arguments)...));
}

// The same on the model of a window's view.
template <typename R, typename... Params, typename... Arguments>
R run(const FilesView& view, QCoro::Task<R> (FilesViewModel::*operation)(Params...), Arguments&&... arguments) {
    return run(view.sharedModel(), operation, std::forward<Arguments>(arguments)...);
}

class FilesWindow : public FilesPhoneFixture {
protected:
    std::unique_ptr<FilesView> makeView(const QString& path = "/sdcard") {
        auto view = std::make_unique<FilesView>(std::make_shared<FilesViewModel>(device, path, options()));
        view->resize(980, 660);
        view->show();
        return view;
    }

    static void load(const FilesView& view) { run(view, &FilesViewModel::load); }

    // The files window as the program opens it, once /sdcard is listed.
    QPointer<FilesWindowController> openWindow() {
        QPointer<FilesWindowController> window = new FilesWindowController(device);
        window->show();
        EXPECT_TRUE(waitUntil([&] { return !window->model().isLoading() && window->model().entry("Download"); }));
        QApplication::processEvents();
        return window;
    }

    // Waits until the phone holds the entry under its new name only and the
    // window lists it so, its rename done; false after the limit.
    bool renamedAndListed(FilesView& view, const QByteArray& from, const QByteArray& to) const {
        const QByteArray folder = QFile::encodeName(root) + "/sdcard/";
        const FilesViewModel& model = view.model();
        return waitUntil([&] {
            return readRaw(folder + to) && !readRaw(folder + from) && model.entry(nameFromBytes(to))
                && !model.entry(nameFromBytes(from)) && !model.isLoading();
        });
    }

    // Rename on the open sheet, then the same wait, until the rename has
    // ended too (only the view holds the model); false after the limit.
    bool renamedBySheet(FilesView& view, RenameSheet& sheet, const QByteArray& from, const QByteArray& to) const {
        const std::weak_ptr<FilesViewModel> model = view.sharedModel();
        sheet.renameButton()->click();
        return renamedAndListed(view, from, to) && waitUntil([&] { return model.use_count() == 1; });
    }

    // A loaded view whose table has the keyboard; downloads reveal nothing.
    std::unique_ptr<FilesView> makeViewWithFocusedTable() {
        auto view = makeView();
        load(*view);
        view->model().setRevealer([](const QStringList&) {});
        QApplication::setActiveWindow(view.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        view->table()->setFocus();
        return view;
    }
};

TEST_F(FilesWindow, PathBarAndUpFollowTheFolder) {
    auto view = makeView("/");
    load(*view);
    EXPECT_TRUE(view->pathButtons().isEmpty()) << "the root shows only the root button";
    EXPECT_FALSE(view->actionButton(FilesView::Action::up)->isEnabled());
    run(*view, &FilesViewModel::go, "/sdcard/DCIM/Camera");
    EXPECT_EQ(texts(view->pathButtons()), (QStringList{"sdcard", "DCIM", "Camera"}));
    EXPECT_TRUE(view->pathButtons().last()->font().bold());
    EXPECT_FALSE(view->pathButtons().first()->font().bold());
    EXPECT_TRUE(view->actionButton(FilesView::Action::up)->isEnabled());
    view->pathButtons().first()->click();
    ASSERT_TRUE(waitUntil([&] { return view->model().currentPath() == "/sdcard" && !view->model().isLoading(); }));
    view->actionButton(FilesView::Action::up)->click();
    ASSERT_TRUE(waitUntil([&] { return view->model().currentPath() == "/"; }));
    view->rootButton()->click();
    EXPECT_EQ(view->model().currentPath(), "/");
}

TEST_F(FilesWindow, SidebarShowsThePhoneAndOpensFavourites) {
    QDir().mkpath(root + "/sdcard/Pictures");
    auto view = makeView();
    load(*view);
    QListWidget* sidebar = view->sidebar();
    QStringList labels;
    for (int i = 0; i < sidebar->count(); ++i) labels << sidebar->item(i)->text();
    EXPECT_EQ(labels, (QStringList{"Device", "SM F946B\nWIFI", "Favorites", "Internal Storage", "Pictures", "DCIM",
                                   "Downloads", "Movies", "Music", "Documents"}));
    EXPECT_EQ(sidebar->currentItem()->text(), "Internal Storage");
    view->model().setSelection({"DCIM"});
    sidebar->setCurrentRow(4);
    ASSERT_TRUE(waitUntil([&] { return view->model().currentPath() == "/sdcard/Pictures"; }));
    EXPECT_TRUE(view->model().selection().isEmpty());

    // From a folder below it, a click on the highlighted favourite goes back there.
    QDir().mkpath(root + "/sdcard/Pictures/Trip");
    run(*view, &FilesViewModel::go, "/sdcard/Pictures/Trip");
    ASSERT_EQ(sidebar->currentRow(), 4);
    test::click(sidebar->viewport(), sidebar->visualItemRect(sidebar->item(4)).center());
    ASSERT_TRUE(waitUntil([&] { return view->model().currentPath() == "/sdcard/Pictures" && !view->model().isLoading(); }));
    // A click on another favourite goes there.
    test::click(sidebar->viewport(), sidebar->visualItemRect(sidebar->item(5)).center());
    ASSERT_TRUE(waitUntil([&] { return view->model().currentPath() == "/sdcard/DCIM" && !view->model().isLoading(); }));
    EXPECT_EQ(sidebar->currentRow(), 5);
}

TEST_F(FilesWindow, ActionBarTextsAndDisabledRules) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(root + "/sdcard/Download/" + name, "x");
    auto view = makeView("/sdcard/Download");
    auto* selectAll = view->actionButton(FilesView::Action::selectAll);
    auto* download = view->actionButton(FilesView::Action::download);
    // Nothing listed yet: nothing to select or download.
    EXPECT_FALSE(selectAll->isEnabled());
    EXPECT_FALSE(download->isEnabled());
    EXPECT_FALSE(view->actionButton(FilesView::Action::saveTo)->isEnabled());
    load(*view);
    EXPECT_EQ(view->overlayText(), "");
    EXPECT_TRUE(selectAll->isEnabled());
    view->model().setSelection({"a.txt"});
    EXPECT_EQ(download->text(), "Download");
    EXPECT_TRUE(download->isEnabled());
    EXPECT_EQ(view->statusText(), "3 items · 1 selected");
    selectAll->click();
    EXPECT_EQ(view->model().selection().size(), 3);
    EXPECT_EQ(selectAll->text(), "Deselect All");
    EXPECT_EQ(download->text(), "Download (3)");
    EXPECT_TRUE(view->isPillShown());
    view->model().setSelection({"a.txt", "b.txt", "c.txt", "gone.txt"});
    EXPECT_EQ(download->text(), "Download (4)");
    EXPECT_EQ(selectAll->text(), "Select All") << "four names for three entries are not all";
    selectAll->click();
    EXPECT_EQ(view->model().selection(), (QSet<QString>{"a.txt", "b.txt", "c.txt"}));
    selectAll->click();
    EXPECT_TRUE(view->model().selection().isEmpty());
    EXPECT_FALSE(view->isPillShown());

    // While a listing runs, Up, Reload, Select All, New Folder and Upload
    // wait; Download stays with a selection.
    view->model().setSelection({"a.txt"});
    SyncSwitches slow;
    slow.listDelayMs = 700;
    phone->setSyncSwitches(slow);
    const BackgroundWork visit(going(view->sharedModel(), "/sdcard/DCIM"));
    ASSERT_TRUE(waitUntil([&] { return view->model().isLoading(); }));
    EXPECT_EQ(view->overlayText(), "Loading…");
    for (auto action : {FilesView::Action::up, FilesView::Action::reload, FilesView::Action::selectAll,
                        FilesView::Action::newFolder, FilesView::Action::upload})
        EXPECT_FALSE(view->actionButton(action)->isEnabled()) << int(action);
    ASSERT_TRUE(waitUntil([&] { return !view->model().isLoading(); }));
    EXPECT_TRUE(view->actionButton(FilesView::Action::up)->isEnabled());
}

// A ticked file that another program removes from the folder is no longer
// counted once the table no longer lists it: the status row, the buttons and
// the pill follow the ticked rows.
TEST_F(FilesWindow, TheCountAndThePillFollowTheTickedRowsTheTableLists) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(root + "/sdcard/Download/" + name, "x");
    auto view = makeView("/sdcard/Download");
    load(*view);
    view->model().setSelection({"a.txt", "b.txt"});
    auto* download = view->actionButton(FilesView::Action::download);
    EXPECT_EQ(download->text(), "Download (2)");
    ASSERT_TRUE(QFile::remove(root + "/sdcard/Download/b.txt"));
    view->actionButton(FilesView::Action::reload)->click();
    ASSERT_TRUE(waitUntil([&] { return !view->model().isLoading() && !view->model().entry("b.txt"); }));
    EXPECT_EQ(view->statusText(), "2 items · 1 selected");
    EXPECT_EQ(download->text(), "Download");
    EXPECT_TRUE(view->isPillShown());
    const auto* pill = view->findChild<QWidget*>("selectionPill");
    ASSERT_TRUE(pill);
    QStringList words;
    for (const QLabel* label : pill->findChildren<QLabel*>()) words << label->text();
    for (const QAbstractButton* button : pill->findChildren<QAbstractButton*>()) words << button->text();
    EXPECT_TRUE(words.contains("Download (1)")) << words.join(" | ").toStdString();
    EXPECT_TRUE(words.contains("Drag 1 Selected Item to the Desktop / File Manager")) << words.join(" | ").toStdString();
    // The last ticked row leaving takes the pill away.
    ASSERT_TRUE(QFile::remove(root + "/sdcard/Download/a.txt"));
    view->actionButton(FilesView::Action::reload)->click();
    ASSERT_TRUE(waitUntil([&] { return !view->model().isLoading() && !view->model().entry("a.txt"); }));
    EXPECT_EQ(view->statusText(), "1 item");
    EXPECT_FALSE(download->isEnabled());
    EXPECT_FALSE(view->isPillShown());
}

TEST_F(FilesWindow, TableKeepsFoldersFirstInBothDirections) {
    QDir().mkpath(root + "/sdcard/Download/b");
    writeFile(root + "/sdcard/Download/A", "1");
    writeFile(root + "/sdcard/Download/c", "22");
    auto view = makeView("/sdcard/Download");
    load(*view);
    EXPECT_EQ(names(view->sortedEntries()), (QStringList{"b", "A", "c"}));
    view->table()->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(names(view->sortedEntries()), (QStringList{"b", "c", "A"}));
    view->table()->sortByColumn(1, Qt::DescendingOrder);
    EXPECT_EQ(names(view->sortedEntries()), (QStringList{"b", "c", "A"}));
    view->table()->sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(names(view->sortedEntries()), (QStringList{"b", "A", "c"}));
    // A folder shows the dash for its size.
    EXPECT_EQ(view->table()->model()->index(0, 1).data().toString(), "—");
}

TEST_F(FilesWindow, RowButtonsOpenFoldersAndDownloadFiles) {
    writeFile(root + "/sdcard/notes.txt", "the notes");
    auto view = makeView();
    load(*view);
    view->model().setRevealer([](const QStringList&) {});
    QTableView* table = view->table();
    const auto rowOf = [&](const QString& name) {
        for (int row = 0; row < table->model()->rowCount(); ++row)
            if (table->model()->index(row, 0).data().toString() == name) return row;
        return -1;
    };
    const auto clickButton = [&](const QString& name) {
        const QRect cell = table->visualRect(table->model()->index(rowOf(name), 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 18, cell.center().y()));
    };
    clickButton("notes.txt");
    const QString downloaded = view->model().localDownloadRoot() + "/notes.txt";
    ASSERT_TRUE(waitUntil([&] { return readFile(downloaded) == "the notes"; }));
    // The window says where the file went.
    ASSERT_TRUE(waitUntil([&] { return !view->toastText().isEmpty(); }));
    EXPECT_EQ(view->toastText(), "Saved “notes.txt” in " + FilePaths::shownLocal(view->model().localDownloadRoot()));
    clickButton("DCIM");
    ASSERT_TRUE(waitUntil([&] { return view->model().currentPath() == "/sdcard/DCIM"; }));
}

TEST_F(FilesWindow, ContextMenusFollowWhatTheyWereOpenedOn) {
    writeFile(root + "/sdcard/notes.txt", "n");
    auto view = makeView();
    load(*view);
    EXPECT_EQ(menuTexts(*view->contextMenu({"DCIM"})),
              (QStringList{"Open Folder", "-", "Rename…", "-", "Download", "Save To Folder…", "-", "Delete…"}));
    EXPECT_EQ(menuTexts(*view->contextMenu({"notes.txt"})),
              (QStringList{"Rename…", "-", "Download", "Save To Folder…", "-", "Delete…"}));
    EXPECT_EQ(menuTexts(*view->contextMenu({"notes.txt", "DCIM", "Download"})),
              (QStringList{"Download 3 Items", "Save To Folder…", "-", "Delete…"}));
    EXPECT_EQ(menuTexts(*view->contextMenu({})), (QStringList{"Download", "Save To Folder…", "-", "Delete…"}));
    // A name no longer listed offers no Rename.
    EXPECT_EQ(menuTexts(*view->contextMenu({"gone"})), (QStringList{"Download", "Save To Folder…", "-", "Delete…"}));
}

TEST_F(FilesWindow, DeleteAsksFirst) {
    writeFile(root + "/sdcard/notes.txt", "n");
    auto view = makeView();
    load(*view);
    view->confirmDelete({*view->model().entry("notes.txt")});
    QMessageBox* box = view->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Delete “notes.txt”?");
    EXPECT_TRUE(QFileInfo::exists(root + "/sdcard/notes.txt")) << "nothing goes before the answer";
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Delete") remove = b;
    ASSERT_NE(remove, nullptr);
    remove->click();
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(root + "/sdcard/notes.txt") && !view->model().entry("notes.txt"); }));

    view->confirmDelete({*view->model().entry("DCIM"), *view->model().entry("Download")});
    QMessageBox* second = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QMessageBox* b : view->findChildren<QMessageBox*>())
            if (b->isVisible() && b->text() == "Delete 2 items?") second = b;
        return second != nullptr;
    }));
    second->reject();
    QApplication::processEvents();
    EXPECT_TRUE(QFileInfo(root + "/sdcard/DCIM").isDir());
}

// In German the phone's connection, the favourites, a new folder on the
// phone and the sizes of small files speak German; the folders' paths stay
// the phone's.
TEST_F(FilesWindow, TheSidebarANewFolderAndSizesSpeakTheChosenLanguage) {
    test::ChosenLanguage german(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QStringLiteral("de"));
    QDir().mkpath(root + "/sdcard/Neuer Ordner");
    writeFile(root + "/sdcard/one.txt", "1");
    writeFile(root + "/sdcard/twelve.txt", "twelve bytes");
    auto view = makeView();
    load(*view);
    QStringList favourites;
    QStringList paths;
    for (int row = 0; row < view->sidebar()->count(); ++row) {
        const QString path = view->sidebar()->item(row)->data(Qt::UserRole).toString();
        if (path.isEmpty()) continue;
        favourites << view->sidebar()->item(row)->text();
        paths << path;
    }
    EXPECT_EQ(view->sidebar()->item(1)->text(), "SM F946B\nWLAN");
    EXPECT_EQ(favourites, (QStringList{"Interner Speicher", "Bilder", "DCIM", "Downloads", "Filme", "Musik", "Dokumente"}));
    EXPECT_EQ(paths.first(), "/sdcard");
    EXPECT_EQ(paths[3], "/sdcard/Download");
    // The size column counts small files' bytes in German, one as one.
    const auto shownSize = [&](const QString& name) {
        const QAbstractItemModel* table = view->table()->model();
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->index(row, FileTableModel::name).data(FileTableModel::nameRole).toString() == name)
                return table->index(row, FileTableModel::size).data().toString();
        return QStringLiteral("(not listed)");
    };
    EXPECT_EQ(shownSize("one.txt"), "1 Byte");
    EXPECT_EQ(shownSize("twelve.txt"), "12 Bytes") << "not English's \"12 bytes\"";

    view->actionButton(FilesView::Action::newFolder)->click();
    ASSERT_TRUE(waitUntil([&] { return view->renameSheet() != nullptr; }));
    EXPECT_TRUE(QFileInfo(root + "/sdcard/Neuer Ordner 2").isDir());
    EXPECT_FALSE(QFileInfo(root + "/sdcard/untitled folder").exists());
    EXPECT_EQ(view->renameSheet()->field()->text(), "Neuer Ordner 2");
}

// The sidebar words the phone's connection as each language writes it;
// English shows its raw word in capitals.
TEST_F(FilesWindow, TheSidebarWritesTheConnectionAsEachLanguageDoes) {
    const std::pair<const char*, const char*> cases[] = {{"en", "WIFI"}, {"de", "WLAN"}, {"fr", "Wi-Fi"},
                                                         {"ko", "Wi-Fi"}, {"ja", "Wi-Fi"}};
    for (const auto& [code, word] : cases) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QString::fromLatin1(code));
        FilesView view(std::make_shared<FilesViewModel>(device, "/sdcard", options()));
        EXPECT_EQ(view.sidebar()->item(1)->text(), QStringLiteral("SM F946B\n") + QString::fromUtf8(word)) << code;
    }
}

// The window at the size it opens with, in every offered language: the
// action bar, the sidebar, the path bar and the status row are whole; so are
// the selection pill and the transfer panel when they show, and neither
// makes the window wider than the small screen.
TEST_F(FilesWindow, EveryLanguageShowsTheWindowWhole) {
    QDir().mkpath(root + "/sdcard/Download");
    writeFile(root + "/sdcard/notes.txt", QByteArray(256 * 1024, 'n'));
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        QPointer<FilesWindowController> window = new FilesWindowController(device);
        window->show();
        ASSERT_TRUE(waitUntil([&] { return !window->model().isLoading() && window->model().entry("notes.txt"); }))
            << code.toStdString();
        QApplication::processEvents();
        QStringList faults = test::faultsOnScreen(*window);
        EXPECT_EQ(faults, QStringList()) << code.toStdString() << ": " << faults.join(QStringLiteral("\n")).toStdString();

        FilesView* view = window->findChild<FilesView*>();
        ASSERT_NE(view, nullptr);
        window->model().setSelection({"notes.txt"});
        QTest::qWait(20);
        ASSERT_TRUE(view->isPillShown());
        // The pill stands clear of the table's sides, below its rows.
        const auto* capsule = view->findChild<QWidget*>(QStringLiteral("selectionPill"));
        const auto* table = view->findChild<QTableView*>();
        ASSERT_TRUE(capsule && table);
        const QRect pill(capsule->mapTo(view, QPoint(0, 0)), capsule->size());
        const QRect area(table->mapTo(view, QPoint(0, 0)), table->size());
        EXPECT_TRUE(pill.left() >= area.left() + 8 && pill.right() <= area.right() - 8)
            << code.toStdString() << ": the pill at " << pill.x() << "+" << pill.width() << " in " << area.x() << "+"
            << area.width();
        EXPECT_GE(pill.top(), area.bottom()) << code.toStdString() << ": no row under the pill";
        // English and Korean have the room for the pill's words on one line.
        if (code == "en" || code == "ko") {
            const auto* handle = view->findChild<QLabel*>(QStringLiteral("selectionPillHandle"));
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(handle->height(), handle->heightForWidth(QWIDGETSIZE_MAX)) << code.toStdString() << ": one line";
        }
        faults = test::faultsOnScreen(*window);
        EXPECT_EQ(faults, QStringList()) << code.toStdString() << " with the pill: "
                                         << faults.join(QStringLiteral("\n")).toStdString();

        // The phone sends slowly, so that the panel stays while it is looked at.
        SyncSwitches slow;
        slow.dataDelayMs = 100;
        phone->setSyncSwitches(slow);
        const std::shared_ptr<FilesViewModel> model = view->sharedModel();
        const BackgroundWork download(downloading(model, {*window->model().entry("notes.txt")}));
        ASSERT_TRUE(waitUntil([&] { return view->transferPanel()->isVisible(); })) << code.toStdString();
        QTest::qWait(20);
        faults = test::faultsOnScreen(*window);
        EXPECT_EQ(faults, QStringList()) << code.toStdString() << " with the transfer panel: "
                                         << faults.join(QStringLiteral("\n")).toStdString();
        ASSERT_TRUE(waitUntil([&] { return download.done(); })) << code.toStdString();
        phone->setSyncSwitches({});
        // The next language's download asks nothing about a file already there.
        QDir(window->model().localDownloadRoot()).removeRecursively();
        window->close();
    }
}

// However deep the folder, the window asks for no more width for its path,
// in any language: the path bar gives the folders nearest the root to "…",
// keeps the current folder (shortened in the middle only where nothing else
// helps), and the status row shortens the path in the middle. Going back up
// leaves the window as it was.
TEST_F(FilesWindow, ADeepFolderNeverWidensTheWindow) {
    QString deep = "/sdcard/Download";
    QStringList folders{"sdcard", "Download"};
    for (int level = 1; level <= 20; ++level) folders << QStringLiteral("Ordner mit langem Namen %1").arg(level);
    folders.last() = QStringLiteral("Ein sehr langer Ordnername, der allein schon breiter ist als das ganze Fenster, "
                                    "mit noch mehr Wörtern danach und einem Ende: Schluss");
    for (const QString& folder : folders.mid(2)) deep += "/" + folder;
    QDir().mkpath(root + deep);
    writeFile(root + deep + "/deep.txt", "deep");
    const auto leastWidth = [](const QWidget& window) {
        return window.minimumSize().expandedTo(window.minimumSizeHint()).width();
    };
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        QPointer<FilesWindowController> window = openWindow();
        ASSERT_TRUE(window->model().entry("Download"));
        const int opened = window->width();
        const int least = leastWidth(*window);
        FilesView* view = window->findChild<FilesView*>();
        PathBar* bar = view->pathBar();

        run(*window->view(), &FilesViewModel::go, deep);
        ASSERT_TRUE(window->model().entry("deep.txt")) << code.toStdString();
        QApplication::processEvents();
        QStringList faults = test::faultsOnScreen(*window);
        EXPECT_EQ(faults, QStringList()) << code.toStdString() << ": " << faults.join("\n").toStdString();
        EXPECT_EQ(window->width(), opened) << code.toStdString();
        EXPECT_LE(leastWidth(*window), least) << code.toStdString();
        // Folders nearest the root give way; what shows fits the bar, the current folder last.
        const QList<QAbstractButton*> buttons = bar->folderButtons();
        ASSERT_EQ(buttons.size(), folders.size());
        ASSERT_TRUE(bar->overflowButton()->isVisible()) << code.toStdString();
        const QStringList given = bar->overflowPaths();
        ASSERT_FALSE(given.isEmpty());
        EXPECT_EQ(given.first(), "/sdcard");
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->isVisible(), i >= given.size()) << code.toStdString() << " folder " << i;
            if (buttons[i]->isVisible())
                EXPECT_LE(buttons[i]->geometry().right(), bar->contentsRect().right()) << code.toStdString() << " folder " << i;
        }
        EXPECT_TRUE(buttons.last()->text().contains("…")) << "a folder wider than the window is shortened";
        EXPECT_EQ(buttons.last()->toolTip(), folders.last());
        bar->overflowButton()->menu()->popup(bar->mapToGlobal(QPoint(0, 0)));
        QStringList offered;
        for (const QAction* action : bar->overflowButton()->menu()->actions()) offered << action->text();
        bar->overflowButton()->menu()->hide();
        EXPECT_EQ(offered, folders.mid(0, given.size())) << code.toStdString();
        // The status row: the path shortened in the middle, whole in its tooltip.
        const auto* path = view->findChild<ElidedLabel*>();
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(path->toolTip(), deep);
        EXPECT_TRUE(path->text().contains("…"));
        EXPECT_TRUE(path->text().endsWith("Schluss"));
        // Beside it the count keeps its line.
        for (const QLabel* label : view->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == view->statusText())
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << code.toStdString();

        run(*window->view(), &FilesViewModel::go, "/sdcard/Download");
        QApplication::processEvents();
        EXPECT_FALSE(bar->overflowButton()->isVisible());
        EXPECT_EQ(window->width(), opened);
        EXPECT_EQ(leastWidth(*window), least) << code.toStdString();
        EXPECT_EQ(path->text(), "/sdcard/Download");
        faults = test::faultsOnScreen(*window);
        EXPECT_EQ(faults, QStringList()) << code.toStdString() << " back up: " << faults.join("\n").toStdString();
        window->close();
    }
}

// Where the screen has the room, the window opens wide enough for the action
// bar's words, and shows them.
TEST_F(FilesWindow, OnALargeScreenTheActionBarShowsItsWords) {
    const test::ScreenSize large(QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1048));
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        QPointer<FilesWindowController> window = new FilesWindowController(device);
        window->show();
        QApplication::processEvents();
        FilesView* view = window->findChild<FilesView*>();
        EXPECT_GE(window->width(), 980);
        for (int i = 0; i <= int(FilesView::Action::saveTo); ++i) {
            const auto* button = qobject_cast<const QToolButton*>(view->actionButton(FilesView::Action(i)));
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon) << code.toStdString() << " button " << i;
        }
        window->close();
    }
}

// Return on the selection does what a double click does: a folder opens, a file downloads.
TEST_F(FilesWindow, ReturnOnTheSelectedRowOpensAFolderOrDownloadsAFile) {
    writeFile(root + "/sdcard/notes.txt", "the notes");
    auto view = makeViewWithFocusedTable();
    // Nothing selected: nothing happens.
    test::pressKey(view->table(), Qt::Key_Return, "\r");
    QTest::qWait(50);
    EXPECT_EQ(view->model().currentPath(), "/sdcard");

    view->model().setSelection({"notes.txt"});
    test::pressKey(view->table(), Qt::Key_Return, "\r");
    const QString downloaded = view->model().localDownloadRoot() + "/notes.txt";
    ASSERT_TRUE(waitUntil([&] { return readFile(downloaded) == "the notes"; }));
    EXPECT_EQ(view->model().currentPath(), "/sdcard");

    view->model().setSelection({"DCIM"});
    test::pressKey(view->table(), Qt::Key_Enter, "\r", Qt::KeypadModifier);
    ASSERT_TRUE(waitUntil([&] { return view->model().currentPath() == "/sdcard/DCIM"; }));
}

// Return on several ticked rows does what the pill's primary action does:
// all of them download together, whichever row has the focus, and nothing
// opens. A batch that cannot start copies nothing and says why.
TEST_F(FilesWindow, ReturnOnSeveralTickedRowsDownloadsThemTogether) {
    writeFile(root + "/sdcard/a.txt", "first");
    writeFile(root + "/sdcard/b.txt", "second");
    writeFile(root + "/sdcard/box/inner.txt", "inner");
    writeFile(root + "/sdcard/big.bin", QByteArray(8 * 65536, 'b'));
    auto view = makeViewWithFocusedTable();
    const QString downloads = view->model().localDownloadRoot();
    const auto focusOn = [&](const QString& name) {
        QAbstractItemModel* rows = view->table()->model();
        for (int row = 0; row < rows->rowCount(); ++row)
            if (rows->index(row, 0).data(FileTableModel::nameRole).toString() == name)
                view->table()->selectionModel()->setCurrentIndex(rows->index(row, 0), QItemSelectionModel::NoUpdate);
    };
    struct Case {
        QSet<QString> ticked;
        QString focused;
        QStringList copied; // relative to the downloads folder
    };
    const Case cases[] = {
        {{"a.txt", "b.txt"}, "b.txt", {"a.txt", "b.txt"}},
        {{"box", "a.txt", "b.txt"}, "box", {"box/inner.txt", "a.txt", "b.txt"}},
    };
    for (const Case& c : cases) {
        QDir(downloads).removeRecursively();
        view->model().setSelection(c.ticked);
        focusOn(c.focused);
        ASSERT_TRUE(view->isPillShown());
        test::pressKey(view->table(), Qt::Key_Return, "\r");
        ASSERT_TRUE(waitUntil([&] {
            return !view->model().transfer()
                && std::all_of(c.copied.cbegin(), c.copied.cend(), [&](const QString& f) { return QFileInfo::exists(downloads + "/" + f); });
        })) << c.copied.join(", ").toStdString() << ": " << view->model().lastError().value_or("").toStdString();
        EXPECT_EQ(readFile(downloads + "/a.txt"), "first");
        EXPECT_EQ(readFile(downloads + "/b.txt"), "second");
        EXPECT_EQ(view->model().currentPath(), "/sdcard") << "nothing opened";
    }

    // A link is never followed: ticked before a file, the file is copied,
    // the notice names the link as not copied and the file manager is
    // shown the file; alone, nothing is copied, the window says why
    // instead of "Saved" and the file manager is not asked.
    std::filesystem::create_symlink("a.txt", (root + "/sdcard/a-link").toStdString());
    load(*view);
    ASSERT_TRUE(view->model().entry("a-link") && view->model().entry("a-link")->isSymlink());
    QStringList notices;
    QObject::connect(&view->model(), &FilesViewModel::notice, view.get(), [&](const QString& text) { notices << text; });
    QList<QStringList> revealed;
    view->model().setRevealer([&revealed](const QStringList& paths) { revealed << paths; });
    const QString where = FilePaths::shownLocal(downloads);
    QDir(downloads).removeRecursively();
    view->model().setSelection({"a-link", "b.txt"});
    test::pressKey(view->table(), Qt::Key_Return, "\r");
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices, QStringList{"Saved “b.txt” in " + where + ". The link “a-link” was not copied."});
    EXPECT_EQ(view->toastText(), notices.first());
    EXPECT_EQ(revealed, QList<QStringList>{QStringList{downloads + "/b.txt"}});
    EXPECT_EQ(readFile(downloads + "/b.txt"), "second");
    EXPECT_FALSE(QFileInfo(downloads + "/a-link").exists() || QFileInfo(downloads + "/a-link").isSymLink());
    EXPECT_FALSE(view->model().lastError()) << view->model().lastError().value_or("").toStdString();

    notices.clear();
    revealed.clear();
    QDir(downloads).removeRecursively();
    view->model().setSelection({"a-link"});
    test::pressKey(view->table(), Qt::Key_Return, "\r");
    ASSERT_TRUE(waitUntil([&] { return view->model().lastError().has_value(); }));
    EXPECT_EQ(*view->model().lastError(), "Nothing was downloaded: “a-link” is a link.");
    EXPECT_EQ(view->statusText(), *view->model().lastError());
    QTest::qWait(50);
    EXPECT_TRUE(notices.isEmpty()) << notices.join(", ").toStdString();
    EXPECT_TRUE(revealed.isEmpty()) << "the file manager is not asked to show what was not saved";
    EXPECT_FALSE(QFileInfo(downloads + "/a-link").isSymLink());

    // That word is of the batch that could not start: the next batch, down
    // or up, takes it away, or it would stand under the next notice.
    writeFile(local.filePath("up/c.txt"), "third");
    struct Batch {
        std::function<void()> start;
        QString lands; // the file the batch makes
    };
    std::optional<BackgroundWork> upload;
    const Batch batches[] = {
        {[&] {
             view->model().setSelection({"b.txt"});
             test::pressKey(view->table(), Qt::Key_Return, "\r");
         },
         downloads + "/b.txt"},
        {[&] { upload.emplace(uploading(view->sharedModel(), {local.filePath("up/c.txt")})); }, root + "/sdcard/c.txt"},
    };
    for (const Batch& batch : batches) {
        view->model().setSelection({"a-link"});
        test::pressKey(view->table(), Qt::Key_Return, "\r");
        ASSERT_TRUE(waitUntil([&] { return !view->model().transfer() && view->model().lastError(); }));
        QFile::remove(batch.lands);
        batch.start();
        ASSERT_TRUE(view->model().transfer()) << "the batch has started";
        ASSERT_TRUE(waitUntil([&] { return !view->model().transfer() && QFileInfo::exists(batch.lands); }));
        EXPECT_FALSE(view->model().lastError()) << view->model().lastError().value_or("").toStdString();
        EXPECT_FALSE(view->statusText().contains("link")) << view->statusText().toStdString();
    }
}

// Return (or a row's download button) while a batch runs starts nothing and says
// so at once, in the toast above the transfer panel that covers the status
// row; the word goes when the batch ends, as it is no longer true then.
TEST_F(FilesWindow, ReturnDuringATransferIsToldAtOnceAndTheWordGoesWithTheTransfer) {
    writeFile(root + "/sdcard/a.txt", "first");
    writeFile(root + "/sdcard/b.txt", "second");
    // Downloaded from a slow phone, so the batch runs while the test asks.
    writeFile(root + "/sdcard/big.bin", QByteArray(8 * 65536, 'b'));
    // The window's timings run on this clock: the toast's count is run out
    // by hand while the batch goes on.
    ManualClock clock;
    FilesView view(std::make_shared<FilesViewModel>(device, "/sdcard", options(&clock)));
    view.resize(980, 660);
    view.show();
    load(view);
    view.model().setRevealer([](const QStringList&) {});
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.table()->setFocus();
    QStringList errors;
    QObject::connect(&view.model(), &FilesViewModel::lastErrorChanged, &view,
                     [&] { errors << view.model().lastError().value_or(""); });

    SyncSwitches slow;
    slow.dataDelayMs = 100;
    phone->setSyncSwitches(slow);
    const std::optional<SyncEntry> big = view.model().entry("big.bin");
    ASSERT_TRUE(big);
    const BackgroundWork download(downloading(view.sharedModel(), {*big}));
    ASSERT_TRUE(waitUntil([&] { return view.model().transfer() && view.model().transfer()->currentBytes > 0; }));
    ASSERT_TRUE(view.isTransferPanelShown());

    const QString busy = "A transfer is already running. Try again when it has finished.";
    view.model().setSelection({"a.txt", "b.txt"});
    test::pressKey(view.table(), Qt::Key_Return, "\r");
    EXPECT_EQ(view.toastText(), busy) << "told at once";
    const auto* toast = view.findChild<QLabel*>("toast");
    ASSERT_TRUE(toast);
    EXPECT_TRUE(toast->isVisible());
    const QRect panel(view.transferPanel()->mapTo(&view, QPoint()), view.transferPanel()->size());
    EXPECT_FALSE(toast->geometry().intersects(panel)) << "not under the transfer panel";
    EXPECT_TRUE(view.rect().contains(toast->geometry())) << "within the window";
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();

    // So does a row's own download button (the selection pill gives way
    // to the transfer panel).
    EXPECT_FALSE(view.isPillShown());
    QTableView* table = view.table();
    QRect cell;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        if (table->model()->index(row, 0).data().toString() == "b.txt") cell = table->visualRect(table->model()->index(row, 0));
    ASSERT_TRUE(cell.isValid());
    emit view.model().notice("another word");
    ASSERT_EQ(view.toastText(), "another word");
    test::click(table->viewport(), QPoint(cell.right() - 18, cell.center().y()));
    EXPECT_EQ(view.toastText(), busy);

    // However long the batch runs, the word stays while it is true.
    clock.advance(ToastView::showFor * 3);
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.model().transfer());
    EXPECT_EQ(view.toastText(), busy);
    EXPECT_TRUE(toast->isVisible());

    phone->setSyncSwitches({});
    ASSERT_TRUE(waitUntil([&] { return download.done(); }, 20s));
    // The busy word is gone: what the window says now is the batch's own end.
    EXPECT_TRUE(view.toastText().startsWith("Saved “big.bin” in ")) << view.toastText().toStdString();
    EXPECT_FALSE(view.statusText().contains(busy)) << view.statusText().toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
    const QString downloads = view.model().localDownloadRoot();
    EXPECT_FALSE(QFileInfo::exists(downloads + "/a.txt"));
    EXPECT_FALSE(QFileInfo::exists(downloads + "/b.txt"));
}

// While the selection pill shows, every row can be scrolled clear of it,
// seen whole and clicked: the last of nine, the last of thirty.
TEST_F(FilesWindow, ThePillLeavesEveryRowToBeSeenAndClicked) {
    for (const int count : {9, 30}) {
        const QString folder = QStringLiteral("/sdcard/Many%1").arg(count);
        for (int i = 1; i <= count; ++i) writeFile(root + folder + QStringLiteral("/file-%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
        auto view = makeView(folder);
        // Nine rows fit this table whole while nothing is selected.
        view->resize(1018, 520);
        load(*view);
        QApplication::processEvents();
        QTableView* table = view->table();
        const int last = table->model()->rowCount() - 1;
        ASSERT_EQ(last, count - 1);
        const auto boxOf = [&](int row) {
            QStyleOptionViewItem option;
            option.rect = table->visualRect(table->model()->index(row, FileTableModel::name));
            option.features |= QStyleOptionViewItem::HasCheckIndicator;
            return table->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table);
        };
        const auto nameOf = [&](int row) { return table->model()->index(row, FileTableModel::name).data(FileTableModel::nameRole).toString(); };
        // Two rows at the top ticked one after the other: the pill coming
        // moves no row from under the pointer.
        const QRect secondBox = boxOf(1);
        test::click(table->viewport(), boxOf(0).center());
        ASSERT_TRUE(waitUntil([&] { return view->isPillShown(); }));
        QApplication::processEvents();
        EXPECT_EQ(table->verticalScrollBar()->value(), 0) << count;
        EXPECT_EQ(boxOf(1), secondBox) << count;
        test::click(table->viewport(), secondBox.center());
        EXPECT_EQ(view->model().selection(), (QSet<QString>{nameOf(0), nameOf(1)})) << count;
        view->model().setSelection({});
        QApplication::processEvents();
        ASSERT_FALSE(view->isPillShown());
        // The lowest row that shows whole, ticked by its box: it stays in sight above the pill.
        int lowest = -1;
        for (int row = 0; row <= last; ++row)
            if (table->viewport()->rect().contains(table->visualRect(table->model()->index(row, FileTableModel::name))))
                lowest = row;
        ASSERT_GE(lowest, 0);
        test::click(table->viewport(), boxOf(lowest).center());
        ASSERT_EQ(view->model().selection(), QSet<QString>{nameOf(lowest)});
        ASSERT_TRUE(waitUntil([&] {
            const QRect row = table->visualRect(table->model()->index(lowest, FileTableModel::name));
            return view->isPillShown() && table->viewport()->rect().contains(row);
        })) << count << ": the ticked row " << lowest << " went out of sight";
        view->model().setSelection({"file-01.txt"});
        QApplication::processEvents();
        ASSERT_TRUE(view->isPillShown());
        const auto* capsule = view->findChild<QWidget*>(QStringLiteral("selectionPill"));
        ASSERT_NE(capsule, nullptr);
        const QRect pill(capsule->mapTo(view.get(), QPoint(0, 0)), capsule->size());
        const QModelIndex lastRow = table->model()->index(last, FileTableModel::size);
        table->scrollTo(lastRow);
        QApplication::processEvents();
        const QRect cell = table->visualRect(lastRow);
        const QRect shown(table->viewport()->mapTo(view.get(), cell.topLeft()), cell.size());
        const QRect viewport(table->viewport()->mapTo(view.get(), QPoint(0, 0)), table->viewport()->size());
        EXPECT_TRUE(viewport.contains(shown)) << count << ": the last row is scrolled into the table";
        EXPECT_FALSE(shown.intersects(pill)) << count << ": the last row at " << shown.y() << "+" << shown.height()
                                             << ", the pill from " << pill.y();
        test::click(table->viewport(), cell.center());
        const QString lastName = QStringLiteral("file-%1.txt").arg(count, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(view->model().selection(), QSet<QString>{lastName}) << count << ": the click reached the row";
        ASSERT_TRUE(view->isPillShown());
        // With nothing selected the table has its whole height again.
        view->model().setSelection({});
        QApplication::processEvents();
        EXPECT_EQ(table->viewport()->height(), table->height() - table->horizontalHeader()->height());
    }
}

// Walking down a path, the path bar keeps its height and the tip its one
// line, so the table below stays where it is, in every language.
TEST_F(FilesWindow, WalkingDownAPathLeavesTheTableWhereItIs) {
    QStringList path{"/sdcard/Download"};
    for (int level = 1; level <= 12; ++level)
        path << path.last() + QStringLiteral("/Ordner Nummer %1").arg(level);
    QDir().mkpath(root + path.last());
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        QPointer<FilesWindowController> window = openWindow();
        ASSERT_TRUE(window->model().entry("Download"));
        FilesView* view = window->findChild<FilesView*>();
        const auto tableTop = [&] { return view->table()->mapTo(window.data(), QPoint(0, 0)).y(); };
        const int top = tableTop();
        for (const QString& folder : path) {
            run(*window->view(), &FilesViewModel::go, folder);
            QApplication::processEvents();
            EXPECT_EQ(tableTop(), top) << code.toStdString() << " in " << folder.toStdString();
            const QLabel* tip = view->pathBar()->tip();
            if (view->pathBar()->isTipShown()) {
                EXPECT_FALSE(tip->wordWrap());
                EXPECT_LE(tip->fontMetrics().horizontalAdvance(tip->text()), tip->width())
                    << code.toStdString() << ": the tip on one line at " << folder.toStdString();
                EXPECT_FALSE(tip->toolTip().isEmpty());
            }
        }
        window->close();
    }
}

TEST_F(FilesWindow, NewFolderOpensTheSheetOnTheFolderItMade) {
    QDir().mkpath(root + "/sdcard/untitled folder");
    auto view = makeView();
    load(*view);
    view->actionButton(FilesView::Action::newFolder)->click();
    ASSERT_TRUE(waitUntil([&] { return view->renameSheet() != nullptr; }));
    EXPECT_TRUE(QFileInfo(root + "/sdcard/untitled folder 2").isDir());
    RenameSheet* sheet = view->renameSheet();
    EXPECT_EQ(sheet->field()->text(), "untitled folder 2");
    EXPECT_EQ(sheet->windowTitle(), "Rename Folder");
    EXPECT_FALSE(sheet->renameButton()->isEnabled()) << "an unchanged name cannot be committed";
    sheet->field()->setText("untitled folder");
    EXPECT_FALSE(sheet->renameButton()->isEnabled()) << "a listed name cannot be committed";
    sheet->field()->setText("  Trip 2026 ");
    ASSERT_TRUE(sheet->renameButton()->isEnabled());
    sheet->renameButton()->click();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(root + "/sdcard/Trip 2026").isDir(); }));
    EXPECT_FALSE(QFileInfo::exists(root + "/sdcard/untitled folder 2"));
}

TEST(RenameSheetRules, RefusesWhatMayNotBeCommitted) {
    // Listed beside the entry: names the phone's storage also knows in other
    // spellings, and "é" that two stray bytes brought together make.
    const QSet<QString> taken{"taken.txt", "docs", "\u00E9"};
    QSet<QString> takenKeys;
    for (const QString& name : taken) takenKeys.insert(storageKey(name));
    struct Case {
        QString text;
        QString initial;
        bool refused;
        QString name = QString(); // the entry's own name; the initial text unless given
    };
    const Case cases[] = {
        {"photo.jpg", "photo.jpg", true},   {"  photo.jpg \n", "photo.jpg", true},
        {"", "photo.jpg", true},            {"   ", "photo.jpg", true},
        {"a/b", "photo.jpg", true},         {".", "photo.jpg", true},
        {"..", "photo.jpg", true},          {"taken.txt", "photo.jpg", true},
        {"new.jpg", "photo.jpg", false},    {" new.jpg ", "photo.jpg", false},
        {"name", "name ", false}, // the starting text's own space makes the trimmed name a change
        // Unchanged, although the text trimmed reads otherwise than the name.
        {"notes ", "notes ", true},         {" notes", " notes", true},
        // Another spelling of a listed name is that entry on the phone.
        {"Taken.TXT", "photo.jpg", true},   {"DOCS", "photo.jpg", true},
        {"E\u0301", "photo.jpg", true},
        // Another spelling of the entry's own name is a rename.
        {"Photo.JPG", "photo.jpg", false},
        // The name the text means, escapes read: the bytes C3 A9 are the listed "é".
        {"\\xC3\\xA9", "\\xC3x\\xA9", true, nameFromBytes("\xc3x\xa9")},
        {"\\xC3-\\xA9", "\\xC3x\\xA9", false, nameFromBytes("\xc3x\xa9")},
        {"\\x74aken.txt", "photo.jpg", true},
        {"\\x70hoto.jpg", "photo.jpg", true},
        // A text that means the entry's own bytes is no change.
        {"\\xC3x\\xA9 ", "\\xC3x\\xA9", true, nameFromBytes("\xc3x\xa9")},
        {"\\xc3x\\xa9", "\\xC3x\\xA9", true, nameFromBytes("\xc3x\xa9")},
        // Escapes of "/", ".", NUL and white space are those characters.
        {"a\\x2Fb", "photo.jpg", true},     {"\\x2E", "photo.jpg", true},
        {"\\x2E\\x2E", "photo.jpg", true},  {"a\\x00", "photo.jpg", true},
        {"\\x20\\x0A", "photo.jpg", true},
        // A doubled backslash keeps the rest text: a backslash and "x2F".
        {"a\\\\x2Fb", "photo.jpg", false},  {"\\\\x2E", "photo.jpg", false},
    };
    for (const Case& c : cases) {
        const QString name = c.name.isEmpty() ? c.initial : c.name;
        EXPECT_EQ(RenameSheet::isRefused(c.text, c.initial, name, takenKeys), c.refused) << c.text.toStdString();
    }

    RenameSheet sheet("photo.jpg", "photo.jpg", false, taken);
    // A taken name says which listed entry it hits, in that entry's spelling.
    sheet.field()->setText("DOCS ");
    EXPECT_FALSE(sheet.renameButton()->isEnabled());
    EXPECT_EQ(sheet.noteText(), "“docs” already exists.");
    sheet.field()->setText("Photo.JPG");
    EXPECT_TRUE(sheet.renameButton()->isEnabled());
    EXPECT_EQ(sheet.noteText(), "");
    sheet.field()->setText("photo.jpg");
    QStringList committed;
    int cancelled = 0;
    QObject::connect(&sheet, &RenameSheet::committed, [&](const QString& name) { committed << name; });
    QObject::connect(&sheet, &RenameSheet::cancelled, [&] { ++cancelled; });
    EXPECT_EQ(sheet.windowTitle(), "Rename File");
    emit sheet.field()->returnPressed();
    EXPECT_TRUE(committed.isEmpty());
    sheet.field()->setText("  beach.jpg ");
    emit sheet.field()->returnPressed();
    EXPECT_EQ(committed, QStringList{"beach.jpg"});
    // What is committed is the name the text means, trimmed.
    sheet.field()->setText(" \\\\xE9t\\xE9\\x20");
    emit sheet.field()->returnPressed();
    EXPECT_EQ(committed, (QStringList{"beach.jpg", "\\xE9t" + nameFromBytes("\xe9")}));
    sheet.reject();
    EXPECT_EQ(cancelled, 1);
}

// The field's tip tells in every language how the text is read: "\xHH" is
// that byte, as typing "\xE9" writes E9, and "\\" is one backslash.
TEST(RenameSheetRules, TheFieldsTipTellsHowEscapesReadInEveryLanguage) {
    const QString english = RenameSheet("a", "a", false, {}).field()->toolTip();
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        const QString tip = RenameSheet("a", "a", false, {}).field()->toolTip();
        EXPECT_TRUE(tip.contains("\\xHH")) << code.toStdString() << ": " << tip.toStdString();
        EXPECT_EQ(tip.count("\\xE9"), 1) << code.toStdString() << ": " << tip.toStdString();
        EXPECT_EQ(tip.count("E9"), 2) << code.toStdString() << ": the escape and the byte it writes";
        EXPECT_EQ(tip.count("\\\\"), 1) << code.toStdString();
        EXPECT_TRUE(code == "en" || tip != english) << code.toStdString() << " is translated";
    }
}

// A taken name's note stands whole in the laid-out sheet, in every language
// and however long the name (one without a space is broken inside itself):
// the sheet grows to hold it below the field and above the buttons, and
// shrinks back once the name is free.
TEST(RenameSheetRules, TheNoteOnATakenNameHasRoomInTheSheet) {
    const QStringList listed{"docs", "The list of everything to take along on the long trip to the sea.txt",
                             "VID_20240512_183455_0001_holiday_at_the_sea_with_everyone_HDR.mp4"};
    const auto faultsOfTheNote = [](const RenameSheet& sheet) {
        QStringList faults;
        const QLabel* note = sheet.note();
        const QRect room = sheet.layout()->contentsRect();
        if (!note->isVisible()) return QStringList{"the note is hidden"};
        if (!room.contains(note->geometry()))
            faults << QStringLiteral("the note at %1,%2 %3×%4 is not inside the sheet's contents %5,%6 %7×%8")
                          .arg(note->x()).arg(note->y()).arg(note->width()).arg(note->height())
                          .arg(room.x()).arg(room.y()).arg(room.width()).arg(room.height());
        if (note->height() < note->heightForWidth(note->width()))
            faults << QStringLiteral("the note needs %1 px high, has %2").arg(note->heightForWidth(note->width())).arg(note->height());
        // The text in lines no wider than the note, broken between words and,
        // where one word is wider than the note, inside it.
        QTextLayout lines(note->text(), note->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        lines.setTextOption(option);
        qreal needed = 0;
        lines.beginLayout();
        for (QTextLine line = lines.createLine(); line.isValid(); line = lines.createLine()) {
            line.setLineWidth(note->contentsRect().width());
            needed += line.height();
        }
        lines.endLayout();
        if (needed > note->contentsRect().height())
            faults << QStringLiteral("the text whole needs %1 px high, the note has %2").arg(needed).arg(note->height());
        for (const QWidget* other : sheet.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (other != note && other->isVisible() && other->geometry().intersects(note->geometry()))
                faults << QStringLiteral("%1 overlaps the note").arg(QString::fromLatin1(other->metaObject()->className()));
        return faults + test::faultsOnScreen(sheet);
    };
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        RenameSheet sheet("photo.jpg", "photo.jpg", false, QSet<QString>(listed.cbegin(), listed.cend()));
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet)) << code.toStdString();
        const int freeHeight = sheet.height();
        EXPECT_EQ(test::faultsOnScreen(sheet), QStringList()) << code.toStdString();
        for (const QString& name : listed) {
            sheet.field()->setText(name.toUpper());
            QApplication::processEvents();
            ASSERT_FALSE(sheet.renameButton()->isEnabled()) << code.toStdString();
            EXPECT_TRUE(sheet.note()->text().contains(name)) << code.toStdString() << ": " << sheet.note()->text().toStdString();
            const QStringList faults = faultsOfTheNote(sheet);
            EXPECT_EQ(faults, QStringList()) << code.toStdString() << ", " << name.toStdString() << ": "
                                             << faults.join(QStringLiteral("; ")).toStdString();
            EXPECT_GT(sheet.height(), freeHeight) << code.toStdString() << ": the sheet grew for the note";
        }
        sheet.field()->setText("beach.jpg");
        QApplication::processEvents();
        EXPECT_TRUE(sheet.renameButton()->isEnabled());
        EXPECT_FALSE(sheet.note()->isVisible());
        EXPECT_EQ(sheet.height(), freeHeight) << code.toStdString() << ": the sheet shrank back";

        // The note on an entry that left the folder, however long its name.
        const QString gone = "IMG_20240512_183455_0001_holiday_at_the_sea_with_everyone_in_the_evening_light.jpg";
        RenameSheet left(gone, gone, false, {});
        left.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&left)) << code.toStdString();
        left.setListed({"docs"});
        QApplication::processEvents();
        EXPECT_FALSE(left.renameButton()->isEnabled()) << code.toStdString();
        EXPECT_TRUE(left.note()->text().contains(gone)) << code.toStdString() << ": " << left.note()->text().toStdString();
        const QStringList faults = faultsOfTheNote(left);
        EXPECT_EQ(faults, QStringList()) << code.toStdString() << ", the entry gone: " << faults.join(QStringLiteral("; ")).toStdString();
    }
}

TEST(TransferPanelTexts, FiguresAndPositions) {
    TransferState state;
    state.kind = TransferState::Kind::upload;
    EXPECT_EQ(TransferPanel::verb(state), "Uploading");
    EXPECT_EQ(TransferPanel::position(state), "") << "an empty queue shows no position";
    EXPECT_EQ(TransferPanel::bytes(state), "") << "no byte counts while the size is 0";
    EXPECT_EQ(TransferPanel::percentage(state), "0%");
    state.kind = TransferState::Kind::download;
    state.queue = {"a", "b", "c"};
    state.currentIndex = 1;
    state.currentBytes = 500'000;
    state.currentTotal = 2'000'000;
    state.totalBytes = 3'000'000;
    state.transferredTotal = 1'000'000;
    EXPECT_EQ(TransferPanel::verb(state), "Downloading");
    EXPECT_EQ(TransferPanel::position(state), "2 of 3");
    EXPECT_EQ(TransferPanel::percentage(state), "50%");
    // Each count on its own: a one-byte file's one byte is no "1 bytes".
    const struct {
        quint64 current, total;
        const char* text;
    } counts[] = {{500'000, 2'000'000, "500.0 kB / 2.0 MB"},
                  {0, 1, "0 bytes / 1 byte"},
                  {1, 1, "1 byte / 1 byte"},
                  {1, 2, "1 byte / 2 bytes"},
                  {999, 1000, "999 bytes / 1.0 kB"}};
    for (const auto& c : counts) {
        TransferState figures = state;
        figures.currentBytes = c.current;
        figures.currentTotal = c.total;
        EXPECT_EQ(TransferPanel::bytes(figures), c.text);
    }
    state.transferredTotal = 3'000'000;
    EXPECT_EQ(TransferPanel::percentage(state), "100%") << "capped";

    TransferPanel panel;
    int cancels = 0;
    QObject::connect(&panel, &TransferPanel::cancelRequested, [&] { ++cancels; });
    panel.setState(state);
    panel.cancelButton()->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(panel.cancelButton()->isEnabled()) << "the panel stays until the model ends the batch";

    // A batch whose link went waits for the phone: said in place of the
    // file, with nothing to cancel.
    state.waitingForPhone = true;
    panel.setState(state);
    EXPECT_EQ(TransferPanel::verb(state), "The connection to the phone was lost. Waiting for it to come back…");
    EXPECT_FALSE(panel.cancelButton()->isEnabled());
    state.waitingForPhone = false;
    panel.setState(state);
    EXPECT_TRUE(panel.cancelButton()->isEnabled());
}

TEST(FileIcons, LinksBeforeFoldersThenTheLastExtension) {
    struct Case {
        quint32 mode;
        QString name;
        QString type;
    };
    const Case cases[] = {
        {0120777, "Camera", "inode/symlink"},
        {0120777, "folder.jpg", "inode/symlink"},
        {0040755, "Photos.jpg", "inode/directory"},
        {0100644, "notes.txt", "text/plain"},
        {0100644, "photo.JPG", "image/jpeg"},
        {0100644, "backup.tar.gz", "application/gzip"},
        {0100644, "README", "application/octet-stream"},
        {0100644, ".bashrc", "application/octet-stream"},
        {0100644, "weird.qqqzzz", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        const SyncEntry entry{c.mode, 1, 0, c.name};
        EXPECT_EQ(FileIcon::typeName(entry), c.type) << c.name.toStdString();
        EXPECT_FALSE(FileIcon::icon(entry).isNull()) << c.name.toStdString();
    }
}

TEST_F(FilesWindow, DragsCarryTheStagedFileAsACopy) {
    writeFile(root + "/sdcard/photo.jpg", QByteArray(5000, 'p'));
    auto view = makeView();
    load(*view);
    const std::optional<QString> staged = runTask(view->dragOut({*view->model().entry("photo.jpg")}, false));
    ASSERT_TRUE(staged) << view->model().lastError().value_or("").toStdString();
    std::unique_ptr<QMimeData> data(FilesView::dragData(*staged));
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls().first(), QUrl::fromLocalFile(*staged));
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    EXPECT_EQ(QFileInfo(*staged).size(), 5000);
    EXPECT_EQ(FilesView::dragActions, Qt::DropActions(Qt::CopyAction)) << "a staged copy is never moved";
}

TEST_F(FilesWindow, DropsInstallPackagesAndUploadTheRest) {
    PhonePackages packages(*phone);
    writeFile(local.filePath("in/Game.APK"), PhonePackages::apk("com.example.game"));
    writeFile(local.filePath("in/readme.txt"), "read me");
    writeFile(local.filePath("in/folder/inner.txt"), "inner");
    auto view = makeView();
    load(*view);
    view->handleDrop({QUrl("https://example.invalid/x.apk"), QUrl::fromLocalFile(local.filePath("in/Game.APK")),
                      QUrl::fromLocalFile(local.filePath("in/readme.txt")),
                      QUrl::fromLocalFile(local.filePath("in/folder"))});
    ASSERT_TRUE(waitUntil([&] { return packages.installed() == QStringList{"com.example.game"}; }, 60s));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(root + "/sdcard/folder/inner.txt"); }));
    EXPECT_TRUE(QFileInfo::exists(root + "/sdcard/readme.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/sdcard/Game.APK")) << "a package is installed, not uploaded";
    ASSERT_TRUE(waitUntil([&] { return view->bannerText().contains("Installed Game.APK"); }, 60s));
    ASSERT_TRUE(waitUntil([&] { return !view->model().transfer(); }));
    // Nothing loadable: nothing happens.
    const int requests = packages.installRequests();
    view->handleDrop({QUrl("https://example.invalid/y.apk")});
    QApplication::processEvents();
    EXPECT_EQ(packages.installRequests(), requests);
    EXPECT_FALSE(view->model().transfer());
}

TEST_F(FilesWindow, DroppedNamesThatAreNotUtf8AreUploadedByTheirBytes) {
    const QByteArray in = QFile::encodeName(local.filePath("in"));
    ASSERT_TRUE(QDir().mkpath(local.filePath("in")));
    writeRaw(in + "/caf\xe9.txt", "latin-1 name");
    ASSERT_EQ(::mkdir((in + "/f\xf6lder").constData(), 0755), 0);
    writeRaw(in + "/f\xf6lder/inner\xff", "inner");
    auto view = makeView();
    load(*view);
    // As a file manager hands them over: each byte of the name percent-encoded.
    const QUrl file = QUrl::fromEncoded("file://" + in.toPercentEncoding("/") + "/caf%E9.txt");
    const QUrl folder = QUrl::fromEncoded("file://" + in.toPercentEncoding("/") + "/f%F6lder");
    view->handleDrop({file, folder});
    const QByteArray sdcard = QFile::encodeName(root) + "/sdcard/";
    ASSERT_TRUE(waitUntil([&] { return readRaw(sdcard + "f\xf6lder/inner\xff").has_value(); }))
        << view->model().lastError().value_or("").toStdString();
    EXPECT_EQ(readRaw(sdcard + "caf\xe9.txt"), "latin-1 name");
    EXPECT_EQ(readRaw(sdcard + "f\xf6lder/inner\xff"), "inner");
    ASSERT_TRUE(waitUntil([&] { return !view->model().transfer(); }));
    EXPECT_FALSE(view->model().lastError()) << view->model().lastError().value_or("").toStdString();
    removeRaw(in);
    removeRaw(sdcard + "caf\xe9.txt");
    removeRaw(sdcard + "f\xf6lder");
}

TEST_F(FilesWindow, NamesThatAreNotUtf8AreShownEscapedAndSelectedAsListed) {
    const QByteArray stray = QFile::encodeName(root) + "/sdcard/a\xff";
    writeRaw(stray, "x");
    auto view = makeView();
    load(*view);
    auto* table = view->findChild<QTableView*>();
    ASSERT_NE(table, nullptr);
    QStringList shown;
    int row = -1;
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        shown << table->model()->index(r, 0).data().toString();
        if (shown.last() == "a\\xFF") row = r;
    }
    ASSERT_GE(row, 0) << shown.join(", ").toStdString();
    table->selectRow(row);
    EXPECT_EQ(view->model().selection(), QSet<QString>{nameFromBytes("a\xff")});
    removeRaw(stray);
}

// A phone's file name that looks like markup reads as the name it is, in
// every place the window quotes it: the status row, the delete question, the
// "Saved …" notice, the transfer panel and the install banner.
TEST_F(FilesWindow, NamesThatLookLikeMarkupAreShownAsTheyStand) {
    PhonePackages packages(*phone);
    const QString hostile = "<img src=x> &amp; <b>y.txt";
    writeFile(root + "/sdcard/" + hostile, "h");
    writeFile(root + "/sdcard/notes.txt", "n");
    auto view = makeView();
    load(*view);
    view->model().setRevealer([](const QStringList&) {});
    ASSERT_TRUE(view->model().entry(hostile));

    // The status row: a refusal that quotes the name.
    run(*view, &FilesViewModel::rename, *view->model().entry("notes.txt"), hostile);
    ASSERT_TRUE(view->statusText().contains(hostile)) << view->statusText().toStdString();
    EXPECT_EQ(labelsReadingAsMarkup(*view, hostile), QStringList{});
    EXPECT_GE(labelsShowingPlainly(*view, hostile), 1);

    // The delete question names this file and no other.
    view->confirmDelete({*view->model().entry(hostile)});
    QMessageBox* box = view->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(labelsReadingAsMarkup(*box, hostile), QStringList{});
    EXPECT_EQ(labelsShowingPlainly(*box, "Delete “" + hostile + "”?"), 1);
    box->reject();
    QApplication::processEvents();

    // The transfer panel names the file being copied.
    TransferPanel panel;
    panel.resize(900, 60);
    panel.show();
    TransferState state;
    state.kind = TransferState::Kind::download;
    state.queue = {hostile};
    state.currentName = hostile;
    state.currentTotal = state.totalBytes = 1;
    panel.setState(state);
    QApplication::processEvents(); // laid out at its width, the name is not shortened
    EXPECT_EQ(labelsReadingAsMarkup(panel, hostile), QStringList{});
    EXPECT_EQ(labelsShowingPlainly(panel, hostile), 1);

    // The notice of where the file went.
    run(*view, &FilesViewModel::download, QList{*view->model().entry(hostile)}, std::nullopt);
    EXPECT_EQ(readFile(view->model().localDownloadRoot() + "/" + hostile), "h");
    ASSERT_TRUE(waitUntil([&] { return !view->toastText().isEmpty(); }));
    EXPECT_EQ(view->toastText(), "Saved “" + hostile + "” in " + FilePaths::shownLocal(view->model().localDownloadRoot()));
    EXPECT_EQ(labelsReadingAsMarkup(*view, hostile), QStringList{});

    // The install banner names the package file.
    const QString package = local.filePath("<u>Game&amp;.apk");
    writeFile(package, PhonePackages::apk("com.example.markup"));
    run(*view, &FilesViewModel::installAPK, package);
    ASSERT_TRUE(view->bannerText().contains("<u>Game&amp;.apk")) << view->bannerText().toStdString();
    EXPECT_EQ(labelsReadingAsMarkup(*view, "<u>Game&amp;.apk"), QStringList{});
}

// The path the window shows and its question before an upload replaces a
// file read a name that looks like markup as the name it is.
TEST_F(FilesWindow, ThePathAndTheReplaceQuestionShowMarkupAsText) {
    const QString folder = "<b>x<i> &amp;";
    const QString file = "<u>y&lt;.txt";
    writeFile(root + "/sdcard/" + folder + "/" + file, "phone");
    writeFile(local.filePath(file), "computer");
    auto view = makeView("/sdcard/" + folder);
    load(*view);
    ASSERT_TRUE(view->model().entry(file)) << view->model().lastError().value_or("").toStdString();
    EXPECT_EQ(labelsReadingAsMarkup(*view, "/sdcard/" + folder), QStringList{});
    EXPECT_EQ(labelsShowingPlainly(*view, "/sdcard/" + folder), 1);

    const BackgroundWork upload(uploading(view->sharedModel(), {local.filePath(file)}));
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = view->findChild<QMessageBox*>()) != nullptr; }));
    EXPECT_EQ(labelsReadingAsMarkup(*box, file), QStringList{});
    EXPECT_EQ(labelsShowingPlainly(*box, "“" + file + "” already exists."), 1);
    box->reject();
    ASSERT_TRUE(waitUntil([&] { return upload.done(); }));
    EXPECT_EQ(readFile(root + "/sdcard/" + folder + "/" + file), "phone") << "cancelled";
}

// The question before an upload replaces files speaks of one file as one, of
// several as several (German has a form for each).
TEST_F(FilesWindow, TheReplaceQuestionSpeaksOfOneFileOrOfSeveral) {
    test::ChosenLanguage german(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QStringLiteral("de"));
    for (const char* name : {"a.txt", "b.txt"}) {
        writeFile(root + "/sdcard/Download/" + name, "phone");
        writeFile(local.filePath(name), "computer");
    }
    auto view = makeView("/sdcard/Download");
    load(*view);
    struct Case {
        QStringList files;
        QString text;
        QString question;
        QStringList buttons;
    };
    const Case cases[] = {
        {{"a.txt"}, "„a.txt“ ist bereits vorhanden.", "Ersetzen oder überspringen?", {"Ersetzen", "Überspringen", "Abbrechen"}},
        {{"a.txt", "b.txt"}, "2 Elemente sind bereits vorhanden.", "Ersetzen oder die vorhandenen überspringen?",
         {"Ersetzen", "Vorhandene überspringen", "Abbrechen"}},
    };
    for (const Case& c : cases) {
        QStringList paths;
        for (const QString& file : c.files) paths << local.filePath(file);
        const BackgroundWork upload(uploading(view->sharedModel(), paths));
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (box = view->findChild<QMessageBox*>()) != nullptr; }));
        EXPECT_EQ(box->text(), c.text);
        EXPECT_EQ(box->informativeText(), c.question);
        QStringList buttons;
        for (const QAbstractButton* button : box->buttons()) buttons << button->text();
        buttons.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(buttons, expected);
        const QPointer<QMessageBox> answered(box);
        box->reject();
        ASSERT_TRUE(waitUntil([&] { return upload.done() && !answered; }));
    }
}

// Renaming a name that is not UTF-8: the sheet shows the stray byte as \xHH,
// and the text reads as every name is shown: the escape left in place is the
// byte, and so is one typed, also inside another escape.
TEST_F(FilesWindow, RenamingSendsTheBytesTheTextMeans) {
    const QByteArray sdcard = QFile::encodeName(root) + "/sdcard/";
    writeRaw(sdcard + "caf\xe9-latin1.txt", "latin-1");
    auto view = makeView();
    load(*view);
    const auto entry = view->model().entry(nameFromBytes("caf\xe9-latin1.txt"));
    ASSERT_TRUE(entry);
    view->openRenameSheet(*entry);
    RenameSheet* sheet = view->renameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->field()->text(), "caf\\xE9-latin1.txt");
    sheet->field()->setText("caf\\xE9-neu.txt");
    sheet->renameButton()->click();
    {
        const auto cleanUp = qScopeGuard([&] {
            removeRaw(sdcard + "caf\xe9-neu.txt");
            removeRaw(sdcard + "caf\xe9-latin1.txt");
        });
        ASSERT_TRUE(renamedAndListed(*view, "caf\xe9-latin1.txt", "caf\xe9-neu.txt"))
            << view->model().lastError().value_or("").toStdString();
        EXPECT_FALSE(QFileInfo::exists(root + "/sdcard/caf\\xE9-neu.txt")) << "no backslash, x, E, 9 in the name";
    }

    // "\xE2" typed after the "\x" of the escape of E2: the typed escape is
    // the byte, the escape cut in two is its characters.
    writeRaw(sdcard + "\xe2", "e2");
    load(*view);
    const auto stray = view->model().entry(nameFromBytes("\xe2"));
    ASSERT_TRUE(stray);
    view->openRenameSheet(*stray);
    sheet = view->renameSheet();
    ASSERT_NE(sheet, nullptr);
    QApplication::setActiveWindow(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    ASSERT_EQ(QApplication::focusWidget(), sheet->field());
    test::pressKey(sheet, Qt::Key_Home);
    test::pressKey(sheet, Qt::Key_Right);
    test::pressKey(sheet, Qt::Key_Right);
    test::typeText(sheet, "\\xE2");
    EXPECT_EQ(sheet->field()->text(), "\\x\\xE2E2");
    test::pressKey(sheet, Qt::Key_Return, "\r");
    const QByteArray renamed = "\\x\xe2" "E2";
    const auto cleanUp = qScopeGuard([&] {
        removeRaw(sdcard + renamed);
        removeRaw(sdcard + "\xe2");
    });
    ASSERT_TRUE(renamedAndListed(*view, "\xe2", renamed)) << view->model().lastError().value_or("").toStdString();
}

// The rename field's text alone decides the name: every way of reaching one
// text (typing, Backspace or Delete on either side, undo, redo, a paste
// through the clipboard, Ctrl+Backspace), keys delivered as the desktop
// delivers them, renames the phone's entry to the same bytes.
TEST_F(FilesWindow, TheSameTextRenamesToTheSameBytesHoweverItWasMade) {
    const QByteArray sdcard = QFile::encodeName(root) + "/sdcard/";
    auto view = makeView();
    load(*view);
    using Edit = std::function<void(RenameSheet*)>;
    const auto key = [](RenameSheet* sheet, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        test::pressKey(sheet, key, QString(), modifiers);
    };
    const auto keys = [key](std::vector<Qt::Key> list) {
        return [key, list](RenameSheet* sheet) {
            for (Qt::Key k : list) key(sheet, k);
        };
    };
    const auto control = [](RenameSheet* sheet, Qt::Key key, Qt::KeyboardModifiers more = {}) {
        test::pressKey(sheet, key, QString(), Qt::ControlModifier | more);
    };
    const auto paste = [&](RenameSheet* sheet, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        control(sheet, Qt::Key_A);
        control(sheet, Qt::Key_V);
    };
    struct Case {
        QByteArray original;
        QString text; // where every edit ends
        QByteArray renamed;
        std::vector<std::pair<const char*, Edit>> edits;
    };
    const Case cases[] = {
        // A backslash before a stray byte, shown doubled: taking away either
        // half of the pair leaves "\" and "xFE" as text.
        {"\\\xfe",
         "\\\\xFE",
         "\\xFE",
         {{"Backspace after the first backslash", keys({Qt::Key_Home, Qt::Key_Right, Qt::Key_Backspace})},
          {"Backspace after the second", keys({Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Backspace})},
          {"Delete of the first", keys({Qt::Key_Home, Qt::Key_Delete})},
          {"typed", [&](RenameSheet* sheet) {
               control(sheet, Qt::Key_A);
               test::typeText(sheet, "\\\\xFE");
           }}}},
        // A stray byte before a hex letter: the letter gone by Backspace or
        // Delete, or the escape typed or pasted, is the byte.
        {"\xfe" "E",
         "\\xFE",
         "\xfe",
         {{"Backspace", keys({Qt::Key_End, Qt::Key_Backspace})},
          {"Delete", keys({Qt::Key_End, Qt::Key_Left, Qt::Key_Delete})},
          {"typed", [&](RenameSheet* sheet) {
               control(sheet, Qt::Key_A);
               test::typeText(sheet, "\\xFE");
           }},
          {"pasted", [&](RenameSheet* sheet) { paste(sheet, "\\xFE"); }}}},
        // A key typed inside the escape, taken back, undone twice: the
        // field's text is the escape again, and so the byte.
        {"\xfe",
         "\\xFE.",
         "\xfe.",
         {{"typed inside, Backspace, undone twice",
           [&](RenameSheet* sheet) {
               keys({Qt::Key_Home, Qt::Key_Right, Qt::Key_Right})(sheet);
               test::typeText(sheet, "1");
               key(sheet, Qt::Key_Backspace);
               control(sheet, Qt::Key_Z);
               control(sheet, Qt::Key_Z);
               key(sheet, Qt::Key_End);
               test::typeText(sheet, ".");
           }},
          {"typed at the end", [&](RenameSheet* sheet) {
               key(sheet, Qt::Key_End);
               test::typeText(sheet, ".");
           }}}},
        // A paste of the text that an undo took away is what a redo brings back.
        {"\xfe.txt",
         "\\xFE.txta",
         "\xfe.txta",
         {{"redone",
           [&](RenameSheet* sheet) {
               key(sheet, Qt::Key_End);
               test::typeText(sheet, "a");
               control(sheet, Qt::Key_Z);
               control(sheet, Qt::Key_Z, Qt::ShiftModifier);
           }},
          {"pasted after the undo", [&](RenameSheet* sheet) {
               key(sheet, Qt::Key_End);
               test::typeText(sheet, "a");
               control(sheet, Qt::Key_Z);
               paste(sheet, "\\xFE.txta");
           }}}},
        // Ctrl+Backspace of a one-letter word, undone and redone, then
        // Backspace: the escapes before it stay bytes.
        {"\xfe-\xfe b",
         "\\xFE-\\xFEc",
         "\xfe-\xfe" "c",
         {{"Ctrl+Backspace, undone, redone",
           [&](RenameSheet* sheet) {
               key(sheet, Qt::Key_End);
               control(sheet, Qt::Key_Backspace);
               control(sheet, Qt::Key_Z);
               control(sheet, Qt::Key_Z, Qt::ShiftModifier);
               key(sheet, Qt::Key_Backspace);
               // Qt leaves the cursor before the last letter here.
               key(sheet, Qt::Key_End);
               test::typeText(sheet, "c");
           }},
          {"Backspace", [&](RenameSheet* sheet) {
               keys({Qt::Key_End, Qt::Key_Backspace, Qt::Key_Backspace})(sheet);
               test::typeText(sheet, "c");
           }}}},
    };
    for (const Case& c : cases) {
        for (const auto& [how, edit] : c.edits) {
            const std::string what = c.original.toHex(' ').toStdString() + ", " + how;
            // Whatever this route leaves on the phone goes with it, passed or failed.
            const auto cleanUp = qScopeGuard([&] {
                removeRaw(sdcard + c.renamed);
                removeRaw(sdcard + c.original);
            });
            writeRaw(sdcard + c.original, "content");
            load(*view);
            const auto entry = view->model().entry(nameFromBytes(c.original));
            ASSERT_TRUE(entry) << what << ": " << names(view->model().entries()).join(", ").toStdString();
            view->openRenameSheet(*entry);
            RenameSheet* sheet = view->renameSheet();
            ASSERT_NE(sheet, nullptr) << what;
            QApplication::setActiveWindow(sheet);
            ASSERT_TRUE(QTest::qWaitForWindowActive(sheet)) << what;
            ASSERT_EQ(QApplication::focusWidget(), sheet->field()) << what;
            EXPECT_EQ(sheet->field()->text(), printableName(entry->name)) << what;
            edit(sheet);
            EXPECT_EQ(sheet->field()->text(), c.text) << what;
            test::pressKey(sheet, Qt::Key_Return, "\r");
            // Done once the window lists what the phone now holds: until then
            // the rename's own listing may still come after the next route's.
            EXPECT_TRUE(renamedAndListed(*view, c.original, c.renamed))
                << what << " → " << c.renamed.toHex(' ').constData() << ": "
                << view->model().lastError().value_or("").toStdString();
            EXPECT_FALSE(readRaw(sdcard + c.original).has_value()) << what;
        }
    }
}

// A name with a space at its end opens unchanged in the sheet: Rename is
// off, and Return renames nothing.
TEST_F(FilesWindow, AnUnchangedNameWithASpaceAtItsEndIsNoRename) {
    writeFile(root + "/sdcard/notes ", "the notes");
    auto view = makeView();
    load(*view);
    const auto entry = view->model().entry("notes ");
    ASSERT_TRUE(entry);
    view->openRenameSheet(*entry);
    RenameSheet* sheet = view->renameSheet();
    ASSERT_NE(sheet, nullptr);
    QApplication::setActiveWindow(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    EXPECT_EQ(sheet->field()->text(), "notes ");
    EXPECT_FALSE(sheet->renameButton()->isEnabled());
    test::pressKey(sheet, Qt::Key_Return, "\r");
    // The model too takes the entry's own name for no change.
    run(*view, &FilesViewModel::rename, *entry, "notes ");
    load(*view);
    EXPECT_EQ(readFile(root + "/sdcard/notes "), "the notes");
    EXPECT_FALSE(QFileInfo::exists(root + "/sdcard/notes"));
    EXPECT_TRUE(view->model().entry("notes "));
    // Taking the space away is a change.
    ASSERT_TRUE(view->renameSheet());
    test::pressKey(sheet, Qt::Key_Backspace);
    EXPECT_TRUE(sheet->renameButton()->isEnabled());
    test::pressKey(sheet, Qt::Key_Return, "\r");
    EXPECT_TRUE(renamedAndListed(*view, "notes ", "notes"));
}

// A name reads the same in the list, in the notice of where it went, in the
// question before it is deleted and in the rename field: each stray byte as
// \xHH, a backslash that would read as part of an escape doubled.
TEST_F(FilesWindow, EveryPlaceShowsANameAsTheListShowsIt) {
    const QByteArray sdcard = QFile::encodeName(root) + "/sdcard/";
    auto view = makeView();
    view->model().setRevealer([](const QStringList&) {});
    const std::pair<QByteArray, QString> cases[] = {
        {"caf\xe9-latin1.txt", "caf\\xE9-latin1.txt"},
        {"a\\x41.txt", "a\\\\x41.txt"},
        {"\\\xfe" "E.txt", "\\\\\\xFEE.txt"},
        {"back\\slash.txt", "back\\slash.txt"},
    };
    for (const auto& [bytes, shown] : cases) {
        writeRaw(sdcard + bytes, "content");
        load(*view);
        const QString name = nameFromBytes(bytes);
        const auto entry = view->model().entry(name);
        ASSERT_TRUE(entry) << shown.toStdString();
        QStringList listed;
        const QAbstractItemModel* table = view->findChild<QTableView*>()->model();
        for (int r = 0; r < table->rowCount(); ++r) listed << table->index(r, 0).data().toString();
        EXPECT_TRUE(listed.contains(shown)) << listed.join(", ").toStdString();

        run(*view, &FilesViewModel::download, QList{*entry}, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return view->toastText().contains(shown); })) << view->toastText().toStdString();
        EXPECT_EQ(view->toastText(), "Saved “" + shown + "” in " + FilePaths::shownLocal(view->model().localDownloadRoot()));

        view->confirmDelete({*entry});
        QMessageBox* box = view->findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Delete “" + shown + "”?");
        const QPointer<QMessageBox> answered(box);
        box->reject();
        ASSERT_TRUE(waitUntil([&] { return !answered; }));

        view->openRenameSheet(*entry);
        ASSERT_NE(view->renameSheet(), nullptr);
        EXPECT_EQ(view->renameSheet()->field()->text(), shown);
        EXPECT_EQ(RenameSheet::meantName(shown), name) << "the shown name reads back as the name";
        view->renameSheet()->reject();
        removeRaw(sdcard + bytes);
        removeRaw(QFile::encodeName(view->model().localDownloadRoot()) + "/" + bytes);
    }
}

TEST_F(FilesWindow, ClosingTheWindowLetsTheBatchFinishAndDropsTheDragCopies) {
    writeFile(root + "/sdcard/first.bin", QByteArray(6 * 65536, 'f'));
    writeFile(root + "/sdcard/second.bin", QByteArray(1000, 's'));
    WindowRegistry registry;
    FilesWindowController::install(registry);
    const auto window = registry.open(WindowRequest{.kind = WindowKind::files, .phone = device.id, .device = &device});
    ASSERT_TRUE(window);
    auto* controller = qobject_cast<FilesWindowController*>(window->window());
    ASSERT_NE(controller, nullptr);
    const std::shared_ptr<FilesViewModel> model = controller->findChild<FilesView*>()->sharedModel();
    ASSERT_TRUE(waitUntil([&] { return model->entry("second.bin").has_value(); }));
    model->setRevealer([](const QStringList&) {});
    model->setSelection({"second.bin"});
    run(model, &FilesViewModel::prestaging);
    const QString stage = DragStager::defaultFolder(device.id);
    ASSERT_TRUE(QFileInfo(stage).isDir());

    SyncSwitches slow;
    slow.dataDelayMs = 120;
    phone->setSyncSwitches(slow);
    const BackgroundWork download(downloading(model, {*model->entry("first.bin"), *model->entry("second.bin")}));
    ASSERT_TRUE(waitUntil([&] { return model->transfer() && model->transfer()->currentBytes > 0; }));
    window->close();
    EXPECT_FALSE(QFileInfo::exists(stage)) << "the drag copies go with the window";
    ASSERT_TRUE(waitUntil([&] { return download.done(); }, 30s));
    EXPECT_FALSE(model->lastError()) << model->lastError().value_or("").toStdString();
    EXPECT_EQ(readFile(model->localDownloadRoot() + "/first.bin"), QByteArray(6 * 65536, 'f'));
    EXPECT_EQ(readFile(model->localDownloadRoot() + "/second.bin"), QByteArray(1000, 's'));
}

// The phone goes during a download and the window goes with it: what was
// and was not copied is said in a desktop notification, which stays.
TEST_F(FilesWindow, APhoneGoneDuringADownloadIsToldWhereItStays) {
    writeFile(root + "/sdcard/1.txt", "first");
    writeFile(root + "/sdcard/2.bin", QByteArray(8 * 65536, 'b'));
    QStringList notified;
    WindowRegistry registry;
    FilesWindowController::install(registry, [&notified](const QString& title, const QString& body, const QString& serial) {
        notified << title + " | " + body + " | " + serial;
    });
    const auto window = registry.open(WindowRequest{.kind = WindowKind::files, .phone = device.id, .device = &device});
    ASSERT_TRUE(window);
    auto* controller = qobject_cast<FilesWindowController*>(window->window());
    ASSERT_NE(controller, nullptr);
    const std::shared_ptr<FilesViewModel> model = controller->view()->sharedModel();
    ASSERT_TRUE(waitUntil([&] { return model->entry("2.bin").has_value(); }));
    model->setRevealer([](const QStringList&) {});
    SyncSwitches slow;
    slow.dataDelayMs = 100;
    phone->setSyncSwitches(slow);
    const BackgroundWork download(downloading(model, {*model->entry("1.txt"), *model->entry("2.bin")}));
    ASSERT_TRUE(waitUntil([&] { return model->transfer() && model->transfer()->currentIndex == 1 && model->transfer()->currentBytes > 0; }));
    // The window goes first, as it does with its phone; the batch ends after.
    window->close();
    phone->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return download.done(); }, 20s));
    const QString said = "The phone was disconnected during the download: 1 of 2 files were copied. Not copied: “2.bin”.";
    EXPECT_EQ(model->lastError(), std::optional<QString>(said));
    EXPECT_EQ(notified, QStringList{"Files — SM F946B | " + said + " | " + device.id});
}

// The phone renames the file and the link goes before the answer: once the
// phone is back the table lists the new name, and the status row says what
// happened in words.
TEST_F(FilesWindow, ARenameWhoseAnswerWasLostShowsWhatThePhoneHolds) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "a.txt", "a");
    TestPhone* dropping = phone;
    ShellResponse lost;
    lost.sideEffect = [dropping, sdcard](const QString&) {
        QFile::rename(sdcard + "a.txt", sdcard + "c.txt");
        dropping->dropConnections();
    };
    phone->onShellMatching(QRegularExpression("^mv '/sdcard/a\\.txt' '/sdcard/c\\.txt'"), lost);
    auto view = makeView();
    load(*view);
    const auto entry = view->model().entry("a.txt");
    ASSERT_TRUE(entry);
    // The rename holds the model while it runs: it has ended when only the
    // view does.
    const std::weak_ptr<FilesViewModel> model = view->sharedModel();
    view->openRenameSheet(*entry);
    RenameSheet* sheet = view->renameSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->field()->setText("c.txt");
    sheet->renameButton()->click();
    const QString said = "The connection to the phone was lost. “c.txt” is now on the phone.";
    ASSERT_TRUE(waitUntil([&] { return view->statusText() == said && model.use_count() == 1; }, 60s))
        << view->statusText().toStdString();
    QStringList rows;
    const QAbstractItemModel* table = view->table()->model();
    for (int r = 0; r < table->rowCount(); ++r) rows << table->index(r, 0).data().toString();
    EXPECT_TRUE(rows.contains("c.txt")) << rows.join(", ").toStdString();
    EXPECT_FALSE(rows.contains("a.txt")) << rows.join(", ").toStdString();
    EXPECT_EQ(readFile(sdcard + "c.txt"), "a");
}

// Two renames onto one name, typed one right after the other while the first
// one's listing is still on its way: the second sheet opens over a table
// that still lists the first entry under its old name, and the phone, which
// holds the name by then, refuses the second rename.
TEST_F(FilesWindow, ARenameOntoANameTakenAMomentAgoIsRefusedByThePhone) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "Amber.txt", "amber");
    writeFile(sdcard + "Basil.txt", "basil");
    const auto cleanUp = qScopeGuard([&] {
        for (const char* name : {"Amber.txt", "Basil.txt", "Xenon.txt"}) QFile::remove(sdcard + name);
    });
    auto view = makeView();
    runTask(loading(view->sharedModel()));
    const std::shared_ptr<HeldListing> firstListing = phone->holdNextListing("/sdcard");
    const auto rename = [&view](const QString& from, const QString& to) {
        const auto entry = view->model().entry(from);
        if (!entry) return false;
        view->openRenameSheet(*entry);
        RenameSheet* sheet = view->renameSheet();
        if (!sheet) return false;
        sheet->field()->setText(to);
        // The table does not list the new name: the sheet lets it go.
        if (!sheet->renameButton()->isEnabled()) return false;
        sheet->renameButton()->click();
        return true;
    };
    ASSERT_TRUE(rename("Amber.txt", "Xenon.txt"));
    ASSERT_TRUE(waitUntil([&] { return firstListing->arrived(); }));
    ASSERT_TRUE(view->model().entry("Amber.txt")) << "the first rename's listing is still on its way";
    ASSERT_TRUE(rename("Basil.txt", "Xenon.txt"));
    const QString said = "Rename failed: “Xenon.txt” already exists.";
    ASSERT_TRUE(waitUntil([&] { return view->statusText() == said; })) << view->statusText().toStdString();
    firstListing->release();
    // Both renames hold the model while they run: they have ended when only
    // the view does.
    const std::weak_ptr<FilesViewModel> model = view->sharedModel();
    ASSERT_TRUE(waitUntil([&] {
        return model.use_count() == 1 && view->model().entry("Xenon.txt") && !view->model().entry("Amber.txt");
    })) << view->statusText().toStdString();
    EXPECT_EQ(view->statusText(), said) << "the first rename's end keeps the second one's word";
    EXPECT_EQ(readFile(sdcard + "Xenon.txt"), "amber");
    EXPECT_EQ(readFile(sdcard + "Basil.txt"), "basil");
    QStringList rows;
    const QAbstractItemModel* table = view->table()->model();
    for (int r = 0; r < table->rowCount(); ++r) rows << table->index(r, 0).data().toString();
    rows.sort();
    EXPECT_EQ(rows, QStringList({"Basil.txt", "DCIM", "Download", "Xenon.txt"}));
}

// The rename sheet judges the typed name by the table behind it while it is
// open: a listing that arrives then (here the one a file sent to the folder
// brings) makes a name the table now lists refused, with the note, and a
// name it no longer lists free again, also for a name typed before.
TEST_F(FilesWindow, TheRenameSheetsNoteFollowsTheListingsThatArriveWhileItIsOpen) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "Amber.txt", "amber");
    const auto cleanUp = qScopeGuard([&] {
        for (const char* name : {"Amber.txt", "Xenon.txt"}) QFile::remove(sdcard + name);
    });
    auto view = makeView();
    load(*view);
    const std::weak_ptr<FilesViewModel> model = view->sharedModel();
    // "Xenon.txt" reaches the phone by another way than this window, which
    // lists the folder anew; the sheet opens while that listing is on its way.
    const auto sentToTheFolder = [&] {
        const std::shared_ptr<HeldListing> listing = phone->holdNextListing("/sdcard");
        PhoneFolderNotice::post(device.id, "/sdcard");
        return listing;
    };
    writeFile(sdcard + "Xenon.txt", "xenon");
    std::shared_ptr<HeldListing> listing = sentToTheFolder();
    ASSERT_TRUE(waitUntil([&] { return listing->arrived(); }));
    ASSERT_FALSE(view->model().entry("Xenon.txt"));
    std::unique_ptr<QMenu> menu = view->contextMenu({"Amber.txt"});
    QAction* renameItem = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Rename…") renameItem = action;
    ASSERT_NE(renameItem, nullptr) << menuTexts(*menu).join(", ").toStdString();
    renameItem->trigger();
    RenameSheet* sheet = view->renameSheet();
    ASSERT_NE(sheet, nullptr);
    QApplication::setActiveWindow(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    test::pressKey(sheet, Qt::Key_A, QString(), Qt::ControlModifier);
    test::typeText(sheet, "Xenon.txt");
    ASSERT_EQ(sheet->field()->text(), "Xenon.txt");
    EXPECT_TRUE(sheet->renameButton()->isEnabled()) << "the table does not list the name yet";
    EXPECT_EQ(sheet->noteText(), "");

    listing->release();
    ASSERT_TRUE(waitUntil([&] { return view->model().entry("Xenon.txt") && model.use_count() == 1; }));
    EXPECT_EQ(sheet->noteText(), "“Xenon.txt” already exists.");
    EXPECT_TRUE(sheet->note()->isVisible());
    EXPECT_FALSE(sheet->renameButton()->isEnabled());
    // Return commits nothing: the sheet stays, both files keep their bytes.
    test::pressKey(sheet, Qt::Key_Return, "\r");
    ASSERT_EQ(view->renameSheet(), sheet);
    ASSERT_TRUE(sheet->isVisible());

    // The name goes from the phone the same way: free again for the name typed.
    QFile::remove(sdcard + "Xenon.txt");
    listing = sentToTheFolder();
    ASSERT_TRUE(waitUntil([&] { return listing->arrived(); }));
    EXPECT_EQ(sheet->noteText(), "“Xenon.txt” already exists.") << "the table still lists it";
    listing->release();
    ASSERT_TRUE(waitUntil([&] { return !view->model().entry("Xenon.txt") && model.use_count() == 1; }));
    EXPECT_EQ(sheet->noteText(), "");
    EXPECT_FALSE(sheet->note()->isVisible());
    ASSERT_TRUE(sheet->renameButton()->isEnabled());
    ASSERT_TRUE(renamedBySheet(*view, *sheet, "Amber.txt", "Xenon.txt")) << view->statusText().toStdString();
    EXPECT_EQ(readFile(sdcard + "Xenon.txt"), "amber");
}

// The entry being renamed leaves the folder while its sheet is open (another
// program moved it away): nothing is left to rename, and the sheet says so
// rather than closing under the person's hands; it comes back, and so does
// Rename.
TEST_F(FilesWindow, TheRenameSheetOfAnEntryThatLeftTheFolderRenamesNothing) {
    const QString sdcard = root + "/sdcard/";
    writeFile(sdcard + "Amber.txt", "amber");
    const auto cleanUp = qScopeGuard([&] {
        for (const char* name : {"Amber.txt", "Basil.txt", "Elsewhere.txt"}) QFile::remove(sdcard + name);
    });
    auto view = makeView();
    load(*view);
    const std::weak_ptr<FilesViewModel> model = view->sharedModel();
    view->openRenameSheet(listed(view->model(), "Amber.txt"));
    RenameSheet* sheet = view->renameSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->field()->setText("Basil.txt");
    ASSERT_TRUE(sheet->renameButton()->isEnabled());

    ASSERT_TRUE(QFile::rename(sdcard + "Amber.txt", sdcard + "Elsewhere.txt"));
    const auto relisted = [&](bool amberListed) {
        PhoneFolderNotice::post(device.id, "/sdcard");
        return waitUntil([&] { return bool(view->model().entry("Amber.txt")) == amberListed && model.use_count() == 1; });
    };
    ASSERT_TRUE(relisted(false));
    EXPECT_EQ(sheet->noteText(), "“Amber.txt” is no longer in this folder.");
    EXPECT_FALSE(sheet->renameButton()->isEnabled());
    emit sheet->field()->returnPressed();
    ASSERT_EQ(view->renameSheet(), sheet);
    ASSERT_TRUE(sheet->isVisible()) << "the sheet stays open";
    EXPECT_EQ(sheet->field()->text(), "Basil.txt") << "what was typed stays";
    EXPECT_EQ(phone->shellCommands().filter("mv ").size(), 0) << phone->shellCommands().join("\n").toStdString();

    ASSERT_TRUE(QFile::rename(sdcard + "Elsewhere.txt", sdcard + "Amber.txt"));
    ASSERT_TRUE(relisted(true));
    EXPECT_EQ(sheet->noteText(), "");
    ASSERT_TRUE(sheet->renameButton()->isEnabled());
    ASSERT_TRUE(renamedBySheet(*view, *sheet, "Amber.txt", "Basil.txt")) << view->statusText().toStdString();
    EXPECT_EQ(readFile(sdcard + "Basil.txt"), "amber");
}

TEST_F(FilesWindow, FilesOpensOneWindowPerPhone) {
    WindowRegistry registry;
    FilesWindowController::install(registry);
    EXPECT_TRUE(registry.has(WindowKind::files));
    Device other = device;
    other.id = "R5CT000";
    other.model.clear();
    const auto first = registry.open(WindowRequest{.kind = WindowKind::files, .phone = device.id, .device = &device});
    ASSERT_TRUE(first);
    const auto again = registry.open(WindowRequest{.kind = WindowKind::files, .phone = device.id, .device = &device});
    EXPECT_EQ(again, first);
    const auto second = registry.open(WindowRequest{.kind = WindowKind::files, .phone = other.id, .device = &other});
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->window()->windowTitle(), "Files — SM F946B");
    EXPECT_EQ(second->window()->windowTitle(), "Files — R5CT000") << "no model: the serial";
    // 980×660 where the screen has room; on the suite's small one (1024×576
    // available, less a frame of 8×40) as tall as fits, the title bar below the panel.
    EXPECT_EQ(first->window()->size(), QSize(980, 536));
    EXPECT_EQ(first->window()->pos(), QPoint((1024 - 988) / 2, 24));
    auto* controller = qobject_cast<FilesWindowController*>(first->window());
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !controller->model().entries().isEmpty(); }));
    EXPECT_EQ(controller->model().currentPath(), "/sdcard");
    second->close();
    first->close();
    ASSERT_TRUE(waitUntil([&] { return registry.isEmpty(WindowKind::files); }));
}

} // namespace
} // namespace veltrane::test
