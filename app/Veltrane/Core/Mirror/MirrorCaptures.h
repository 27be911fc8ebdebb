#pragma once

#include <QDateTime>
#include <QStandardPaths>
#include <QString>

namespace veltrane {

// Where screenshots and recordings of a phone go: the user's Pictures and
// Videos folders, then "Sarnolt", then the phone's name made safe as one
// folder name ("Mirror" when nothing of it is usable).
namespace MirrorCaptures {

QString deviceFolderName(const QString& deviceDisplayName);
// "<standard folder, else ~/fallback>/Sarnolt/<name>", created (a failure is
// left to the writer); `name` must already be one safe path component.
QString folder(QStandardPaths::StandardLocation location, const QString& fallback, const QString& name);
// Creates the folder (a failure is left to the writer, which reports it).
QString pictureRoot(const QString& deviceDisplayName);
QString movieRoot(const QString& deviceDisplayName);
// 2026-01-31T17-05-09Z for that moment in UTC.
QString timeStamp(const QDateTime& moment);
// prefix + stamp + extension in the folder; when taken, with "-2", "-3" …
// before the extension, so no capture replaces another.
QString uniqueFile(const QString& folder, const QString& prefix, const QString& stamp, const QString& extension);

} // namespace MirrorCaptures

} // namespace veltrane
