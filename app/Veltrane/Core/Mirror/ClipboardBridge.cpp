/*
 * Bridges one mirror session's clipboards: a listen coroutine feeds the phone's clipboard messages
 * to handlePhoneText, which writes the desktop clipboard, while a clock-driven poll every 500 ms
 * checks the desktop's change counter and sends new text as a set-clipboard control message or
 * pushes an image with adb. start and stop share pollGeneration_ to cancel a pending poll, and the
 * last hash in each direction stops a copy from bouncing back. The coroutines hold a QPointer to
 * the bridge and skip their callbacks once it is gone.
 */
#include "Veltrane/Core/Mirror/ClipboardBridge.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include "ScrcpyClient/ControlMessage.h"
#include "ScrcpyClient/ControlSocketWriter.h"
#include "ScrcpyClient/DeviceMessageReader.h"
#include "SharedModels/Clock.h"
#include "Veltrane/Core/Common/AdbProcess.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QTemporaryFile>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>

#include <functional>

namespace veltrane {

namespace {

constexpr std::chrono::milliseconds pollInterval{500};
// Limits handed to AdbProcess::run for the push and for the media-scanner broadcast.
constexpr double pushTimeout = 60;
constexpr double broadcastTimeout = 15;

// Only hashes of past content are kept, not the content itself; equal hashes are taken as the same
// content.
size_t hashOf(const QString& text) { return std::hash<QString>{}(text); }
size_t hashOf(const QByteArray& data) { return std::hash<QByteArray>{}(data); }

QCoro::Task<void> sendMessage(std::shared_ptr<ControlSocketWriter> writer, ControlMessage message) {
    try {
        co_await writer->send(std::move(message));
    } catch (...) {
        // A failed set-clipboard is dropped: the next copy tries again.
    }
}

QCoro::Task<void> listen(QPointer<ClipboardBridge> bridge, std::shared_ptr<DeviceMessageReader> reader,
                         std::function<void(const QString&)> handle) {
    DeviceMessageReader::Messages messages = reader->messages();
    while (true) {
        auto next = messages.next();
        std::optional<DeviceMessage> message = co_await std::move(next);
        // An empty message ends the loop, as does a bridge that has been destroyed; other kinds of
        // device message are skipped.
        if (!message || !bridge) co_return;
        if (message->kind != DeviceMessage::Kind::clipboard) continue;
        handle(message->text);
    }
}

// The local copy is the caller's own temporary file, removed when the push
// is over.
QCoro::Task<void> pushImage(QPointer<ClipboardBridge> bridge, QString serial, std::shared_ptr<QTemporaryFile> local,
                            std::function<void(bool)> done) {
    const QStringList push{QStringLiteral("-s"), serial, QStringLiteral("push"), local->fileName(),
                           ClipboardBridge::phoneImagePath};
    const AdbProcess::Result pushed = co_await AdbProcess::run(push, pushTimeout);
    // Success needs exit status 0 and no timeout; the broadcast's own result does not change ok.
    const bool ok = pushed.status == 0 && !pushed.timedOut;
    if (ok) {
        const QStringList broadcast{QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("am"),
                                    QStringLiteral("broadcast"), QStringLiteral("-a"),
                                    QStringLiteral("android.intent.action.MEDIA_SCANNER_SCAN_FILE"),
                                    QStringLiteral("-d"), QStringLiteral("file://") + ClipboardBridge::phoneImagePath};
        co_await AdbProcess::run(broadcast, broadcastTimeout);
    }
    // done captures the bridge's this, so it runs only while the bridge exists.
    if (bridge) done(ok);
}

} // namespace

const QString ClipboardBridge::fromPhonePasteboardType = QStringLiteral("com.veltrane.from-phone");
const QString ClipboardBridge::passwordManagerHintType = QStringLiteral("x-kde-passwordManagerHint");
const QString ClipboardBridge::phoneImagePath = QStringLiteral("/sdcard/Download/.mac_clipboard.png");

ClipboardBridge::ClipboardBridge(std::shared_ptr<ControlSocketWriter> writer, std::shared_ptr<DeviceMessageReader> reader,
                                 std::optional<QString> serial, Clock& clock, QObject* parent)
    : QObject(parent), writer_(std::move(writer)), reader_(std::move(reader)), serial_(std::move(serial)), clock_(clock) {
    // What is on the clipboard now stays where it is.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++changeCount_; });
    lastWrittenChangeCount_ = changeCount_;
}

ClipboardBridge::~ClipboardBridge() = default;

QString ClipboardBridge::localImagePathTemplate() {
    return QDir::temp().filePath(QStringLiteral("mac_clipboard-XXXXXX.png"));
}

void ClipboardBridge::start() {
    // Calling stop first bumps the generation, so a poll still pending from an earlier start never
    // runs beside the new one.
    stop();
    running_ = true;
    // One read loop per bridge: a second one on the same socket would split
    // the phone's messages between them. While stopped, it drops them.
    if (reader_ && !listening_) {
        listening_ = true;
        listen(QPointer<ClipboardBridge>(this), reader_, [this](const QString& text) { handlePhoneText(text); });
    }
    schedulePoll();
}

void ClipboardBridge::stop() {
    running_ = false;
    ++pollGeneration_;
}

void ClipboardBridge::schedulePoll() {
    const quint64 generation = pollGeneration_;
    // A poll scheduled at generation 3 that fires after stop() made it 4 returns without polling
    // or rescheduling.
    clock_.singleShot(pollInterval, this, [this, generation] {
        if (generation != pollGeneration_ || !running_) return;
        pollMacPasteboard();
        schedulePoll();
    });
}

void ClipboardBridge::handlePhoneText(const QString& text) {
    // While stopped or disabled the phone's text is dropped, not queued.
    if (!running_ || !enabled_) return;
    const size_t h = hashOf(text);
    // Text whose hash matches what the desktop last sent or pasted is not written back.
    if (lastOutgoingHash_ && *lastOutgoingHash_ == h) return;
    // Remembering this hash lets the poll recognise the same text on the desktop clipboard and not
    // send it back.
    lastIncomingHash_ = h;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text);
    lastWrittenChangeCount_ = changeCount_;
}

void ClipboardBridge::notePastedText(const QString& text) { lastOutgoingHash_ = hashOf(text); }

bool ClipboardBridge::isSecret(const QMimeData* data) {
    // Only the hint's value "secret", with surrounding whitespace ignored, marks content as
    // secret.
    return data && data->hasFormat(passwordManagerHintType)
           && data->data(passwordManagerHintType).trimmed() == QByteArrayLiteral("secret");
}

void ClipboardBridge::pollMacPasteboard() {
    if (!enabled_) return;
    // Nothing has changed since the last look or the last write by the bridge, so there is no
    // work.
    if (changeCount_ == lastWrittenChangeCount_) return;
    // Marked as seen before any early return, so content skipped below is not checked again on the
    // next tick.
    lastWrittenChangeCount_ = changeCount_;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return;
    if (data->hasFormat(fromPhonePasteboardType)) return;
    if (isSecret(data)) return;

    const QString text = data->hasText() ? data->text() : QString();
    if (!text.isEmpty()) {
        const size_t h = hashOf(text);
        if (lastIncomingHash_ && *lastIncomingHash_ == h) return;
        lastOutgoingHash_ = h;
        // Post-increment: the first message carries 1, the next 2, and so on.
        const quint64 taken = sequence_++;
        send(ControlMessage::setClipboard(text, taken, false));
        return;
    }

    // Image order: PNG bytes, else TIFF bytes, else the clipboard's image encoded as PNG here.
    QByteArray bytes = data->data(QStringLiteral("image/png"));
    if (bytes.isEmpty()) bytes = data->data(QStringLiteral("image/tiff"));
    if (bytes.isEmpty() && data->hasImage()) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        qvariant_cast<QImage>(data->imageData()).save(&buffer, "PNG");
    }
    if (bytes.isEmpty()) return;
    const size_t h = hashOf(bytes);
    if (lastIncomingHash_ && *lastIncomingHash_ == h) return;
    lastOutgoingHash_ = h;
    syncImageToDevice(bytes);
}

void ClipboardBridge::send(const ControlMessage& message) {
    if (!writer_) return;
    sendMessage(writer_, message);
}

void ClipboardBridge::syncImageToDevice(const QByteArray& data) {
    // Without a serial there is no adb target, so images are not synced.
    if (!serial_ || serial_->isEmpty()) return;
    QByteArray png;
    QImage image;
    // Anything QImage can read is re-encoded as PNG to match the .png name of the phone path.
    if (image.loadFromData(data)) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) png.clear();
    }
    // An image we cannot read still goes, as it came.
    if (png.isEmpty()) png = data;
    // A file of our own for each push: another window, or another user of the
    // same temporary folder, never swaps the picture under it.
    auto file = std::make_shared<QTemporaryFile>(localImagePathTemplate());
    // Any failure to create or fully write the file ends the sync with no toast and no signal.
    if (!file->open() || file->write(png) != png.size() || !file->flush()) return;
    file->close();
    pushImage(QPointer<ClipboardBridge>(this), *serial_, std::move(file), [this](bool ok) {
        if (onToast) onToast(ok ? L10n(QStringLiteral("📋 Image copied to phone")) : L10n(QStringLiteral("❌ Image not copied to phone")));
        emit imagePushFinished(ok);
    });
}

} // namespace veltrane
