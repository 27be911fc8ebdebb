/*
 * Drives adb's wireless commands by running the adb executable once per operation through
 * ChildProcess and reading what it printed. Each public operation checks its input, then calls
 * runAdb, which rejects a missing binary, gives a pairing code on standard input when adb prompts
 * for it, and decodes both streams as strict UTF-8. Keywords in the lowercased output decide the
 * result, and classifyPairing and classifyConnect map each failure to one WirelessError kind. Only
 * pairing retries, once, after restarting the adb server when the first attempt reports a protocol
 * fault or no route.
 */
#include "ADBKit/ADBWirelessClient.h"

#include "ADBKit/ChildProcess.h"
#include "ADBKit/StrictUtf8.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(wirelessLog, "com.sarnolt.app.wireless")

// What adb prints when it reads the pairing code from its input.
const QByteArray pairingPrompt = "Enter pairing code: ";

// The substring test is case-sensitive, so callers lowercase the text first; "Failed: Wrong
// Password" matches "wrong password" only after toLower.
bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (text.contains(QLatin1String(word))) return true;
    return false;
}

// Six ASCII digits: adb refuses every other numeral.
bool isValidPairingCode(const QString& code) {
    // QChar values are compared against '0'..'9'. "12345" fails on length, and six full-width
    // digits fail on range.
    if (code.size() != 6) return false;
    for (const QChar c : code)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

QString rangeError(std::int64_t port) { return QStringLiteral("port ") + QString::number(port) + QStringLiteral(" out of range"); }

bool portInRange(std::int64_t port) { return port >= 1 && port <= 65535; }

} // namespace

ADBWirelessClient::WirelessError::WirelessError(Kind kind, QString payload)
    : kind_(kind), payload_(std::move(payload)),
      what_("wireless error " + std::to_string(static_cast<int>(kind)) + ": " + payload_.toStdString()) {}

ADBWirelessClient::ADBWirelessClient(QString adbBinary, Clock& clock) : adbBinary_(std::move(adbBinary)), clock_(&clock) {}

QString ADBWirelessClient::address(const QString& host, std::int64_t port) {
    const bool ipv6 = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['));
    return (ipv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') + QString::number(port);
}

void ADBWirelessClient::validate(const QString& host, std::int64_t port) {
    if (host.isEmpty()) throw WirelessError::addressInvalid(QStringLiteral("host empty"));
    if (!portInRange(port)) throw WirelessError::addressInvalid(rangeError(port));
}

// Every operation copies the client's fields before it first suspends, so a
// client may go away while its operation runs.

QCoro::Task<void> ADBWirelessClient::pair(QString host, std::int64_t port, QString code) {
    const QString adbBinary = adbBinary_;
    Clock* clock = clock_;
    validate(host, port);
    if (!isValidPairingCode(code)) throw WirelessError::pairingInvalidCode();
    qCDebug(wirelessLog, "[wireless] adb pair %s:%ld <code>", qPrintable(host), static_cast<long>(port));

    // The code stays off the command line, where every local user could read it.
    const QStringList arguments{QStringLiteral("pair"), address(host, port)};
    AdbResult result = co_await runAdb(adbBinary, clock, arguments, pairTimeout, code);
    const QString joined = (result.stdout + result.stderr).toLower();
    // A nonzero exit that mentions a protocol fault or no route is treated as a stale server. The
    // server is killed and restarted, failures of either step are ignored, and pairing is tried
    // exactly once more with the same code.
    if (result.status != 0 && containsAny(joined, {"protocol fault", "no route"})) {
        qCDebug(wirelessLog, "[wireless] pair failed (%s) — restarting adb server and retrying", qPrintable(joined));
        const QStringList killServer{QStringLiteral("kill-server")};
        const QStringList startServer{QStringLiteral("start-server")};
        try {
            co_await runAdb(adbBinary, clock, killServer, killServerTimeout);
        } catch (...) {
        }
        try {
            co_await runAdb(adbBinary, clock, startServer, startServerTimeout);
        } catch (...) {
        }
        result = co_await runAdb(adbBinary, clock, arguments, pairTimeout, code);
    }
    qCDebug(wirelessLog, "[wireless] pair exit=%d stdout=%s stderr=%s", result.status,
            qPrintable(result.stdout.trimmed()), qPrintable(result.stderr.trimmed()));
    // Success needs both a zero exit and no "failed" in standard output. Output of "Failed: ..."
    // with status 0 still falls through to the checks below.
    if (result.status == 0 && !result.stdout.toLower().contains(QLatin1String("failed"))) co_return;
    // An adb older than pairing answers "adb: unknown command pair".
    if ((result.stdout + result.stderr).toLower().contains(QLatin1String("unknown command")))
        throw WirelessError::pairUnsupported(adbBinary);
    throw classifyPairing(result.stdout, result.stderr);
}

QCoro::Task<void> ADBWirelessClient::connect(QString host, std::int64_t port) {
    const QString adbBinary = adbBinary_;
    Clock* clock = clock_;
    validate(host, port);
    qCDebug(wirelessLog, "[wireless] adb connect %s:%ld", qPrintable(host), static_cast<long>(port));
    const QStringList arguments{QStringLiteral("connect"), address(host, port)};
    const AdbResult result = co_await runAdb(adbBinary, clock, arguments, connectTimeout);
    qCDebug(wirelessLog, "[wireless] connect exit=%d stdout=%s stderr=%s", result.status,
            qPrintable(result.stdout.trimmed()), qPrintable(result.stderr.trimmed()));
    const QString text = (result.stdout + result.stderr).toLower();
    if (containsAny(text, {"failed", "cannot"})) throw classifyConnect(text);
    // Only adb's own word counts: a run cut off with no output is no connection.
    if (!text.contains(QLatin1String("connected to"))) throw classifyConnect(text);
}

QCoro::Task<void> ADBWirelessClient::enableTCPIP(QString serial, std::int64_t port) {
    const QString adbBinary = adbBinary_;
    Clock* clock = clock_;
    if (serial.isEmpty()) throw WirelessError::addressInvalid(QStringLiteral("serial empty"));
    if (!portInRange(port)) throw WirelessError::addressInvalid(rangeError(port));
    const QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("tcpip"), QString::number(port)};
    const AdbResult result = co_await runAdb(adbBinary, clock, arguments, tcpipTimeout);
    const QString text = (result.stdout + result.stderr).trimmed();
    qCDebug(wirelessLog, "[wireless] tcpip %ld exit=%d out=%s", static_cast<long>(port), result.status,
            qPrintable(text));
    // Status 0 with "error" anywhere in the output still fails. The payload keeps the trimmed
    // output in its original case.
    if (result.status == 0 && !text.toLower().contains(QLatin1String("error"))) co_return;
    throw WirelessError::adb(text);
}

QCoro::Task<void> ADBWirelessClient::disconnect(QString host, std::int64_t port) {
    const QString adbBinary = adbBinary_;
    Clock* clock = clock_;
    validate(host, port);
    const QStringList arguments{QStringLiteral("disconnect"), address(host, port)};
    // adb's answer is ignored, so this throws only on invalid input, a missing binary or a launch
    // failure.
    co_await runAdb(adbBinary, clock, arguments, disconnectTimeout);
}

QCoro::Task<ADBWirelessClient::AdbResult> ADBWirelessClient::runAdb(QString adbBinary, Clock* clock,
                                                                    QStringList arguments, double timeout,
                                                                    std::optional<QString> pairingCode) {
    // This is checked before launch, so a missing binary gives adbMissing rather than a
    // ChildProcess launch error.
    if (!QFileInfo::exists(adbBinary)) throw WirelessError::adbMissing();
    ChildProcess::Options options;
    options.program = adbBinary;
    options.arguments = std::move(arguments);
    options.timeout = ChildProcess::seconds(timeout);
    options.clock = clock;
    // Without a code, ChildProcess connects standard input to the null device. With a code, the
    // pipe stays open for this answer.
    if (pairingCode) {
        options.onOutput = [code = pairingCode->toUtf8(), answered = false](
                               QProcess& process, const QByteArray& out, const QByteArray& err) mutable {
            // The buffers passed in hold everything read so far on each stream, so a prompt split
            // across reads is still found. The answered flag, kept in the mutable lambda, makes
            // the code go out once, and closing the write channel gives adb end of input.
            if (answered || !(out.contains(pairingPrompt) || err.contains(pairingPrompt))) return;
            answered = true;
            process.write(code + '\n');
            process.closeWriteChannel();
        };
    }
    auto outcome = co_await ChildProcess::run(std::move(options));
    if (!outcome.started) throw ChildProcess::LaunchError(outcome.launchError);
    // The prompt is our exchange with adb, not part of its answer.
    if (pairingCode) {
        // Only the first occurrence is removed, and only from standard output.
        const qsizetype at = outcome.standardOutput.indexOf(pairingPrompt);
        if (at >= 0) outcome.standardOutput.remove(at, pairingPrompt.size());
    }
    // A stream that fails strict decoding becomes an empty string, which callers read as no
    // output.
    co_return AdbResult{outcome.status, decodeStrictUtf8(outcome.standardOutput).value_or(QString()),
                        decodeStrictUtf8(outcome.standardError).value_or(QString())};
}

ADBWirelessClient::WirelessError ADBWirelessClient::classifyPairing(const QString& stdout, const QString& stderr) {
    const QString text = (stdout + stderr).toLower();
    // Order matters when a text matches several groups. "connection refused" is read as a timeout
    // before "invalid" is checked, and "not found" is consulted last.
    if (containsAny(text, {"connection refused", "timeout", "timed out"})) return WirelessError::pairingTimeout();
    if (containsAny(text, {"wrong password", "invalid"})) return WirelessError::pairingInvalidCode();
    if (containsAny(text, {"not found", "cannot resolve"})) return WirelessError::missingMDNS();
    const QString trimmed = (stdout + stderr).trimmed();
    if (!trimmed.isEmpty()) return WirelessError::adb(trimmed);
    // This is reached only when adb printed nothing but whitespace on either stream.
    return WirelessError::pairingSwitchFailed();
}

// The text arrives already lowercased by connect, so every payload built here is lowercase.
ADBWirelessClient::WirelessError ADBWirelessClient::classifyConnect(const QString& text) {
    if (containsAny(text, {"missing port", "malformed"})) return WirelessError::addressInvalid(text);
    if (containsAny(text, {"not authorized", "unverified", "not trusted"})) return WirelessError::connectUnverified();
    if (containsAny(text, {"connection refused", "no route", "timeout", "timed out", "host is down"}))
        return WirelessError::clientIsolationSuspected(text);
    return WirelessError::adb(text);
}

} // namespace veltrane
