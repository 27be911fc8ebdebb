/*
 * Lists and launches a phone's apps by running package-manager, activity-manager and monkey
 * commands through one injected shell function. Listing first tries the launcher-activity query,
 * keeps one app per valid component line and sorts the apps by label. When that yields nothing, it
 * falls back to the user's package list. Launching validates the package name, then tries the
 * app's component, then monkey with and without the launcher category, judging each command by
 * markers in its output. The static helpers do all the text work and keep no state.
 */
#include "FusionEngine/AppCatalog.h"

#include "SharedModels/ShellQuote.h"

#include <QCollator>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace veltrane {

namespace {

bool isAsciiAlnum(QChar c) {
    // Compares code units against ASCII ranges, so letters and digits from other scripts fail.
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

bool noActivity(const QString& output) {
    // The output markers by which a monkey run below counts as having found nothing to start.
    return output.contains(QStringLiteral("No activities found")) || output.contains(QStringLiteral("monkey aborted"));
}

} // namespace

AppLaunchError::AppLaunchError(Kind kind, QString packageName)
    : kind_(kind), packageName_(std::move(packageName)), what_(description().toStdString()) {}

QString AppLaunchError::description() const {
    switch (kind_) {
    case Kind::invalidPackage: return QStringLiteral("Invalid package name: ") + packageName_;
    case Kind::noLauncherActivity: return packageName_ + QStringLiteral(" has no launchable activity.");
    }
    return {};
}

AppCatalog::AppCatalog(ADBClient adb)
    : shell_([adb = std::move(adb)](QString command, QString serial) -> QCoro::Task<QString> {
          // The client is copied into the coroutine, so each call keeps its own client while
          // suspended.
          ADBClient client = adb;
          co_return co_await client.shell(std::move(command), std::move(serial));
      }) {}

AppCatalog::AppCatalog(Shell shell) : shell_(std::move(shell)) {}

QStringList AppCatalog::outputLines(const QString& output) {
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]"));
    QStringList lines;
    // For "a\r\n b \n", the \r\n yields an empty piece that is skipped, giving ["a", "b"].
    for (const QString& line : output.split(breaks, Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines << trimmed;
    }
    return lines;
}

QString AppCatalog::prettify(const QString& packageName) {
    static const QSet<QString> stopWords{
        QStringLiteral("android"), QStringLiteral("app"),    QStringLiteral("apps"),    QStringLiteral("id"),
        QStringLiteral("mobile"),  QStringLiteral("client"), QStringLiteral("main"),    QStringLiteral("release"),
        QStringLiteral("lite"),    QStringLiteral("free"),   QStringLiteral("google"),  QStringLiteral("droid"),
        QStringLiteral("ui")};
    const QStringList parts = packageName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // An empty name, or one of only dots, leaves nothing to pick, so it comes back as given.
    if (parts.isEmpty()) return packageName;
    // The fallback when every part is a stop word or a single character: "a.app" skips "app" and
    // "a", keeps "app" and gives "App".
    QString picked = parts.last();
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        // Stop words are compared lower-cased, and single-character parts are passed over:
        // "com.x.android" picks "com".
        if (it->size() > 1 && !stopWords.contains(it->toLower())) {
            picked = *it;
            break;
        }
    }
    return picked.left(1).toUpper() + picked.mid(1);
}

QList<InstalledApp> AppCatalog::parseLaunchable(const QString& output) {
    QList<InstalledApp> apps;
    QSet<QString> taken;
    for (const QString& line : outputLines(output)) {
        if (!isValidComponent(line)) continue; // headers, counts, priority lines
        const QString package = line.section(QLatin1Char('/'), 0, 0);
        // Only the first component listed for a package is kept.
        if (taken.contains(package)) continue;
        taken.insert(package);
        apps.append(InstalledApp{package, prettify(package), std::nullopt, line});
    }
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // stable_sort keeps the query's order among labels that compare equal.
    std::stable_sort(apps.begin(), apps.end(), [&collator](const InstalledApp& a, const InstalledApp& b) {
        return collator.compare(a.label, b.label) < 0;
    });
    return apps;
}

QCoro::Task<QList<InstalledApp>> AppCatalog::listLaunchable(QString serial) {
    QString output;
    try {
        output = co_await shell_(QStringLiteral("cmd package query-activities --brief -a android.intent.action.MAIN "
                                                "-c android.intent.category.LAUNCHER"),
                                 serial);
    } catch (...) {
        // An older phone or a busy package service: the package list serves.
        output.clear();
    }
    // An empty output parses to no apps, so it also takes the package list.
    QList<InstalledApp> apps = parseLaunchable(output);
    if (!apps.isEmpty()) co_return apps;
    co_return co_await listInstalled(std::move(serial));
}

QCoro::Task<QList<InstalledApp>> AppCatalog::listInstalled(QString serial) {
    // Not caught: an error here reaches the caller.
    const QString output = co_await shell_(QStringLiteral("pm list packages -3"), serial);
    QStringList names;
    for (const QString& line : outputLines(output))
        if (line.startsWith(QLatin1String("package:"))) names << line.mid(8);
    // Plain code-point order, as the package manager's own listing sorts.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    QList<InstalledApp> apps;
    apps.reserve(names.size());
    for (const QString& name : names) apps.append(InstalledApp{name, prettify(name), std::nullopt, std::nullopt});
    co_return apps;
}

bool AppCatalog::isValidPackageName(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (!isAsciiAlnum(c) && c != QLatin1Char('.') && c != QLatin1Char('_')) return false;
    return true;
}

bool AppCatalog::isValidComponent(const QString& text) {
    // KeepEmptyParts makes "com.a/" fail on its empty piece; "com.a/.Main" passes with two pieces,
    // and "a/b/c" fails with three.
    const QStringList pieces = text.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (pieces.size() != 2 || !isValidPackageName(pieces[0]) || pieces[1].isEmpty()) return false;
    for (const QChar c : pieces[1])
        if (!isAsciiAlnum(c) && c != QLatin1Char('.') && c != QLatin1Char('_') && c != QLatin1Char('$')) return false;
    return true;
}

bool AppCatalog::launchFailed(const QString& output) {
    // The markers by which an am start output counts as failed.
    return output.contains(QStringLiteral("Error:")) || output.contains(QStringLiteral("Exception")) ||
           output.contains(QStringLiteral("does not exist"));
}

QCoro::Task<void> AppCatalog::launch(InstalledApp app, QString serial) {
    // Only the strict pattern reaches the phone at all, and every value is
    // quoted as well: a component's class may hold "$".
    if (!isValidPackageName(app.packageName))
        throw AppLaunchError(AppLaunchError::Kind::invalidPackage, app.packageName);
    // An invalid stored component is skipped rather than reported; the monkey route follows.
    if (app.launchComponent && isValidComponent(*app.launchComponent)) {
        const QString out = co_await shell_(QStringLiteral("am start -n ") + shellQuote(*app.launchComponent), serial);
        // Output without a failure marker counts as started.
        if (!launchFailed(out)) co_return;
    }
    const QString package = shellQuote(app.packageName);
    const QString first = co_await shell_(
        QStringLiteral("monkey -p ") + package + QStringLiteral(" -c android.intent.category.LAUNCHER 1"), serial);
    // Any output that does not report a missing activity counts as success.
    if (!noActivity(first)) co_return;
    const QString second = co_await shell_(QStringLiteral("monkey -p ") + package + QStringLiteral(" 1"), serial);
    if (!noActivity(second)) co_return;
    // Reached only when both monkey runs reported no activity.
    throw AppLaunchError(AppLaunchError::Kind::noLauncherActivity, app.packageName);
}

} // namespace veltrane
