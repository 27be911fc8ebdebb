/*
 * Names phone domains by prefixing the serial, recovers the serial by stripping that prefix, and
 * screens desktop metadata file names.
 */
#include "SharedModels/FileProviderConfig.h"

namespace veltrane {

QString FileProviderConfig::domainPrefix() { return QStringLiteral("com.sarnolt.app.device."); }

const QSet<QString>& FileProviderConfig::filteredFilenames() {
    // Built once on first use.
    static const QSet<QString> names{QStringLiteral(".DS_Store"),      QStringLiteral(".Spotlight-V100"),
                                     QStringLiteral(".Trashes"),       QStringLiteral(".fseventsd"),
                                     QStringLiteral(".TemporaryItems"), QStringLiteral(".DocumentRevisions-V100"),
                                     QStringLiteral(".apdisk")};
    return names;
}

QString FileProviderConfig::domainIdentifier(const QString& forSerial) { return domainPrefix() + forSerial; }

std::optional<QString> FileProviderConfig::serial(const QString& fromDomain) {
    // A case-sensitive prefix test; the bare prefix yields an empty serial.
    if (!fromDomain.startsWith(domainPrefix())) return std::nullopt;
    return fromDomain.mid(domainPrefix().size());
}

bool FileProviderConfig::shouldFilter(const QString& filename) {
    // Exact, case-sensitive names, plus every name starting with "._", such as "._photo.jpg";
    // ".ds_store" passes.
    return filteredFilenames().contains(filename) || filename.startsWith(QStringLiteral("._"));
}

} // namespace veltrane
