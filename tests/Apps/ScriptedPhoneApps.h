#pragma once

// A phone for the launcher's tests: its shell answers from a table (a
// command without an answer throws, as a phone gone away does), it is online
// or not, and the coordinator records the pop-outs it is asked for.
#include "Veltrane/Core/Apps/AppLauncherModel.h"
#include "Veltrane/Core/Apps/AppListCache.h"
#include "Veltrane/Core/Shortcuts/KeyEvent.h"

#include "FusionEngine/AppCatalog.h"
#include "SharedModels/SarnoltError.h"

#include <QCoroTimer>
#include <QMap>
#include <QTimer>

namespace veltrane::test {

inline const QString launcherQuery = QStringLiteral(
    "cmd package query-activities --brief -a android.intent.action.MAIN -c android.intent.category.LAUNCHER");

// The launcher query's answer listing each package with ".Main".
inline QString listing(const QStringList& packages) {
    QString out = QStringLiteral("%1 activities found:\n").arg(packages.size());
    for (const QString& package : packages) out += QStringLiteral("  ") + package + QStringLiteral("/.Main\n");
    return out;
}

inline QStringList packagesOf(const QList<InstalledApp>& apps) {
    QStringList names;
    for (const InstalledApp& app : apps) names << app.packageName;
    return names;
}

inline KeyEvent keyDown(quint16 code, quint64 flags = 0) {
    KeyEvent event;
    event.type = KeyEvent::keyDown;
    event.keyCode = code;
    event.modifierFlags = flags;
    return event;
}

struct ScriptedPhoneApps {
    struct PopOut {
        Device device;
        InstalledApp app;
        QSize size;
        std::optional<int> dpi;
        bool desktopStyle;
    };

    AppLauncherModel::Environment environment() {
        AppLauncherModel::Environment env;
        env.catalog = [this] {
            return AppCatalog([this](QString command, QString) -> QCoro::Task<QString> {
                sent << command;
                if (answerLate) {
                    ++unanswered;
                    QTimer later;
                    later.setSingleShot(true);
                    later.start(0);
                    co_await later;
                    --unanswered;
                }
                if (!answers.contains(command)) throw SarnoltError::adbProtocol(QStringLiteral("device offline"));
                co_return answers.value(command);
            });
        };
        env.cache = &cache;
        env.onlineDevice = [this](const QString& serial) -> std::optional<Device> {
            if (!online || serial != phone.id) return std::nullopt;
            return phone;
        };
        env.launchFusionApp = [this](Device device, InstalledApp app, QSize size, std::optional<int> dpi,
                                     bool desktopStyle) -> QCoro::Task<void> {
            popOuts.append({std::move(device), std::move(app), size, dpi, desktopStyle});
            co_return;
        };
        return env;
    }

    void listApps(const QStringList& packages) { answers.insert(launcherQuery, listing(packages)); }

    AppListCache cache;
    QMap<QString, QString> answers;
    QStringList sent;
    Device phone = [] {
        Device d;
        d.id = QStringLiteral("R5CT1234");
        d.model = QStringLiteral("SM-F946B");
        d.androidSDK = 35;
        d.state = Device::State::online;
        return d;
    }();
    bool online = true;
    bool answerLate = false; // the phone answers on a later turn of the event loop
    // Commands asked and not yet answered: a test's end waits for them, as
    // their answers are read from here.
    int unanswered = 0;
    QList<PopOut> popOuts;
};

} // namespace veltrane::test
