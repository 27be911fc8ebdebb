#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace veltrane {

// How a phone's file-provider domain is named, and which desktop metadata
// files are kept away from the phone.
struct FileProviderConfig {
    static QString domainPrefix();
    static const QSet<QString>& filteredFilenames();

    static QString domainIdentifier(const QString& forSerial);
    // The serial after the prefix (possibly empty); nothing without the prefix.
    static std::optional<QString> serial(const QString& fromDomain);
    // Exactly a listed name, or any name beginning with "._".
    static bool shouldFilter(const QString& filename);
};

} // namespace veltrane
