/*
 * Creates a folder chain with mode 0700. It recurses up to the nearest existing ancestor, then
 * makes each level on the way back down.
 */
#include "SharedModels/PrivateFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace veltrane {

std::error_code makePrivateFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0)
        if (const std::error_code parent = makePrivateFolder(QFile::decodeName(path.left(slash)))) return parent;
    // EEXIST is ignored, so a folder made first by another process is no failure.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::generic_category());
    return {};
}

} // namespace veltrane
