#pragma once

#include "ADBKit/PhoneStateLedger.h"
#include "SharedModels/Clock.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace veltrane {

// Find my phone: rings a mislaid phone from the computer. The computer plays
// "Glass"; the phone wakes, its alarm and ring volumes go up to 15, it posts
// a notification, vibrates and plays its alarm sound, then vibrates and
// re-posts the notification every 1.8 s, 8 cycles in all, and stops by
// itself. A second toggle stops it early. Each volume is first journaled in
// the phone-state ledger with the command that puts it back, and put back at
// the stop; a volume that cannot be read is neither journaled nor raised. A
// restore that fails stays in the ledger, which retries it the next time the
// phone is seen. Several phones may ring at once. Commands go through the
// ledger's shell; a failing command is ignored and the sequence goes on.
// Main thread only.
class FindMyPhoneService : public QObject {
    Q_OBJECT
public:
    using PlaySound = std::function<void(const QString& name)>;

    static constexpr const char* alarmVolumeKey = "find_my_phone_alarm_vol";
    static constexpr const char* ringVolumeKey = "find_my_phone_ring_vol";
    static constexpr const char* notificationTag = "vlt_find_phone";
    static constexpr int raisedVolume = 15;
    static constexpr int cycles = 8;
    static constexpr Clock::Duration cyclePause{1800};

    // The shell commands, as sent.
    static QString volumeQuery(int stream);
    static QString setVolumeCommand(int stream, qint64 level);
    static QString raiseCommand(bool alarm, bool ring);
    static QString firstCycleCommand();
    static QString repeatCycleCommand();
    static QString stopCommand();

    FindMyPhoneService(PhoneStateLedger& ledger, Clock& clock, PlaySound playSound, QObject* parent = nullptr);
    ~FindMyPhoneService() override;

    const QSet<QString>& ringingSerials() const { return ringingSerials_; }
    bool isRinging(const QString& serial) const { return ringingSerials_.contains(serial); }

    // Told, once the phone rings, whether every volume went up to full (a
    // volume that could not be read stays as it was).
    using Started = std::function<void(bool fullVolume)>;

    // Starts ringing a quiet phone, stops a ringing one; returns at once.
    void toggleRing(const QString& serial, const QString& deviceName, Started started = {});
    QCoro::Task<void> startRinging(QString serial, QString deviceName, Started started = {});
    QCoro::Task<void> stopRinging(QString serial);

signals:
    void ringingSerialsChanged();

private:
    struct RepeatTask {
        bool cancelled = false;
    };
    QCoro::Task<void> repeat(QString serial, std::shared_ptr<RepeatTask> task);
    // Reads a stream's volume and journals it, within the phone's turn;
    // false when it could not be read or journaled (then it is left alone).
    QCoro::Task<bool> remember(const PhoneStateLedger::Turn& turn, int stream, QString key);
    void setRinging(const QString& serial, bool ringing);

    PhoneStateLedger& ledger_;
    Clock& clock_;
    PlaySound playSound_;
    QSet<QString> ringingSerials_;
    QHash<QString, std::shared_ptr<RepeatTask>> stopTasks_;
};

} // namespace veltrane
