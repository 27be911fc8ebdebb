#pragma once

#include "Veltrane/Core/Apps/AppLauncherModel.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QGridLayout;

namespace veltrane {

class AppTile;
class SpotlightAppExporter;
class WindowRegistry;

// The app launcher: one phone's launchable apps as a searchable grid that
// opens an app on the phone or pops it out into a window of its own, exports
// apps to the applications menu, sets their hotkeys, and in pick mode hands
// the chosen app to its caller (the hotkey settings' app picker). Its keys
// (Return, Shift+arrows, up and down, Ctrl+K) work while the search field has
// the focus, except while an input method composes. The state lives in its
// AppLauncherModel. Main thread only.
class AppLauncherView : public QWidget {
    Q_OBJECT
public:
    AppLauncherView(AppLauncherModel::Environment environment, SpotlightAppExporter& exporter, const QString& serial,
                    const QString& deviceName, std::function<void()> onClose,
                    std::function<void(const InstalledApp&)> pick, QWidget* parent = nullptr);
    ~AppLauncherView() override;

    // Registers the launcher with the window registry (the mirror window's
    // "Apps…", its launcher panel and the seamless mode's fallback) and as
    // the hotkey settings' app picker.
    static void install(WindowRegistry& registry, AppLauncherModel::Environment environment,
                        SpotlightAppExporter& exporter);

    // The grid's column count for a width of the grid area.
    static int columnsFor(int width);

    AppLauncherModel& model() const { return *model_; }
    AppTile* tile(const QString& packageName) const;
    QList<AppTile*> visibleTiles() const;
    // The open hotkey popover, if any.
    QWidget* hotkeyPopover() const;
    const std::optional<QString>& syncBanner() const { return syncBanner_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void refresh();
    void keepActionsWhole();
    void relayoutGrid();
    void updateColumns();
    void sync();
    void openHotkeyPopover(const QString& packageName);
    void closeHotkeyPopover();
    void connectTile(AppTile* tile);
    void removeKeyMonitor();

    AppLauncherModel* model_ = nullptr;
    SpotlightAppExporter& exporter_;
    std::optional<QString> syncBanner_;
    bool keyMonitor_ = false;
    bool composing_ = false;
    bool loaded_ = false;

    QLineEdit* search_ = nullptr;
    QToolButton* clear_ = nullptr;
    QAbstractButton* onPhone_ = nullptr;
    QAbstractButton* inWindow_ = nullptr;
    QPushButton* sync_ = nullptr;
    QProgressBar* syncProgress_ = nullptr;
    QToolButton* folder_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QLabel* loadingText_ = nullptr;
    QLabel* errorText_ = nullptr;
    QLabel* noResultsTitle_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* gridHost_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* launchError_ = nullptr;
    QHash<QString, AppTile*> tiles_;
    QStringList shownOrder_;
    int shownColumns_ = 0;
    // A widget pointer: the launcher reads it while the popover is torn down.
    QPointer<QWidget> popover_;
    QString popoverPackage_;
    int popoverGeneration_ = 0;
};

} // namespace veltrane
