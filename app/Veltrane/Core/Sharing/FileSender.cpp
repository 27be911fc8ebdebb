#include "Veltrane/Core/Sharing/FileSender.h"

#include "ADBKit/ADBClient.h"
#include "Veltrane/Core/Common/AdbProcess.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/PhoneFolderNotice.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Mirror/MirrorFileDrops.h"
#include "Veltrane/Core/Mirror/PhoneCommands.h"
#include "Veltrane/Core/Notifications/NotificationManager.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>

#include <cstdlib>
#include <exception>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(lcSender, "com.sarnolt.app.file-sender")


// Paths and names are kept as nameFromBytes makes them: a name that is not
// UTF-8 still addresses its own file, and is shown with its stray bytes escaped.
QString fileName(const QString& path) { return path.section(QLatin1Char('/'), -1); }
QString shownName(const QString& path) { return printableName(fileName(path)); }

std::optional<struct stat> statOf(const QString& path) {
    struct stat attributes {};
    if (::stat(bytesOfName(path).constData(), &attributes) != 0) return std::nullopt;
    return attributes;
}

// The path with every link followed; empty when it does not exist.
QString canonicalOf(const QString& path) {
    char* resolved = ::realpath(bytesOfName(path).constData(), nullptr);
    if (!resolved) return {};
    const QString canonical = nameFromBytes(QByteArray(resolved));
    ::free(resolved);
    return canonical;
}

// The path as the user knows it: the home folder as "~".
QString shownPath(const QString& path, const QString& home) {
    if (home.isEmpty() || home == QLatin1String("/")) return printableName(path);
    if (path == home) return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + printableName(path.mid(home.size()));
    return printableName(path);
}

// The home folder as written, else with its links followed.
QString shownPath(const QString& path, const QString& home, const QString& canonicalHome) {
    const QString shown = shownPath(path, home);
    return shown != printableName(path) ? shown : shownPath(path, canonicalHome);
}

// `path` is `folder` or lies inside it.
bool within(const QString& path, const QString& folder) {
    if (folder == QLatin1String("/")) return path.startsWith(folder);
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

bool hasDotComponent(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(parts.cbegin(), parts.cend(), [](const QString& part) { return part.startsWith(QLatin1Char('.')); });
}

// A file that did not go, and why.
FileSender::Pushed notSent(QString why) { return {FileSender::Pushed::Outcome::failed, std::move(why)}; }

QString exposureLine(const FileSender::Exposure& exposure, const QString& what) {
    using Kind = FileSender::Exposure::Kind;
    switch (exposure.kind) {
    case Kind::homeFolder:
        return L10n(QStringLiteral("%1: a home folder, with every key and setting in it")).arg(what);
    case Kind::holdsHomeFolders:
        return L10n(QStringLiteral("%1: holds home folders, with every key and setting in them")).arg(what);
    case Kind::hidden:
        return L10n(QStringLiteral("%1: hidden (keys, settings)")).arg(what);
    case Kind::processes:
        return L10n(QStringLiteral("%1: the running programs' own information")).arg(what);
    }
    return what;
}

} // namespace

SendPrompt::~SendPrompt() = default;

FileSender::FileSender(SendPrompt& prompt, Environment environment, QObject* parent)
    : QObject(parent), prompt_(prompt), environment_(std::move(environment)),
      copies_(environment_.copies ? *environment_.copies : PhoneCopyJournal::shared()) {}

std::function<void(const QString&, const QString&, const QString&)> FileSender::notifier(NotificationManager& notifications) {
    return [&notifications](const QString& title, const QString& body, const QString& serial) {
        notifications.postAlert(QUuid::createUuid().toString(QUuid::WithoutBraces), title, std::nullopt, body, serial);
    };
}

QStringList FileSender::acceptedPaths(const QUrl& url) {
    if (url.scheme() != QLatin1String("veltrane") || url.host() != QLatin1String("send") || !url.hasQuery()) return {};
    QStringList paths;
    // Each value is a path's bytes, percent-encoded: decoded as bytes, so that
    // a name that is not UTF-8 still names its file.
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyEncoded)) {
        const QString path = nameFromBytes(QByteArray::fromPercentEncoding(value.toLatin1()));
        if (name != QLatin1String("path") || !path.startsWith(QLatin1Char('/'))) continue;
        if (paths.size() == maxPaths) break;
        paths << path;
    }
    QStringList existing;
    for (const QString& path : std::as_const(paths)) {
        // "." and ".." go in the text; links are followed only by the test.
        const QString clean = QDir::cleanPath(path);
        if (statOf(clean)) existing << clean;
    }
    return existing;
}

QList<Device> FileSender::offeredPhones(QList<Device> phones) {
    std::stable_sort(phones.begin(), phones.end(), [](const Device& a, const Device& b) { return a.id < b.id; });
    return phones;
}

QString FileSender::phoneEntry(const Device& device) {
    const QString name = device.model.isEmpty() ? device.id : device.model;
    const QString connection = device.transport == Device::Transport::wifi ? QStringLiteral("Wi-Fi") : QStringLiteral("USB");
    return name + QStringLiteral(" (") + connection + QLatin1Char(')');
}

QStringList FileSender::homeFolders(const QString& home) {
    QStringList folders{home, QStringLiteral("/root")};
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        folders << QString::fromLocal8Bit(entry->pw_dir);
    const QFileInfoList people = QDir(QStringLiteral("/home")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& folder : people) folders << folder.absoluteFilePath();
    QStringList result;
    for (const QString& folder : std::as_const(folders)) {
        if (folder.isEmpty()) continue;
        result << QDir::cleanPath(folder);
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty()) result << canonical;
    }
    result.removeDuplicates();
    return result;
}

std::optional<FileSender::Exposure> FileSender::exposure(const QString& path, const QStringList& homes) {
    const QString written = QDir::cleanPath(path);
    const QString canonical = canonicalOf(written);
    const QString target = canonical.isEmpty() ? written : canonical;
    const QStringList both{written, target};
    using Kind = Exposure::Kind;
    for (const QString& home : homes)
        if (both.contains(home)) return Exposure{Kind::homeFolder, target};
    for (const QString& home : homes)
        for (const QString& candidate : both)
            if (within(home, candidate)) return Exposure{Kind::holdsHomeFolders, target};
    const QString processes = QStringLiteral("/proc");
    if (within(written, processes) || within(target, processes)) return Exposure{Kind::processes, target};
    if (hasDotComponent(written) || hasDotComponent(target)) return Exposure{Kind::hidden, target};
    return std::nullopt;
}

SendPrompt::Confirmation FileSender::confirmation(const QStringList& paths, const QList<Device>& phones,
                                                  const QString& home) {
    SendPrompt::Confirmation question;
    const qsizetype n = paths.size();
    question.title = n == 1 ? L10n(QStringLiteral("Send “%1” to your phone?")).arg(shownName(paths.first()))
                            : L10n(QStringLiteral("Send %1 items to your phone?")).arg(n);
    const QString canonicalHome = QFileInfo(home).canonicalFilePath();
    QStringList lines;
    for (const QString& path : paths.mid(0, listedFiles)) lines << QStringLiteral("• ") + shownPath(path, home, canonicalHome);
    QString text = lines.join(QLatin1Char('\n'));
    if (n > listedFiles) text += QLatin1Char('\n') + L10n(QStringLiteral("…and %1 more")).arg(n - listedFiles);
    text += QStringLiteral("\n\n") + L10n(QStringLiteral("They'll be saved in the phone's Download folder."));
    // Any page can open a send URL, and adb follows links: a home folder, a
    // key or a settings file must not go with one careless click, whatever
    // the path is named.
    const QStringList homes = homeFolders(home);
    QStringList warnings;
    qsizetype exposed = 0;
    for (const QString& path : paths) {
        const std::optional<Exposure> found = exposure(path, homes);
        if (!found) continue;
        if (++exposed > listedFiles) continue;
        // A link is named with what it leads to.
        const QString written = shownPath(path, home, canonicalHome);
        const QString target = shownPath(found->target, home, canonicalHome);
        const QString what = written == target ? target : written + QStringLiteral(" → ") + target;
        warnings << QStringLiteral("• ") + exposureLine(*found, what);
    }
    question.cancelByDefault = exposed > 0;
    if (question.cancelByDefault) {
        text += QStringLiteral("\n\n") + L10n(QStringLiteral("Careful: private files would go:")) + QLatin1Char('\n') +
                warnings.join(QLatin1Char('\n'));
        if (exposed > listedFiles) text += QLatin1Char('\n') + L10n(QStringLiteral("…and %1 more")).arg(exposed - listedFiles);
    }
    question.text = text;
    if (phones.size() > 1)
        for (const Device& phone : phones) question.phones << phoneEntry(phone);
    return question;
}

void FileSender::handle(const QUrl& url) {
    const QStringList paths = acceptedPaths(url);
    if (!paths.isEmpty()) confirmAndSend(paths);
}

void FileSender::confirmAndSend(const QStringList& paths) {
    const QList<Device> phones = offeredPhones(environment_.onlinePhones ? environment_.onlinePhones() : QList<Device>());
    if (phones.isEmpty()) {
        prompt_.inform(L10n(QStringLiteral("No phone connected")),
                       L10n(QStringLiteral("Connect your phone over USB or Wi-Fi, then share the files again.")), false);
        return;
    }
    QPointer<FileSender> self(this);
    prompt_.confirm(confirmation(paths, phones, QDir::homePath()), [self, paths, phones](std::optional<int> chosen) {
        if (!self || !chosen) return;
        const int index = std::clamp(*chosen, 0, int(phones.size()) - 1);
        detach([](QPointer<FileSender> sender, QStringList paths, Device target) -> QCoro::Task<void> {
            co_await sender->send(std::move(paths), std::move(target));
        }(self, paths, phones.at(index)));
    });
}

QString FileSender::adbBinary() const {
    return environment_.adbBinary ? environment_.adbBinary() : ResourceLocator::adbBinaryURL();
}

QCoro::Task<FileSender::Pushed> FileSender::push(QString path, QString serial) {
    const QString name = fileName(path);
    PhoneCopyJournal& copies = copies_;
    // What is on the phone stays: the copy takes the first free "name (n)".
    // Asked first so that nothing goes over when no name is free.
    ADBClient adb(ADBClient::Config::local());
    const MirrorFileDrops::DownloadName freeName = co_await MirrorFileDrops::freeDownloadName(adb, name, serial);
    if (!freeName.name) co_return notSent(freeName.failure);
    // The file goes over under a hidden name and takes its own only once it
    // is whole, by a move the phone refuses onto a name taken since.
    const QString temporary = PhoneDownloads::copyPath();
    const std::optional<struct stat> local = statOf(path);
    const bool folder = local && S_ISDIR(local->st_mode);
    // adb takes its arguments as text, which cannot carry such a name.
    if (folder && hasStrayBytes(path))
        co_return notSent(L10n(QStringLiteral("a folder whose name is not UTF-8 cannot be sent; send the files in it")));
    // Remembered before the first byte goes: a copy the link, a quit or a
    // crash cuts off is settled when the phone is next seen.
    copies.record({{serial, temporary, PhoneCopyJournal::Copy::Kind::download, name, false,
                    local && S_ISREG(local->st_mode) ? std::optional<quint64>(local->st_size) : std::nullopt, false,
                    {}}});
    std::optional<QString> failure;
    if (hasStrayBytes(path)) {
        // The file goes over the phone's own file channel, by its bytes.
        std::exception_ptr thrown;
        try {
            co_await adb.push(path, temporary, serial);
        } catch (...) {
            thrown = std::current_exception();
        }
        if (thrown) failure = errorDescription(thrown);
    } else {
        QStringList arguments;
        arguments << QStringLiteral("-s") << serial << QStringLiteral("push") << path << temporary;
        const AdbProcess::Result result = co_await AdbProcess::run(adbBinary(), arguments, pushTimeout);
        if (result.status != 0) {
            if (!result.stderr.trimmed().isEmpty())
                failure = result.stderr.trimmed();
            // Debian's adb prints its push errors on standard output.
            else if (!result.stdout.trimmed().isEmpty())
                failure = result.stdout.trimmed().section(QLatin1Char('\n'), -1);
            else
                failure = QStringLiteral("adb exited with %1").arg(result.status);
        }
    }
    if (failure) {
        failure = MirrorFileDrops::namingTheFile(*failure, temporary, name);
        // Once the phone is back when the link went.
        co_await MirrorFileDrops::removeCopy(adb, temporary, serial, copies);
        co_return notSent(*failure);
    }
    copies.markWhole(serial, temporary);
    const MirrorFileDrops::Placed placed = co_await MirrorFileDrops::placeInDownloads(adb, temporary, name, serial, copies);
    if (placed.mayArrive) co_return Pushed{Pushed::Outcome::mayArrive, {}};
    if (!placed.name) co_return notSent(placed.failure);
    if (!folder) {
        try {
            co_await adb.shell(mediaScanCommand(*placed.name), serial);
        } catch (...) {
            // The file is there; the gallery finds it at its next scan.
        }
    }
    co_return Pushed{};
}

QCoro::Task<void> FileSender::send(QStringList paths, Device target) {
    QPointer<FileSender> self(this);
    // Each file that did not go, or may still arrive, with its reason.
    QList<QPair<QString, QString>> unsent;
    qsizetype failed = 0;
    qsizetype arriving = 0;
    for (const QString& path : std::as_const(paths)) {
        const Pushed pushed = co_await push(path, target.id);
        if (!self) co_return;
        if (pushed.outcome == Pushed::Outcome::failed) {
            ++failed;
            unsent.append({shownName(path), pushed.failure});
            qCCritical(lcSender).noquote() << QStringLiteral("push %1 failed: %2").arg(path, pushed.failure);
        } else if (pushed.outcome == Pushed::Outcome::mayArrive) {
            ++arriving;
            unsent.append(
                {shownName(path),
                 L10n(QStringLiteral("the connection to the phone was lost; it may still arrive in Download once the phone is back"))});
            qCWarning(lcSender).noquote() << QStringLiteral("push %1 left for the phone's return").arg(path);
        }
    }
    // An open files window on the phone's Download folder lists what came.
    if (failed + arriving < paths.size()) PhoneFolderNotice::post(target.id, PhoneDownloads::folder);
    if (!unsent.isEmpty()) {
        QStringList lines;
        for (const auto& [name, why] : unsent.mid(0, listedFailures))
            lines << QStringLiteral("• ") + name + QStringLiteral(": ") + why;
        const QString title = failed > 0
                                  ? L10n(QStringLiteral("Couldn't send %1 of %2 items")).arg(failed).arg(paths.size())
                                  : L10n(QStringLiteral("%1 of %2 items may still arrive")).arg(arriving).arg(paths.size());
        prompt_.inform(title, lines.join(QLatin1Char('\n')), true);
    } else if (environment_.notify) {
        // Said wherever the program runs from: the desktop's notifications
        // serve a program in a build folder as well as an installed one.
        const QString name = target.model.isEmpty() ? target.id : target.model;
        environment_.notify(L10n(QStringLiteral("Sent to %1")).arg(name),
                            paths.size() == 1
                                ? L10n(QStringLiteral("“%1” is in the phone's Download folder")).arg(shownName(paths.first()))
                                : L10n(QStringLiteral("%1 items saved in Download")).arg(paths.size()),
                            target.id);
    }
    emit finished();
}

} // namespace veltrane
