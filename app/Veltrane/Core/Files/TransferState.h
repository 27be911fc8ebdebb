#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace veltrane {

// The progress of one upload or download batch, as the transfer panel shows it.
struct TransferState {
    enum class Kind { download, upload };

    Kind kind = Kind::download;
    // Every file of the batch by its relative path, in transfer order.
    QStringList queue;
    int currentIndex = 0;
    QString currentName;
    quint64 currentBytes = 0;
    quint64 currentTotal = 0;
    quint64 totalBytes = 0;
    quint64 transferredTotal = 0;
    bool cancelled = false;
    // The link went: the batch waits for the phone to be back before it
    // says what was copied, and nothing is left to cancel.
    bool waitingForPhone = false;

    bool operator==(const TransferState&) const = default;

    // Bytes of the batch done, counting the current file's progress.
    quint64 done() const { return transferredTotal + currentBytes; }
    // done ÷ totalBytes, at most 1; 0 for an empty batch.
    double fraction() const {
        if (totalBytes == 0) return 0.0;
        return qMin(double(done()) / double(totalBytes), 1.0);
    }
    int percent() const { return int(fraction() * 100.0); }
};

} // namespace veltrane
