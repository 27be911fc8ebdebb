/*
 * Holds the mirror server's launch options and turns them into its key=value arguments. serverArgs
 * always writes a fixed set of keys, then exactly one video-source branch: camera first, else
 * new_display, else display_id. validate follows the same branch order. It applies whole-string
 * patterns to the texts that would be sent and throws scrcpyProtocol for the first that fails.
 */
#include "ScrcpyClient/ScrcpyOptions.h"

#include "SharedModels/SarnoltError.h"

#include <QRegularExpression>

#include <vector>

namespace veltrane {

namespace {

// Written as the words true and false rather than as numbers.
QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

bool matchesWhole(const QString& pattern, const QString& value) {
    // anchoredPattern makes the match cover the whole value, so "h264 x" fails, where an
    // unanchored search would find "h264".
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(value).hasMatch();
}

} // namespace

ScrcpyOptions::ScrcpyOptions(qint64 videoBitRate, qint64 maxFps, QString videoCodec, QString audioCodec,
                             bool audioEnabled, bool controlEnabled, qint64 maxSize, qint64 displayId,
                             std::optional<QString> newDisplay, bool vdSystemDecorations, bool stayAwake,
                             bool turnScreenOff, QString videoSource, std::optional<QString> cameraFacing,
                             std::optional<QString> cameraSize, std::optional<qint64> cameraFps)
    : videoBitRate(videoBitRate), maxFps(maxFps), videoCodec(std::move(videoCodec)), audioCodec(std::move(audioCodec)),
      audioEnabled(audioEnabled), controlEnabled(controlEnabled), maxSize(maxSize), displayId(displayId),
      newDisplay(std::move(newDisplay)), vdSystemDecorations(vdSystemDecorations), stayAwake(stayAwake),
      turnScreenOff(turnScreenOff), videoSource(std::move(videoSource)), cameraFacing(std::move(cameraFacing)),
      cameraSize(std::move(cameraSize)), cameraFps(cameraFps) {}

bool ScrcpyOptions::isCamera() const { return videoSource == QLatin1String("camera"); }

QStringList ScrcpyOptions::serverArgs(const QString& scid) const {
    QStringList args{
        QStringLiteral("scid=") + scid,
        QStringLiteral("log_level=info"),
        QStringLiteral("video_codec=") + videoCodec,
        QStringLiteral("video_bit_rate=") + QString::number(videoBitRate),
        QStringLiteral("max_fps=") + QString::number(maxFps),
        QStringLiteral("audio=") + boolText(sendsAudio()),
        QStringLiteral("audio_codec=") + audioCodec,
        QStringLiteral("control=") + boolText(sendsControl()),
        QStringLiteral("tunnel_forward=false"),
        QStringLiteral("cleanup=true"),
        QStringLiteral("raw_stream=false"),
    };
    if (isCamera()) {
        args << QStringLiteral("video_source=camera");
        // Each camera detail is sent only when set; otherwise its key is left out.
        if (cameraFacing) args << QStringLiteral("camera_facing=") + *cameraFacing;
        if (cameraSize) args << QStringLiteral("camera_size=") + *cameraSize;
        if (cameraFps) args << QStringLiteral("camera_fps=") + QString::number(*cameraFps);
    } else if (newDisplay) {
        args << QStringLiteral("new_display=") + *newDisplay;
        // Decorations are sent only when turned off; when they are on, the key is left out.
        if (!vdSystemDecorations) args << QStringLiteral("vd_system_decorations=false");
    } else {
        args << QStringLiteral("display_id=") + QString::number(displayId);
    }
    if (stayAwake) args << QStringLiteral("stay_awake=true");
    // A size of zero or below leaves max_size out.
    if (maxSize >= 1) args << QStringLiteral("max_size=") + QString::number(maxSize);
    return args;
}

void ScrcpyOptions::validate() const {
    // Numbers are written by us; only the texts that are sent need a check.
    struct Value {
        const char* key;
        QString text;
        QString pattern;
    };
    // A lowercase letter, then up to 15 lowercase letters or digits: "h264" passes, while "H264"
    // and "" fail.
    const QString codecName = QStringLiteral("[a-z][a-z0-9]{0,15}");
    // Up to five digits on each side of an x, such as "1920x1080".
    const QString size = QStringLiteral("[0-9]{1,5}x[0-9]{1,5}");
    std::vector<Value> sent{{"video_codec", videoCodec, codecName}, {"audio_codec", audioCodec, codecName}};
    if (isCamera()) {
        if (cameraFacing) sent.push_back({"camera_facing", *cameraFacing, QStringLiteral("[a-z]{1,16}")});
        if (cameraSize) sent.push_back({"camera_size", *cameraSize, size});
    } else if (newDisplay) {
        // A size, then a slash and up to five more digits, such as "1920x1080/420".
        sent.push_back({"new_display", *newDisplay, size + QStringLiteral("/[0-9]{1,5}")});
    }
    // Throws at the first text that fails, naming its key and value. Options a branch does not
    // send, such as camera options when mirroring a display, are not checked.
    for (const Value& value : sent)
        if (!matchesWhole(value.pattern, value.text))
            throw SarnoltError::scrcpyProtocol(
                QStringLiteral("refusing server option %1=%2").arg(QLatin1String(value.key), value.text));
}

} // namespace veltrane
