/*
 * Saves screenshots and starts or stops screen recordings for a window, and reports failures to
 * the user as warnings. The PNG is encoded on a thread pool, and its result comes back to the
 * window's thread through a QFutureWatcher. Recording stops report through a queued call on the
 * application object. Each callback checks a QPointer to the window, so nothing is reported after
 * the window is gone. showError is the one path every failure takes to reach the user.
 */
#include "Veltrane/Gui/Common/CaptureFiles.h"

#include "Veltrane/Gui/Common/AlertPresenter.h"
#include "Veltrane/Core/Mirror/MirrorCaptures.h"

#include "MirrorEngine/ScreenRecorder.h"
#include "MirrorEngine/Screenshotter.h"
#include "SharedModels/ErrorDescription.h"

#include <QApplication>
#include <QFile>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace veltrane::CaptureFiles {

// An empty error string from the worker means success; any other string is the failure text.
void writeScreenshot(QWidget* window, const PixelBuffer& picture, const QString& path,
                     std::function<void(const QString& path)> saved) {
    // The temporary QFile creates or empties the file at once and closes at the end of the
    // statement; the real writing happens in the background.
    QFile(path).open(QIODevice::WriteOnly);
    QPointer<QWidget> owner(window);
    // The watcher is a child of the window, so it also goes away if the window is destroyed before
    // the save finishes.
    auto* watcher = new QFutureWatcher<QString>(window);
    QObject::connect(watcher, &QFutureWatcher<QString>::finished, window, [owner, watcher, path, saved] {
        const QString error = watcher->result();
        watcher->deleteLater();
        // A window closed during the save gets neither the callback nor an error.
        if (!owner) return;
        // On failure the partly written or empty file is removed before the warning.
        if (!error.isEmpty()) {
            QFile::remove(path);
            showError(owner, error);
            return;
        }
        saved(path);
    });
    // The picture and path are copied into the task, so the caller's buffer need not outlive the
    // call.
    watcher->setFuture(QtConcurrent::run([picture, path]() -> QString {
        try {
            Screenshotter::savePNG(picture, path);
            return {};
        } catch (...) {
            // Any exception becomes its description, so nothing escapes the worker thread.
            return errorDescription(std::current_exception());
        }
    }));
}

// When the window is visible, the warning becomes a window-modal sheet on it and is deleted when
// closed. Otherwise AlertPresenter picks a host or shows it application-modal.
void showError(QWidget* window, const QString& message) {
    const bool onWindow = window && window->isVisible();
    // The box is given the window as parent only when it will be attached to it; otherwise it is
    // made without a parent.
    auto* alert = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::Ok, onWindow ? window : nullptr);
    if (onWindow) {
        alert->setWindowModality(Qt::WindowModal);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->open();
    } else {
        // AlertPresenter takes ownership and deletes the box once it is answered.
        AlertPresenter::present(alert);
    }
}

bool startRecording(QWidget* window, ScreenRecorder& recorder, const QString& folder, const QDateTime& now, QSizeF size,
                    bool includeAudio) {
    // The file is named Recording- plus a timestamp of now with .mp4, made unique within the
    // folder by MirrorCaptures.
    const QString path = MirrorCaptures::uniqueFile(folder, QStringLiteral("Recording-"), MirrorCaptures::timeStamp(now),
                                                    QStringLiteral(".mp4"));
    // Returns false, after the warning, when the recorder refuses to start; no file path is handed
    // back.
    try {
        recorder.start(path, size, includeAudio);
    } catch (...) {
        showError(window, errorDescription(std::current_exception()));
        return false;
    }
    return true;
}

void stopRecording(QWidget* context, ScreenRecorder& recorder,
                   std::function<void(std::optional<QString> path)> finished) {
    QPointer<QWidget> owner(context);
    // The completion may be run from any context; it is queued onto qApp's thread before the
    // caller's callback runs.
    recorder.stop(ScreenRecorder::Completion([owner, finished](std::optional<QString> url) {
        QMetaObject::invokeMethod(
            qApp,
            [owner, finished, url] {
                // When the context widget is destroyed before the stop completes, finished is
                // never called.
                if (owner) finished(url);
            },
            Qt::QueuedConnection);
    }));
}

// The shared_ptr keeps the recorder alive until the stop completes, even if the caller drops it
// meanwhile.
QCoro::Task<void> finishRecording(std::shared_ptr<ScreenRecorder> recorder) {
    // If no recording is running, the coroutine finishes at once without stopping anything.
    if (!recorder->isRecording()) co_return;
    auto stopped = std::make_shared<QPromise<void>>();
    QFuture<void> finished = stopped->future();
    stopped->start();
    // The promise is finished by the recorder's completion; the saved path, if any, is ignored.
    recorder->stop(ScreenRecorder::Completion([stopped](std::optional<QString>) { stopped->finish(); }));
    // Resumes once the completion has run, so the caller's co_await waits for the recording to be
    // closed.
    co_await finished;
}

} // namespace veltrane::CaptureFiles
