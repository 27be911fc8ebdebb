#pragma once

#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include "Veltrane/Core/Sharing/SendPrompt.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class NotificationManager;

// Files another program handed over ("veltrane://send?path=…"): after the
// user agrees they are copied one after another into the chosen phone's
// Download folder, each taking a name nothing there has yet once it is whole,
// and announced to the phone's media scanner. Holds nothing between two
// hand-offs.
class FileSender : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // The phones online in the coordinator's last list.
        std::function<QList<Device>()> onlinePhones;
        // Posts a desktop notification (title, body, the phone's serial).
        std::function<void(const QString& title, const QString& body, const QString& serial)> notify;
        // The adb executable; ResourceLocator's when unset.
        std::function<QString()> adbBinary;
        // The program's journal of its copies on phones, whose edit turns
        // the sender's moves take; PhoneCopyJournal::shared() when unset. It
        // must outlive the sender's work.
        PhoneCopyJournal* copies = nullptr;
    };

    static constexpr int maxPaths = 50;
    static constexpr int listedFiles = 6;
    static constexpr int listedFailures = 5;
    static constexpr double pushTimeout = 21600;

    FileSender(SendPrompt& prompt, Environment environment, QObject* parent = nullptr);

    // Posts through the desktop's notifications, each under a new id.
    static std::function<void(const QString& title, const QString& body, const QString& serial)>
    notifier(NotificationManager& notifications);

    // Any URL the router does not serve itself; only "veltrane://send" acts.
    void handle(const QUrl& url);

    // The paths of a send URL that name existing files or folders: absolute,
    // the first 50, "." and ".." resolved, in order, repeats kept.
    static QStringList acceptedPaths(const QUrl& url);
    // The phones to choose from, in the order of their serials.
    static QList<Device> offeredPhones(QList<Device> phones);
    // "<model or serial> (Wi-Fi|USB)".
    static QString phoneEntry(const Device& device);
    // The question for these files; paths under the home folder show as "~/…".
    // Private files (see exposure()) are named in a warning and make Cancel
    // the default.
    static SendPrompt::Confirmation confirmation(const QStringList& paths, const QList<Device>& phones,
                                                 const QString& home);
    // What a path would really send (links followed, as adb push follows
    // them) when that must not go with one careless click.
    struct Exposure {
        enum class Kind {
            homeFolder,       // a whole home folder
            holdsHomeFolders, // a folder with home folders in it ("/", "/home")
            hidden,           // a dot file or folder, or anything inside one
            processes,        // /proc
        };
        Kind kind = Kind::hidden;
        // The path with every link followed (as written when it cannot be).
        QString target;
    };
    // Judged by the path as written and by what it leads to. `homes`: from
    // homeFolders().
    static std::optional<Exposure> exposure(const QString& path, const QStringList& homes);
    // The user's home (`home` and the password database's), /root and the
    // folders in /home, each as written and with links followed.
    static QStringList homeFolders(const QString& home);

    void confirmAndSend(const QStringList& paths);
    QCoro::Task<void> send(QStringList paths, Device target);
    // What became of one file or folder sent.
    struct Pushed {
        enum class Outcome {
            sent,
            // Whole on the phone, but the phone went away before it took
            // its name: the journal places it once the phone is seen again.
            mayArrive,
            failed,
        };
        Outcome outcome = Outcome::sent;
        // Why it failed.
        QString failure;
    };
    // One file or folder into /sdcard/Download/.
    QCoro::Task<Pushed> push(QString path, QString serial);

signals:
    // A confirmed send has ended (after its report).
    void finished();

private:
    QString adbBinary() const;

    SendPrompt& prompt_;
    Environment environment_;
    PhoneCopyJournal& copies_;
};

} // namespace veltrane
