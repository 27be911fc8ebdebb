#pragma once

#include "ADBKit/SyncEntry.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>

class QUrl;

namespace veltrane {

struct Device;

// The file browser's path and text rules, kept free of any phone or window
// so that each is checked on its own.
struct FilePaths {
    // The folder, "/" unless it already ends with one, and the name.
    static QString childPath(const QString& folder, const QString& name);
    // The same for a local folder and a path below it. Joined as text: a
    // name that starts with ":" (a resource path to Qt) or "/" stays below
    // the folder.
    static QString localChild(const QString& folder, const QString& relative);
    // The folder above: a trailing "/" is ignored, "/" stays "/".
    static QString parentPath(const QString& path);
    // The path's parts without empty ones; "/" has none.
    static QStringList pathComponents(const QString& path);

    // An error as the window quotes it: a SarnoltError as its case name and
    // its message in double quotes with quotes, backslashes and control
    // characters escaped; an install error as the install banner words it;
    // anything else as its own description.
    static QString plainRendering(const std::exception_ptr& error);
    // Whether the error says the phone is gone (unplugged, its connection
    // cut, no longer known to adb) rather than that one file failed.
    static bool meansPhoneGone(const std::exception_ptr& error);
    // The escaped message alone, between the double quotes.
    static QString escapedMessage(const QString& message);

    // "untitled folder", else "untitled folder N" for the first free N from 2;
    // a name is taken in any spelling the phone's storage takes for it.
    static QString uniqueFolderName(const QSet<QString>& taken);

    // Folders first, then everything else; within each by name in the
    // user's locale, letter case ignored, digits as characters. Stable.
    static QList<SyncEntry> displayOrder(QList<SyncEntry> entries);

    // The table's columns and its row order: folders first in either
    // direction, each group ordered by the column (names by plain string
    // order, capitals first), equal rows kept in the order given.
    enum class Column { name, size, modified };
    static bool columnLess(const SyncEntry& a, const SyncEntry& b, Column column);
    static QList<SyncEntry> tableOrder(QList<SyncEntry> entries, Column column, bool ascending);

    // Local file steps through the path's own bytes (bytesOfName), so that a
    // name that is not UTF-8 addresses its file; Qt's would not.
    static bool localExists(const QString& path);
    static bool isLocalFolder(const QString& path);
    // Makes the folder and those above it; true when it stands as a folder.
    static bool makeLocalFolders(const QString& path);

    // Whether `path`, with "." and ".." resolved, lies strictly inside
    // `folder`. Checked on every local path made from a phone's name.
    static bool staysInside(const QString& folder, const QString& path);

    // Dropped local paths, in order: packages to install (extension "apk"
    // or "xapk" in any case, files only) and everything else to upload.
    struct DropSplit {
        QStringList packages;
        QStringList uploads;
        bool operator==(const DropSplit&) const = default;
    };
    static DropSplit splitDrop(const QStringList& localPaths);
    // The local path of a dropped file URL with the bytes of its name kept
    // (nameFromBytes), also those that are not UTF-8; empty for anything
    // but a local file.
    static QString localPathOf(const QUrl& url);
    // The file URL of a local path, the same way round.
    static QUrl urlOf(const QString& localPath);

    // Downloads/Lumrick Mirror/<model, else serial, made safe as a name>.
    // A local path as the person knows it: the home folder as "~", the rest
    // as every name is shown (printableName).
    static QString shownLocal(const QString& path);
    static QString downloadRoot(const QString& downloadsFolder, const Device& device);
};

} // namespace veltrane
