#pragma once

#include "SharedModels/Setting.h"

#include <QVariantList>

namespace veltrane {

// Where the phone's sound plays while mirroring.
enum class AudioOutput { computer, phone, mute };

// The video codec the phone encodes with.
enum class VideoCodec { h264, h265, av1 };

// The mirror window's and the mirror session's settings.
struct MirrorPreferences {
    static constexpr auto codecTexts = enumTable<VideoCodec>({
        {VideoCodec::h264, "h264"},
        {VideoCodec::h265, "h265"},
        {VideoCodec::av1, "av1"},
    });
    static constexpr auto audioOutputTexts = enumTable<AudioOutput>({
        {AudioOutput::computer, "mac"},
        {AudioOutput::phone, "phone"},
        {AudioOutput::mute, "none"},
    });

    static inline const Setting<VideoCodec> codec{QStringLiteral("mirror.codec"), VideoCodec::h265,
                                                  codecTexts.rows};
    // In megabits per second.
    static inline const Setting<qint64> bitrate{QStringLiteral("mirror.bitrate"), 4};
    static inline const Setting<qint64> maxFps{QStringLiteral("mirror.maxFps"), 60};
    // A text of no output plays nowhere: the session captures no sound, and
    // the bars show it muted.
    static inline const Setting<AudioOutput> audioOutput{QStringLiteral("mirror.audioOutput"), AudioOutput::computer,
                                                         audioOutputTexts.rows, AudioOutput::mute};
    static inline const Setting<bool> keepAwake{QStringLiteral("mirror.keepAwake"), true};
    static inline const Setting<bool> autoScreenOff{QStringLiteral("mirror.autoScreenOff"), false};
    // The wheel's scroll factor.
    static inline const Setting<double> scrollSpeed{QStringLiteral("mirror.scrollSpeed"), 1.0};
    static inline const Setting<bool> capsSwitchesKeyboard{QStringLiteral("mirror.capsSwitchesKeyboard"), true};
    static inline const Setting<bool> clipboardSync{QStringLiteral("mirror.clipboardSync"), true};

    // When a phone connects: open its mirror at once, or stay closed until
    // something needs the user.
    static inline const Setting<bool> autoOnConnect{QStringLiteral("mirror.autoOnConnect"), true};
    static inline const Setting<bool> standbyMode{QStringLiteral("mirror.standbyMode"), false};
    static inline const Setting<bool> openOnNotification{QStringLiteral("mirror.openOnNotification"), false};
    // The serials allowed to connect, as a list of strings kept as a set.
    static inline const Setting<QVariantList> trustedDeviceSerials{QStringLiteral("mirror.trustedDeviceSerials"), {}};

    // The window's frame per shape of phone screen (a dictionary).
    static inline const SettingFamily<QVariantMap> windowFrame{QStringLiteral("mirror.window.v3."), {}};

    // The unlock PIN's plain-text copy from earlier versions: read once,
    // moved to the keyring, removed.
    static inline const Setting<QString> legacyAutoUnlockPin{QStringLiteral("mirror.autoUnlockPin"), {}};
    // Set by the first read of the PIN from the keyring.
    static inline const Setting<bool> pinOpenAccessMarker{QStringLiteral("pin.openAccess.v1"), false};
};

} // namespace veltrane
