#pragma once

#include "ADBKit/PhoneStateLedger.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "SharedModels/Clock.h"
#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Coordinator/PairedDeviceRecord.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace veltrane {

class LogStore;
class NotificationBridge;
class UserDefaults;

// The support report: a plain-text snapshot of the program's state that the
// user pastes into a message to support. Every serial the program knows, IPv4
// and IPv6 addresses and the account name in home paths are masked before the
// text leaves the program.
struct Diagnostics {
    Diagnostics() = delete;

    // Everything the report reads, gathered so that tests can hand in their own.
    struct Sources {
        QString version;   // empty when unknown: "?"
        QString build;     // empty when unknown: "?"
        QString gitCommit; // empty when unknown: "dev"
        QString system;    // operating system and machine
        QString connectionStatus;
        DeviceMonitor::ServerHealth serverHealth;
        std::optional<QString> lastError;
        QList<Device> devices;
        // The companion link's status per serial, in its textual form.
        QMap<QString, QString> companion;
        QList<PairedDeviceRecord> paired;
        QList<PhoneStateLedger::Entry> ledger;
        UserDefaults* defaults = nullptr;
        LogStore* log = nullptr;
        Clock* clock = nullptr;
        std::function<QCoro::Task<AdbProcess::Result>(QStringList args, double timeout)> adb;
    };

    // Tells the user the report is on the clipboard: (id, title, body).
    using AlertPoster = std::function<void(const QString& id, const QString& title, const QString& body)>;

    // The program's own sources: the monitor's devices and health, the
    // companion links, the ledger's pending changes and the settings.
    static Sources sourcesFor(const DeviceMonitor& monitor, const NotificationBridge& bridge,
                              const PhoneStateLedger& ledger, UserDefaults& defaults);

    static QCoro::Task<QString> build(Sources sources);

    // Builds the report, puts it on the clipboard as plain text, then posts
    // the "Diagnostics copied" alert.
    static QCoro::Task<void> copyToClipboard(Sources sources, AlertPoster post);

    // The log lines of the last minutes, at most 120, oldest first.
    static QStringList recentLog(const LogStore& log, Clock& clock, int minutes);

    // "Linux <distribution> · <machine>", the second line of the report.
    static QString systemLine();
    // Every known serial masked, then IPv6 and IPv4 addresses and home paths.
    static QString mask(const QString& text, const QStringList& serials);
};

} // namespace veltrane
