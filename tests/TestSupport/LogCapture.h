#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace veltrane::test {

// Collects the messages of one logging category while it lives, each as
// "<level>: <text>" with the level "info", "warning" or "critical".
class LogCapture {
public:
    explicit LogCapture(QByteArray category);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // The lines of one level, without their level.
    QStringList lines(const QString& level) const;

private:
    QtMessageHandler previous_;
};

} // namespace veltrane::test
