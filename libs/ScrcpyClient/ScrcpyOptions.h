#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace veltrane {

// The settings of one mirror-server session.
struct ScrcpyOptions {
    qint64 videoBitRate;
    qint64 maxFps;
    QString videoCodec; // "h264" or "h265"
    QString audioCodec; // "raw" from every caller
    bool audioEnabled;
    bool controlEnabled;
    qint64 maxSize; // longest side; 0 or less: no limit
    qint64 displayId;
    std::optional<QString> newDisplay; // "<width>x<height>/<density>"
    bool vdSystemDecorations;
    bool stayAwake;
    bool turnScreenOff; // for the callers; never sent to the server
    QString videoSource; // "camera" selects the camera, anything else a display
    std::optional<QString> cameraFacing;
    std::optional<QString> cameraSize;
    std::optional<qint64> cameraFps;

    ScrcpyOptions(qint64 videoBitRate, qint64 maxFps, QString videoCodec, QString audioCodec, bool audioEnabled,
                  bool controlEnabled, qint64 maxSize, qint64 displayId, std::optional<QString> newDisplay,
                  bool vdSystemDecorations, bool stayAwake, bool turnScreenOff, QString videoSource,
                  std::optional<QString> cameraFacing, std::optional<QString> cameraSize,
                  std::optional<qint64> cameraFps);

    // The source is the camera exactly when videoSource is "camera"; audio
    // and control are then off whatever the fields say.
    bool isCamera() const;
    bool sendsAudio() const { return audioEnabled && !isCamera(); }
    bool sendsControl() const { return controlEnabled && !isCamera(); }

    // The server's key=value arguments in the server's fixed order.
    QStringList serverArgs(const QString& scid) const;

    // Every argument goes onto a phone shell command line unquoted, and some
    // values come from settings or from links opened from outside: a value
    // outside its strict pattern (codec names, decimal numbers, "WxH/dpi")
    // throws scrcpyProtocol, so nothing else can reach the phone's shell.
    void validate() const;
};

} // namespace veltrane
