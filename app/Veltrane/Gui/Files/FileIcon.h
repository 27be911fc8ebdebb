#pragma once

#include "ADBKit/SyncEntry.h"

#include <QIcon>
#include <QString>

namespace veltrane {

// The icon of a phone entry in the Name column: links, folders, then the
// type of the name's last extension, from the desktop's icon theme with a
// bundled picture where the theme has none.
struct FileIcon {
    // The MIME type the icon stands for: "inode/symlink", "inode/directory",
    // the type of the extension, else "application/octet-stream".
    static QString typeName(const SyncEntry& entry);
    static QIcon icon(const SyncEntry& entry);
    // Shown 28 × 28 in the table.
    static constexpr int side = 28;
};

} // namespace veltrane
