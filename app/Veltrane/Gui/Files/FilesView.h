#pragma once

#include "ADBKit/SyncEntry.h"
#include "Veltrane/Core/Files/FilesViewModel.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QListWidget;
class QMenu;
class QMimeData;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;

namespace veltrane {

class ElidedLabel;
class FileSortProxy;
class FileTableModel;
class PathBar;
class RenameSheet;
class ToastView;
class TransferPanel;

// The content of the files window: the sidebar with the phone and its
// favourite folders, the action bar, the path bar, the file table with its
// overlays and selection pill, the status row or transfer panel, and the
// install banner. Everything shown comes from the model; every action starts
// a model operation of its own and returns at once.
class FilesView : public QWidget {
    Q_OBJECT
public:
    enum class Action { up, reload, selectAll, newFolder, upload, download, saveTo };

    explicit FilesView(std::shared_ptr<FilesViewModel> model, QWidget* parent = nullptr);
    ~FilesView() override;

    FilesViewModel& model() const { return *model_; }
    const std::shared_ptr<FilesViewModel>& sharedModel() const { return model_; }

    QAbstractButton* actionButton(Action action) const;
    // The view's width at which the action bar shows its buttons' words
    // (else their icons alone).
    int widthForWords() const;
    QListWidget* sidebar() const { return sidebar_; }
    QTableView* table() const { return table_; }
    // The path bar's folder buttons, left to right (those given way to "…" too).
    QList<QAbstractButton*> pathButtons() const;
    QAbstractButton* rootButton() const;
    PathBar* pathBar() const { return pathBar_; }
    // The idle row's text, the banner's text ("" while none shows) and
    // the table overlay's text ("Loading…", "Empty Folder" or "").
    QString statusText() const;
    QString bannerText() const;
    QString overlayText() const;
    // The last word shown over the window's bottom ("Saved … in ~/Downloads"), "" while none shows.
    QString toastText() const;
    bool isTransferPanelShown() const;
    TransferPanel* transferPanel() const { return transferPanel_; }
    bool isPillShown() const;
    RenameSheet* renameSheet() const;

    // The rows' order: folders first, then files, each group by the
    // column the table is sorted by.
    QList<SyncEntry> sortedEntries() const;
    void toggleSelection(const QString& name);
    // The context menu for these names (the clicked row or the selection).
    std::unique_ptr<QMenu> contextMenu(const QSet<QString>& names);
    // The sheet starts with the name as every place shows it (printableName).
    void openRenameSheet(const SyncEntry& entry);
    // Deletes after asking; the question is window-modal.
    void confirmDelete(const QList<SyncEntry>& entries);
    // Makes a folder and opens the rename sheet on it.
    void newFolder();

    // What a drag out carries: the staged copy's file URL.
    static QMimeData* dragData(const QString& localPath);
    // Copies only: a file manager must never move (and so delete) a staged copy.
    static constexpr Qt::DropActions dragActions = Qt::CopyAction;
    // Stages the entries and, when the copy is ready and the button still
    // held, starts the drag. Returns the staged path.
    QCoro::Task<std::optional<QString>> dragOut(QList<SyncEntry> entries, bool startDrag = true);
    // Local file URLs dropped on the window, in list order: packages are
    // installed one after the other, everything else uploaded.
    void handleDrop(const QList<QUrl>& urls);

    static QCoro::Task<FilesViewModel::ExistingChoice> askAboutExisting(QPointer<QWidget> parent,
                                                                        QStringList existing);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* makeSidebar();
    QWidget* makeActionBar();
    QWidget* makePathBar();
    QWidget* makeTableArea();
    QWidget* makeStatusBar();
    QWidget* makePill();
    void refreshActions();
    void refreshPath();
    void refreshOverlay();
    void refreshStatus();
    void refreshTransfer();
    void refreshBanner();
    void refreshPill();
    void pushSelectionToTable();
    void pullSelectionFromTable();
    void activate(const SyncEntry& entry);
    void activateSelection();
    void download(const QList<SyncEntry>& entries);
    void saveTo(const QList<SyncEntry>& entries, const QString& title);
    void chooseUpload(bool folders);
    void showContextMenu(const QPoint& position);
    void dragSelection();

    // Runs one model operation; the model stays alive until it ends.
    template <typename Operation>
    void launch(Operation operation);

    std::shared_ptr<FilesViewModel> model_;
    QString selectedShortcut_ = QStringLiteral("/sdcard");
    FileTableModel* tableModel_ = nullptr;
    FileSortProxy* proxy_ = nullptr;
    QListWidget* sidebar_ = nullptr;
    QTableView* table_ = nullptr;
    static constexpr int sidebarWidth = 200;
    QSplitter* splitter_ = nullptr;
    QWidget* actionBar_ = nullptr;
    QToolButton* buttons_[7] = {};
    PathBar* pathBar_ = nullptr;
    QLabel* overlay_ = nullptr;
    QLabel* dragNotice_ = nullptr;
    QWidget* pill_ = nullptr;
    QLabel* pillLabel_ = nullptr;
    QAbstractButton* pillDownload_ = nullptr;
    QStackedWidget* status_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    ElidedLabel* pathLabel_ = nullptr;
    TransferPanel* transferPanel_ = nullptr;
    QTimer* transferTimer_ = nullptr;
    QLabel* banner_ = nullptr;
    ToastView* toast_ = nullptr;
    // The toast's number while it says a batch is already running.
    std::optional<quint64> busyNotice_;
    QPointer<RenameSheet> renameSheet_;
    bool syncingSelection_ = false;
    bool dragging_ = false;
};

} // namespace veltrane
