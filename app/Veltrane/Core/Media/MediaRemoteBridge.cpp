/*
 * Connects the command centre's remote commands to adb key events on a phone. Each command is
 * mapped to a key code and handed to sendKey(), which picks a serial and starts a coroutine that
 * runs adb and, if the bridge still exists, reports keySent. Registration with the desktop follows
 * isEnabled_: the constructor and setIsEnabled() register or unregister, and isRegistered_ makes
 * repeated calls harmless.
 */
#include "Veltrane/Core/Media/MediaRemoteBridge.h"

#include "Veltrane/Core/Media/MediaPreferences.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Media/linux/MprisRemoteCommandCenter.h"
#include "Veltrane/Core/GameInput/MirrorWindowSource.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"

#include <QLoggingCategory>
#include <QPointer>

namespace veltrane {

Q_LOGGING_CATEGORY(lcMediaBridge, "com.sarnolt.app.media-bridge")

namespace {

int keyCode(RemoteCommandCenter::Command command) {
    switch (command) {
    case RemoteCommandCenter::Command::play: return 126;
    case RemoteCommandCenter::Command::pause: return 127;
    case RemoteCommandCenter::Command::togglePlayPause: return 85;
    case RemoteCommandCenter::Command::nextTrack: return 87;
    case RemoteCommandCenter::Command::previousTrack: return 88;
    }
    // A Command value outside the five listed falls through to 0.
    return 0;
}

QCoro::Task<void> runKey(QPointer<MediaRemoteBridge> bridge, MediaRemoteBridge::AdbRunner run, QString serial,
                         int code, std::function<void(int)> done) {
    QStringList args{QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("input")};
    args << QStringLiteral("keyevent") << QString::number(code);
    // The bridge pointer, runner and callback are by-value parameters, so they live in the
    // coroutine frame across the co_await; the runner gets a 30 second timeout.
    const AdbProcess::Result result = co_await run(std::move(args), 30);
    // The result is not reported anywhere: a key that did not arrive is just lost.
    if (bridge) done(result.status);
}

} // namespace

MediaRemoteBridge::MediaRemoteBridge(UserDefaults& defaults, MirrorWindowSource& windows,
                                     std::unique_ptr<RemoteCommandCenter> center, AdbRunner runAdb, QObject* parent)
    : QObject(parent), defaults_(defaults), windows_(windows), center_(std::move(center)), runAdb_(std::move(runAdb)) {
    // With no runner given, adb is run through AdbProcess.
    if (!runAdb_) runAdb_ = [](QStringList args, double timeout) { return AdbProcess::run(std::move(args), timeout); };
    connect(center_.get(), &RemoteCommandCenter::command, this, [this](RemoteCommandCenter::Command command) {
        sendKey(keyCode(command));
    });
    // The stored preference decides the starting state, overriding the member's default of true.
    isEnabled_ = defaults_.value(MediaPreferences::passthroughEnabled);
    if (isEnabled_) setupCommandCenter();
}

MediaRemoteBridge::~MediaRemoteBridge() { teardownCommandCenter(); }

void MediaRemoteBridge::setIsEnabled(bool enabled) {
    // The preference is written even when unchanged; the signal fires only on a real change.
    defaults_.setValue(MediaPreferences::passthroughEnabled, enabled);
    if (isEnabled_ != enabled) {
        isEnabled_ = enabled;
        emit isEnabledChanged();
    }
    // Setup and teardown return early when already in the wanted state, so repeated calls do
    // nothing more.
    if (enabled)
        setupCommandCenter();
    else
        teardownCommandCenter();
}

void MediaRemoteBridge::setupCommandCenter() {
    if (isRegistered_) return;
    // On failure isRegistered_ stays false, so a later setIsEnabled(true) tries again.
    if (!center_->enable({QStringLiteral("Galaxy Audio"), {QStringLiteral("Android Companion")}, 1.0})) return;
    isRegistered_ = true;
    // Sent right after registering, so the desktop learns at once whether a phone is online.
    refreshPlaybackStatus();
    qCInfo(lcMediaBridge) << "Media Remote Command Center registered for Android media passthrough";
}

void MediaRemoteBridge::teardownCommandCenter() {
    if (!isRegistered_) return;
    isRegistered_ = false;
    center_->disable();
}

void MediaRemoteBridge::refreshPlaybackStatus() {
    // Does nothing while unregistered; the next registration sends the status instead.
    if (isRegistered_) center_->setPlaying(!windows_.knownOnlineSerials().isEmpty());
}

void MediaRemoteBridge::sendKey(int code) {
    if (!isEnabled_) return;
    QString serial;
    const auto key = windows_.keyMirrorWindow();
    // The key mirror window's phone wins; without a key window, or when it has no serial, the
    // first online phone is used. For example, no key window and online phones [A, B] send to A.
    if (key && key->deviceSerial())
        serial = *key->deviceSerial();
    else if (const QStringList online = windows_.knownOnlineSerials(); !online.isEmpty())
        serial = online.first();
    if (serial.isEmpty()) return;
    qCInfo(lcMediaBridge, "Media keyevent %d sent to <private>", code);
    QPointer<MediaRemoteBridge> self(this);
    runKey(self, runAdb_, serial, code, [self, code, serial](int status) {
        if (self) emit self->keySent(code, serial, status);
    });
}

} // namespace veltrane
