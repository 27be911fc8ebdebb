/*
 * Builds the plain-text support report and copies it to the clipboard. sourcesFor gathers the live
 * state into a Sources value: build constants, a system line, the connection status, adb server
 * health, visible devices, companion statuses, saved Wi-Fi phones, changes still applied to
 * phones, the settings store, the log, the clock and an adb runner. build turns those into
 * sections, runs "adb version", adds the last ten minutes of log and passes the whole text through
 * mask, which hides known serials and IPv6 addresses and then applies Redaction::scrub.
 * copyToClipboard awaits build, sets the clipboard text and posts an alert when a poster is given.
 */
#include "Veltrane/Core/Support/Diagnostics.h"

#include "SharedModels/Redaction.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/BuildInfo.h"
#include "Veltrane/Core/Common/AppPreferences.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"
#include "Veltrane/Core/Notifications/NotificationBridge.h"
#include "Veltrane/Core/Support/LogStore.h"
#include "Veltrane/Core/Coordinator/PairedDeviceStore.h"
#include "Veltrane/Core/Coordinator/PhoneDirectory.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <sys/utsname.h>

#include <algorithm>

namespace veltrane {

namespace {

// Formats in UTC with Qt's ISO format, so times read the same whatever the machine's time zone.
QString iso(Clock::TimePoint time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

QString orUnknown(const QString& value, const QString& unknown) { return value.isEmpty() ? unknown : value; }

// A failure carries its message in quotes, e.g. failed("…").
QString healthText(const DeviceMonitor::ServerHealth& health) {
    switch (health.kind) {
    case DeviceMonitor::ServerHealth::Kind::ok:
        return QStringLiteral("ok");
    case DeviceMonitor::ServerHealth::Kind::restarting:
        return QStringLiteral("restarting");
    case DeviceMonitor::ServerHealth::Kind::failed:
        break;
    }
    return QStringLiteral("failed(\"%1\")").arg(health.message);
}

// Each kind prints its own name; the final return is reached only by a value outside the
// enumeration.
QString companionText(const NotificationBridge::Status& status) {
    using Kind = NotificationBridge::Status::Kind;
    switch (status.kind) {
    case Kind::failed:
        return QStringLiteral("failed(\"%1\")").arg(status.failure);
    case Kind::disabled:
        return QStringLiteral("disabled");
    case Kind::checking:
        return QStringLiteral("checking");
    case Kind::notInstalled:
        return QStringLiteral("notInstalled");
    case Kind::needsAccess:
        return QStringLiteral("needsAccess");
    case Kind::connecting:
        return QStringLiteral("connecting");
    case Kind::connected:
        return QStringLiteral("connected");
    }
    return QStringLiteral("checking");
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Where the phone's sound plays, in this program's words: the stored "mac"
// is this computer.
QString audioOutputText(AudioOutput output) {
    // The mute setting is reported as "none".
    switch (output) {
    case AudioOutput::computer: return QStringLiteral("computer");
    case AudioOutput::phone: return QStringLiteral("phone");
    case AudioOutput::mute: return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

// The second non-empty line of "adb version" (its "Version …" line), else what it said on stderr.
QString adbVersionLine(const AdbProcess::Result& result) {
    // Blank lines are dropped before counting, so leading blank lines do not change which line is
    // taken; with fewer than two non-blank lines the stderr text is shown instead.
    QStringList lines;
    for (const QString& line : result.stdout.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) lines.append(line.trimmed());
    return lines.size() >= 2 ? lines[1] : result.stderr;
}

// IPv6 addresses: eight groups, or fewer around "::"; an optional zone.
// Only a hex digit before one makes it part of something else: after a
// letter, ":" or "." ("addr:fe80::1") it is an address still. A hex digit
// or ":" after it makes it no address; a letter after it ("fe80::1via")
// does not, as long as it is unmistakably one (see isAddress).
const QRegularExpression& ipv6Pattern() {
    // Alternatives: exactly eight groups, or "::" with zero to seven groups on each side; then an
    // optional "%zone". The lookbehind and lookahead apply to both alternatives.
    static const QRegularExpression pattern(QStringLiteral(
        R"((?<![0-9A-Fa-f])(?:(?:[0-9A-Fa-f]{1,4}:){7}[0-9A-Fa-f]{1,4})"
        R"(|(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?::(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?)"
        R"()(?:%[0-9A-Za-z_.-]+)?(?![0-9A-Fa-f:]))"));
    return pattern;
}

// Whether a match of ipv6Pattern() is an address. A lone "::" (as in
// "a :: b") is none. Directly before a letter only a full address or one
// with groups on both sides of "::" counts, so that names such as
// "std::vector" or "QObject::connect" stay as they are.
bool isAddress(QStringView found, QChar next) {
    // With no letter or underscore right after the match, any match other than a lone "::" counts.
    // E.g. "std::vector" matches "d::" followed by "v": the side after "::" is empty, so it stays
    // as it is.
    if (found == u"::") return false;
    if (!next.isLetter() && next != QLatin1Char('_')) return true;
    const qsizetype gap = found.indexOf(u"::");
    if (gap < 0) return true;
    const QStringView before = found.first(gap);
    const QStringView after = found.sliced(gap + 2);
    return !before.isEmpty() && !after.isEmpty() && after.front() != QLatin1Char('%');
}

// `text` with each match of `pattern` put through `replace`.
template <typename Replace>
QString replaceEach(const QString& text, const QRegularExpression& pattern, Replace replace) {
    // Text between matches is copied unchanged and each match goes through `replace`; e.g. "a1b2"
    // with the pattern \d and a replacer giving "#" becomes "a#b#".
    QString replaced;
    qsizetype at = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        replaced += text.mid(at, match.capturedStart() - at) + replace(match.captured());
        at = match.capturedEnd();
    }
    return replaced + text.mid(at);
}

} // namespace

// uname's machine field names the hardware architecture; "?" is shown if uname fails.
QString Diagnostics::systemLine() {
    struct utsname names {};
    const QString machine = uname(&names) == 0 ? QString::fromUtf8(names.machine) : QStringLiteral("?");
    return QSysInfo::prettyProductName() + QStringLiteral(" · ") + machine;
}

// Only serials that Redaction::adbSerial would change are masked, and each only once, however many
// sources named it.
QString Diagnostics::mask(const QString& text, const QStringList& serials) {
    QString result = text;
    // Longest first and in one pass, so no serial is found inside another's mask.
    QStringList known;
    for (const QString& serial : serials)
        if (Redaction::adbSerial(serial) != serial && !known.contains(serial)) known.append(serial);
    std::sort(known.begin(), known.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    if (!known.isEmpty()) {
        QStringList escaped;
        for (const QString& serial : known) escaped.append(QRegularExpression::escape(serial));
        // Whole serials only, on boundaries that are no letter or digit.
        const QRegularExpression any(QStringLiteral("(?<![0-9A-Za-z])(?:") + escaped.join(QLatin1Char('|')) +
                                     QStringLiteral(")(?![0-9A-Za-z])"));
        // Each matched serial becomes its own Redaction::adbSerial form; e.g. in "id=AB12CD," the
        // serial is replaced, while in "XAB12CD" it is left alone because a letter comes before
        // it.
        result = replaceEach(result, any, [](const QString& serial) { return Redaction::adbSerial(serial); });
    }
    QString masked;
    qsizetype at = 0;
    // A match that isAddress rejects is skipped without moving `at`, so its text is copied out
    // along with the next span.
    for (auto it = ipv6Pattern().globalMatch(result); it.hasNext();) {
        const auto match = it.next();
        // At the end of the text the next character is a null QChar, which is no letter, so a
        // trailing match counts as an address.
        const QChar next = match.capturedEnd() < result.size() ? result[match.capturedEnd()] : QChar();
        if (!isAddress(match.capturedView(), next)) continue;
        masked += result.mid(at, match.capturedStart() - at);
        masked += QStringLiteral("[IPv6 hidden]");
        at = match.capturedEnd();
    }
    result = masked + result.mid(at);
    // scrub runs last, on text already free of serials and IPv6 addresses.
    return Redaction::scrub(result);
}

// Takes the entries from the last `minutes`, skips debug messages and "audio: " messages that
// contain "packets,", and formats each as "HH:mm:ss [category] message" in local time.
QStringList Diagnostics::recentLog(const LogStore& log, Clock& clock, int minutes) {
    QStringList lines;
    for (const LogStore::Entry& entry : log.since(clock.now() - std::chrono::minutes(minutes))) {
        if (entry.level == QtDebugMsg) continue;
        if (entry.message.startsWith(QStringLiteral("audio: ")) && entry.message.contains(QStringLiteral("packets,")))
            continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.time.time_since_epoch()).count();
        const QString time = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        lines.append(time + QStringLiteral(" [") + entry.category + QStringLiteral("] ") + entry.message);
    }
    if (lines.size() > 120) lines = lines.mid(lines.size() - 120);
    return lines;
}

// Collects everything build needs, so build itself only reads the Sources value and can be fed
// made-up values.
Diagnostics::Sources Diagnostics::sourcesFor(const DeviceMonitor& monitor, const NotificationBridge& bridge,
                                             const PhoneStateLedger& ledger, UserDefaults& defaults) {
    Sources sources;
    sources.version = QString::fromUtf8(buildinfo::version);
    sources.build = QString::fromUtf8(buildinfo::build);
    sources.gitCommit = QString::fromUtf8(buildinfo::gitCommit);
    sources.system = systemLine();
    // With no PhoneDirectory installed, the connection status stays empty.
    if (const PhoneDirectory* phones = PhoneDirectory::installed())
        sources.connectionStatus = phones->connectionStatus().title();
    sources.serverHealth = monitor.serverHealth();
    sources.lastError = monitor.lastError();
    sources.devices = monitor.devices();
    const auto statuses = bridge.statuses();
    // Companion texts are keyed by the bridge's own keys; build looks them up by each device's id.
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) sources.companion.insert(it.key(), companionText(it.value()));
    sources.paired = PairedDeviceStore::all();
    sources.ledger = ledger.allPending();
    sources.defaults = &defaults;
    sources.log = &LogStore::shared();
    sources.clock = &Clock::system();
    // Wraps AdbProcess::run, so build can also be handed another runner.
    sources.adb = [](QStringList args, double timeout) { return AdbProcess::run(std::move(args), timeout); };
    return sources;
}

QCoro::Task<QString> Diagnostics::build(Sources sources) {
    // Null clock and settings pointers fall back to the system clock and the standard store.
    Clock& clock = sources.clock ? *sources.clock : Clock::system();
    UserDefaults& defaults = sources.defaults ? *sources.defaults : UserDefaults::standard();
    QStringList lines;
    // Missing version or build show as "?", and a missing commit as "dev".
    lines << QStringLiteral("Lumrick Mirror %1 (%2, %3)")
                 .arg(orUnknown(sources.version, QStringLiteral("?")), orUnknown(sources.build, QStringLiteral("?")),
                      orUnknown(sources.gitCommit, QStringLiteral("dev")));
    lines << sources.system;
    lines << QStringLiteral("Generated ") + iso(clock.now());

    lines << QStringLiteral("\n— Connection —");
    lines << QStringLiteral("Status: ") + sources.connectionStatus;
    lines << QStringLiteral("adb server: ") + healthText(sources.serverHealth);
    const QStringList versionArgs(QStringLiteral("version"));
    AdbProcess::Result adb;
    // The runner from sources is used when set, else AdbProcess::run; either way it runs "adb
    // version" with a timeout of 5.0.
    if (sources.adb)
        adb = co_await sources.adb(versionArgs, 5.0);
    else
        adb = co_await AdbProcess::run(versionArgs, 5.0);
    lines << QStringLiteral("adb: ") + adbVersionLine(adb);
    if (sources.lastError) lines << QStringLiteral("Last error: ") + *sources.lastError;

    lines << QStringLiteral("\n— Phones —");
    if (sources.devices.isEmpty()) lines << QStringLiteral("(none visible to adb)");
    for (const Device& device : sources.devices) {
        lines << QStringLiteral("• %1 · %2 · Android SDK %3 · %4 · %5 · %6")
                     .arg(device.model.isEmpty() ? QStringLiteral("?") : device.model, device.manufacturer)
                     .arg(device.androidSDK)
                     .arg(Device::rawValue(device.transport), Device::rawValue(device.state),
                          Redaction::adbSerial(device.id));
        // Devices that have no companion status show "n/a".
        lines << QStringLiteral("    companion: ") + sources.companion.value(device.id, QStringLiteral("n/a"));
    }
    QString saved = QStringLiteral("Saved Wi-Fi phones: %1").arg(sources.paired.size());
    for (const PairedDeviceRecord& record : sources.paired)
        saved += QStringLiteral(" [%1:%2]").arg(Redaction::ip(record.lastHost)).arg(record.lastPort);
    lines << saved;

    lines << QStringLiteral("\n— Settings —");
    // Read through the settings passed in, so the report shows that store's values.
    const bool setupCompleted = defaults.value(AppPreferences::setupCompleted);
    const QString audio = audioOutputText(defaults.value(MirrorPreferences::audioOutput));
    const bool autoMirror = defaults.value(MirrorPreferences::autoOnConnect);
    const bool standby = defaults.value(MirrorPreferences::standbyMode);
    lines << QStringLiteral("setup completed: %1 · audio: %2 · auto-mirror: %3 · standby: %4")
                 .arg(boolText(setupCompleted), audio, boolText(autoMirror), boolText(standby));

    lines << QStringLiteral("\n— Changes still applied to the phone (undone at next connect) —");
    if (sources.ledger.isEmpty()) lines << QStringLiteral("(none)");
    for (const PhoneStateLedger::Entry& entry : sources.ledger)
        lines << QStringLiteral("• %1 on %2 since %3")
                     .arg(entry.key, Redaction::adbSerial(entry.serial), iso(entry.recordedAt));

    lines << QStringLiteral("\n— Recent log (last 10 minutes) —");
    // Without a log the section heading stands with no lines under it.
    if (sources.log) lines << recentLog(*sources.log, clock, 10);

    // Every serial and hardware ID from devices, saved phones and pending changes goes to mask,
    // which then hides them anywhere in the report, including log lines where no per-field
    // redaction applies.
    QStringList serials;
    for (const Device& device : sources.devices) serials << device.id;
    for (const PairedDeviceRecord& record : sources.paired) {
        serials << record.serial;
        if (record.hardwareID) serials << *record.hardwareID;
    }
    for (const PhoneStateLedger::Entry& entry : sources.ledger) {
        serials << entry.serial;
        if (entry.hardwareID) serials << *entry.hardwareID;
    }
    co_return mask(lines.join(QLatin1Char('\n')), serials);
}

// Without a clipboard the report is dropped, but the alert is still posted; each alert gets a
// fresh identifier.
QCoro::Task<void> Diagnostics::copyToClipboard(Sources sources, AlertPoster post) {
    const QString report = co_await build(std::move(sources));
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        // The clipboard is cleared before the new text is set.
        clipboard->clear();
        clipboard->setText(report);
    }
    if (post)
        post(QUuid::createUuid().toString(QUuid::WithoutBraces),
             QCoreApplication::translate("Diagnostics", "Diagnostics copied"),
             QCoreApplication::translate("Diagnostics", "Paste it into your message to support."));
}

} // namespace veltrane
