/*
 * Turns veltrane: URL text into calls on an Actions object. open() routes by the host rawHost()
 * reads from the text itself, parses the rest tolerantly, and reads query values through item(). A
 * launch URL is checked by launchApp() and aimed by launchTarget() at one of the phones Actions
 * lists, and any URL without a known host goes to sendFiles. handlerDesktopEntry() builds the
 * entry that registers an executable for the scheme.
 */
#include "Veltrane/App/UrlRouter.h"

#include "FusionEngine/AppCatalog.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

namespace veltrane {

namespace {
Q_LOGGING_CATEGORY(lcRouter, "com.sarnolt.app.url")
}

UrlRouter::Actions::~Actions() = default;

QString UrlRouter::rawHost(const QString& text) {
    // The authority as written: after "scheme://" up to the first "/", "?"
    // or "#", without user information and port.
    const qsizetype start = text.indexOf(QStringLiteral("://"));
    // Without "://" there is no host: "veltrane:setup" gives "" and so reaches sendFiles in
    // open().
    if (start < 0) return {};
    const QString rest = text.mid(start + 3);
    qsizetype end = rest.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < end) end = at;
    }
    QString authority = rest.left(end);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) authority = authority.mid(at + 1);
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) authority = authority.left(colon);
    return authority;
}

QString UrlRouter::item(const QUrl& url, const QString& name) {
    if (!url.isValid()) return {};
    const QUrlQuery query(url);
    // Only the first item of that name counts; later values of a repeated key are ignored.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        if (key == name) return value;
    return {};
}

std::optional<InstalledApp> UrlRouter::launchApp(const QUrl& url) {
    const QString package = item(url, QStringLiteral("package"));
    if (package.isEmpty()) return std::nullopt;
    // Both roads (the phone's shell and the app window's launch) take these
    // values, so they are checked once here before either.
    if (!AppCatalog::isValidPackageName(package)) {
        qCWarning(lcRouter) << "launch URL dropped: the package name is not valid";
        return std::nullopt;
    }
    const QString component = item(url, QStringLiteral("component"));
    if (!component.isEmpty() && !AppCatalog::isValidComponent(component)) {
        qCWarning(lcRouter) << "launch URL dropped: the component is not valid";
        return std::nullopt;
    }
    const QString label = item(url, QStringLiteral("label"));
    InstalledApp app;
    app.packageName = package;
    app.label = label.isEmpty() ? package : label;
    if (!component.isEmpty()) app.launchComponent = component;
    return app;
}

std::optional<Device> UrlRouter::launchTarget(const QList<Device>& devices, const QString& serial) {
    std::optional<Device> first;
    for (const Device& device : devices) {
        if (device.state != Device::State::online) continue;
        // A serial match wins at once; otherwise the first online phone seen is kept. For [A
        // offline, B online, C online "X"], serial "X" gives C, and serial "Z" or none gives B.
        if (!serial.isEmpty() && device.id == serial) return device;
        if (!first) first = device;
    }
    return first;
}

QString UrlRouter::handlerDesktopEntry(const QString& executable) {
    static const QRegularExpression reserved(QStringLiteral("[\\s\"'\\\\><~|&;$*?#()`]"));
    QString exec = executable;
    // A plain path such as "/usr/bin/veltrane" is left bare; "/opt/My App/veltrane" has a space,
    // so it ends up inside double quotes.
    if (reserved.match(exec).hasMatch()) {
        for (const QString& special : {QStringLiteral("\\"), QStringLiteral("\""), QStringLiteral("`"), QStringLiteral("$")})
            exec.replace(special, QStringLiteral("\\") + special);
        exec = QLatin1Char('"') + exec + QLatin1Char('"');
    }
    // "%" is the field codes' sign: a literal one is written twice.
    exec.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Then the value is escaped as every string value is, so a backslash
    // (the quoting's own ones included), a line feed, a tab or a carriage
    // return reach the reader whole and keep the entry on one line.
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // So a path "/a$b" ends as "/a\\$b" inside quotes: the backslash the quoting put before "$" is
    // doubled by the step above.
    exec.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    exec.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    exec.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Lumrick Mirror\nExec=%1 %u\nIcon=veltrane\n"
                          "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/veltrane;\n")
        .arg(exec);
}

void UrlRouter::open(const QStringList& urls) {
    for (const QString& url : urls) open(url);
}

void UrlRouter::open(const QString& text) {
    const QString host = rawHost(text);
    // Parsed only for its query items; the routing uses the raw host read above.
    const QUrl url(text, QUrl::TolerantMode);
    // Any host not listed below, an empty one included, sends the whole URL to sendFiles.
    if (host == QLatin1String("diagnostics")) {
        actions_.copyDiagnostics();
    } else if (host == QLatin1String("setup")) {
        actions_.openSetupWizard();
    } else if (host == QLatin1String("simulate-call")) {
        QString name = item(url, QStringLiteral("name"));
        QString detail = item(url, QStringLiteral("detail"));
        if (name.isEmpty()) name = QStringLiteral("Test Caller");
        if (detail.isEmpty()) detail = QStringLiteral("Mobile");
        // Empty name and detail get defaults, and the call is active only when "active" is exactly
        // "1": "active=true" gives false.
        actions_.simulateCall(name, detail, item(url, QStringLiteral("active")) == QLatin1String("1"));
    } else if (host == QLatin1String("launch")) {
        const auto app = launchApp(url);
        // A dropped app returns quietly here; launchApp() has already logged why.
        if (!app) return;
        const auto device = launchTarget(actions_.devices(), item(url, QStringLiteral("serial")));
        // No online phone also drops the URL, with nothing logged.
        if (!device) return;
        actions_.launch(item(url, QStringLiteral("mode")), *device, *app);
    } else {
        actions_.sendFiles(url);
    }
}

} // namespace veltrane
