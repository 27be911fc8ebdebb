#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace veltrane {

class Clock;
class SetupServices;
class UserDefaults;
struct Device;

// The setup wizard's state and work: from each device list it tells whether
// a phone is on the cable and allowed, runs the ordered provisioning rows
// for a phone plugged in on the first page (or a phone already on Wi-Fi,
// when asked), moves it to Wi-Fi and marks setup as completed. Main thread.
// Made shared: a run keeps its model until the run ends, also after the
// window closed.
class SetupModel : public QObject, public std::enable_shared_from_this<SetupModel> {
    Q_OBJECT
public:
    enum class Step { prepare, plugIn, setUp, done };
    static constexpr std::array<Step, 4> allSteps{Step::prepare, Step::plugIn, Step::setUp, Step::done};
    enum class Cable { none, unauthorized, ready };
    // The desktop's notification permission: granted while a notification
    // server runs, refused while none does.
    enum class Notifications { notDetermined, denied, authorized };

    struct TaskState {
        enum class Kind { skipped, failed, pending, running, done };
        Kind kind = Kind::pending;
        QString reason; // for skipped and failed

        static TaskState pending() { return {Kind::pending, {}}; }
        static TaskState running() { return {Kind::running, {}}; }
        static TaskState done() { return {Kind::done, {}}; }
        static TaskState skipped(QString reason) { return {Kind::skipped, std::move(reason)}; }
        static TaskState failed(QString reason) { return {Kind::failed, std::move(reason)}; }
        bool operator==(const TaskState&) const = default;
    };

    struct TaskRow {
        QString id;
        QString title;
        TaskState state;
        bool operator==(const TaskRow&) const = default;
    };

    static constexpr int permissionChecks = 30;

    static std::optional<Step> stepFromRaw(int raw);
    // The header's title of a step, looked up.
    static QString title(Step step);

    static std::shared_ptr<SetupModel> make(SetupServices& services, UserDefaults& defaults, Clock& clock);
    ~SetupModel() override;

    Step step() const { return step_; }
    Cable cable() const { return cable_; }
    const QList<TaskRow>& rows() const { return rows_; }
    const std::optional<QString>& wifiAddress() const { return wifiAddress_; }
    const QString& phoneName() const { return phoneName_; }
    bool needsNotificationToggle() const { return needsNotificationToggle_; }
    bool wifiPhoneAvailable() const { return wifiPhoneAvailable_; }
    const std::optional<QString>& finalDeviceSerial() const { return finalDeviceSerial_; }
    Notifications notifications() const { return notifications_; }
    const std::optional<QString>& cableSerial() const { return cableSerial_; }
    const std::optional<QString>& wifiSerial() const { return wifiSerial_; }
    bool running() const { return running_; }

    void devicesChanged(const QList<Device>& devices);
    // The whole row list for one phone; a second call while one runs changes nothing.
    QCoro::Task<void> runSetup(QString serial, bool overUSB);
    void useConnectedPhone();
    // The window's "Run Setup Again": the rows go, the first page comes back.
    void runSetupAgain();
    void requestNotifications();
    void refreshNotifications();
    void openNotificationAccess();

signals:
    void stepChanged();
    void cableChanged();
    void rowsChanged();
    void resultChanged(); // wifiAddress, phoneName, needsNotificationToggle, finalDeviceSerial
    void wifiPhoneAvailableChanged();
    void notificationsChanged();

private:
    SetupModel(SetupServices& services, UserDefaults& defaults, Clock& clock);

    void setStep(Step step);
    void setRows(QList<TaskRow> rows);
    void set(const QString& id, const TaskState& state);
    void setNotifications(Notifications value);
    static QCoro::Task<void> watchPermission(std::weak_ptr<SetupModel> model, Clock* clock);

    SetupServices& services_;
    UserDefaults& defaults_;
    Clock& clock_;

    Step step_ = Step::prepare;
    Cable cable_ = Cable::none;
    QList<TaskRow> rows_;
    std::optional<QString> wifiAddress_;
    QString phoneName_;
    bool needsNotificationToggle_ = false;
    bool wifiPhoneAvailable_ = false;
    std::optional<QString> finalDeviceSerial_;
    Notifications notifications_ = Notifications::notDetermined;

    std::optional<QString> cableSerial_;
    std::optional<QString> wifiSerial_;
    bool running_ = false;
};

} // namespace veltrane
