#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;

namespace veltrane {

class Clock;
class ControlMessage;
class ControlSocketWriter;
class DeviceMessageReader;

// Keeps the desktop clipboard and the phone's clipboard in step for one
// mirror session. Text copied on the phone arrives as a clipboard message and
// is put on the desktop clipboard; text copied on the desktop is noticed by a
// 0.5 s poll and sent as a set-clipboard message; an image is pushed to the
// phone's Download folder and announced to its media scanner. Hashes of what
// went each way keep the two sides from echoing each other. Main thread.
class ClipboardBridge : public QObject {
    Q_OBJECT
public:
    // Content marked with this type came from the phone and never goes back.
    static const QString fromPhonePasteboardType;
    // Content that password managers mark as secret is never sent either.
    static const QString passwordManagerHintType;
    static const QString phoneImagePath;

    using Sender = std::function<void(const ControlMessage& message)>;

    ClipboardBridge(std::shared_ptr<ControlSocketWriter> writer, std::shared_ptr<DeviceMessageReader> reader,
                    std::optional<QString> serial, Clock& clock, QObject* parent = nullptr);
    ~ClipboardBridge() override;

    std::function<void(const QString& text)> onToast;

    bool enabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    bool isRunning() const { return running_; }
    quint64 sequence() const { return sequence_; }
    quint64 changeCount() const { return changeCount_; }

    void start();
    void stop();
    void pollMacPasteboard();
    // Text the mirror view pasted on the phone: the phone's report of it is
    // an echo, not a new copy.
    void notePastedText(const QString& text);

    // Where the image goes before it is pushed: a fresh private file from
    // this template each time.
    static QString localImagePathTemplate();

signals:
    // An image push finished: whether it reached the phone.
    void imagePushFinished(bool ok);

private:
    void handlePhoneText(const QString& text);
    void send(const ControlMessage& message);
    void syncImageToDevice(const QByteArray& data);
    void schedulePoll();
    static bool isSecret(const QMimeData* data);

    std::shared_ptr<ControlSocketWriter> writer_;
    std::shared_ptr<DeviceMessageReader> reader_;
    std::optional<QString> serial_;
    Clock& clock_;
    bool running_ = false;
    bool listening_ = false;
    quint64 pollGeneration_ = 0;
    // The desktop clipboard's own change counter: it counts its changes.
    quint64 changeCount_ = 0;
    quint64 lastWrittenChangeCount_ = 0;
    std::optional<size_t> lastIncomingHash_;
    std::optional<size_t> lastOutgoingHash_;
    quint64 sequence_ = 1;
    bool enabled_ = true;
};

} // namespace veltrane
