/*
 * Keeps the messages of one logging category as "<level>: <text>" lines while a LogCapture lives.
 * Its constructor empties the file-wide list and installs capture, which passes every message on
 * to the handler it replaced; the destructor puts that handler back.
 */
#include "TestSupport/LogCapture.h"

namespace veltrane::test {

namespace {

QByteArray capturedCategory;
QStringList captured;
QtMessageHandler passOn = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Every message still reaches the usual output.
    if (passOn) passOn(type, context, text);
    if (QByteArray(context.category) != capturedCategory) return;
    // Any other type, debug or fatal, is kept as "debug".
    const char* level = type == QtInfoMsg       ? "info"
                        : type == QtWarningMsg  ? "warning"
                        : type == QtCriticalMsg ? "critical"
                                                : "debug";
    captured << QStringLiteral("%1: %2").arg(QLatin1String(level), text);
}

} // namespace

LogCapture::LogCapture(QByteArray category) {
    capturedCategory = std::move(category);
    // A new capture drops the lines an earlier one kept, since every capture shares this list.
    captured.clear();
    previous_ = qInstallMessageHandler(capture);
    passOn = previous_;
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous_);
    passOn = nullptr;
}

QStringList LogCapture::lines() const { return captured; }

QStringList LogCapture::lines(const QString& level) const {
    QStringList result;
    const QString prefix = level + QStringLiteral(": ");
    for (const QString& line : captured)
        if (line.startsWith(prefix)) result << line.mid(prefix.size());
    return result;
}

} // namespace veltrane::test
