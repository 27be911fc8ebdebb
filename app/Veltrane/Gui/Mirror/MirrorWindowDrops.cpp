// Files dropped on the mirror: installed, or copied to the phone's Download
// folder and handed to the app in front.
#include "ADBKit/ADBClient.h"
#include "ADBKit/ADBConnection.h"
#include "ADBKit/ADBInstaller.h"
#include "ADBKit/SyncSession.h"
#include "SharedModels/SarnoltError.h"
#include "SharedModels/ShellQuote.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Core/Common/AdbProcess.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace veltrane {

namespace {

using namespace std::chrono_literals;

const QString downloadFolder = QStringLiteral("/sdcard/Download/");
const QString storeFolder = QStringLiteral("/storage/emulated/0/Download/");
// Upper bound for the " (n)" suffix tried when a dropped file's name is already taken on the
// phone.
constexpr int maxNumberedName = 999;

// Any exception from the shell becomes an empty string, so callers treat a failed command like one
// that printed nothing. The media-store lookup then retries, and the share check finds no error
// text.
QCoro::Task<QString> shellOrEmpty(ADBClient& adb, QString command, QString serial) {
    try {
        co_return co_await adb.shell(command, serial);
    } catch (...) {
        co_return QString();
    }
}

// Whether the phone has something at the path; none when it could not say.
QCoro::Task<std::optional<bool>> phoneHas(ADBClient& adb, QString path, QString serial) {
    // stat reports mode 0 when nothing is at the path. Any failure to open, stat or quit gives
    // nullopt, meaning the phone could not say.
    try {
        SyncSession sync(co_await adb.openSyncTransport(serial));
        const SyncEntry entry = co_await sync.stat(path);
        co_await sync.quit();
        co_return entry.mode != 0;
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

// For example, ("photo.jpg", 3) gives "photo (3).jpg", and ("README", 3) gives "README (3)". Since
// only a dot after the first character counts as an extension, ".bashrc" gives ".bashrc (3)". An n
// of 1 or less returns the name unchanged.
QString MirrorWindowControls::numberedName(const QString& name, int n) {
    if (n <= 1) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0) return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

QString MirrorWindowControls::mimeTypeForExtension(const QString& ext) {
    static const QMimeDatabase database;
    // The type is looked up from a made-up file name, so only the extension decides it.
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + ext, QMimeDatabase::MatchExtension);
    // An empty extension, an unknown one, or the database's default type all fall back to
    // application/octet-stream.
    if (ext.isEmpty() || !type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
    return type.name();
}

QString MirrorWindowControls::mediaScanCommand(const QString& name) {
    // The URI is quoted as one shell word so that names with spaces or quotes survive.
    return QStringLiteral("am broadcast -a android.intent.action.MEDIA_SCANNER_SCAN_FILE -d ") +
           shellQuote(QStringLiteral("file://") + downloadFolder + name);
}

QString MirrorWindowControls::mediaStoreLookupCommand(const QString& storePath) {
    // The path is an SQL literal inside one shell word: quotes doubled for
    // SQL, the whole clause quoted for the shell.
    QString literal = storePath;
    // For example, "/x/it's.pdf" becomes the clause _data='/x/it''s.pdf'.
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("content query --uri content://media/external/file --projection _id --where ") +
           shellQuote(QStringLiteral("_data='") + literal + QLatin1Char('\''));
}

QString MirrorWindowControls::shareCommand(const QString& mime, const QString& address,
                                           const std::optional<QString>& package) {
    // Builds a SEND intent that carries the file as a stream with read permission granted. Each
    // value is quoted as its own shell word.
    QString command = QStringLiteral("am start -a android.intent.action.SEND -t ") + shellQuote(mime) +
                      QStringLiteral(" --eu android.intent.extra.STREAM ") + shellQuote(address) +
                      QStringLiteral(" --grant-read-uri-permission");
    // With a package the intent goes straight to that app; without one the phone shows its
    // chooser.
    if (package) command += QStringLiteral(" -p ") + shellQuote(*package);
    return command;
}

std::optional<QString> MirrorWindowControls::sharePackage(const QString& focusOutput) {
    // Takes the package name after "u0 " in the mCurrentFocus line.
    static const QRegularExpression focus(QStringLiteral("u0 ([A-Za-z0-9_.]+)/"));
    const auto match = focus.match(focusOutput);
    if (!match.hasMatch()) return std::nullopt;
    const QString package = match.captured(1);
    const QString lower = package.toLower();
    // These parts are matched against the lower-cased name. A package containing any of them gives
    // nullopt, so the share falls back to the chooser.
    static const char* const excludedParts[] = {"launcher", "systemui", "com.android.shell", "sarnolt",
                                                "com.veltrane.companion"};
    for (const char* excluded : excludedParts)
        if (lower.contains(QLatin1String(excluded))) return std::nullopt;
    return package;
}

// Starts the task without waiting for it; each step after it reports only through toasts.
void MirrorWindowControls::handleFileDrop(const QList<QUrl>& urls) { handleFileDropAsync(urls); }

QCoro::Task<void> MirrorWindowControls::handleFileDropAsync(QList<QUrl> urls) {
    const auto serialValue = window_.deviceSerial();
    if (!serialValue) {
        window_.showToast(QStringLiteral("⚠️ Device not connected"));
        co_return;
    }
    const QString serial = *serialValue;
    // After every suspension the task stops if the controls were destroyed meanwhile, so window_
    // and adb_ are never touched after that.
    QPointer<MirrorWindowControls> self(this);
    for (const QUrl& url : urls) {
        const QString localPath = url.toLocalFile();
        const QString name = QFileInfo(localPath).fileName();
        const QString ext = QFileInfo(localPath).suffix().toLower();
        const QString binary = adbBinary_();
        // APK and XAPK files are installed rather than copied, then the loop moves to the next
        // URL.
        if (ext == QLatin1String("apk") || ext == QLatin1String("xapk")) {
            window_.showToast(QStringLiteral("📦 Installing ") + name + QStringLiteral("..."));
            ADBInstaller installer(binary);
            try {
                const auto package = co_await installer.install(localPath, serial, true);
                if (!self) co_return;
                // Shows the package name the installer returned, or the file name when it returned
                // none.
                window_.showToast(QStringLiteral("✅ Installed ") + package.value_or(name));
            } catch (const SarnoltError& error) {
                if (!self) co_return;
                window_.showToast(QStringLiteral("❌ Install failed: ") + error.description());
            } catch (const std::exception& error) {
                if (!self) co_return;
                window_.showToast(QStringLiteral("❌ Install failed: ") + QString::fromUtf8(error.what()));
            }
            continue;
        }

        window_.showToast(QStringLiteral("📁 Sending ") + name + QStringLiteral("..."));
        // A file of the same name on the phone is kept: the new one gets the
        // first free "name (n).ext".
        QString target = name;
        // Checks name, then "name (2)", and so on. Both false and an unanswered check (nullopt)
        // end the search, so the file is pushed under the last name tried.
        for (int n = 2; n <= maxNumberedName; ++n) {
            const auto taken = co_await phoneHas(*adb_, downloadFolder + target, serial);
            if (!self) co_return;
            if (taken != true) break;
            target = numberedName(name, n);
        }
        QStringList pushArguments;
        pushArguments << QStringLiteral("-s") << serial << QStringLiteral("push") << localPath << downloadFolder + target;
        const auto push = co_await AdbProcess::run(binary, pushArguments, pushTimeout, clock_);
        if (!self) co_return;
        // A status of -1 that is not a timeout shows the process's stderr. Any other non-zero
        // status, or a timeout, gets the generic message.
        if (push.status == -1 && !push.timedOut) {
            window_.showToast(QStringLiteral("❌ Error: ") + push.stderr);
            continue;
        }
        if (push.status != 0 || push.timedOut) {
            window_.showToast(QStringLiteral("❌ Push failed"));
            continue;
        }
        // The scan's output is ignored; it registers the pushed file so the media-store lookup can
        // find its id.
        co_await shellOrEmpty(*adb_, mediaScanCommand(target), serial);
        if (!self) co_return;
        // Only a drop of exactly one file is handed to the app in front. Several files are just
        // saved.
        if (urls.size() == 1) {
            co_await shareAsAttachment(target, ext, serial);
            if (!self) co_return;
        } else {
            window_.showToast(QStringLiteral("✅ Saved ") + target + QStringLiteral(" to Downloads"));
        }
    }
}

QCoro::Task<void> MirrorWindowControls::shareAsAttachment(QString name, QString ext, QString serial) {
    QPointer<MirrorWindowControls> self(this);
    const QString storePath = storeFolder + name;
    const QString mime = mimeTypeForExtension(ext);
    QString address;
    static const QRegularExpression idPattern(QStringLiteral("_id=(\\d+)"));
    // Makes up to five lookups. A match ends the loop before its sleep; otherwise each miss waits
    // 400 ms, about 2 s in all when nothing is found.
    for (int attempt = 0; attempt < 5 && address.isEmpty(); ++attempt) {
        const QString output = co_await shellOrEmpty(*adb_, mediaStoreLookupCommand(storePath), serial);
        if (!self) co_return;
        const auto match = idPattern.match(output);
        if (match.hasMatch()) {
            address = QStringLiteral("content://media/external/file/") + match.captured(1);
            break;
        }
        co_await clock_.sleep(400ms);
        if (!self) co_return;
    }
    // With no media-store id, the share uses a plain file URI of the store path.
    if (address.isEmpty()) address = QStringLiteral("file://") + storePath;

    const QString focus = co_await shellOrEmpty(*adb_, QStringLiteral("dumpsys window | grep mCurrentFocus"), serial);
    if (!self) co_return;
    const auto package = sharePackage(focus);
    const QString output = co_await shellOrEmpty(*adb_, shareCommand(mime, address, package), serial);
    if (!self) co_return;
    const QString pick = QStringLiteral("📎 ") + name + QStringLiteral(" — pick an app to attach to");
    // If the share aimed at one app printed Error or Exception, it is sent again without a package
    // so the user can pick the app.
    if (package && (output.contains(QLatin1String("Error")) || output.contains(QLatin1String("Exception")))) {
        co_await shellOrEmpty(*adb_, shareCommand(mime, address, std::nullopt), serial);
        if (!self) co_return;
        window_.showToast(pick);
        co_return;
    }
    if (package) {
        // Keeps the last dot-separated part, e.g. "com.example.mail" becomes "mail".
        const QString shortName = package->section(QLatin1Char('.'), -1);
        window_.showToast(QStringLiteral("📎 Attached ") + name + QStringLiteral(" to ") + shortName);
    } else {
        window_.showToast(pick);
    }
}

} // namespace veltrane
