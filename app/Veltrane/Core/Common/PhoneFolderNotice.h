#pragma once

#include "Veltrane/Core/Common/NotificationCenter.h"

#include <QDir>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace veltrane {

// Files arrived in a folder of a phone by another way than the files window
// (a send, a drop on the mirror window): every open files window showing
// that folder of that phone lists it anew. Main thread.
struct PhoneFolderNotice {
    static inline const QString name = QStringLiteral("PhoneFolderDidChange");

    static void post(const QString& serial, const QString& folder) {
        NotificationCenter::shared().post(name, nullptr, {{QStringLiteral("serial"), serial},
                                                          {QStringLiteral("folder"), sameFolder(folder)}});
    }

    // Calls `changed` with the folder for every notice about the phone `serial` while `context` lives.
    static QMetaObject::Connection observe(QObject* context, std::function<QString()> serial,
                                           std::function<void(const QString& folder)> changed) {
        return NotificationCenter::shared().observe(
            name, context, [serial = std::move(serial), changed = std::move(changed)](QObject*, const QVariantMap& info) {
                if (info.value(QStringLiteral("serial")).toString() == serial())
                    changed(info.value(QStringLiteral("folder")).toString());
            });
    }

    // One spelling per folder: "/storage/emulated/0" is "/sdcard", no trailing slash.
    static QString sameFolder(const QString& folder) {
        QString clean = QDir::cleanPath(folder);
        const QString emulated = QStringLiteral("/storage/emulated/0");
        if (clean == emulated || clean.startsWith(emulated + QLatin1Char('/')))
            clean = QStringLiteral("/sdcard") + clean.mid(emulated.size());
        return clean;
    }
};

} // namespace veltrane
