/*
 * Installs handlers for fatal signals that write a crash record into the reports folder, and sends
 * earlier records to the configured endpoint. start() fills static buffers with the record path
 * prefix, the header lines, the marker path and an alternate stack before any handler is
 * installed, so onFatalSignal only copies bytes and calls write, backtrace and raise. A record is
 * text: the magic line, a signal line, the header lines, then "frames" and one frame per line.
 * uploadPending reads each *.crash file through parseRecord, moves unreadable ones to "rejected",
 * posts the rest as JSON and deletes a file only after a 2xx reply.
 */
#include "Veltrane/Core/Support/CrashReporter.h"

#include "Veltrane/BuildInfo.h"

#include <QCoroNetworkReply>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(crashLog, "com.veltrane.app.CrashReporter")

constexpr const char* recordMagic = "veltrane-crash 1";
// Each of these gets onFatalSignal, which restores the default action and raises the same signal,
// so the process still ends by that signal.
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Prepared before any crash: the handler only copies and writes them.
char recordPrefix[4096];
// The "release …" and "environment …" lines, written verbatim after the signal line of each
// record.
char recordHeader[1024];
// NUL-terminated path of the session marker, unlinked by removeMarker at normal exit.
char markerPath[4096];
// The handler runs on this stack (SA_ONSTACK), so a crash caused by running out of stack still has
// room to write its record.
char alternateStack[64 * 1024];

// write may take fewer bytes than asked, so this loops until all are out; EINTR retries, while an
// error or a zero write gives up silently, since a crash handler has nowhere to report it.
void writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// Appends a non-negative number in decimal; async-signal-safe.
size_t appendNumber(char* out, size_t at, size_t size, long value) {
    // Digits are collected least significant first and copied out in reverse; e.g. 305 collects
    // '5', '0', '3' and writes "305".
    char digits[24];
    size_t count = 0;
    // A do-while, so a value of 0 still writes "0".
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < sizeof digits);
    while (count > 0 && at + 1 < size) out[at++] = digits[--count];
    // The result is always terminated; the returned end lets callers keep appending, and digits
    // that do not fit before the terminator are dropped.
    out[at] = '\0';
    return at;
}

// Builds "<folder>/crash-<pid>-<seconds>.crash" by hand, because formatting functions such as
// snprintf are not async-signal-safe; e.g. pid 4213 at time 1000 gives "crash-4213-1000.crash".
void onFatalSignal(int signal) {
    // The 64 extra bytes hold the two numbers, the dash and the suffix after the longest prefix.
    char path[sizeof recordPrefix + 64];
    size_t at = 0;
    for (const char* c = recordPrefix; *c && at + 1 < sizeof path; ++c) path[at++] = *c;
    at = appendNumber(path, at, sizeof path, static_cast<long>(::getpid()));
    if (at + 1 < sizeof path) path[at++] = '-';
    at = appendNumber(path, at, sizeof path, static_cast<long>(::time(nullptr)));
    const char suffix[] = ".crash";
    for (const char* c = suffix; *c && at + 1 < sizeof path; ++c) path[at++] = *c;
    path[at] = '\0';

    // O_EXCL never overwrites an existing record; when the file cannot be created no record is
    // written, but the signal is still raised again below.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char line[64] = "signal ";
        // Passing one less than the buffer keeps index `length` inside it, so the newline that
        // replaces the terminator still fits.
        const size_t length = appendNumber(line, std::strlen(line), sizeof line - 1, signal);
        line[length] = '\n';
        writeAll(fd, recordMagic, std::strlen(recordMagic));
        writeAll(fd, "\n", 1);
        writeAll(fd, line, length + 1);
        // The header was prepared by start(); with no release known it holds only the environment
        // line.
        writeAll(fd, recordHeader, std::strlen(recordHeader));
        writeAll(fd, "frames\n", 7);
        void* frames[64];
        // backtrace_symbols_fd writes the symbols straight into the file without allocating,
        // unlike backtrace_symbols.
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // The default action is put back and the signal raised again, so the process ends as the
    // signal would have ended it instead of returning into the faulting code.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

// Registered with atexit: a normal exit removes the marker, so finding it at the next start means
// the last session did not exit normally.
void removeMarker() { ::unlink(markerPath); }

// Copies only when the text and its terminating NUL both fit, else leaves the buffer as it was and
// returns false; e.g. 4095 bytes fit a 4096-byte buffer, 4096 do not.
bool copyInto(char* out, size_t size, const QByteArray& text) {
    if (static_cast<size_t>(text.size()) + 1 > size) return false;
    std::memcpy(out, text.constData(), static_cast<size_t>(text.size()));
    out[text.size()] = '\0';
    return true;
}

// An empty endpoint, or one still starting with the placeholder, turns both the handler and the
// upload off.
bool isPlaceholder(const QString& endpoint) {
    return endpoint.isEmpty() || endpoint.startsWith(CrashReporter::placeholderPrefix);
}

// Empty unless both version and build are known; e.g. version 2.1 and build 340 give a name ending
// "@2.1+340", and the header then has no release line.
QString releaseName(const CrashReporter::Config& config) {
    if (config.version.isEmpty() || config.build.isEmpty()) return {};
    return QStringLiteral("lumrick-mirror@%1+%2").arg(config.version, config.build);
}

// "/path/to/module(symbol+0x1) [0x2]" keeps "module(symbol+0x1) [0x2]".
// Folder names may hold spaces and parentheses, so the frame is taken apart
// from its end: the address, then the symbol's parentheses; every "/" left
// in the module or the symbol ends a folder name that goes.
QString withoutFolders(const QString& frame) {
    // Matches " [0x…]" only at the very end of the frame (\z), so an address-like text earlier in
    // a folder name is not taken.
    static const QRegularExpression address(QStringLiteral(R"(\s\[0x[0-9A-Fa-f]+\]\z)"));
    QString module = frame;
    QString tail;
    if (const auto match = address.match(frame); match.hasMatch()) {
        module = frame.left(match.capturedStart());
        tail = match.captured();
    }
    QString symbol;
    if (module.endsWith(QLatin1Char(')'))) {
        // Scanning back and counting parentheses finds the "(" that matches the final ")", so
        // parentheses inside the symbol stay in it; e.g. "/a (b)/lib.so(f(int)+0x1) [0x2]" gives
        // module "/a (b)/lib.so", symbol "(f(int)+0x1)" and result "lib.so(f(int)+0x1) [0x2]".
        int depth = 0;
        for (qsizetype i = module.size() - 1; i >= 0; --i) {
            if (module[i] == QLatin1Char(')')) ++depth;
            if (module[i] == QLatin1Char('(') && --depth == 0) {
                symbol = module.mid(i);
                module = module.left(i);
                break;
            }
        }
    }
    // lastIndexOf gives -1 when there is no "/", so mid(0) keeps the whole text.
    const auto lastName = [](const QString& text) { return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1); };
    // The symbol loses its "(" together with the folders, so the "(" is put back.
    if (symbol.contains(QLatin1Char('/'))) symbol = QLatin1Char('(') + lastName(symbol);
    return lastName(module) + symbol + tail;
}

} // namespace

// All but the folder come from build-time constants; the folder is a subfolder of the app's
// writable data location.
CrashReporter::Config CrashReporter::defaultConfig() {
    Config config;
    config.endpoint = QString::fromUtf8(buildinfo::crashEndpoint);
    config.folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/crash-reports");
    config.version = QString::fromUtf8(buildinfo::version);
    config.build = QString::fromUtf8(buildinfo::build);
    return config;
}

void CrashReporter::start() { start(defaultConfig()); }

bool CrashReporter::start(const Config& config) {
    // Returns before the folder or any handler is touched, so an unconfigured build leaves signal
    // handling as it was.
    if (isPlaceholder(config.endpoint)) {
        qCInfo(crashLog) << "crash reporting endpoint not configured; reporter skipped";
        return false;
    }
    // The paths are encoded and copied here, outside any signal context; a path too long for its
    // buffer stops the reporter, so the handler never works from a cut path.
    if (!QDir().mkpath(config.folder) ||
        !copyInto(recordPrefix, sizeof recordPrefix, QFile::encodeName(config.folder + QStringLiteral("/crash-"))) ||
        !copyInto(markerPath, sizeof markerPath, QFile::encodeName(config.folder + QStringLiteral("/session.marker")))) {
        qCWarning(crashLog) << "crash reports folder unusable; reporter skipped";
        return false;
    }
    QByteArray header;
    if (const QString release = releaseName(config); !release.isEmpty()) header += "release " + release.toUtf8() + '\n';
    header += "environment production\n";
    copyInto(recordHeader, sizeof recordHeader, header);

    // Checked before the marker is rewritten; the marker is then created afresh for this session.
    if (QFile::exists(QString::fromLocal8Bit(markerPath))) qCWarning(crashLog) << "the last session ended abnormally";
    QFile marker(QString::fromLocal8Bit(markerPath));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) marker.close();
    std::atexit(removeMarker);

    // The first backtrace() loads its unwinder; never inside the handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);
    // sigaltstack applies only to the calling thread, the one that calls start().
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND puts the default action back when the handler is entered, so a second fault
    // inside the handler ends the process instead of entering it again.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (const int signal : fatalSignals) ::sigaction(signal, &action, nullptr);

    // Only with an application object is there an event loop to run the upload on; the config is
    // copied into the coroutine, so it outlives this call.
    if (QCoreApplication::instance()) [](Config config) -> QCoro::Task<void> { co_await uploadPending(config); }(config);
    qCInfo(crashLog) << "crash reporter initialised";
    return true;
}

// Input that does not start with the magic line or has fewer than three lines gives nothing.
// Before "frames" each line must be empty or a signal, release or environment line; an unknown
// line, a signal that is not a positive number, no signal at all or no "frames" line gives
// nothing. Each non-blank line after "frames" becomes a frame without its folders.
std::optional<QJsonObject> CrashReporter::parseRecord(const QByteArray& record) {
    const QList<QByteArray> lines = record.split('\n');
    if (lines.size() < 3 || lines[0] != recordMagic) return std::nullopt;
    QJsonObject event;
    QJsonArray frames;
    bool inFrames = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        if (inFrames) {
            if (!line.trimmed().isEmpty()) frames.append(withoutFolders(line.trimmed()));
        } else if (line == QLatin1String("frames")) {
            inFrames = true;
        } else if (line.startsWith(QLatin1String("signal "))) {
            bool ok = false;
            // mid(7) skips "signal "; e.g. "signal 11" gives 11.
            const int signal = line.mid(7).toInt(&ok);
            if (!ok || signal <= 0) return std::nullopt;
            event.insert(QStringLiteral("signal"), signal);
        } else if (line.startsWith(QLatin1String("release "))) {
            event.insert(QStringLiteral("release"), line.mid(8));
        } else if (line.startsWith(QLatin1String("environment "))) {
            event.insert(QStringLiteral("environment"), line.mid(12));
        } else if (!line.isEmpty()) {
            return std::nullopt;
        }
    }
    if (!inFrames || !event.contains(QStringLiteral("signal"))) return std::nullopt;
    // Every record comes from a fatal signal, so the level is fixed.
    event.insert(QStringLiteral("level"), QStringLiteral("fatal"));
    event.insert(QStringLiteral("frames"), frames);
    return event;
}

// The key travels as the endpoint's user name; it is taken out of the URL and sent in the
// X-Crash-Key header instead.
QCoro::Task<int> CrashReporter::uploadPending(Config config) {
    QUrl target(config.endpoint);
    const QString key = target.userName();
    target.setUserInfo(QString());
    // Without a real endpoint that has a host nothing is read or sent, and 0 is returned.
    if (isPlaceholder(config.endpoint) || !target.isValid() || target.host().isEmpty()) co_return 0;
    QDir folder(config.folder);
    // Sorted by name, so records are sent in name order.
    const QStringList names = folder.entryList({QStringLiteral("*.crash")}, QDir::Files, QDir::Name);
    if (names.isEmpty()) co_return 0;
    QNetworkAccessManager network;
    int sent = 0;
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        // Reads at most 1 MiB of a record; parseRecord sees only that much.
        const auto event = parseRecord(file.read(1 << 20));
        file.close();
        if (!event) {
            folder.mkpath(QStringLiteral("rejected"));
            // Moved aside rather than deleted, so an unreadable record is kept but not tried again
            // at each start.
            QFile::rename(path, folder.filePath(QStringLiteral("rejected/") + name));
            qCWarning(crashLog) << "a crash record could not be read and was moved aside";
            continue;
        }
        QNetworkRequest request(target);
        request.setTransferTimeout(static_cast<int>(config.timeout.count()));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("X-Crash-Key", key.toUtf8());
        // The reply is owned here and deleted at the end of each pass of the loop.
        std::unique_ptr<QNetworkReply> reply(network.post(request, QJsonDocument(*event).toJson(QJsonDocument::Compact)));
        co_await reply.get();
        // Without an HTTP reply (timeout or network error) the status reads 0, so the file stays
        // for the next start.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status <= 299) {
            QFile::remove(path);
            ++sent;
        } else {
            qCInfo(crashLog) << "crash record not taken; kept for the next start";
        }
    }
    qCInfo(crashLog) << "crash records sent:" << sent;
    co_return sent;
}

} // namespace veltrane
