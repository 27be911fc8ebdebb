#pragma once

#include "MirrorEngine/PixelBuffer.h"

#include <QCoroTask>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDateTime;
class QWidget;

namespace veltrane {

class ScreenRecorder;

// What the phone windows share about their screenshots and recordings: the
// picture written away from the main thread, the recording finished, and
// failures shown on the window. Main thread only.
namespace CaptureFiles {

// Writes the picture as a PNG at `path` (kept by an empty file meanwhile, so
// the next capture of the same second takes another name). Then `saved`
// runs with the path; on a failure the file goes and the error shows on
// `window`. Nothing runs once `window` has gone.
void writeScreenshot(QWidget* window, const PixelBuffer& picture, const QString& path,
                     std::function<void(const QString& path)> saved);
// An alert with the message: a sheet on the window while it shows, else on its own.
void showError(QWidget* window, const QString& message);
// Starts a recording of pictures of `size` in a new file in `folder`, named
// by `now`; false, with the error shown on `window`, when it cannot start.
bool startRecording(QWidget* window, ScreenRecorder& recorder, const QString& folder, const QDateTime& now, QSizeF size,
                    bool includeAudio);
// Stops the recording; `finished` runs on the main thread (while `context`
// lives) with the file, or nothing when it could not be finished.
void stopRecording(QWidget* context, ScreenRecorder& recorder,
                   std::function<void(std::optional<QString> path)> finished);
// Ends when a running recording's file is finished (at once without one).
QCoro::Task<void> finishRecording(std::shared_ptr<ScreenRecorder> recorder);

} // namespace CaptureFiles

} // namespace veltrane
