/*
 * A browser for a phone's files: sidebar of device and favourites, action bar, path bar, sortable
 * table, floating selection pill, and a status row that turns into a transfer panel. The refresh
 * methods redraw widgets from FilesViewModel's signals; user actions go back mostly as coroutines
 * started by launch. The selection lives in the model as a set of names, mirrored into the table
 * by pushSelectionToTable and back by pullSelectionFromTable. Drags out stage a local copy first
 * through dragOut; drops in are split into packages to install and files to upload.
 */
#include "Veltrane/Gui/Files/FilesView.h"

#include "SharedModels/ByteName.h"
#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/DeviceTexts.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Files/FilePaths.h"
#include "Veltrane/Core/Files/FileTexts.h"
#include "Veltrane/Gui/Common/ElidedLabel.h"
#include "Veltrane/Gui/Files/FileIcon.h"
#include "Veltrane/Gui/Files/FileRowDelegate.h"
#include "Veltrane/Gui/Files/FileSortProxy.h"
#include "Veltrane/Gui/Files/FileTableModel.h"
#include "Veltrane/Gui/Files/PathBar.h"
#include "Veltrane/Gui/Files/RenameSheet.h"
#include "Veltrane/Gui/Files/TransferPanel.h"
#include "Veltrane/Gui/Mirror/ToastView.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcorosignal.h>

#include <algorithm>
#include <utility>

namespace veltrane {

namespace {

// Favourites keep their phone path in this role; headers and the device row have none, so opening
// them does nothing.
constexpr int shortcutPathRole = Qt::UserRole;

// A question's answer, delivered once, whether the box was answered or went away.
class Answer : public QObject {
    Q_OBJECT
public:
    // Only the first value counts: a later call, such as the box's destruction after a button was
    // clicked, changes nothing, so finished fires once.
    void finish(int value) {
        if (done) return;
        done = true;
        result = value;
        emit finished();
    }
    bool done = false;
    // Stays -1 until finished; askAboutExisting turns any value but 0 or 1 into cancel.
    int result = -1;
signals:
    void finished();
};

// The table: check-box clicks toggle one name without touching the rest of
// the selection, and a drag asks the view for the staged copy first.
class FileTableView : public QTableView {
public:
    std::function<void(const QModelIndex&)> toggle;
    std::function<void(const QModelIndex&)> drag;
    // The primary action on a row: what a double click does.
    std::function<void(const QModelIndex&)> activate;
    // Return: the primary action on the whole selection.
    std::function<void()> activateSelection;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // Return or Enter alone, the keypad's Enter included, is taken over; with any other
        // modifier the base view handles the key.
        if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            QTableView::keyPressEvent(event);
            return;
        }
        // The key is consumed whether or not a handler is set.
        event->accept();
        if (activateSelection) activateSelection();
    }
    void mousePressEvent(QMouseEvent* event) override {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && index.column() == FileTableModel::name && event->button() == Qt::LeftButton) {
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            option.rect = visualRect(index);
            option.features |= QStyleOptionViewItem::HasCheckIndicator;
            // The check box's rectangle is computed the way the style places it, then grown by 2
            // on each side so a near miss still ticks.
            const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
            if (box.adjusted(-2, -2, 2, 2).contains(event->position().toPoint())) {
                // The ticked row becomes the current one, as a click elsewhere
                // on it makes it, without scrolling under the pointer.
                const bool scrolls = hasAutoScroll();
                setAutoScroll(false);
                // NoUpdate moves the current index without touching the table's selection; the
                // tick then goes to the model, whose selectionChanged pushes the new selection
                // back into the table.
                selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                setAutoScroll(scrolls);
                if (toggle) toggle(index);
                event->accept();
                return;
            }
        }
        // Presses elsewhere, or with another button, keep the base view's selecting and drag
        // start.
        QTableView::mousePressEvent(event);
    }
    void startDrag(Qt::DropActions) override {
        // The base drag is replaced: the handler chooses between the whole selection and this row,
        // and stages a copy before any drag begins.
        if (drag) drag(currentIndex());
    }
};

// The pill's handle: pressing and moving drags the whole selection.
class DragHandle : public QLabel {
public:
    std::function<void()> drag;

    // One line where the room allows; the words wrap only where it does not
    // (a wrapping label would otherwise ask for two lines of its own accord).
    QSize sizeHint() const override {
        if (!wordWrap()) return QLabel::sizeHint();
        const QMargins around = contentsMargins();
        // The width is the text on one line plus margins and 2, so heightForWidth at that width
        // gives one line; a narrower width from the layout still wraps.
        const int width = fontMetrics().horizontalAdvance(text()) + around.left() + around.right() + 2 * margin() + 2;
        return {width, heightForWidth(width)};
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        pressed_ = event->position().toPoint();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) return;
        // Nothing happens until the pointer has moved the platform's drag distance with the left
        // button down; further moves call drag again, and dragOut refuses while a copy is being
        // staged.
        if ((event->position().toPoint() - pressed_).manhattanLength() < QApplication::startDragDistance()) return;
        if (drag) drag();
    }

private:
    QPoint pressed_;
};

QCoro::Task<void> installAll(FilesViewModel& model, QStringList packages) {
    // Each install is awaited before the next starts, so packages install one at a time in list
    // order.
    for (const QString& package : packages) co_await model.installAPK(package);
}

// Made with words beside the icon; ActionBar switches it to icon only when the bar runs out of
// room.
QToolButton* toolButton(const QString& text, const QString& symbol) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setIcon(SymbolIcon::icon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(false);
    return button;
}

// The action bar: its buttons show their words where the bar has the room
// for them, else their icons alone (the words then in their tooltips), so
// that the window fits a small screen in every language.
class ActionBar final : public QWidget {
public:
    using QWidget::QWidget;

    void setButtons(QList<QToolButton*> buttons) {
        buttons_ = std::move(buttons);
        // Each button's own tooltip is saved before fit ever replaces it, so fit can put it back
        // when the words return; setButtons must therefore come after the tooltips are set.
        for (QToolButton* button : buttons_) button->setProperty("ownTip", button->toolTip());
    }

    // The bar never asks for less than its icon-only width, so every icon stays reachable however
    // small the window.
    QSize minimumSizeHint() const override { return {widthIn(Qt::ToolButtonIconOnly), QWidget::minimumSizeHint().height()}; }

    // The width at which every button shows its words.
    int widthForWords() const { return widthIn(Qt::ToolButtonTextBesideIcon); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        fit();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange) fit();
    }

private:
    // Adds the layout's side margins, the spacing between neighbours and each button's width in
    // the given style. With margins 16 and 16, spacing 8 and seven buttons 90 wide: 32 + 6 × 8 +
    // 630 = 710.
    int widthIn(Qt::ToolButtonStyle style) const {
        int width = 0;
        if (const QLayout* row = layout()) {
            const QMargins margins = row->contentsMargins();
            width = margins.left() + margins.right() + row->spacing() * std::max(int(buttons_.size()) - 1, 0);
        }
        for (QToolButton* button : buttons_) width += widthOf(button, style);
        return width;
    }

    static int widthOf(QToolButton* button, Qt::ToolButtonStyle style) {
        const Qt::ToolButtonStyle shown = button->toolButtonStyle();
        if (shown == style) return button->sizeHint().width();
        // The style is flipped only to read a size hint, with signals blocked so nothing reacts,
        // and restored before returning.
        const QSignalBlocker quiet(button);
        button->setToolButtonStyle(style);
        const int width = button->sizeHint().width();
        button->setToolButtonStyle(shown);
        return width;
    }

    void fit() {
        if (!layout()) return;
        // All buttons switch together: words only when every button fits with words.
        const Qt::ToolButtonStyle style = widthForWords() <= width() ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
        for (QToolButton* button : buttons_) {
            if (button->toolButtonStyle() == style) continue;
            button->setToolButtonStyle(style);
            const QString ownTip = button->property("ownTip").toString();
            // In icon-only style a button without a tooltip of its own shows its words as tooltip;
            // otherwise, and on return to words, its own tooltip, empty if it had none, is
            // restored.
            button->setToolTip(style == Qt::ToolButtonIconOnly && ownTip.isEmpty() ? button->text() : ownTip);
        }
    }

    QList<QToolButton*> buttons_;
};

// A rule in the palette's text colour at 30% opacity, so it suits light and dark palettes alike.
QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.3f);
    palette.setColor(QPalette::WindowText, colour);
    line->setPalette(palette);
    return line;
}

} // namespace

FilesView::FilesView(std::shared_ptr<FilesViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    // Drops are accepted over the whole view; dragEnterEvent admits only outside drags carrying
    // URLs.
    setAcceptDrops(true);
    // Both are children of this view but are deleted by hand in the destructor, before model_
    // goes.
    tableModel_ = new FileTableModel(*model_, this);
    proxy_ = new FileSortProxy(this);
    proxy_->setSourceModel(tableModel_);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter_ = splitter;
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(makeSidebar());

    auto* detail = new QWidget;
    auto* detailGrid = new QGridLayout(detail);
    detailGrid->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(makeActionBar());
    columnLayout->addWidget(divider());
    columnLayout->addWidget(makePathBar());
    columnLayout->addWidget(divider());
    columnLayout->addWidget(makeTableArea(), 1);
    columnLayout->addWidget(divider());
    columnLayout->addWidget(makeStatusBar());
    detailGrid->addWidget(column, 0, 0);
    // The banner floats over the top and lets clicks through to what is under it.
    banner_ = new QLabel;
    // The banner names the package file and quotes adb's words.
    banner_->setTextFormat(Qt::PlainText);
    banner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    banner_->setWordWrap(true);
    banner_->setMaximumWidth(520);
    banner_->setContentsMargins(14, 8, 14, 8);
    banner_->hide();
    // The banner shares the column's grid cell, so it draws over the top of the column instead of
    // pushing it down.
    detailGrid->addWidget(banner_, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
    detailGrid->setRowMinimumHeight(0, 0);
    // The 12-point gap above the banner comes from this stylesheet margin; refreshBanner's
    // stylesheet repeats it.
    banner_->setStyleSheet(QStringLiteral("margin-top: 12px;"));
    splitter->addWidget(detail);
    splitter->setStretchFactor(1, 1);
    // The detail pane's stretch factor gives it all later growth, so the sidebar keeps its width
    // when the window widens.
    splitter->setSizes({sidebarWidth, 780});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    FilesViewModel* m = model_.get();
    // Every state the buttons depend on re-runs refreshActions, which also refreshes the pill.
    for (auto signal : {&FilesViewModel::currentPathChanged, &FilesViewModel::entriesChanged,
                        &FilesViewModel::selectionChanged, &FilesViewModel::isLoadingChanged,
                        &FilesViewModel::lastErrorChanged, &FilesViewModel::transferChanged,
                        &FilesViewModel::installStateChanged})
        connect(m, signal, this, &FilesView::refreshActions);
    connect(m, &FilesViewModel::currentPathChanged, this, &FilesView::refreshPath);
    // FileTableModel connected to entriesChanged earlier in this constructor, so its reset, which
    // empties the table's selection, has already happened when the selection is pushed back here.
    connect(m, &FilesViewModel::entriesChanged, this, [this] {
        refreshOverlay();
        refreshStatus();
        pushSelectionToTable();
    });
    connect(m, &FilesViewModel::isLoadingChanged, this, &FilesView::refreshOverlay);
    connect(m, &FilesViewModel::lastErrorChanged, this, &FilesView::refreshStatus);
    // Where a download went, said in the window that did it, above the
    // selection pill and the status row.
    toast_ = new ToastView(this, model_->clock(), ToastView::Timing{.bottomMargin = 140, .hideWhenFaded = true});
    connect(m, &FilesViewModel::notice, toast_, &ToastView::show);
    // A batch refused while another runs is told at once where the person
    // looks (the status row is under the transfer panel then), and stays
    // while the running batch lasts: its going says the batch has ended.
    connect(m, &FilesViewModel::refusedWhileTransferring, this, [this](const QString& text) {
        busyNotice_ = toast_->hold(text);
    });
    connect(m, &FilesViewModel::transferChanged, this, [this] {
        // std::exchange empties busyNotice_ before withdrawing, so a later transferChanged finds
        // nothing left to withdraw.
        if (!model_->transfer() && busyNotice_) toast_->withdraw(*std::exchange(busyNotice_, std::nullopt));
    });
    connect(m, &FilesViewModel::selectionChanged, this, [this] {
        pushSelectionToTable();
        refreshStatus();
        refreshPill();
    });
    connect(m, &FilesViewModel::currentPathChanged, this, &FilesView::refreshStatus);
    connect(m, &FilesViewModel::transferChanged, this, &FilesView::refreshTransfer);
    connect(m, &FilesViewModel::installStateChanged, this, &FilesView::refreshBanner);

    // Window-modal questions when a batch would replace files.
    model_->setExistingQuestion([view = QPointer<QWidget>(this)](QStringList existing) {
        // The question holds a QPointer, not this: once the view is gone, askAboutExisting answers
        // cancel without showing a box.
        return askAboutExisting(view, std::move(existing));
    });

    // Every refresh runs once so the widgets match the model before any signal arrives.
    refreshActions();
    refreshPath();
    refreshOverlay();
    refreshStatus();
    refreshTransfer();
    refreshBanner();
    refreshPill();
}

FilesView::~FilesView() {
    // The table, its models and this view's handlers all read the listing model, which as a member goes before the
    // child widgets would: take them down while it is still there.
    if (model_) model_->disconnect(this);
    // Deleted in order of use: the table before the proxy it shows, the proxy before the model it
    // maps; each deletion also drops that object's own connections.
    delete table_;
    delete proxy_;
    delete tableModel_;
}

template <typename Operation>
void FilesView::launch(Operation operation) {
    // The operation must return something awaitable for a FilesViewModel&. Model and operation are
    // parameters of the immediately called lambda, not captures, so the coroutine frame keeps its
    // own copies; the shared_ptr keeps the model alive until the operation ends, even after the
    // view is gone.
    detach([](std::shared_ptr<FilesViewModel> model, Operation op) -> QCoro::Task<void> {
        co_await op(*model);
    }(model_, std::move(operation)));
}

// ---- Parts ----

QWidget* FilesView::makeSidebar() {
    sidebar_ = new QListWidget;
    sidebar_->setMinimumWidth(180);
    sidebar_->setMaximumWidth(260);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setIconSize(QSize(18, 18));
    const auto header = [this](const QString& text) {
        auto* item = new QListWidgetItem(text, sidebar_);
        // Headers carry no flags: they cannot be selected, clicked or made current.
        item->setFlags(Qt::NoItemFlags);
        QFont font = item->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 0.85);
        item->setFont(font);
        // Room above and below: a CJK glyph, drawn by a fallback font,
        // reaches past the small font's own height, and each row is clipped
        // to its rectangle.
        const QFontMetrics metrics(font);
        const int ink = metrics.tightBoundingRect(text).height();
        // The row is as tall as the larger of the font's height and the text's inked height, plus
        // 10; the width is the text's advance plus 8.
        item->setSizeHint(QSize(metrics.horizontalAdvance(text) + 8, std::max(metrics.height(), ink) + 10));
    };
    header(L10n(QStringLiteral("Device")));
    const Device& device = model_->device();
    auto* phone = new QListWidgetItem(sidebar_);
    // Enabled but not selectable, and with no path, so activating it navigates nowhere.
    phone->setFlags(Qt::ItemIsEnabled);
    phone->setIcon(SymbolIcon::icon(QStringLiteral("iphone.gen3")));
    // English's raw word in capitals; every other language's word as it writes it ("Wi-Fi", "WLAN").
    const QString transport = DeviceTexts::transport(device.transport);
    // Two lines: the model name, or the id when the model is empty, then the transport.
    phone->setText((device.model.isEmpty() ? device.id : device.model) + QLatin1Char('\n')
                   + (transport == Device::rawValue(device.transport) ? transport.toUpper() : transport));
    header(L10n(QStringLiteral("Favorites")));
    int initial = -1;
    for (const FilesViewModel::Shortcut& shortcut : FilesViewModel::shortcuts()) {
        auto* item = new QListWidgetItem(SymbolIcon::icon(shortcut.systemImage), L10n(shortcut.name), sidebar_);
        item->setData(shortcutPathRole, shortcut.path);
        // initial stays -1 when no favourite matches selectedShortcut_, and then no row is
        // highlighted.
        if (shortcut.path == selectedShortcut_) initial = sidebar_->row(item);
    }
    // Set before the connections below, so highlighting the starting favourite does not navigate.
    sidebar_->setCurrentRow(initial);
    // A favourite goes to its folder, also the highlighted one from a folder
    // below it; the press that makes it current has gone there already.
    const auto open = [this](QListWidgetItem* item) {
        if (!item) return;
        const QString path = item->data(shortcutPathRole).toString();
        if (path.isEmpty() || path == model_->currentPath()) return;
        selectedShortcut_ = path;
        launch([path](FilesViewModel& m) { return m.go(path); });
    };
    // A press that changes the current row, a click on the row already current, and keyboard
    // activation each reach open.
    connect(sidebar_, &QListWidget::currentItemChanged, this, open);
    connect(sidebar_, &QListWidget::itemClicked, this, open);
    connect(sidebar_, &QListWidget::itemActivated, this, open);
    return sidebar_;
}

QWidget* FilesView::makeActionBar() {
    auto* bar = new ActionBar;
    actionBar_ = bar;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    buttons_[int(Action::up)] = toolButton(L10n(QStringLiteral("Up")), QStringLiteral("chevron.up"));
    buttons_[int(Action::up)]->setToolTip(L10n(QStringLiteral("Up one directory")));
    buttons_[int(Action::reload)] = toolButton(L10n(QStringLiteral("Reload")), QStringLiteral("arrow.clockwise"));
    buttons_[int(Action::reload)]->setToolTip(L10n(QStringLiteral("Reload current folder")));
    buttons_[int(Action::selectAll)] =
        toolButton(L10n(QStringLiteral("Select All")), QStringLiteral("checkmark.square"));
    buttons_[int(Action::newFolder)] =
        toolButton(L10n(QStringLiteral("New Folder")), QStringLiteral("folder.badge.plus"));
    buttons_[int(Action::upload)] = toolButton(L10n(QStringLiteral("Upload")), QStringLiteral("arrow.up.circle"));
    buttons_[int(Action::download)] =
        toolButton(L10n(QStringLiteral("Download")), QStringLiteral("arrow.down.circle.fill"));
    buttons_[int(Action::saveTo)] =
        toolButton(L10n(QStringLiteral("Save To…")), QStringLiteral("folder.badge.arrow.down"));
    // Buttons 0 to 2 sit left of the stretch and 3 to 6 right of it, so the bar follows Action's
    // numeric order.
    for (int i = 0; i < 3; ++i) row->addWidget(buttons_[i]);
    row->addStretch(1);
    for (int i = 3; i < 7; ++i) row->addWidget(buttons_[i]);
    // Handed over only once all seven exist and those that have tooltips carry them, since
    // setButtons records each tooltip then.
    bar->setButtons(QList<QToolButton*>(std::begin(buttons_), std::end(buttons_)));

    auto* uploadMenu = new QMenu(buttons_[int(Action::upload)]);
    uploadMenu->addAction(L10n(QStringLiteral("Files…")), this, [this] { chooseUpload(false); });
    uploadMenu->addAction(L10n(QStringLiteral("Folder…")), this, [this] { chooseUpload(true); });
    buttons_[int(Action::upload)]->setMenu(uploadMenu);
    // A press opens the Files and Folder menu at once; the button has no click action of its own.
    buttons_[int(Action::upload)]->setPopupMode(QToolButton::InstantPopup);
    QFont prominent = buttons_[int(Action::download)]->font();
    prominent.setBold(true);
    buttons_[int(Action::download)]->setFont(prominent);

    connect(buttons_[int(Action::up)], &QToolButton::clicked, this,
            [this] { launch([](FilesViewModel& m) { return m.goUp(); }); });
    connect(buttons_[int(Action::reload)], &QToolButton::clicked, this,
            [this] { launch([](FilesViewModel& m) { return m.load(); }); });
    connect(buttons_[int(Action::selectAll)], &QToolButton::clicked, this, [this] {
        const auto& entries = model_->entries();
        // A toggle: with every entry selected it clears the set, otherwise it selects every listed
        // name; an empty listing gives an empty set.
        const bool all = !entries.isEmpty() && model_->selection().size() == entries.size();
        QSet<QString> names;
        if (!all)
            for (const SyncEntry& entry : entries) names.insert(entry.name);
        model_->setSelection(names);
    });
    connect(buttons_[int(Action::newFolder)], &QToolButton::clicked, this, &FilesView::newFolder);
    connect(buttons_[int(Action::download)], &QToolButton::clicked, this,
            [this] { download(model_->selectedEntries()); });
    connect(buttons_[int(Action::saveTo)], &QToolButton::clicked, this, [this] {
        // The title counts the entries selected at the moment of the click.
        const QList<SyncEntry> entries = model_->selectedEntries();
        saveTo(entries, L10n(QStringLiteral("Choose Folder on Computer to Save %1 Item(s)")).arg(entries.size()));
    });
    return bar;
}

QWidget* FilesView::makePathBar() {
    pathBar_ = new PathBar;
    connect(pathBar_, &PathBar::chosen, this,
            [this](const QString& path) { launch([path](FilesViewModel& m) { return m.go(path); }); });
    // Choosing the folder already shown also clears the selection; choosing another folder only
    // navigates.
    connect(pathBar_, &PathBar::currentChosen, this, [this](const QString& path) {
        model_->setSelection({});
        launch([path](FilesViewModel& m) { return m.go(path); });
    });
    return pathBar_;
}

QWidget* FilesView::makeTableArea() {
    auto* area = new QWidget;
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto* table = new FileTableView;
    table_ = table;
    table_->setModel(proxy_);
    table_->setSortingEnabled(true);
    // Starts by name, ascending; the proxy puts folders first in either direction.
    table_->sortByColumn(FileTableModel::name, Qt::AscendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setDragEnabled(true);
    // The table never takes drops itself; drops land on FilesView.
    table_->setDragDropMode(QAbstractItemView::DragOnly);
    table_->setDefaultDropAction(Qt::CopyAction);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    // Middle elision keeps both a name's start and its extension.
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setIconSize(QSize(FileIcon::side, FileIcon::side));
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(36);
    table_->horizontalHeader()->setSectionResizeMode(FileTableModel::name, QHeaderView::Stretch);
    table_->horizontalHeader()->resizeSection(FileTableModel::size, 100);
    table_->horizontalHeader()->resizeSection(FileTableModel::modified, 160);
    table_->horizontalHeader()->setMinimumSectionSize(80);
    table_->setFrameShape(QFrame::NoFrame);
    table->toggle = [this](const QModelIndex& index) {
        // The raw name from nameRole is used, not the escaped display text, since the selection
        // holds raw names.
        toggleSelection(proxy_->data(proxy_->index(index.row(), FileTableModel::name), FileTableModel::nameRole).toString());
    };
    table->drag = [this](const QModelIndex& index) {
        if (!index.isValid()) return;
        // Proxy rows follow the sort order, so each is mapped to its source row before the entry
        // is read.
        const SyncEntry entry = tableModel_->entry(proxy_->mapToSource(index).row());
        // A drag from a row inside a selection of two or more takes the whole selection; any other
        // drag takes that row alone, whatever else is selected.
        if (model_->selection().size() >= 2 && model_->selection().contains(entry.name)) {
            dragSelection();
            return;
        }
        detach([](QPointer<FilesView> view, QList<SyncEntry> one) -> QCoro::Task<void> {
            if (view) co_await view->dragOut(one);
        }(this, QList<SyncEntry>{entry}));
    };
    const auto entryAt = [this](const QModelIndex& index) { return tableModel_->entry(proxy_->mapToSource(index).row()); };
    // The delegate is parented to the table and goes with it; its two callbacks map the proxy
    // index to the entry the same way entryAt does.
    table_->setItemDelegateForColumn(
        FileTableModel::name,
        new FileRowDelegate(
            [this, entryAt](const QModelIndex& index) {
                const SyncEntry entry = entryAt(index);
                launch([entry](FilesViewModel& m) { return m.enter(entry); });
            },
            [this, entryAt](const QModelIndex& index) { download({entryAt(index)}); }, table_));
    // Selections made in the table by mouse or keyboard are copied into the model.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FilesView::pullSelectionFromTable);
    table->activate = [this](const QModelIndex& index) {
        if (index.isValid()) activate(tableModel_->entry(proxy_->mapToSource(index).row()));
    };
    table->activateSelection = [this] { activateSelection(); };
    // Double click and Return both reach activate, so they do the same thing to a row.
    connect(table_, &QTableView::doubleClicked, this, table->activate);
    connect(table_, &QTableView::customContextMenuRequested, this, &FilesView::showContextMenu);
    grid->addWidget(table_, 0, 0);

    overlay_ = new QLabel;
    overlay_->setAlignment(Qt::AlignCenter);
    // Overlay and drag notice share the table's cell and draw over it; the overlay lets clicks
    // through to the rows.
    overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay_->setForegroundRole(QPalette::PlaceholderText);
    overlay_->setWordWrap(true);
    grid->addWidget(overlay_, 0, 0, Qt::AlignCenter);
    dragNotice_ = new QLabel(L10n(QStringLiteral("Preparing drag…")));
    dragNotice_->setAlignment(Qt::AlignCenter);
    dragNotice_->setContentsMargins(16, 10, 16, 10);
    dragNotice_->setAutoFillBackground(true);
    dragNotice_->hide();
    grid->addWidget(dragNotice_, 0, 0, Qt::AlignCenter);
    // The pill floats in a band of the rows' colour below the table, which
    // gives it the room while it shows: every row can be scrolled clear of
    // it, seen and clicked.
    area->setBackgroundRole(QPalette::Base);
    area->setAutoFillBackground(true);
    // The pill sits in row 1 below the table; row 0 takes all the stretch, so a hidden pill takes
    // no room.
    grid->addWidget(makePill(), 1, 0, Qt::AlignHCenter);
    grid->setRowStretch(0, 1);
    return area;
}

QWidget* FilesView::makePill() {
    // The pill stands 14 points above the area's bottom edge, clear of its sides.
    pill_ = new QWidget;
    auto* holder = new QVBoxLayout(pill_);
    holder->setContentsMargins(12, 8, 12, 14);
    auto* capsule = new QFrame;
    capsule->setObjectName(QStringLiteral("selectionPill"));
    capsule->setStyleSheet(QStringLiteral("#selectionPill { background: palette(window); border: 1px solid palette(mid);"
                                          " border-radius: 18px; }"));
    holder->addWidget(capsule);
    auto* row = new QHBoxLayout(capsule);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto* handle = new DragHandle;
    handle->setObjectName(QStringLiteral("selectionPillHandle"));
    handle->setStyleSheet(QStringLiteral("background: palette(highlight); color: palette(highlighted-text);"
                                         " border-radius: 12px; padding: 6px 14px; font-weight: 600;"));
    // Its words wrap where the table is narrower than the pill would be on
    // one line (German, French): the pill never widens the window past a
    // small screen.
    handle->setWordWrap(true);
    handle->setAlignment(Qt::AlignCenter);
    handle->setCursor(Qt::OpenHandCursor);
    handle->setToolTip(L10n(QStringLiteral("Drag this onto your desktop or any file manager folder")));
    handle->drag = [this] { dragSelection(); };
    pillLabel_ = handle;
    row->addWidget(handle);
    auto* download = new QPushButton(SymbolIcon::icon(QStringLiteral("arrow.down.circle.fill")), QString());
    // Drawn as the default button, marking download as the pill's primary action.
    download->setDefault(true);
    connect(download, &QPushButton::clicked, this, [this] { this->download(model_->selectedEntries()); });
    pillDownload_ = download;
    row->addWidget(download);
    auto* save = new QPushButton(SymbolIcon::icon(QStringLiteral("folder.badge.arrow.down")), L10n(QStringLiteral("Save To…")));
    connect(save, &QPushButton::clicked, this, [this] {
        const QList<SyncEntry> entries = model_->selectedEntries();
        saveTo(entries, L10n(QStringLiteral("Choose Folder on Computer to Save %1 Item(s)")).arg(entries.size()));
    });
    row->addWidget(save);
    auto* clear = new QToolButton;
    clear->setIcon(SymbolIcon::icon(QStringLiteral("xmark.circle.fill")));
    clear->setAutoRaise(true);
    clear->setToolTip(L10n(QStringLiteral("Clear Selection")));
    connect(clear, &QToolButton::clicked, this, [this] { model_->setSelection({}); });
    row->addWidget(clear);
    // Hidden until refreshPill finds a selection.
    pill_->hide();
    return pill_;
}

QWidget* FilesView::makeStatusBar() {
    status_ = new QStackedWidget;
    auto* idle = new QWidget;
    auto* row = new QHBoxLayout(idle);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);
    statusIcon_ = new QLabel;
    statusIcon_->setPixmap(SymbolIcon::icon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(16, 16));
    statusLabel_ = new QLabel;
    // Messages quote the phone's names and texts.
    statusLabel_->setTextFormat(Qt::PlainText);
    statusLabel_->setForegroundRole(QPalette::PlaceholderText);
    // Ignored horizontally: the label's text alone does not set its width; refreshStatus sets a
    // minimum width instead.
    statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long message (what a phone that went away left uncopied) wraps.
    statusLabel_->setWordWrap(true);
    // The whole path in its tooltip; shortened in the middle where the row is narrow.
    pathLabel_ = new ElidedLabel(Qt::ElideMiddle);
    pathLabel_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    pathLabel_->setStyleSheet(QStringLiteral("background: palette(alternate-base); border-radius: 8px; padding: 3px 8px;"));
    row->addWidget(statusIcon_);
    row->addWidget(statusLabel_, 1);
    row->addWidget(pathLabel_, 0, Qt::AlignVCenter);
    status_->addWidget(idle);
    transferPanel_ = new TransferPanel;
    connect(transferPanel_, &TransferPanel::cancelRequested, this, [this] { model_->cancelTransfer(); });
    // Page 0 is the idle row and page 1 the transfer panel; refreshTransfer and
    // isTransferPanelShown rely on these indices.
    status_->addWidget(transferPanel_);
    status_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Progress comes with every chunk; the panel is painted at most every 50 ms.
    transferTimer_ = new QTimer(this);
    transferTimer_->setSingleShot(true);
    transferTimer_->setInterval(50);
    // On timeout the panel gets the latest state, not the one that started the timer, so changes
    // in between are merged.
    connect(transferTimer_, &QTimer::timeout, this, [this] {
        if (model_->transfer()) transferPanel_->setState(*model_->transfer());
    });
    return status_;
}

// ---- Refreshing from the model ----

void FilesView::refreshActions() {
    const bool loading = model_->isLoading();
    const bool transferring = model_->transfer().has_value();
    const auto& entries = model_->entries();
    const qsizetype selected = model_->selection().size();
    const bool all = !entries.isEmpty() && selected == entries.size();
    // Up is off at the root "/" and while a listing loads.
    buttons_[int(Action::up)]->setEnabled(model_->currentPath() != QLatin1String("/") && !loading);
    buttons_[int(Action::reload)]->setEnabled(!loading);
    buttons_[int(Action::selectAll)]->setEnabled(!entries.isEmpty() && !loading);
    buttons_[int(Action::selectAll)]->setText(all ? L10n(QStringLiteral("Deselect All")) : L10n(QStringLiteral("Select All")));
    buttons_[int(Action::newFolder)]->setEnabled(!loading);
    buttons_[int(Action::upload)]->setEnabled(!loading && !transferring);
    // Download and Save To need only a selection and no running transfer, so they stay usable
    // while a listing loads.
    buttons_[int(Action::download)]->setEnabled(selected > 0 && !transferring);
    buttons_[int(Action::download)]->setText(selected < 2 ? L10n(QStringLiteral("Download"))
                                                          : L10n(QStringLiteral("Download (%1)")).arg(selected));
    buttons_[int(Action::saveTo)]->setEnabled(selected > 0 && !transferring);
    refreshPill();
}

void FilesView::refreshPath() { pathBar_->setComponents(model_->pathComponents()); }

QList<QAbstractButton*> FilesView::pathButtons() const { return pathBar_->folderButtons(); }

QAbstractButton* FilesView::rootButton() const { return pathBar_->rootButton(); }

void FilesView::refreshOverlay() {
    if (model_->isLoading()) {
        overlay_->setText(L10n(QStringLiteral("Loading…")));
        overlay_->show();
    } else if (model_->entries().isEmpty()) {
        // Rich text, with the translated words HTML-escaped so a translation holding < or & shows
        // as written.
        overlay_->setText(QStringLiteral("<b>%1</b><br>%2")
                              .arg(L10n(QStringLiteral("Empty Folder")).toHtmlEscaped(),
                                   L10n(QStringLiteral("Drag files here to upload, or pick a different folder."))
                                       .toHtmlEscaped()));
        overlay_->show();
    } else {
        overlay_->clear();
        overlay_->hide();
    }
}

QString FilesView::overlayText() const {
    // Gives the overlay's words without markup, just the heading for an empty folder;
    // isVisibleTo(this) ignores whether the window itself is shown.
    if (!overlay_->isVisibleTo(const_cast<FilesView*>(this))) return {};
    if (model_->isLoading()) return L10n(QStringLiteral("Loading…"));
    return L10n(QStringLiteral("Empty Folder"));
}

void FilesView::refreshStatus() {
    if (const auto& error = model_->lastError()) {
        statusIcon_->show();
        statusLabel_->setText(*error);
        statusLabel_->setToolTip(*error);
    } else {
        statusIcon_->hide();
        QString text = FileTexts::itemCount(model_->entries().size());
        if (!model_->selection().isEmpty())
            text += QStringLiteral(" · ") + L10n(QStringLiteral("%1 selected")).arg(model_->selection().size());
        statusLabel_->setText(text);
        statusLabel_->setToolTip({});
    }
    // The count keeps its line beside a long path, which is shortened
    // instead; a message wraps within the room it is given.
    const int textWidth = statusLabel_->fontMetrics().horizontalAdvance(statusLabel_->text()) + 4;
    statusLabel_->setMinimumWidth(model_->lastError() ? std::min(textWidth, 240) : textWidth);
    pathLabel_->setFullText(printableName(model_->currentPath()));
}

QString FilesView::statusText() const { return statusLabel_->text(); }

// Empty once the toast is fading out, even while it can still be seen.
QString FilesView::toastText() const { return toast_->targetOpacity() > 0 ? toast_->text().trimmed() : QString(); }

void FilesView::refreshTransfer() {
    const auto& transfer = model_->transfer();
    if (!transfer) {
        transferTimer_->stop();
        status_->setCurrentIndex(0);
        return;
    }
    // A transfer's first state shows at once as the page switches; later changes only start the
    // timer when it is idle, so the panel repaints at most once per 50 ms.
    if (status_->currentIndex() != 1) {
        transferPanel_->setState(*transfer);
        status_->setCurrentIndex(1);
    } else if (!transferTimer_->isActive()) {
        transferTimer_->start();
    }
}

bool FilesView::isTransferPanelShown() const { return status_->currentIndex() == 1; }

void FilesView::refreshBanner() {
    const auto& state = model_->installState();
    if (!state) {
        banner_->hide();
        banner_->clear();
        return;
    }
    QString border;
    QString symbol;
    // The phase picks the border colour and the leading symbol; installing has no symbol.
    switch (state->phase) {
    case InstallState::Phase::installing: border = QStringLiteral("rgba(128,128,128,0.3)"); break;
    case InstallState::Phase::succeeded:
        border = QStringLiteral("rgba(52,199,89,0.6)");
        symbol = QStringLiteral("✔ ");
        break;
    case InstallState::Phase::failed:
        border = QStringLiteral("rgba(255,59,48,0.6)");
        symbol = QStringLiteral("⚠ ");
        break;
    }
    QString text = state->text();
    if (state->phase == InstallState::Phase::failed)
        text = banner_->fontMetrics().elidedText(text, Qt::ElideMiddle, 2 * 480);
    banner_->setText(symbol + text);
    banner_->setStyleSheet(QStringLiteral("QLabel { margin-top: 12px; background: palette(window); border: 1px solid %1;"
                                          " border-radius: 10px; padding: 8px 14px; }")
                               .arg(border));
    banner_->show();
    // Raised so it stays above the column that shares its grid cell.
    banner_->raise();
}

QString FilesView::bannerText() const { return banner_->isVisibleTo(const_cast<FilesView*>(this)) ? banner_->text() : QString(); }

void FilesView::refreshPill() {
    // pill_ is null until makePill has run.
    if (!pill_) return;
    const qsizetype n = model_->selection().size();
    // Hidden during a transfer whatever the selection, and with an empty selection.
    const bool show = n > 0 && !model_->transfer();
    if (show) {
        const QString word = n == 1 ? L10n(QStringLiteral("Item")) : L10n(QStringLiteral("Items"));
        pillLabel_->setText(L10n(QStringLiteral("Drag %1 Selected %2 to the Desktop / File Manager")).arg(n).arg(word));
        pillDownload_->setText(L10n(QStringLiteral("Download (%1)")).arg(n));
    }
    // Read before setVisible, which would otherwise make every showing look like none.
    const bool appearing = show && pill_->isHidden();
    pill_->setVisible(show);
    // The pill's band takes the table's lowest rows. Only the row just
    // ticked, when the band now hides it, is scrolled back into sight, as
    // little as that takes: every other row stays under the pointer, so a
    // second tick lands where the person aims.
    if (appearing)
        QTimer::singleShot(0, table_, [table = table_] {
            if (table->currentIndex().isValid()) table->scrollTo(table->currentIndex(), QAbstractItemView::EnsureVisible);
        });
}

bool FilesView::isPillShown() const { return pill_->isVisibleTo(const_cast<FilesView*>(this)); }

// ---- Selection ----

void FilesView::pushSelectionToTable() {
    // Stops pullSelectionFromTable from writing back the selection changes made here.
    syncingSelection_ = true;
    QItemSelection selection;
    const QSet<QString>& names = model_->selection();
    for (int row = 0; row < proxy_->rowCount(); ++row) {
        const QModelIndex index = proxy_->index(row, FileTableModel::name);
        // Names not in the current listing match no row and are ignored.
        if (names.contains(index.data(FileTableModel::nameRole).toString())) selection.select(index, index);
    }
    // ClearAndSelect replaces the table's selection; an empty set clears it.
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    syncingSelection_ = false;
}

void FilesView::pullSelectionFromTable() {
    if (syncingSelection_) return;
    QSet<QString> names;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows(FileTableModel::name))
        names.insert(index.data(FileTableModel::nameRole).toString());
    // Only a real change is written, so the model's selectionChanged does not fire for nothing.
    if (names != model_->selection()) model_->setSelection(names);
}

void FilesView::toggleSelection(const QString& name) {
    QSet<QString> names = model_->selection();
    if (names.contains(name))
        names.remove(name);
    else
        names.insert(name);
    model_->setSelection(names);
}

QList<SyncEntry> FilesView::sortedEntries() const {
    QList<SyncEntry> rows;
    // Entries in the order the table shows them, read through the proxy.
    for (int row = 0; row < proxy_->rowCount(); ++row)
        rows.append(tableModel_->entry(proxy_->mapToSource(proxy_->index(row, 0)).row()));
    return rows;
}

QAbstractButton* FilesView::actionButton(Action action) const { return buttons_[int(action)]; }

int FilesView::widthForWords() const {
    // Before the view is shown the sidebar's width is not yet settled, so sidebarWidth stands in
    // for it.
    const int beside = sidebar_->width() > 0 && isVisible() ? sidebar_->width() : sidebarWidth;
    // actionBar_ is the ActionBar made in makeActionBar, so the cast holds.
    return beside + splitter_->handleWidth() + static_cast<const ActionBar*>(actionBar_)->widthForWords();
}

RenameSheet* FilesView::renameSheet() const { return renameSheet_.data(); }

// ---- Actions ----

void FilesView::activate(const SyncEntry& entry) {
    if (entry.isDirectory())
        launch([entry](FilesViewModel& m) { return m.enter(entry); });
    else
        download({entry});
}

void FilesView::activateSelection() {
    // One row: what a double click does. Several: what the pill's primary
    // action does, for all of them together (the model says why when a
    // batch cannot start, and then nothing is copied).
    const QList<SyncEntry> entries = model_->selectedEntries();
    if (entries.size() == 1)
        activate(entries.first());
    else if (!entries.isEmpty())
        download(entries);
}

void FilesView::download(const QList<SyncEntry>& entries) {
    // The entries are copied into the operation, so later changes to the caller's list do not
    // reach it.
    launch([entries](FilesViewModel& m) { return m.download(entries); });
}

void FilesView::saveTo(const QList<SyncEntry>& entries, const QString& title) {
    // Window-modal and opened without blocking; the dialog deletes itself on close.
    auto* dialog = new QFileDialog(this, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, L10n(QStringLiteral("Save Here")));
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this, entries](const QString& folder) {
        // An empty path from the dialog starts nothing.
        if (folder.isEmpty()) return;
        launch([entries, folder](FilesViewModel& m) { return m.download(entries, folder); });
    });
    dialog->open();
}

void FilesView::chooseUpload(bool folders) {
    auto* dialog = new QFileDialog(this, folders ? L10n(QStringLiteral("Upload Folder")) : L10n(QStringLiteral("Upload Files")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    if (folders) dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, L10n(QStringLiteral("Upload")));
    dialog->setWindowModality(Qt::WindowModal);
    // filesSelected serves both modes: several files, or one folder.
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& paths) {
        if (paths.isEmpty()) return;
        launch([paths](FilesViewModel& m) { return m.upload(paths); });
    });
    dialog->open();
}

void FilesView::newFolder() {
    // The folder is made even if the view goes meanwhile, as the model is held by shared_ptr; the
    // rename sheet opens only if the view still exists, a name came back and the listing holds
    // that entry.
    detach([](QPointer<FilesView> view, std::shared_ptr<FilesViewModel> model) -> QCoro::Task<void> {
        const std::optional<QString> made = co_await model->makeDirectory();
        if (!view || !made) co_return;
        if (const auto entry = model->entry(*made)) view->openRenameSheet(*entry);
    }(this, model_));
}

void FilesView::openRenameSheet(const SyncEntry& entry) {
    // Only one sheet at a time: a previous one is closed, and deletes itself on close.
    if (renameSheet_) renameSheet_->close();
    // The sheet judges names by what the table lists, anew whenever a listing
    // changes it while the sheet is open. Another folder shown by then lists
    // nothing of the sheet's: the rename would aim at that folder.
    const QString folder = model_->currentPath();
    // For a sheet opened on /sdcard/DCIM, navigating to /sdcard makes this give an empty set, so
    // no name counts as taken there.
    const auto listedNames = [model = model_.get(), folder] {
        QSet<QString> names;
        if (model->currentPath() == folder)
            for (const SyncEntry& listed : model->entries()) names.insert(listed.name);
        return names;
    };
    auto* sheet = new RenameSheet(entry.name, printableName(entry.name), entry.isDirectory(), listedNames(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    for (auto signal : {&FilesViewModel::entriesChanged, &FilesViewModel::currentPathChanged})
        connect(model_.get(), signal, sheet, [sheet, listedNames] { sheet->setListed(listedNames()); });
    connect(sheet, &RenameSheet::committed, this, [this, entry](const QString& name) {
        // The entry was captured when the sheet opened, so the rename aims at that entry whatever
        // is listed later.
        launch([entry, name](FilesViewModel& m) { return m.rename(entry, name); });
    });
    renameSheet_ = sheet;
    sheet->open();
}

void FilesView::confirmDelete(const QList<SyncEntry>& entries) {
    // An empty list shows no question.
    if (entries.isEmpty()) return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    // The question names the phone's file: it must read exactly as that name.
    box->setTextFormat(Qt::PlainText);
    box->setText(entries.size() == 1 ? L10n(QStringLiteral("Delete “%1”?")).arg(printableName(entries.first().name))
                                     : L10n(QStringLiteral("Delete %1 items?")).arg(entries.size()));
    box->setInformativeText(L10n(QStringLiteral("This cannot be undone.")));
    // Deletion runs only when this button was the one clicked; closing the box any other way does
    // nothing.
    QPushButton* remove = box->addButton(L10n(QStringLiteral("Delete")), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(L10n(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    // Return never deletes by itself.
    box->setDefaultButton(cancel);
    cancel->setFocus();
    connect(box, &QMessageBox::buttonClicked, this, [this, remove, entries](QAbstractButton* clicked) {
        if (clicked == remove) launch([entries](FilesViewModel& m) { return m.deleteEntries(entries); });
    });
    box->open();
}

std::unique_ptr<QMenu> FilesView::contextMenu(const QSet<QString>& names) {
    auto menu = std::make_unique<QMenu>();
    QList<SyncEntry> items;
    // Items come from the current listing, so names no longer listed are dropped.
    for (const SyncEntry& entry : model_->entries())
        if (names.contains(entry.name)) items.append(entry);
    // Open and Rename appear only when exactly one listed entry is named.
    if (names.size() == 1 && items.size() == 1) {
        const SyncEntry entry = items.first();
        if (entry.isDirectory()) {
            menu->addAction(L10n(QStringLiteral("Open Folder")), this,
                            [this, entry] { launch([entry](FilesViewModel& m) { return m.enter(entry); }); });
            menu->addSeparator();
        }
        menu->addAction(L10n(QStringLiteral("Rename…")), this, [this, entry] { openRenameSheet(entry); });
        menu->addSeparator();
    }
    // The label counts names while the actions use the listed items.
    menu->addAction(names.size() < 2 ? L10n(QStringLiteral("Download"))
                                     : L10n(QStringLiteral("Download %1 Items")).arg(names.size()),
                    this, [this, items] { download(items); });
    menu->addAction(L10n(QStringLiteral("Save To Folder…")), this, [this, items] {
        saveTo(items, L10n(QStringLiteral("Choose Folder on Computer to Save %1 Item(s)")).arg(items.size()));
    });
    menu->addSeparator();
    menu->addAction(SymbolIcon::icon(QStringLiteral("trash")), L10n(QStringLiteral("Delete…")), this,
                    [this, items] { confirmDelete(items); });
    return menu;
}

void FilesView::showContextMenu(const QPoint& position) {
    const QModelIndex index = table_->indexAt(position);
    QSet<QString> names;
    if (index.isValid()) {
        const QString name = tableModel_->entry(proxy_->mapToSource(index).row()).name;
        // A right click on a selected row acts on the whole selection; on an unselected row, on
        // that row alone without changing the selection; on empty space, on nothing.
        names = model_->selection().contains(name) ? model_->selection() : QSet<QString>{name};
    }
    std::unique_ptr<QMenu> menu = contextMenu(names);
    QMenu* shown = menu.release();
    // Ownership passes to Qt: the menu deletes itself when closed.
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(table_->viewport()->mapToGlobal(position));
}

// ---- Drag and drop ----

QMimeData* FilesView::dragData(const QString& localPath) {
    auto* data = new QMimeData;
    // One local file URL, the staged copy's path.
    data->setUrls({FilePaths::urlOf(localPath)});
    return data;
}

void FilesView::dragSelection() {
    const QList<SyncEntry> entries = model_->selectedEntries();
    if (entries.isEmpty()) return;
    detach([](QPointer<FilesView> view, QList<SyncEntry> e) -> QCoro::Task<void> {
        if (view) co_await view->dragOut(e);
    }(this, entries));
}

QCoro::Task<std::optional<QString>> FilesView::dragOut(QList<SyncEntry> entries, bool startDrag) {
    // One staging at a time: a second call meanwhile returns empty at once.
    if (dragging_) co_return std::nullopt;
    dragging_ = true;
    QPointer<FilesView> self(this);
    const std::shared_ptr<FilesViewModel> model = model_;
    // The window keeps painting while the copy is made.
    QTimer::singleShot(150, this, [self] {
        if (self && self->dragging_) self->dragNotice_->show();
    });
    const std::optional<QString> staged = co_await model->stageForDrag(entries);
    // If the view went away during staging, the staged path is still returned, but no drag starts.
    if (!self) co_return staged;
    dragging_ = false;
    dragNotice_->hide();
    if (!staged || !startDrag) co_return staged;
    // No drag starts without the left button held.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        // Released while the copy was made: the next drag finds it ready.
        model->setLastError(L10n(QStringLiteral("The copy is ready: drag again to drop it.")));
        co_return staged;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(dragData(*staged));
    drag->setPixmap(FileIcon::icon(entries.first()).pixmap(32, 32));
    // The drag image is the first entry's icon; exec runs until the drop or cancel, offering copy
    // by default.
    drag->exec(dragActions, Qt::CopyAction);
    co_return staged;
}

void FilesView::handleDrop(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls)
        if (const QString path = FilePaths::localPathOf(url); !path.isEmpty()) paths << path;
    if (paths.isEmpty()) return;
    const FilePaths::DropSplit split = FilePaths::splitDrop(paths);
    // Installs and uploads are launched as two separate operations.
    if (!split.packages.isEmpty()) {
        // One after the other, beside the upload.
        launch([packages = split.packages](FilesViewModel& m) { return installAll(m, packages); });
    }
    if (!split.uploads.isEmpty())
        launch([uploads = split.uploads](FilesViewModel& m) { return m.upload(uploads); });
}

void FilesView::dragEnterEvent(QDragEnterEvent* event) {
    // Our own rows dragged back in are not a drop.
    if (event->source() == nullptr && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FilesView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() == nullptr && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FilesView::dropEvent(QDropEvent* event) {
    // Drops that dragEnterEvent would refuse are ignored here too.
    if (event->source() != nullptr || !event->mimeData()->hasUrls()) return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    handleDrop(event->mimeData()->urls());
}

QCoro::Task<FilesViewModel::ExistingChoice> FilesView::askAboutExisting(QPointer<QWidget> parent,
                                                                        QStringList existing) {
    // With the view gone there is no box to show, so the answer is cancel.
    if (!parent) co_return FilesViewModel::ExistingChoice::cancel;
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setText(existing.size() == 1 ? L10n(QStringLiteral("“%1” already exists.")).arg(printableName(existing.first()))
                                      : L10n(QStringLiteral("%1 items already exist.")).arg(existing.size()));
    box->setInformativeText(existing.size() == 1 ? L10n(QStringLiteral("Replace it, or skip it?"))
                                                 : L10n(QStringLiteral("Replace them, or skip the ones that exist?")));
    QPushButton* replace = box->addButton(L10n(QStringLiteral("Replace")), QMessageBox::DestructiveRole);
    const QString skipWord = existing.size() == 1 ? L10n(QStringLiteral("Skip")) : L10n(QStringLiteral("Skip Existing"));
    QPushButton* skip = box->addButton(skipWord, QMessageBox::AcceptRole);
    box->addButton(L10n(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    // Return skips rather than replacing.
    box->setDefaultButton(skip);
    auto answer = std::make_shared<Answer>();
    QObject::connect(box, &QMessageBox::buttonClicked, answer.get(), [answer, replace, skip](QAbstractButton* b) {
        // Replace gives 0, Skip 1, and Cancel or any other button 2.
        answer->finish(b == replace ? 0 : b == skip ? 1 : 2);
    });
    // A box closed without a button click finishes as cancel; after a click this finish is
    // ignored.
    QObject::connect(box, &QObject::destroyed, answer.get(), [answer] { answer->finish(2); });
    box->open();
    // The shared Answer outlives the box, since the lambdas and this frame each hold it until the
    // result is read.
    if (!answer->done) co_await qCoro(answer.get(), &Answer::finished);
    switch (answer->result) {
    case 0: co_return FilesViewModel::ExistingChoice::replace;
    case 1: co_return FilesViewModel::ExistingChoice::skip;
    default: co_return FilesViewModel::ExistingChoice::cancel;
    }
}

} // namespace veltrane

#include "FilesView.moc"
