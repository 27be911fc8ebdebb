#pragma once

#include "MirrorEngine/PixelBuffer.h"

#include <QDateTime>
#include <QString>

namespace veltrane {

// A still of the phone's camera as a JPEG file: "Phone_Camera_" and the local
// time ("yyyy-MM-dd_HH-mm-ss"), with " (2)", " (3)" … when a snapshot of the
// same second is already there, in the user's Pictures folder under
// "Sarnolt". Nothing is ever written anywhere else.
struct CameraSnapshot {
    struct Result {
        QString path;  // the file written; empty on failure
        QString error; // why nothing was written
        bool ok() const { return !path.isEmpty(); }
    };

    // Pictures/Sarnolt; empty when the desktop names no Pictures folder.
    static QString folder();
    static QString baseName(const QDateTime& localTime);
    // Converts the picture (swscale, unmirrored) and writes it as a new file
    // in `folder`, never over an existing one. Any thread.
    static Result save(const PixelBuffer& frame, const QString& folder, const QDateTime& localTime);
};

} // namespace veltrane
