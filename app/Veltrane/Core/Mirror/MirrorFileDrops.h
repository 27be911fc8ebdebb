#pragma once

#include "SharedModels/Clock.h"
#include "Veltrane/Core/Mirror/MirrorControlContext.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QUrl>

#include <optional>

namespace veltrane {

class ADBClient;

// Files dropped on a mirror window: packages (apk, xapk) are installed, every
// other file is pushed to the phone's Download folder under a name no file
// there has yet, announced to the media scanner and, when it came alone,
// shared into the app in front on the phone.
class MirrorFileDrops : public QObject {
    Q_OBJECT
public:
    // Nothing besides what every control needs.
    class Context : public MirrorControlContext {};

    MirrorFileDrops(Context& context, Clock& clock, QObject* parent = nullptr);

    void handleFileDrop(const QList<QUrl>& urls);
    QCoro::Task<void> handleFileDropAsync(QList<QUrl> urls);
    QCoro::Task<void> shareAsAttachment(QString name, QString ext, QString serial);
    static constexpr double pushTimeout = 600;
    static constexpr int maxNumberedName = 999;

    // "photo (2).jpg": the n-th free name for a file.
    static QString numberedName(const QString& name, int n);
    // A name in the phone's Download folder, or why there is none.
    struct DownloadName {
        std::optional<QString> name;
        QString failure;
    };
    // The first of `name`, "name (2)", … "name (999)" that the phone says
    // (by SYNC stat) nothing in its Download folder has. None when it could
    // not say, or when every one is taken: nothing there is ever replaced.
    static QCoro::Task<DownloadName> freeDownloadName(ADBClient adb, QString name, QString serial);
    static QString mimeTypeForExtension(const QString& ext);
    // The package in front from "dumpsys window | grep mCurrentFocus"; none
    // for launchers, the system interface, the shell and our own apps.
    static std::optional<QString> sharePackage(const QString& focusOutput);

private:
    Context& context_;
    Clock& clock_;
};

} // namespace veltrane
