/*
 * Builds the app launcher's widgets on top of an AppLauncherModel and keeps them in step with it.
 * The model's changed signal and the exporter's changed signal both lead to refresh(), which
 * rereads both and updates the header, the action row, the content page, the tiles and the error
 * row. Tiles are made lazily, one per package, and kept in tiles_; they are placed into the grid
 * again only when the shown order or the column count changes. While the view is shown it filters
 * every application event, so key presses in its own window reach model_->handle. The hotkey
 * popover follows the model's hotkey target, and a generation counter tells popovers the view
 * closed apart from ones the user closed.
 */
#include "Veltrane/Gui/Apps/AppLauncherView.h"

#include "Veltrane/Core/Apps/SpotlightAppExporter.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/SymbolIcon.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Shortcuts/HotkeyAction.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Shortcuts/KeyEventMapper.h"
#include "Veltrane/Gui/Apps/AppTile.h"
#include "Veltrane/Gui/Common/WidgetWindow.h"
#include "Veltrane/Gui/Shortcuts/HotkeyRecorder.h"
#include "Veltrane/Gui/Shortcuts/HotkeySettingsView.h"

#include "SharedModels/DetachedTask.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrane {

namespace {

// These are the page indices of content_; build() inserts the pages in this order.
enum Page { loadingPage, errorPage, emptyPage, gridPage };

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A label in a smaller font: the default size times scale, which is 0.85 unless given.
QLabel* caption(const QString& text, QWidget* parent, qreal scale = 0.85) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

// The action a launch hotkey is stored under; a tile's hotkey is looked up by it, and the recorder
// and the remove request use it too.
HotkeyAction hotkeyAction(const InstalledApp& app) {
    return HotkeyAction::launchApp(app.packageName, app.label, app.launchComponent);
}

} // namespace

// The model is a child of the view, so it lives as long as the view does. build() must run before
// the connects and the final refresh(), because they fill the widgets it creates; that refresh()
// gives the first state before any signal arrives.
AppLauncherView::AppLauncherView(AppLauncherModel::Environment environment, SpotlightAppExporter& exporter,
                                 const QString& serial, const QString& deviceName, std::function<void()> onClose,
                                 std::function<void(const InstalledApp&)> pick, QWidget* parent)
    : QWidget(parent), exporter_(exporter) {
    model_ = new AppLauncherModel(std::move(environment), serial, deviceName, std::move(onClose), std::move(pick), this);
    setObjectName(QStringLiteral("appLauncher"));
    setWindowTitle(L10n(QStringLiteral("Launch App")));
    setMinimumSize(480, 440);
    build();
    connect(model_, &AppLauncherModel::changed, this, &AppLauncherView::refresh);
    // Keeps the newly selected tile in view with a 12-pixel vertical margin; tiles hidden by the
    // filter are not scrolled to.
    connect(model_, &AppLauncherModel::selectionMoved, this, [this](const QString& package) {
        if (AppTile* shown = tile(package); shown && shown->isVisible()) scroll_->ensureWidgetVisible(shown, 0, 12);
    });
    connect(model_, &AppLauncherModel::hotkeyPopoverClosed, this, [this] {
        // The launcher's keys work again once its window has them.
        window()->raise();
        window()->activateWindow();
    });
    // An export changes the tile badges, the button's count and the progress bar, so it refreshes
    // the view too.
    connect(&exporter_, &AppExportService::changed, this, &AppLauncherView::refresh);
    refresh();
}

// Removes the application-wide filter if the view is destroyed while shown.
AppLauncherView::~AppLauncherView() { removeKeyMonitor(); }

// Each column takes 130 pixels, a tile plus the grid's 10-pixel spacing. The 24 is the two
// 12-pixel grid margins, and the extra 10 covers the last column, which has no spacing after it.
// For example, width 480 gives (480 - 24 + 10) / 130 = 3, and width 100 gives 0, which is raised
// to 1.
int AppLauncherView::columnsFor(int width) { return std::max(1, (width - 24 + 10) / 130); }

void AppLauncherView::install(WindowRegistry& registry, AppLauncherModel::Environment environment,
                              SpotlightAppExporter& exporter) {
    // Each request makes a new view wrapped in a WidgetWindow. The close callback must exist
    // before the view does, so it holds a shared QPointer that is filled right after construction,
    // and it does nothing once the view is destroyed. An empty title falls back to the phone's id,
    // and no pick callback is given.
    registry.setMaker(WindowKind::appLauncher, [environment, &exporter](const WindowRequest& request) {
        // The launcher closes whatever hosts it: the mirror window's panel,
        // or its own window.
        auto host = std::make_shared<QPointer<QWidget>>();
        auto* view = new AppLauncherView(
            environment, exporter, request.phone, request.title.isEmpty() ? request.phone : request.title,
            [host] {
                if (*host) (*host)->window()->close();
            },
            {});
        *host = view;
        return std::make_shared<WidgetWindow>(view);
    });
    // The hotkey settings get launchers with the caller's close and pick callbacks and no parent,
    // so the caller places and owns them.
    HotkeySettingsView::setAppPickerFactory(
        [environment, &exporter](const QString& serial, const QString& deviceName, std::function<void()> onClose,
                                 std::function<void(const InstalledApp&)> pick) -> QWidget* {
            return new AppLauncherView(environment, exporter, serial, deviceName, std::move(onClose), std::move(pick));
        });
}

// Lays out, from top to bottom: the header, a divider, the action row, the export banner, a
// divider, the content pages, the launch error row, a divider and the hint line.
// keepActionsWhole() finds the action row by the object name set here.
void AppLauncherView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: search, clear, Done.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("launcherHeader"));
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::AlternateBase);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 10, 10, 10);
    headerRow->setSpacing(8);
    auto* glass = new QLabel(header);
    glass->setPixmap(SymbolIcon::tinted(QStringLiteral("magnifyingglass"), 16, palette().color(QPalette::PlaceholderText),
                                        devicePixelRatioF()));
    headerRow->addWidget(glass);
    search_ = new QLineEdit(header);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(L10n(QStringLiteral("Search apps")));
    search_->setFrame(false);
    search_->setAttribute(Qt::WA_InputMethodEnabled);
    // The view's filter reads input-method events on this field to track whether text is still
    // being composed.
    search_->installEventFilter(this);
    connect(search_, &QLineEdit::textChanged, model_, &AppLauncherModel::setSearch);
    headerRow->addWidget(search_, 1);
    clear_ = new QToolButton(header);
    clear_->setObjectName(QStringLiteral("clearSearch"));
    clear_->setAutoRaise(true);
    clear_->setIcon(QIcon(SymbolIcon::tinted(QStringLiteral("xmark.circle.fill"), 16,
                                              palette().color(QPalette::PlaceholderText), devicePixelRatioF())));
    clear_->setToolTip(L10n(QStringLiteral("Clear")));
    connect(clear_, &QToolButton::clicked, this, [this] { search_->clear(); });
    headerRow->addWidget(clear_);
    // Done and Escape exist only when a close callback was given; Escape fires only while focus is
    // inside the launcher.
    if (model_->hasOnClose()) {
        auto* done = new QPushButton(L10n(QStringLiteral("Done")), header);
        done->setObjectName(QStringLiteral("doneButton"));
        done->setAutoDefault(false);
        connect(done, &QPushButton::clicked, model_, &AppLauncherModel::close);
        headerRow->addWidget(done);
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, model_, &AppLauncherModel::close);
    }
    column->addWidget(header);
    column->addWidget(divider(this));

    // Actions: the target of a click, the export of every app.
    auto* actions = new QWidget(this);
    actions->setObjectName(QStringLiteral("launcherActions"));
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(12, 6, 12, 6);
    actionRow->setSpacing(10);
    // As wide as the two targets' names need, in every language.
    auto* segments = new QWidget(actions);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    auto* group = new QButtonGroup(segments);
    // Each button's id in the group is its launch target's value, so idClicked passes the target
    // straight to setLaunchTarget, and the group keeps the two buttons exclusive.
    auto segment = [&](const QString& symbol, const QString& text, int target, const char* name) {
        auto* button = new QToolButton(segments);
        button->setObjectName(QString::fromLatin1(name));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // Never narrower than its name.
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        button->setIcon(SymbolIcon::icon(symbol));
        button->setText(text);
        group->addButton(button, target);
        segmentRow->addWidget(button);
        return button;
    };
    onPhone_ = segment(QStringLiteral("iphone"), L10n(QStringLiteral("Open on Phone")), AppLauncherModel::openOnPhone,
                       "targetPhone");
    inWindow_ = segment(QStringLiteral("arrow.up.right.square"), L10n(QStringLiteral("Pop-up Window (DeX)")),
                        AppLauncherModel::popUpWindow, "targetWindow");
    connect(group, &QButtonGroup::idClicked, model_, &AppLauncherModel::setLaunchTarget);
    actionRow->addWidget(segments);
    actionRow->addStretch(1);
    syncProgress_ = new QProgressBar(actions);
    // A range of 0 to 0 makes the bar a busy indicator; refresh() shows it only while every app is
    // being exported.
    syncProgress_->setRange(0, 0);
    syncProgress_->setFixedSize(40, 10);
    syncProgress_->setTextVisible(false);
    actionRow->addWidget(syncProgress_);
    sync_ = new QPushButton(actions);
    sync_->setObjectName(QStringLiteral("syncButton"));
    sync_->setAutoDefault(false);
    sync_->setIcon(SymbolIcon::icon(QStringLiteral("sparkle.magnifyingglass")));
    sync_->setToolTip(L10n(QStringLiteral("Export Android apps to ~/.local/share/applications so you can launch them "
                                          "from your desktop's applications menu or pin them to your dock")));
    QFont captionFont = sync_->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.9);
    captionFont.setWeight(QFont::Medium);
    sync_->setFont(captionFont);
    connect(sync_, &QPushButton::clicked, this, &AppLauncherView::sync);
    actionRow->addWidget(sync_);
    folder_ = new QToolButton(actions);
    folder_->setObjectName(QStringLiteral("openFolderButton"));
    folder_->setIcon(SymbolIcon::icon(QStringLiteral("folder")));
    folder_->setToolTip(L10n(QStringLiteral("Open ~/.local/share/applications in the file manager")));
    connect(folder_, &QToolButton::clicked, &exporter_, &SpotlightAppExporter::openLumrickAppsFolder);
    actionRow->addWidget(folder_);
    column->addWidget(actions);

    // The result of the last export of every app, until the launcher closes.
    banner_ = new QWidget(this);
    banner_->setObjectName(QStringLiteral("syncBanner"));
    auto* bannerColumn = new QVBoxLayout(banner_);
    bannerColumn->setContentsMargins(0, 0, 0, 0);
    bannerColumn->setSpacing(0);
    bannerColumn->addWidget(divider(banner_));
    auto* bannerBody = new QWidget(banner_);
    bannerBody->setStyleSheet(QStringLiteral("background: rgba(52, 199, 89, 20);"));
    auto* bannerRow = new QHBoxLayout(bannerBody);
    bannerRow->setContentsMargins(12, 5, 12, 5);
    bannerRow->setSpacing(8);
    bannerText_ = caption(QString(), bannerBody);
    bannerText_->setStyleSheet(QStringLiteral("color: #248a3d; background: transparent;"));
    bannerRow->addWidget(bannerText_);
    bannerRow->addStretch(1);
    auto* show = new QPushButton(L10n(QStringLiteral("Show in File Manager")), bannerBody);
    show->setObjectName(QStringLiteral("showInFileManager"));
    show->setFlat(true);
    show->setCursor(Qt::PointingHandCursor);
    show->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); font-weight: 600; border: none; background: transparent; }"));
    connect(show, &QPushButton::clicked, &exporter_, &SpotlightAppExporter::openLumrickAppsFolder);
    bannerRow->addWidget(show);
    bannerColumn->addWidget(bannerBody);
    column->addWidget(banner_);
    column->addWidget(divider(this));

    // Content: progress, error, no results, or the grid.
    content_ = new QStackedWidget(this);
    // Adds a leading stretch, and each page adds the trailing one after its widgets, which centres
    // them vertically.
    auto centred = [](QWidget* page) {
        auto* layout = new QVBoxLayout(page);
        layout->addStretch(1);
        return layout;
    };
    auto* loading = new QWidget(content_);
    QVBoxLayout* loadingColumn = centred(loading);
    auto* busy = new QProgressBar(loading);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(160);
    loadingColumn->addWidget(busy, 0, Qt::AlignHCenter);
    loadingText_ = new QLabel(loading);
    loadingText_->setObjectName(QStringLiteral("loadingText"));
    loadingText_->setAlignment(Qt::AlignCenter);
    loadingColumn->addWidget(loadingText_);
    loadingColumn->addStretch(1);
    content_->insertWidget(loadingPage, loading);

    auto* failed = new QWidget(content_);
    QVBoxLayout* failedColumn = centred(failed);
    auto* warning = new QLabel(failed);
    warning->setPixmap(SymbolIcon::tinted(QStringLiteral("exclamationmark.triangle"), 40,
                                          palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    failedColumn->addWidget(warning, 0, Qt::AlignHCenter);
    auto* failedTitle = new QLabel(L10n(QStringLiteral("Could not list apps")), failed);
    QFont titleFont = failedTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    failedTitle->setFont(titleFont);
    failedColumn->addWidget(failedTitle, 0, Qt::AlignHCenter);
    errorText_ = new QLabel(failed);
    errorText_->setObjectName(QStringLiteral("loadErrorText"));
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failedColumn->addWidget(errorText_);
    failedColumn->addStretch(1);
    content_->insertWidget(errorPage, failed);

    auto* empty = new QWidget(content_);
    QVBoxLayout* emptyColumn = centred(empty);
    auto* emptyGlass = new QLabel(empty);
    emptyGlass->setPixmap(SymbolIcon::tinted(QStringLiteral("magnifyingglass"), 40,
                                             palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    emptyColumn->addWidget(emptyGlass, 0, Qt::AlignHCenter);
    noResultsTitle_ = new QLabel(empty);
    noResultsTitle_->setObjectName(QStringLiteral("noResultsTitle"));
    // Reuses the failure title's larger bold font.
    noResultsTitle_->setFont(titleFont);
    noResultsTitle_->setAlignment(Qt::AlignCenter);
    noResultsTitle_->setWordWrap(true);
    emptyColumn->addWidget(noResultsTitle_);
    auto* hint = new QLabel(L10n(QStringLiteral("Check the spelling or try a new search.")), empty);
    hint->setAlignment(Qt::AlignCenter);
    hint->setForegroundRole(QPalette::PlaceholderText);
    emptyColumn->addWidget(hint);
    emptyColumn->addStretch(1);
    content_->insertWidget(emptyPage, empty);

    scroll_ = new QScrollArea(content_);
    scroll_->setObjectName(QStringLiteral("appGrid"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gridHost_ = new QWidget(scroll_);
    grid_ = new QGridLayout(gridHost_);
    grid_->setContentsMargins(12, 12, 12, 12);
    grid_->setSpacing(10);
    scroll_->setWidget(gridHost_);
    scroll_->installEventFilter(this); // its width sets the columns
    content_->insertWidget(gridPage, scroll_);
    column->addWidget(content_, 1);

    // The last failed launch on the phone, until the next one starts.
    errorRow_ = new QWidget(this);
    errorRow_->setObjectName(QStringLiteral("launchErrorRow"));
    auto* errorColumn = new QVBoxLayout(errorRow_);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->setSpacing(0);
    errorColumn->addWidget(divider(errorRow_));
    auto* errorLine = new QHBoxLayout;
    errorLine->setContentsMargins(8, 8, 8, 8);
    auto* errorIcon = new QLabel(errorRow_);
    errorIcon->setPixmap(SymbolIcon::tinted(QStringLiteral("exclamationmark.triangle.fill"), 14, QColor(255, 149, 0),
                                            devicePixelRatioF()));
    errorLine->addWidget(errorIcon);
    launchError_ = caption(QString(), errorRow_);
    launchError_->setObjectName(QStringLiteral("launchError"));
    launchError_->setStyleSheet(QStringLiteral("color: #c96a00;"));
    launchError_->setWordWrap(true);
    errorLine->addWidget(launchError_, 1);
    errorColumn->addLayout(errorLine);
    column->addWidget(errorRow_);

    column->addWidget(divider(this));
    // Pick mode gets a hint about choosing an app rather than about launching one.
    auto* hintLine = caption(model_->isPickMode()
                                 ? L10n(QStringLiteral("Shift+arrows move  ·  Enter or click to choose the app"))
                                 : L10n(QStringLiteral("💡 Click [↗] or double-click to pop up into a computer window (DeX)  ·  "
                                                       "Alt+Enter Pop-up  ·  Ctrl+K hotkey")),
                             this, 0.8);
    hintLine->setObjectName(QStringLiteral("hintLine"));
    hintLine->setAlignment(Qt::AlignCenter);
    hintLine->setWordWrap(true);
    hintLine->setForegroundRole(QPalette::PlaceholderText);
    hintLine->setContentsMargins(6, 6, 6, 6);
    column->addWidget(hintLine);
}

// Null for a package that has never been shown.
AppTile* AppLauncherView::tile(const QString& packageName) const { return tiles_.value(packageName); }

QWidget* AppLauncherView::hotkeyPopover() const { return popover_.data(); }

// Gives the tiles in the current grid order and leaves out packages that have no tile.
QList<AppTile*> AppLauncherView::visibleTiles() const {
    QList<AppTile*> shown;
    for (const QString& package : shownOrder_)
        if (AppTile* t = tiles_.value(package)) shown << t;
    return shown;
}

void AppLauncherView::keepActionsWhole() {
    // The window is never narrower than the action row's names need in the
    // chosen language (the export button's text follows the count).
    if (auto* actions = findChild<QWidget*>(QStringLiteral("launcherActions")))
        setMinimumWidth(std::max(480, actions->minimumSizeHint().width()));
}

// Rereads all state from the model and the exporter, so it can run any number of times; both
// change signals call it, so it must stay cheap.
void AppLauncherView::refresh() {
    const AppLauncherModel& m = *model_;
    // The text is written back only when it differs, because setText emits textChanged, which
    // calls setSearch, which emits changed again; writing it would also move the cursor while the
    // user types.
    if (search_->text() != m.search()) search_->setText(m.search());
    clear_->setVisible(!m.search().isEmpty());
    // Any target other than the pop-up window shows as the phone target.
    onPhone_->setChecked(m.launchTarget() != AppLauncherModel::popUpWindow);
    inWindow_->setChecked(m.launchTarget() == AppLauncherModel::popUpWindow);

    const int exported = int(exporter_.exportedPackages().size());
    sync_->setText(exported > 0 ? L10n(QStringLiteral("Applications Menu (%1)")).arg(exported)
                                : L10n(QStringLiteral("Add to Applications Menu")));
    // No export is offered before any apps are listed, nor while an export is running.
    sync_->setEnabled(!m.apps().isEmpty() && !exporter_.isSyncingAll());
    syncProgress_->setVisible(exporter_.isSyncingAll());
    folder_->setVisible(exported > 0);
    keepActionsWhole();
    banner_->setVisible(syncBanner_.has_value());
    bannerText_->setText(syncBanner_.value_or(QString()));

    const QList<InstalledApp> filtered = m.filtered();
    // The loading and error pages show only while no apps are known, so a reload, even a failed
    // one, keeps the old grid. Otherwise an empty filter result shows the no-results page, with
    // the trimmed search in its title when there is one.
    if (m.loading() && m.apps().isEmpty()) {
        loadingText_->setText(L10n(QStringLiteral("Listing apps on %1…")).arg(m.deviceName()));
        content_->setCurrentIndex(loadingPage);
    } else if (m.loadError() && m.apps().isEmpty()) {
        errorText_->setText(*m.loadError());
        content_->setCurrentIndex(errorPage);
    } else if (filtered.isEmpty()) {
        noResultsTitle_->setText(m.search().trimmed().isEmpty()
                                     ? L10n(QStringLiteral("No Results"))
                                     : L10n(QStringLiteral("No Results for “%1”")).arg(m.search().trimmed()));
        content_->setCurrentIndex(emptyPage);
    } else {
        content_->setCurrentIndex(gridPage);
    }

    // One tile per app, made once and kept while the launcher shows; the
    // bindings read once for all of them.
    HotkeyStore::seedIfNeeded();
    const QList<HotkeyBinding> bindings = HotkeyStore::loadStored();
    // Finds the first stored binding whose action equals the app's launch action and returns its
    // key combination as displayed; when none matches, the tile shows no hotkey.
    auto hotkeyOf = [&bindings](const InstalledApp& app) -> std::optional<QString> {
        const HotkeyAction action = hotkeyAction(app);
        for (const HotkeyBinding& binding : bindings)
            if (binding.action == action) return binding.combo.display();
        return std::nullopt;
    };
    QStringList order;
    // Tiles of apps the filter hides stay in tiles_ and keep their last state; relayoutGrid()
    // hides them.
    for (const InstalledApp& app : filtered) {
        order << app.packageName;
        AppTile* shown = tiles_.value(app.packageName);
        if (!shown) {
            shown = new AppTile(gridHost_);
            shown->setObjectName(QStringLiteral("tile:") + app.packageName);
            tiles_.insert(app.packageName, shown);
            connectTile(shown);
        }
        // The state of each shown tile is set again on every refresh: selected, launching,
        // exported, hotkey and pick mode.
        shown->setState(AppTile::State{app, m.selectedID() == app.packageName, m.launching() == app.packageName,
                                       exporter_.isExported(app.packageName), hotkeyOf(app), m.isPickMode()});
    }
    // The grid is rebuilt only when the list or its order changes, so a selection or launch update
    // only restates the tiles.
    if (order != shownOrder_) {
        shownOrder_ = order;
        relayoutGrid();
    }

    errorRow_->setVisible(m.launchError().has_value());
    launchError_->setText(m.launchError().value_or(QString()));

    // Opens the popover when the model names a target and no popover is open for that package,
    // which replaces one open for another package; closes it when the target is cleared.
    if (m.hotkeyTargetID() && (!popover_ || popoverPackage_ != *m.hotkeyTargetID())) openHotkeyPopover(*m.hotkeyTargetID());
    else if (!m.hotkeyTargetID() && popover_) closeHotkeyPopover();
}

// Deleting the taken layout items removes only their slots, not the tiles. Every tile is hidden
// first, so those not in shownOrder_ stay hidden. Tile i goes to row i / columns and column i %
// columns; with 3 columns, for example, the seventh tile (i = 6) lands at row 2, column 0.
void AppLauncherView::relayoutGrid() {
    while (grid_->count() > 0) delete grid_->takeAt(0);
    const int columns = std::max(1, model_->columns());
    shownColumns_ = columns;
    for (auto it = tiles_.cbegin(); it != tiles_.cend(); ++it) it.value()->hide();
    for (qsizetype i = 0; i < shownOrder_.size(); ++i) {
        AppTile* shown = tiles_.value(shownOrder_[i]);
        grid_->addWidget(shown, int(i / columns), int(i % columns));
        shown->show();
    }
    // columnCount() does not shrink after a wider layout, so columns past the current count get
    // stretch 0, while the used ones share the width equally.
    for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, c < columns ? 1 : 0);
    // A stretching row after the last one keeps the tiles packed at the top.
    grid_->setRowStretch(grid_->rowCount(), 1);
}

// The model is told the column count on every call, but the grid is rebuilt only when the count
// differs from the one last laid out.
void AppLauncherView::updateColumns() {
    const int columns = columnsFor(scroll_->width());
    model_->setColumns(columns);
    if (columns != shownColumns_) relayoutGrid();
}

// app reads the tile's current state when a signal fires, so every handler uses the app the tile
// shows now rather than the one it was made for.
void AppLauncherView::connectTile(AppTile* shown) {
    auto app = [shown] { return shown->state().app; };
    connect(shown, &AppTile::opened, this, [this, app] {
        const InstalledApp chosen = app();
        model_->setSelectedID(chosen.packageName);
        // An open follows the chosen target: popUpWindow opens the app in a window, and any other
        // target launches it on the phone.
        if (model_->launchTarget() == AppLauncherModel::popUpWindow) model_->launchInWindow(chosen, false);
        else model_->launch(chosen);
    });
    // A press selects at once; what it opens follows once the click is sure.
    connect(shown, &AppTile::pressed, this, [this, app] { model_->setSelectedID(app().packageName); });
    connect(shown, &AppTile::openInWindowRequested, this, [this, app] { model_->launchInWindow(app(), false); });
    connect(shown, &AppTile::openInDesktopRequested, this, [this, app] { model_->launchInWindow(app(), true); });
    connect(shown, &AppTile::exportRequested, this, [this, app](bool reveal) {
        try {
            exporter_.exportApp(app(), model_->serial(), QStringLiteral("popup"), reveal);
        } catch (...) {
            // The tile's badge tells whether it made it.
        }
    });
    connect(shown, &AppTile::removeExportRequested, this,
            [this, app] { exporter_.removeExportedApp(app().packageName); });
    // Selecting first keeps the selection on this tile; the new target makes the next refresh open
    // the popover here.
    connect(shown, &AppTile::setHotkeyRequested, this, [this, app] {
        model_->setSelectedID(app().packageName);
        model_->setHotkeyTargetID(app().packageName);
    });
    // Removes the stored binding for this app's launch action.
    connect(shown, &AppTile::removeHotkeyRequested, this, [app] { HotkeyStore::clear(hotkeyAction(app())); });
}

// The coroutine receives a QPointer to the view, the exporter by reference, and copies of the apps
// and the serial taken at the click, so a later model change does not alter a running export. When
// it ends, the banner shows the count returned and the view refreshes, unless the view is gone.
void AppLauncherView::sync() {
    // Every app of the phone, not only those the search shows.
    detach([](QPointer<AppLauncherView> self, SpotlightAppExporter& exporter, QList<InstalledApp> apps,
              QString serial) -> QCoro::Task<void> {
        const int count = co_await exporter.syncAllApps(std::move(apps), serial);
        if (!self) co_return;
        self->syncBanner_ = L10n(QStringLiteral("✅ Added %1 apps to the applications menu")).arg(count);
        self->refresh();
    }(this, exporter_, model_->apps(), model_->serial()));
}

// Any open popover is closed first. When the package has no tile, the model's target is cleared,
// so no popover stays pending for it.
void AppLauncherView::openHotkeyPopover(const QString& packageName) {
    closeHotkeyPopover();
    AppTile* anchor = tile(packageName);
    if (!anchor) {
        model_->setHotkeyTargetID(std::nullopt);
        return;
    }
    const InstalledApp app = anchor->state().app;
    // A Qt::Popup closes on a click outside it, and WA_DeleteOnClose turns every close into
    // destruction, which the destroyed handler below relies on.
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setObjectName(QStringLiteral("hotkeyPopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFrameShape(QFrame::StyledPanel);
    popover->setFixedWidth(280);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* title = new QLabel(L10n(QStringLiteral("Hotkey for %1")).arg(app.label), popover);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);
    auto* help = caption(L10n(QStringLiteral("Press the shortcut you want. Backspace clears it, Esc cancels.")), popover);
    help->setWordWrap(true);
    help->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(help);
    QPointer<QWidget> guard(popover);
    // The recorder closes the popover when it is done; the guard keeps a popover that is already
    // gone from being touched.
    column->addWidget(new HotkeyRecorder(hotkeyAction(app), true, [guard] {
        if (guard) guard->close();
    }, popover));
    // However it closes, the launcher takes the keys back; a popover that an
    // other one replaced has nothing to say any more.
    const int generation = ++popoverGeneration_;
    // closeHotkeyPopover() raises the counter before closing, so a popover the view closes or
    // replaces holds a stale number. For example, popover A gets 1; opening B raises it to 2 while
    // closing A and to 3 for B, so A's handler sees 1 ≠ 3 and leaves the target. A user closing B
    // sees 3 = 3 and clears it. The handler is tied to the model, so it never runs after the model
    // is gone.
    connect(popover, &QObject::destroyed, model_, [this, generation] {
        if (generation == popoverGeneration_) model_->setHotkeyTargetID(std::nullopt);
    });
    popover_ = popover;
    popoverPackage_ = packageName;
    // Scrolls the tile into view first, so the position computed from it is on screen.
    scroll_->ensureWidgetVisible(anchor);
    popover->adjustSize();
    // Places the popover under the tile, centred on it; for example, a 120-pixel-wide tile and the
    // 280-pixel popover give an x offset of -80.
    popover->move(anchor->mapToGlobal(QPoint((anchor->width() - popover->width()) / 2, anchor->height())));
    popover->show();
}

void AppLauncherView::closeHotkeyPopover() {
    ++popoverGeneration_;
    if (popover_) popover_->close();
    popover_.clear();
    popoverPackage_.clear();
}

// Installs the application-wide filter once per showing and sets the column count now that the
// scroll area has a size. Apps are loaded only on the first show, through a detached coroutine
// that skips a model already gone, and then the search field takes focus.
void AppLauncherView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!keyMonitor_) {
        qApp->installEventFilter(this);
        keyMonitor_ = true;
    }
    updateColumns();
    if (!loaded_) {
        loaded_ = true;
        detach([](QPointer<AppLauncherModel> model) -> QCoro::Task<void> {
            if (model) co_await model->load();
        }(model_));
    }
    search_->setFocus();
}

// Keys are no longer caught while the view is hidden; the next show installs the filter again.
void AppLauncherView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    removeKeyMonitor();
}

void AppLauncherView::removeKeyMonitor() {
    if (!keyMonitor_) return;
    qApp->removeEventFilter(this);
    keyMonitor_ = false;
}

// Handles three things: a resize of the scroll area recomputes the columns, an input-method event
// on the search field records whether preedit text is pending, and key presses go to the model.
// All other events go to the base class.
bool AppLauncherView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_ && event->type() == QEvent::Resize) updateColumns();
    if (watched == search_ && event->type() == QEvent::InputMethod)
        composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return QWidget::eventFilter(watched, event);
    // Only keys of the launcher's own window; a popover or another window
    // behind it keeps its keys.
    auto* target = static_cast<QWidget*>(watched);
    // Key presses in other windows, including the popover, which is its own window, are left
    // alone, and so are all keys while the launcher is hidden.
    if (target->window() != window() || !isVisible()) return false;
    const std::optional<KeyEvent> key = KeyEventMapper::map(*static_cast<QKeyEvent*>(event));
    if (!key) return false;
    // Returning true consumes the key; composing_ tells the model that an input method still holds
    // unfinished text.
    return model_->handle(*key, composing_);
}

} // namespace veltrane
