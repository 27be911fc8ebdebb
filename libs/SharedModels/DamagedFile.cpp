/*
 * Tries .damaged, then .damaged-2, -3 and on until a name is free, and renames there; a failed
 * rename gives nothing.
 */
#include "SharedModels/DamagedFile.h"

#include <QFile>

namespace veltrane {

std::optional<QString> moveDamagedFileAside(const QString& path) {
    QString aside = path + QStringLiteral(".damaged");
    for (int n = 2; QFile::exists(aside); ++n) aside = path + QStringLiteral(".damaged-%1").arg(n);
    if (!QFile::rename(path, aside)) return std::nullopt;
    return aside;
}

} // namespace veltrane
