#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace veltrane {

// The file a download goes to until it is complete: "<destination>.partial-N"
// beside the destination. It is created exclusively, drawing another N while
// the name is taken, so that two downloads never share one file and nothing
// already there is truncated; and it is removed on every way out but the
// final move.
class PartialFile {
public:
    // Draws N; a random 64-bit number unless a test gives its own.
    using NumberSource = std::function<quint64()>;

    // Throws SarnoltError::fileTransfer "cannot open <path> for writing".
    explicit PartialFile(const QString& destination, NumberSource next = {});
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const QString& path() const { return path_; }

    // Writes everything or throws std::filesystem::filesystem_error.
    void write(const char* data, qint64 size);
    // Closes the file and renames it over the destination in one step; when
    // either fails the error is thrown, the destination is as it was and the
    // partial file goes.
    void moveTo(const QString& destination);

private:
    int fd_ = -1;
    QString path_;
    QByteArray name_;
    bool moved_ = false;
};

} // namespace veltrane
