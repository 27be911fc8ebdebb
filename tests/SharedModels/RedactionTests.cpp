/*
 * Fixes how the redaction helpers mask log text. ip replaces the third number of every dotted run
 * of numbers with x, even when letters, underscores or punctuation touch the run. serial keeps the
 * last four user-perceived characters behind an ellipsis. adbSerial masks an address serial
 * through its address and shortens a plain serial. paths replaces the folder after /Users/ or
 * /home/. scrub applies both the address and the path masking to one line.
 */
#include "SharedModels/Redaction.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

using namespace veltrane;

namespace {
// U+2026, the single-character ellipsis that begins a shortened serial.
const QString ellipsis = QString(QChar(0x2026));
}

// Numbers are not range-checked (999 is masked). A run whose first number has four digits is left
// alone. In a five-number run only the third number is masked.
TEST(Redaction, IpMasksTheThirdNumberOfEveryAddress) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"192.168.1.23", "192.168.x.23"},
        {"1234.5.6.7", "1234.5.6.7"},
        {"999.999.999.999", "999.999.x.999"},
        {"1.2.3.4.5", "1.2.x.4.5"},
        {"host10.0.0.1", "host10.0.x.1"},
        {"_10.0.0.1", "_10.0.x.1"},
        {"10.0.0.1_up", "10.0.x.1_up"},
        {"addr192.168.1.20x", "addr192.168.x.20x"},
        {"a1.2.3.4b", "a1.2.x.4b"},
        {"a 10.0.0.1", "a 10.0.x.1"},
        {"peer:10.0.0.1", "peer:10.0.x.1"},
        {"ip=10.0.0.1", "ip=10.0.x.1"},
        {"/10.0.0.1", "/10.0.x.1"},
        {"from 10.0.0.1 to 172.16.5.9", "from 10.0.x.1 to 172.16.x.9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Redaction::ip(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(Redaction, SerialKeepsTheLastFourUserPerceivedCharacters) {
    // Twelve characters become the ellipsis plus the last four. Four or fewer characters come back
    // unchanged, so the ellipsis appears only when something was cut.
    EXPECT_EQ(Redaction::serial(QStringLiteral("R5CT12345678")), ellipsis + QStringLiteral("5678"));
    EXPECT_EQ(Redaction::serial(QStringLiteral("ABCDE")), ellipsis + QStringLiteral("BCDE"));
    EXPECT_EQ(Redaction::serial(QStringLiteral("ABCD")), QStringLiteral("ABCD"));
    EXPECT_EQ(Redaction::serial(QStringLiteral("AB")), QStringLiteral("AB"));
    EXPECT_EQ(Redaction::serial(QString()), QString());
    // "e" with a combining accent is one character, and stays whole.
    const QString accented = QStringLiteral("XYZe\u0301123");
    // Seven user-perceived characters but eight code units. The kept four, e-acute then 123, span
    // five code units, so the accent is not split from its letter.
    EXPECT_EQ(Redaction::serial(accented), ellipsis + QStringLiteral("e\u0301123"));
}

TEST(Redaction, AdbSerialMasksAWifiSerialByItsAddress) {
    const struct {
        const char* in;
        QString out;
    } cases[] = {
        {"192.168.1.23:5555", QStringLiteral("192.168.x.23:5555")},
        {"pixel.local:5555", QStringLiteral("pixel.local:5555")},
        {"fe80::1:5555", QStringLiteral("fe80::1:5555")},
        {"adb-R5CT1234-AbCd._adb-tls-connect._tcp", ellipsis + QStringLiteral("_tcp")},
        {"R5CT12345678", ellipsis + QStringLiteral("5678")},
        {"", QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(Redaction::adbSerial(QString::fromUtf8(c.in)), c.out) << c.in;
}

// A bare "/home/" stays as it is. A /home/ inside a longer path, such as /srv/home/dave, is still
// masked, so the match is not tied to the start of the text.
TEST(Redaction, PathsMaskTheAccountNameOnMacAndLinux) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/Users/alice/Library/Logs", "/Users/~/Library/Logs"},
        {"/home/alice/.local/share/Veltrane", "/home/~/.local/share/Veltrane"},
        {"open /home/bob and /Users/carol", "open /home/~ and /Users/~"},
        {"/home/", "/home/"},
        {"/srv/home/dave/x", "/srv/home/~/x"},
        {"/var/log/syslog", "/var/log/syslog"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Redaction::paths(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(Redaction, ScrubMasksAddressesAndPathsAndKeepsEverythingElse) {
    const QString line = QStringLiteral("12:00:01 push /home/alice/Pictures/a.png to 192.168.1.23:5555 (ok)");
    // The time "12:00:01" and the port ":5555" survive untouched. Only the account folder and the
    // third address number change.
    EXPECT_EQ(Redaction::scrub(line), QStringLiteral("12:00:01 push /home/~/Pictures/a.png to 192.168.x.23:5555 (ok)"));
    EXPECT_EQ(Redaction::scrub(QStringLiteral("/Users/alice 10.0.0.1")), QStringLiteral("/Users/~ 10.0.x.1"));
    EXPECT_EQ(Redaction::scrub(QString()), QString());
}
