/*
 * Checks that SystemSound's four named sounds resolve to WAV files that play without warnings, and
 * that any other name, including a relative path and the empty string, gets no path and does not
 * play. LogCapture gathers the warnings for both checks.
 */
#include "TestSupport/LogCapture.h"
#include "Veltrane/Core/Common/linux/SystemSound.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;

TEST(SystemSound, TheFourSoundsAreWavFilesThatPlayAndOthersAreRefused) {
    LogCapture log("com.sarnolt.app.sounds");
    for (const QString& name : {QStringLiteral("Ping"), QStringLiteral("Glass"), QStringLiteral("Pop"), QStringLiteral("Tink")}) {
        const QString file = SystemSound::path(name);
        ASSERT_FALSE(file.isEmpty()) << name.toStdString();
        QFile wav(file);
        ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
        const QByteArray head = wav.read(12);
        // A WAV file starts with "RIFF", with "WAVE" in bytes 8 to 11.
        EXPECT_TRUE(head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") << name.toStdString();
        EXPECT_TRUE(SystemSound::play(name)) << name.toStdString();
    }
    EXPECT_TRUE(log.lines(QStringLiteral("warning")).isEmpty()) << log.lines().join('\n').toStdString();
    for (const QString& name : {QStringLiteral("Beep"), QStringLiteral("../Ping"), QString()}) {
        EXPECT_TRUE(SystemSound::path(name).isEmpty());
        EXPECT_FALSE(SystemSound::play(name));
    }
    // Three refused names give three warnings in all, even though path and play were both called
    // for each name.
    EXPECT_EQ(log.lines(QStringLiteral("warning")).size(), 3);
}
