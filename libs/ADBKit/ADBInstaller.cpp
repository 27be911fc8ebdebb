/*
 * Installs an app package on a phone by running the adb program. A plain .apk goes straight to
 * "adb install"; a .xapk is first listed and checked, then unpacked with unzip into a fresh
 * temporary folder that is removed when the call ends, and every .apk found there goes to "adb
 * install-multiple" with base.apk first. Both paths end in verdict, which reads the combined
 * output of adb for success and a package name, or turns a failure code into an InstallError.
 * Steps after the first suspension take the adb path and clock as parameters instead of reading
 * the installer.
 */
#include "ADBKit/ADBInstaller.h"

#include "ADBKit/ChildProcess.h"
#include "ADBKit/StrictUtf8.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace veltrane {

namespace {

const QString unzipTool = QStringLiteral("/usr/bin/unzip");

// Removes the working folder however the installation ends.
struct RemoveOnExit {
    // The destructor runs when the coroutine frame unwinds, so the folder goes also on a thrown
    // error or when the task is destroyed mid-way.
    QString path;
    ~RemoveOnExit() { QDir(path).removeRecursively(); }
};

// Standard error is used unless it is empty; bytes that are not valid UTF-8 give an empty text.
QString errorText(const ChildProcess::Outcome& outcome) {
    // unzip reports some damage on its standard output.
    const QByteArray& bytes = outcome.standardError.isEmpty() ? outcome.standardOutput : outcome.standardError;
    return decodeStrictUtf8(bytes).value_or(QString());
}

// One entry of unzip's zipinfo listing: mode, version, system, size, type,
// method, date, time, name.
const QRegularExpression& listingLine() {
    // The first capture is the mode string, whose first character tells the entry type ('l' for a
    // link); the second is the unpacked size; the third takes everything after one blank, so a
    // name keeps any further spaces. Header and total lines do not match and are skipped.
    static const QRegularExpression line(
        QStringLiteral(R"(^([-a-z?][-rwxsStTa-z?]{5,9})\s+\S+\s+\S+\s+(\d+)\s+\S+\s+\S+\s+\S+\s+\S+\s(.*)$)"));
    return line;
}

// Refuses an archive that holds a symbolic link (unzip would recreate it, and
// a later entry could write through it) or unpacks past the bound.
QCoro::Task<void> checkArchive(QString archive) {
    ChildProcess::Options options;
    options.program = unzipTool;
    options.arguments = {QStringLiteral("-Z"), archive};
    const auto outcome = co_await ChildProcess::run(std::move(options));
    if (!outcome.started) throw ChildProcess::LaunchError(outcome.launchError);
    if (outcome.status != 0)
        throw ADBInstaller::InstallError::adbStderr(QStringLiteral("unzip failed: ") + errorText(outcome));
    qint64 total = 0;
    const QString listing = QString::fromUtf8(outcome.standardOutput);
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        const auto match = listingLine().match(line);
        if (!match.hasMatch()) continue;
        if (match.captured(1).startsWith(QLatin1Char('l')))
            throw ADBInstaller::InstallError::adbStderr(QStringLiteral("xapk holds a symbolic link: ")
                                                        + match.captured(3));
        // The sum is checked after each entry, so the refusal comes as soon as the running total
        // passes the bound, before unzip writes anything.
        total += match.captured(2).toLongLong();
        if (total > ADBInstaller::maxUnpackedBytes)
            throw ADBInstaller::InstallError::adbStderr(QStringLiteral("xapk unpacks to more than %1 bytes")
                                                        .arg(ADBInstaller::maxUnpackedBytes));
    }
}

// Compared in lower case, so "Base.APK" counts as the base too.
bool isBase(const QFileInfo& file) { return file.fileName().toLower() == QLatin1String("base.apk"); }

// Names compared by code point after canonical composition.
bool nameLess(const QFileInfo& a, const QFileInfo& b) {
    // Composing first makes a name written with decomposed accents sort like its composed form;
    // comparing code points keeps the order independent of locale.
    const auto x = a.fileName().normalized(QString::NormalizationForm_C).toUcs4();
    const auto y = b.fileName().normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

} // namespace

ADBInstaller::InstallError::InstallError(Kind kind, QString payload)
    : kind_(kind), payload_(std::move(payload)),
      what_("install error " + std::to_string(static_cast<int>(kind)) + ": " + payload_.toStdString()) {}

ADBInstaller::ADBInstaller(QString adbBinary, Clock& clock) : adbBinary_(std::move(adbBinary)), clock_(&clock) {}

// The suffix is lower-cased, so "App.XAPK" takes the xapk path; a missing adb binary throws before
// any process runs, and any other suffix throws unsupportedFileType with that suffix.
QCoro::Task<std::optional<QString>> ADBInstaller::install(QString localPath, QString serial, bool replace) {
    // Copied before any suspension: the installer may go away meanwhile.
    const QString adbBinary = adbBinary_;
    Clock* clock = clock_;
    if (!QFileInfo::exists(adbBinary)) throw InstallError::adbMissing();
    const QString extension = QFileInfo(localPath).suffix().toLower();
    if (extension == QLatin1String("apk")) {
        auto name = co_await installApk(adbBinary, clock, localPath, serial, replace);
        co_return name;
    }
    if (extension == QLatin1String("xapk")) {
        auto name = co_await installXapk(adbBinary, clock, localPath, serial, replace);
        co_return name;
    }
    throw InstallError::unsupportedFileType(extension);
}

QCoro::Task<std::optional<QString>> ADBInstaller::installApk(QString adbBinary, Clock* clock, QString localPath,
                                                             QString serial, bool replace) {
    QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("install")};
    if (replace) arguments << QStringLiteral("-r");
    arguments << localPath;
    const AdbResult result = co_await runAdb(adbBinary, clock, arguments, installTimeout);
    co_return verdict(result);
}

QCoro::Task<std::optional<QString>> ADBInstaller::installXapk(QString adbBinary, Clock* clock, QString localPath,
                                                              QString serial, bool replace) {
    // A random name per call keeps two installs running at once from sharing a folder.
    const QString folder = QDir::temp().filePath(
        QStringLiteral("sarnolt-xapk-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create folder " + folder.toStdString());
    // Declared only once the folder exists, so every later throw (unzip, no apks, adb) still
    // removes it.
    const RemoveOnExit cleanup{folder};

    co_await unzip(localPath, folder);
    const QStringList apks = findApks(folder);
    if (apks.isEmpty()) throw InstallError::unsupportedFileType(QStringLiteral("xapk-no-apks"));

    QStringList arguments{QStringLiteral("-s"), serial, QStringLiteral("install-multiple")};
    if (replace) arguments << QStringLiteral("-r");
    arguments << apks;
    const AdbResult result = co_await runAdb(adbBinary, clock, arguments, installTimeout);
    co_return verdict(result);
}

QCoro::Task<void> ADBInstaller::unzip(QString archive, QString into) {
    // The listing check must come first: unpacking is what would create a link or fill the disk.
    co_await checkArchive(archive);
    ChildProcess::Options options;
    options.program = unzipTool;
    options.arguments = {QStringLiteral("-o"), QStringLiteral("-q"), archive, QStringLiteral("-d"), into};
    // The listing's sizes come from the archive itself; this bounds what is written.
    options.maxFileSize = maxUnpackedBytes;
    const auto outcome = co_await ChildProcess::run(std::move(options));
    if (!outcome.started) throw ChildProcess::LaunchError(outcome.launchError);
    if (outcome.status != 0) throw InstallError::adbStderr(QStringLiteral("unzip failed: ") + errorText(outcome));
}

QStringList ADBInstaller::findApks(const QString& in) {
    // The trailing slash stops a sibling folder sharing the prefix from passing: with root
    // "/tmp/x/", "/tmp/x2/a.apk" is refused.
    const QString root = QFileInfo(in).canonicalFilePath() + QLatin1Char('/');
    QList<QFileInfo> found;
    // Links are not followed; only regular files inside the folder count.
    QDirIterator it(in, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        if (file.suffix().toLower() != QLatin1String("apk")) continue;
        if (file.isSymLink() || !file.isFile()) continue;
        // A file whose resolved path lies outside the unpacked folder is left out.
        if (!file.canonicalFilePath().startsWith(root)) continue;
        found.append(file);
    }
    // base.apk goes before all others, the rest by name; the stable sort keeps the iteration order
    // of equal names found in different subfolders.
    std::stable_sort(found.begin(), found.end(), [](const QFileInfo& a, const QFileInfo& b) {
        if (isBase(a) != isBase(b)) return isBase(a);
        return nameLess(a, b);
    });
    QStringList paths;
    for (const QFileInfo& file : found) paths << file.filePath();
    return paths;
}

QCoro::Task<ADBInstaller::AdbResult> ADBInstaller::runAdb(QString adbBinary, Clock* clock, QStringList arguments,
                                                         double timeout) {
    ChildProcess::Options options;
    options.program = adbBinary;
    options.arguments = std::move(arguments);
    options.timeout = ChildProcess::seconds(timeout);
    options.clock = clock;
    const auto outcome = co_await ChildProcess::run(std::move(options));
    if (!outcome.started) throw ChildProcess::LaunchError(outcome.launchError);
    // A non-zero exit status is not thrown here; verdict decides from the text alone. Output that
    // is not valid UTF-8 becomes empty.
    co_return AdbResult{outcome.status, decodeStrictUtf8(outcome.standardOutput).value_or(QString()),
                        decodeStrictUtf8(outcome.standardError).value_or(QString())};
}

std::optional<QString> ADBInstaller::verdict(const AdbResult& result) {
    // Joined with a newline so a "Success" at the start of standard error still matches as
    // "\nsuccess".
    auto outcome = parseInstallOutput(result.stdout + QLatin1Char('\n') + result.stderr);
    if (outcome.error) throw *outcome.error;
    return outcome.packageName;
}

ADBInstaller::ParseOutcome ADBInstaller::parseInstallOutput(const QString& output) {
    const QString lower = output.toLower();
    const bool success = lower.contains(QLatin1String("\nsuccess")) || lower.startsWith(QLatin1String("success"))
                         || lower.trimmed() == QLatin1String("success");
    if (success) {
        // The package name is the first word after "pkg:", matched in any case: "Success pkg: a.b"
        // gives "a.b"; no such marker, or nothing after it, gives success without a name.
        const qsizetype at = output.indexOf(QLatin1String("pkg:"), 0, Qt::CaseInsensitive);
        if (at < 0) return ParseOutcome::success(std::nullopt);
        static const QRegularExpression blank(QStringLiteral(R"(\s+)"));
        const QStringList words = output.mid(at + 4).split(blank, Qt::SkipEmptyParts);
        if (words.isEmpty()) return ParseOutcome::success(std::nullopt);
        return ParseOutcome::success(words.first());
    }
    // These two codes are tested before the general scan, which would otherwise report them as
    // incompatible.
    if (lower.contains(QLatin1String("install_failed_version_downgrade")))
        return ParseOutcome::failure(InstallError::versionDowngrade());
    if (lower.contains(QLatin1String("install_failed_already_exists")))
        return ParseOutcome::failure(InstallError::alreadyInstalled());
    const qsizetype code = lower.indexOf(QLatin1String("install_failed_"));
    if (code >= 0) {
        qsizetype end = code;
        while (end < lower.size() && (lower[end].isLetterOrNumber() || lower[end] == QLatin1Char('_'))) ++end;
        return ParseOutcome::failure(InstallError::incompatible(lower.mid(code, end - code).toUpper()));
    }
    // With no success and no known code, the whole trimmed output becomes the error's text.
    return ParseOutcome::failure(InstallError::adbStderr(output.trimmed()));
}

} // namespace veltrane
