/*
 * Implements the file browser's standalone helpers: joining and splitting slash paths, rendering a
 * thrown exception as the window's text and deciding whether it means the phone is gone, picking a
 * free folder name, ordering entries for the list and the table, and local file checks that go
 * through a name's own bytes (bytesOfName, nameFromBytes). Every function is static and no state
 * is shared, so calls may come in any order. A few build on others: localChild on childPath,
 * splitDrop and makeLocalFolders on isLocalFolder, tableOrder on columnLess.
 */
#include "Veltrane/Core/Files/FilePaths.h"

#include "ADBKit/ADBInstaller.h"
#include "SharedModels/ByteName.h"
#include "SharedModels/Device.h"
#include "SharedModels/NetworkError.h"
#include "SharedModels/SafeFileName.h"
#include "SharedModels/SarnoltError.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Files/InstallState.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QDir>
#include <QLocale>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>

#include <sys/stat.h>

namespace veltrane {

// Only the last character is checked: "/sdcard" and "/sdcard/" both give "/sdcard/a" for "a",
// while an empty folder gives "/a".
QString FilePaths::childPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// An empty folder becomes ".", so the result is "./name", relative to the working folder rather
// than the root.
QString FilePaths::localChild(const QString& folder, const QString& relative) {
    return childPath(folder.isEmpty() ? QStringLiteral(".") : folder, relative);
}

QString FilePaths::parentPath(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    // Index 0 ("/sdcard") and no slash at all ("name", -1) both give the root; "/sdcard/DCIM/"
    // gives "/sdcard".
    if (slash <= 0) return QStringLiteral("/");
    return trimmed.left(slash);
}

QStringList FilePaths::pathComponents(const QString& path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

QString FilePaths::escapedMessage(const QString& message) {
    QString out;
    out.reserve(message.size() + 8);
    for (const QChar c : message) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'"': out += QLatin1String("\\\""); break;
        case u'\'': out += QLatin1String("\\'"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\0': out += QLatin1String("\\0"); break;
        default:
            if (c.category() == QChar::Other_Control)
                out += QStringLiteral("\\u{%1}").arg(QString::number(u, 16).toUpper());
            else
                out += c;
        }
    }
    return out;
}

QString FilePaths::plainRendering(const std::exception_ptr& error) {
    // Rethrowing lets the catch clauses pick the type; they are tried top to bottom, so the
    // std::exception clause only gets what the earlier ones did not match.
    try {
        std::rethrow_exception(error);
    } catch (const SarnoltError& e) {
        return SarnoltError::caseName(e.kind()) + QStringLiteral("(\"") + escapedMessage(e.message())
             + QStringLiteral("\")");
    } catch (const ADBInstaller::InstallError& e) {
        return InstallState::humanInstallError(e);
    } catch (const NetworkError& e) {
        return e.description();
    } catch (const std::filesystem::filesystem_error& e) {
        // Shows the system's message and only the first path of the error.
        return QString::fromStdString(e.code().message()) + QStringLiteral(": ")
             + QString::fromStdString(e.path1().string());
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Only deviceNotFound, some adbProtocol messages and any NetworkError count as the phone gone;
// every other error means one file failed.
bool FilePaths::meansPhoneGone(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SarnoltError& e) {
        if (e.kind() == SarnoltError::Kind::deviceNotFound) return true;
        if (e.kind() != SarnoltError::Kind::adbProtocol) return false;
        // A refusal from the phone's file service is about one file.
        const QString& message = e.message();
        if (message.startsWith(QLatin1String("sync FAIL"))) return false;
        // adb says "closed" where the phone's link went while it opened a service.
        return message.startsWith(QLatin1String("eof while reading")) || message == QLatin1String("connection closed")
            || message == QLatin1String("FAIL: closed")
            || (message.contains(QLatin1String("device")) &&
                (message.contains(QLatin1String("not found")) || message.contains(QLatin1String("offline"))));
    } catch (const NetworkError&) {
        // A NetworkError counts as the phone gone whatever its text.
        return true;
    } catch (...) {
        return false;
    }
}

// Names are compared through storageKey, so a candidate clashes with any taken name of the same
// key. If every number from 2 to 9999 is taken, the plain base name is returned.
QString FilePaths::uniqueFolderName(const QSet<QString>& taken) {
    // Named in the chosen language, as the desktop names a new folder.
    const QString base = L10n(QStringLiteral("untitled folder"));
    // As the phone's storage tells names apart: "Untitled Folder" is taken too.
    QSet<QString> keys;
    for (const QString& name : taken) keys.insert(storageKey(name));
    if (!keys.contains(storageKey(base))) return base;
    for (int n = 2; n <= 9999; ++n) {
        const QString name = base + QLatin1Char(' ') + QString::number(n);
        if (!keys.contains(storageKey(name))) return name;
    }
    return base;
}

// Takes the list by value and moves entries out of it into the result.
QList<SyncEntry> FilePaths::displayOrder(QList<SyncEntry> entries) {
    // The C locale collates by code point, capitals first; the user then has
    // no language of their own, and English rules stand in.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    collator.setIgnorePunctuation(false);
    // Keys once per entry: a large folder is sorted without re-collating names.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(entries.size());
    for (const SyncEntry& entry : entries) keys.push_back(collator.sortKey(entry.name));
    // Indices are sorted rather than entries so that each precomputed key stays paired with its
    // entry.
    std::vector<qsizetype> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const bool ad = entries[a].isDirectory();
        const bool bd = entries[b].isDirectory();
        // When exactly one of the two is a folder, it comes first.
        if (ad != bd) return ad;
        return keys[a].compare(keys[b]) < 0;
    });
    QList<SyncEntry> sorted;
    sorted.reserve(entries.size());
    for (const qsizetype i : order) sorted.append(std::move(entries[i]));
    return sorted;
}

// Names use QString's operator<, which compares UTF-16 code units: "B" sorts before "a".
bool FilePaths::columnLess(const SyncEntry& a, const SyncEntry& b, Column column) {
    switch (column) {
    case Column::name: return a.name < b.name;
    case Column::size: return a.size < b.size;
    case Column::modified: return a.mtime < b.mtime;
    }
    // Reached only for a value outside the enum; no order is then imposed.
    return false;
}

QList<SyncEntry> FilePaths::tableOrder(QList<SyncEntry> entries, Column column, bool ascending) {
    std::stable_sort(entries.begin(), entries.end(), [column, ascending](const SyncEntry& a, const SyncEntry& b) {
        if (a.isDirectory() != b.isDirectory()) return a.isDirectory();
        // Descending swaps the arguments rather than negating, so equal rows still compare false
        // both ways and keep their order.
        return ascending ? columnLess(a, b, column) : columnLess(b, a, column);
    });
    return entries;
}

bool FilePaths::localExists(const QString& path) {
    struct stat st {};
    // lstat does not follow a link, so a link whose target is gone still counts as existing.
    return ::lstat(bytesOfName(path).constData(), &st) == 0;
}

bool FilePaths::isLocalFolder(const QString& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(bytesOfName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FilePaths::makeLocalFolders(const QString& path) {
    // The error is not read: the isLocalFolder check after it decides, so a folder that already
    // stood gives true and a file in the way gives false.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(bytesOfName(path).toStdString()), ignored);
    return isLocalFolder(path);
}

bool FilePaths::staysInside(const QString& folder, const QString& path) {
    const QString base = QDir::cleanPath(folder);
    const QString clean = QDir::cleanPath(path);
    // The prefix carries a trailing "/" so "/dl2" is not inside "/dl", and the folder itself is
    // excluded; with folder "/dl", "/dl/../x" cleans to "/x" and fails. Root is matched as "/" to
    // avoid "//".
    return clean.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/')) && clean != base;
}

FilePaths::DropSplit FilePaths::splitDrop(const QStringList& localPaths) {
    DropSplit split;
    for (const QString& path : localPaths) {
        const QString name = path.section(QLatin1Char('/'), -1);
        // A name that only starts with a dot has no extension.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // dot > 0: ".apk" alone is a hidden name, not an extension; "A.APK" gives "apk".
        const QString extension = dot > 0 ? name.mid(dot + 1).toLower() : QString();
        // A folder named "x.apk" goes to uploads.
        const bool package = !isLocalFolder(path) && (extension == QLatin1String("apk") || extension == QLatin1String("xapk"));
        (package ? split.packages : split.uploads).append(path);
    }
    return split;
}

QString FilePaths::localPathOf(const QUrl& url) {
    // Anything other than a local file URL gives an empty string.
    if (!url.isLocalFile()) return {};
    // Decoded here, byte for byte: Qt's own decoding leaves a name that is
    // not UTF-8 unusable.
    return nameFromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QUrl FilePaths::urlOf(const QString& localPath) {
    // Qt's own conversion serves when the name is plain text; otherwise the bytes are
    // percent-encoded by hand, "/" left as is.
    if (!hasStrayBytes(localPath)) return QUrl::fromLocalFile(localPath);
    return QUrl::fromEncoded(QByteArray("file://") + bytesOfName(localPath).toPercentEncoding("/"), QUrl::StrictMode);
}

QString FilePaths::shownLocal(const QString& path) {
    const QString home = QDir::homePath();
    const QString clean = QDir::cleanPath(path);
    // Written as every name is shown: stray bytes as escapes.
    if (home.isEmpty() || home == QLatin1String("/")) return printableName(clean);
    if (clean == home) return QStringLiteral("~");
    // The added "/" keeps "/home/u2" from matching home "/home/u"; the rest keeps its slash, so
    // "/home/u/Downloads" shows as "~/Downloads".
    if (clean.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + printableName(clean.mid(home.size()));
    return printableName(clean);
}

QString FilePaths::downloadRoot(const QString& downloadsFolder, const Device& device) {
    const QString wanted = device.model.isEmpty() ? device.id : device.model;
    // The model is preferred, else the id; when neither yields a usable name, "phone" is used.
    const QString name = safeLocalFileName(wanted).value_or(QStringLiteral("phone"));
    return localChild(downloadsFolder, QStringLiteral("Lumrick Mirror/") + name);
}

} // namespace veltrane
