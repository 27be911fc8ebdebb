#pragma once

#include "Veltrane/Core/Common/AdbProcess.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace veltrane {

class Clock;

// Switches a phone's Wi-Fi hotspot (Android tethering) on and off and keeps
// the state each phone was last read in. The outcome is a toast on the
// phone's mirror windows; a switch that did not take is also told where the
// person is looking (a desktop notification) with why and what to do. Main
// thread.
class HotspotManager : public QObject {
    Q_OBJECT
public:
    // Runs the adb executable with the arguments and a time-out in seconds.
    using Runner = std::function<QCoro::Task<AdbProcess::Result>(QStringList args, double timeout)>;
    // Shows a toast on the phone's mirror window (or on every one).
    using Toast = std::function<void(const QString& text, const QString& serial)>;
    // Tells of a switch that did not take: a title, why and what to do, the phone's serial.
    using FailureNotice = std::function<void(const QString& title, const QString& body, const QString& serial)>;

    HotspotManager(Runner run, Toast toast, Clock& clock, QObject* parent = nullptr);
    ~HotspotManager() override;

    void setFailureNotice(FailureNotice notice) { failureNotice_ = std::move(notice); }

    // As last read; false for a phone never read.
    bool isActive(const QString& serial) const { return isHotspotActive_.value(serial, false); }
    const QHash<QString, bool>& isHotspotActive() const { return isHotspotActive_; }
    bool isToggling() const { return isToggling_; }

    // Reads the state when it was never read, then switches the other way.
    QCoro::Task<void> toggleHotspot(QString serial);
    // Reads the phone's hotspot state and keeps it.
    QCoro::Task<bool> checkStatus(QString serial);
    QCoro::Task<void> startHotspot(QString serial);
    QCoro::Task<void> stopHotspot(QString serial);

    // "softap_state" as read: on for 12 (enabling) and 13 (enabled), off for
    // any other number; nothing when the query failed or printed no number.
    static std::optional<bool> softApState(const AdbProcess::Result& result);
    // "dumpsys connectivity tethering": on when it lists tethered interfaces.
    static bool tetheringActive(const QString& dumpsys);
    static QStringList command(const QString& serial, const QStringList& words);
    // Why a switch did not take: what the phone or adb said against the
    // command, else that the phone still reads the old state.
    static QString failureReason(const AdbProcess::Result& switched, bool wantedOn);

signals:
    void changed();

private:
    void store(const QString& serial, bool active);
    void setToggling(bool toggling);
    void tellFailure(const QString& serial, const AdbProcess::Result& switched, bool wantedOn);

    Runner run_;
    Toast toast_;
    FailureNotice failureNotice_;
    Clock& clock_;
    QHash<QString, bool> isHotspotActive_;
    bool isToggling_ = false;
};

} // namespace veltrane
