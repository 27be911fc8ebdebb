/*
 * Creates, fills and finally renames a download's temporary file with POSIX calls, so that
 * creation can be exclusive and the rename a single step. The constructor draws names until one is
 * free, write loops until every byte is out, and either moveTo or the destructor settles the
 * file's end: renamed or unlinked.
 */
#include "ADBKit/PartialFile.h"

#include "SharedModels/ByteName.h"
#include "SharedModels/SarnoltError.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace veltrane {

namespace {

// Random numbers hardly ever meet a taken name; a source that keeps
// drawing taken ones is broken, not unlucky.
constexpr int maxAttempts = 64;

[[noreturn]] void throwFileError(const char* what, const QString& path, int error) {
    throw std::filesystem::filesystem_error(what, bytesOfName(path).toStdString(),
                                            std::error_code(error, std::generic_category()));
}

} // namespace

PartialFile::PartialFile(const QString& destination, NumberSource next) {
    if (!next) next = [] { return QRandomGenerator::global()->generate64(); };
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        path_ = destination + QStringLiteral(".partial-") + QString::number(next());
        name_ = bytesOfName(path_);
        fd_ = ::open(name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) return;
        // Only a taken name is worth another draw; any other failure, or a name still taken after
        // 64 draws, ends in the error below.
        if (errno != EEXIST) break;
    }
    throw SarnoltError::fileTransfer(QStringLiteral("cannot open ") + path_ + QStringLiteral(" for writing"));
}

PartialFile::~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!moved_) ::unlink(name_.constData());
}

void PartialFile::write(const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, static_cast<size_t>(size));
        // An interrupted call is retried; a short write moves past what went and loops for the
        // rest.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwFileError("cannot write", path_, errno);
        data += n;
        size -= n;
    }
}

void PartialFile::moveTo(const QString& destination) {
    const int fd = fd_;
    // fd_ is cleared before close, so the destructor never closes the descriptor a second time,
    // even when close fails and this throws.
    fd_ = -1;
    if (::close(fd) != 0) throwFileError("cannot close", path_, errno);
    const QByteArray target = bytesOfName(destination);
    if (::rename(name_.constData(), target.constData()) != 0) throwFileError("cannot move", destination, errno);
    moved_ = true;
}

} // namespace veltrane
