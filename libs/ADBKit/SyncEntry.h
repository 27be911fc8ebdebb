#pragma once

#include <QString>
#include <QtGlobal>

namespace veltrane {

// One remote file as the SYNC protocol reports it.
struct SyncEntry {
    // The POSIX mode word: file-type and permission bits.
    quint32 mode = 0;
    quint32 size = 0;
    // Seconds since 1970-01-01 UTC.
    quint32 mtime = 0;
    // The name within its folder (for a stat, the last component of the path).
    QString name;

    bool isDirectory() const { return (mode & 0xF000) == 0x4000; }
    bool isFile() const { return (mode & 0xF000) == 0x8000; }
    bool isSymlink() const { return (mode & 0xF000) == 0xA000; }

    bool operator==(const SyncEntry&) const = default;
};

} // namespace veltrane
