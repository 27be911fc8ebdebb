#pragma once

#include <QString>

namespace veltrane {

// Where an app window's screenshots and recordings go: the user's Pictures
// and Videos folders, then "Sarnolt", then the window's label made safe as
// one folder name ("App" when nothing of it is usable, so a label such as
// "../../x" stays inside). Names as the mirror window's: never one over another.
namespace AppWindowCaptures {

QString folderName(const QString& appLabel);
// Creates the folder (a failure is left to the writer, which reports it).
QString pictureRoot(const QString& appLabel);
QString movieRoot(const QString& appLabel);

} // namespace AppWindowCaptures

} // namespace veltrane
