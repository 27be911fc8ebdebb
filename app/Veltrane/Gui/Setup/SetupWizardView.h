#pragma once

#include "SharedModels/Device.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace veltrane {

class Clock;
class SetupGuideView;
class SetupModel;

// The "Set Up Your Phone" window's content, 560 × 520: the step header and
// one page per step (connect, or the guide in its place; the running rows;
// the result), turning clicks into calls on its SetupModel. Beyond the
// model it only opens the pairing window, closes its window and starts the
// first mirror.
class SetupWizardView : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<QList<Device>()> devices;
        std::function<void()> openPairing;
        std::function<void(const Device&)> startMirror;
    };

    SetupWizardView(std::shared_ptr<SetupModel> model, Clock& clock, Hooks hooks, QWidget* parent = nullptr);
    ~SetupWizardView() override;

    SetupModel& model() const { return *model_; }
    bool guideShown() const { return guideShown_; }
    // The page now showing: "connect", "guide", "setUp" or "done".
    QString currentPage() const;

public slots:
    // Every new device list.
    void devicesChanged(const QList<Device>& devices);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeConnectPage();
    QWidget* makeSetUpPage();
    QWidget* makeDonePage();
    QWidget* makeCableCard(int cable);
    void setGuideShown(bool shown);
    void refreshPage();
    void refreshHeader();
    void refreshCable();
    void refreshNotifications();
    void refreshRows();
    void refreshDone();
    void fillRows(QVBoxLayout* layout, bool summary);
    void finish();

    std::shared_ptr<SetupModel> model_;
    Clock& clock_;
    Hooks hooks_;
    bool guideShown_ = false;
    bool appeared_ = false;

    QList<QLabel*> headerSymbols_;
    QList<QLabel*> headerTitles_;
    QStackedWidget* pages_ = nullptr;
    QWidget* connectPage_ = nullptr;
    QWidget* guidePage_ = nullptr;
    SetupGuideView* guide_ = nullptr;
    QWidget* setUpPage_ = nullptr;
    QWidget* donePage_ = nullptr;
    QStackedWidget* cableCards_ = nullptr;
    QLabel* notificationSymbol_ = nullptr;
    QLabel* notificationText_ = nullptr;
    QPushButton* notificationButton_ = nullptr;
    QPushButton* useWifiPhone_ = nullptr;
    QLabel* setUpTitle_ = nullptr;
    QVBoxLayout* setUpRows_ = nullptr;
    QLabel* resultSymbol_ = nullptr;
    QLabel* resultTitle_ = nullptr;
    QLabel* resultText_ = nullptr;
    QVBoxLayout* summaryRows_ = nullptr;
    QPushButton* notificationAccess_ = nullptr;
    QPushButton* finishButton_ = nullptr;
};

} // namespace veltrane
