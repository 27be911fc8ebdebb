#include "FusionEngine/AppCatalog.h"

#include "SharedModels/ShellQuote.h"

namespace veltrane {

namespace {

bool isAsciiAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

bool noActivity(const QString& output) {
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
          ADBClient client = adb;
          co_return co_await client.shell(std::move(command), std::move(serial));
      }) {}

AppCatalog::AppCatalog(Shell shell) : shell_(std::move(shell)) {}

bool AppCatalog::isValidPackageName(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (!isAsciiAlnum(c) && c != QLatin1Char('.') && c != QLatin1Char('_')) return false;
    return true;
}

bool AppCatalog::isValidComponent(const QString& text) {
    const QStringList pieces = text.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (pieces.size() != 2 || !isValidPackageName(pieces[0]) || pieces[1].isEmpty()) return false;
    for (const QChar c : pieces[1])
        if (!isAsciiAlnum(c) && c != QLatin1Char('.') && c != QLatin1Char('_') && c != QLatin1Char('$')) return false;
    return true;
}

bool AppCatalog::launchFailed(const QString& output) {
    return output.contains(QStringLiteral("Error:")) || output.contains(QStringLiteral("Exception")) ||
           output.contains(QStringLiteral("does not exist"));
}

QCoro::Task<void> AppCatalog::launch(InstalledApp app, QString serial) {
    // The package reaches the phone's shell unquoted, so only the strict
    // pattern may pass; the component may hold "$" and is quoted.
    if (!isValidPackageName(app.packageName))
        throw AppLaunchError(AppLaunchError::Kind::invalidPackage, app.packageName);
    if (app.launchComponent && isValidComponent(*app.launchComponent)) {
        const QString out = co_await shell_(QStringLiteral("am start -n ") + shellQuote(*app.launchComponent), serial);
        if (!launchFailed(out)) co_return;
    }
    const QString first = co_await shell_(
        QStringLiteral("monkey -p ") + app.packageName + QStringLiteral(" -c android.intent.category.LAUNCHER 1"),
        serial);
    if (!noActivity(first)) co_return;
    const QString second = co_await shell_(QStringLiteral("monkey -p ") + app.packageName + QStringLiteral(" 1"), serial);
    if (!noActivity(second)) co_return;
    throw AppLaunchError(AppLaunchError::Kind::noLauncherActivity, app.packageName);
}

} // namespace veltrane
