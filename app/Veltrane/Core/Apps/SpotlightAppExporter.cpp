#include "Veltrane/Core/Apps/SpotlightAppExporter.h"

#include "FusionEngine/AppCatalog.h"

#include <QCoroTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLinearGradient>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <array>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(lcExport, "com.veltrane.app.spotlight-apps")

QString dataHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

// A value of a desktop entry's string key: backslash and the control
// characters written as escapes, so one value stays one line.
QString escapeValue(const QString& value) {
    // Example: "x<TAB>y\z" becomes "x\ty\\z". Other characters, including other control
    // characters, pass through unchanged.
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

// Encodes the value with toPercentEncoding's defaults, so only letters, digits and "-._~" stay
// literal. Example: label "My App&Co" becomes "label=My%20App%26Co".
QString query(const QString& name, const QString& value) {
    return name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

SpotlightAppExporter::SpotlightAppExporter(Environment environment, QObject* parent)
    : AppExportService(parent), env_(std::move(environment)) {
    // An empty folder in the environment means the default under the XDG data home. The scan in
    // the constructor makes the exported set known before any export.
    applications_ = env_.applicationsFolder.isEmpty() ? dataHome() + QStringLiteral("/applications") : env_.applicationsFolder;
    icons_ = env_.iconsFolder.isEmpty() ? dataHome() + QStringLiteral("/icons/hicolor/512x512/apps") : env_.iconsFolder;
    refreshExportedSet();
}

// The package becomes part of a file name here unchecked; exportApp validates it before calling,
// and removeExportedApp only gets here with a package that packageOfEntry accepted.
QString SpotlightAppExporter::entryPath(const QString& packageName) const {
    return applications_ + QLatin1Char('/') + entryPrefix + packageName + QStringLiteral(".desktop");
}

QString SpotlightAppExporter::iconPath(const QString& packageName) const {
    return icons_ + QLatin1Char('/') + entryPrefix + packageName + QStringLiteral(".png");
}

// Replaces forbidden characters, control characters and Unicode line or paragraph separators with
// spaces, then trims; an empty result becomes "Android App". Example: "Mail: Inbox/Work" becomes
// "Mail  Inbox Work".
QString SpotlightAppExporter::sanitizeAppName(const QString& text) {
    static const QString forbidden = QStringLiteral("/:\\?%*|\"<>");
    QString name = text;
    for (QChar& c : name)
        if (forbidden.contains(c) || c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("Android App") : name;
}

QString SpotlightAppExporter::launchUrl(const InstalledApp& app, const std::optional<QString>& serial,
                                        const QString& mode) {
    // Every value fully percent-encoded: nothing in the URL is special to a
    // shell, a desktop entry or the URL router.
    QStringList items{query(QStringLiteral("package"), app.packageName), query(QStringLiteral("label"), app.label),
                      query(QStringLiteral("mode"), mode)};
    if (app.launchComponent && !app.launchComponent->isEmpty())
        items << query(QStringLiteral("component"), *app.launchComponent);
    if (serial && !serial->isEmpty()) items << query(QStringLiteral("serial"), *serial);
    return QStringLiteral("veltrane://launch?") + items.join(QLatin1Char('&'));
}

QString SpotlightAppExporter::execArgument(const QString& argument) {
    // Inside double quotes, '"', '`', '$' and '\' take a backslash; the key's
    // value then escapes each backslash once more, and '%' is a field code
    // unless doubled.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // Example: a$b%c becomes "a\$b%c" in shell quotes, then "a\\$b%c" after escapeValue, then
    // "a\\$b%%c" once the percent sign is doubled.
    return escapeValue(quoted).replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// Name falls back to the package when the label is empty. packageKey, componentKey and modeKey
// follow the standard keys, and packageOfEntry reads packageKey back. A missing component is
// written as an empty value.
QString SpotlightAppExporter::entryText(const InstalledApp& app, const std::optional<QString>& serial,
                                        const QString& mode, const QString& icon) {
    const QString base = app.label.isEmpty() ? app.packageName : app.label;
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    text += QStringLiteral("Name=") + escapeValue(sanitizeAppName(base)) + QLatin1Char('\n');
    text += QStringLiteral("Exec=xdg-open ") + execArgument(launchUrl(app, serial, mode)) + QLatin1Char('\n');
    text += QStringLiteral("Icon=") + escapeValue(icon) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\nStartupNotify=false\n");
    text += packageKey + QLatin1Char('=') + escapeValue(app.packageName) + QLatin1Char('\n');
    text += componentKey + QLatin1Char('=') + escapeValue(app.launchComponent.value_or(QString())) + QLatin1Char('\n');
    text += modeKey + QLatin1Char('=') + escapeValue(mode) + QLatin1Char('\n');
    return text;
}

// Draws a rounded 448-pixel tile filled with a vertical two-colour gradient, chosen from six by
// the package's hash. On it goes the app's own PNG scaled into the middle 320 pixels or, failing
// that, the label's first two letters, and then a dark round badge with a phone outline.
QImage SpotlightAppExporter::renderAppIcon(const InstalledApp& app) {
    QImage image(512, 512, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // With an inactive painter the result is the transparent image.
    if (!painter.isActive()) return image;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    static const std::array<std::pair<QColor, QColor>, 6> palette{{
        {QColor::fromRgbF(0.16f, 0.48f, 0.98f), QColor::fromRgbF(0.36f, 0.22f, 0.88f)},
        {QColor::fromRgbF(0.08f, 0.72f, 0.54f), QColor::fromRgbF(0.05f, 0.45f, 0.68f)},
        {QColor::fromRgbF(0.96f, 0.36f, 0.28f), QColor::fromRgbF(0.82f, 0.16f, 0.48f)},
        {QColor::fromRgbF(0.56f, 0.26f, 0.94f), QColor::fromRgbF(0.24f, 0.18f, 0.68f)},
        {QColor::fromRgbF(0.95f, 0.58f, 0.12f), QColor::fromRgbF(0.88f, 0.28f, 0.18f)},
        {QColor::fromRgbF(0.14f, 0.64f, 0.86f), QColor::fromRgbF(0.12f, 0.32f, 0.76f)},
    }};
    // The hash uses seed 0, so the colour pick does not depend on the process's random hash seed
    // and one package keeps its colours across exports.
    const auto& [top, bottom] = palette[qHash(app.packageName, 0) % palette.size()];

    const QRectF tile(32, 32, 448, 448);
    QPainterPath rounded;
    rounded.addRoundedRect(tile, 102, 102);
    QLinearGradient gradient(tile.bottomLeft(), tile.topLeft());
    gradient.setColorAt(0, bottom);
    gradient.setColorAt(1, top);
    painter.fillPath(rounded, gradient);
    painter.setPen(QPen(QColor(255, 255, 255, int(0.28 * 255)), 4));
    painter.drawPath(rounded);

    QImage own;
    if (app.iconPNG) own.loadFromData(*app.iconPNG);
    if (!own.isNull()) {
        painter.drawImage(QRectF(96, 96, 320, 320), own);
    } else {
        // A one-letter label shows one letter, and an empty label shows none, leaving only the
        // gradient and the badge.
        const QString letters = app.label.left(2).toUpper();
        QFont font;
        font.setPixelSize(196);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QRectF bounds = painter.fontMetrics().boundingRect(letters);
        // Centred, 6 points below the middle.
        const QRectF box((512 - bounds.width()) / 2, (512 - bounds.height()) / 2 + 6, bounds.width(), bounds.height());
        painter.drawText(box, Qt::AlignCenter, letters);
    }

    // The phone badge in the lower right corner.
    const QRectF badge(356, 356, 112, 112);
    painter.setBrush(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.92f));
    painter.setPen(QPen(QColor(255, 255, 255, int(0.35 * 255)), 3));
    painter.drawEllipse(badge);
    // A 30×50 phone outline centred in the badge, with a short stroke near its bottom.
    const QRectF phone(badge.center().x() - 15, badge.center().y() - 25, 30, 50);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 5));
    painter.drawRoundedRect(phone, 7, 7);
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(phone.center().x() - 5, phone.bottom() - 8), QPointF(phone.center().x() + 5, phone.bottom() - 8));
    painter.end();
    return image;
}

QString SpotlightAppExporter::exportApp(const InstalledApp& app, const std::optional<QString>& serial,
                                        const QString& mode, bool revealInFileManager) {
    // The package names the files: only the strict pattern may.
    if (!AppCatalog::isValidPackageName(app.packageName))
        throw AppLaunchError(AppLaunchError::Kind::invalidPackage, app.packageName);
    // Failing to create the applications folder is fatal, unlike failing to create the icons
    // folder.
    if (!QDir().mkpath(applications_))
        throw AppExportError(QStringLiteral("Cannot create the folder %1").arg(applications_).toStdString());

    // The icon never fails the export: without it the program's own serves.
    QString icon = QStringLiteral("veltrane");
    const QString iconFile = iconPath(app.packageName);
    if (QDir().mkpath(icons_)) {
        QSaveFile file(iconFile);
        // QSaveFile writes to a temporary file and replaces the target only on commit. A failed
        // render or save leaves any earlier icon in place, and the entry then names the program's
        // own icon.
        if (file.open(QIODevice::WriteOnly) && renderAppIcon(app).save(&file, "PNG") && file.commit()) icon = iconFile;
    }

    const QString path = entryPath(app.packageName);
    QSaveFile entry(path);
    // A failed open, write or commit throws with the path and the file's error; the old entry, if
    // any, stays as it was.
    if (!entry.open(QIODevice::WriteOnly) || entry.write(entryText(app, serial, mode, icon).toUtf8()) < 0 ||
        !entry.commit())
        throw AppExportError(QStringLiteral("Cannot write %1: %2").arg(path, entry.errorString()).toStdString());

    refreshExportedSet();
    qCInfo(lcExport).noquote() << QStringLiteral("Exported Android app '%1' (%2) to %3").arg(app.label, app.packageName, path);
    if (revealInFileManager) openLumrickAppsFolder();
    return path;
}

QCoro::Task<int> SpotlightAppExporter::syncAllApps(QList<InstalledApp> apps, std::optional<QString> serial) {
    // Set and announced before the first app, so a view can show progress.
    isSyncingAll_ = true;
    emit changed();
    int exported = 0;
    for (const InstalledApp& app : apps) {
        try {
            // Each app is exported in "popup" mode without opening the file manager. Each
            // successful export rescans the folder, so n successes mean n+1 scans.
            exportApp(app, serial, QStringLiteral("popup"), false);
            ++exported;
        } catch (...) {
            // Counted out; the others go on.
        }
        // The window keeps drawing (its progress) between two apps.
        QTimer tick;
        // A zero-delay single shot, so each app costs one pass of the event loop.
        tick.setSingleShot(true);
        tick.start(0);
        co_await tick;
    }
    refreshExportedSet();
    isSyncingAll_ = false;
    emit changed();
    co_return exported;
}

// Example: the entry prefix followed by "com.example.mail.desktop", holding
// packageKey=com.example.mail, yields com.example.mail. The first packageKey line inside [Desktop
// Entry] decides: an invalid package, one that does not match the file name, or no such line gives
// nullopt.
std::optional<QString> SpotlightAppExporter::packageOfEntry(const QString& fileName) const {
    if (!fileName.startsWith(entryPrefix) || !fileName.endsWith(QLatin1String(".desktop"))) return std::nullopt;
    QFile file(applications_ + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Every group header resets the flag, so only lines inside [Desktop Entry] are read.
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || !line.startsWith(packageKey)) continue;
        const QString rest = line.mid(packageKey.size()).trimmed();
        // Skips a longer key that merely begins with packageKey, since its remainder does not
        // start with "=".
        if (!rest.startsWith(QLatin1Char('='))) continue;
        // Whitespace on either side of the "=" is allowed.
        const QString package = rest.mid(1).trimmed();
        // Ours carry a valid package and are named after it.
        if (!AppCatalog::isValidPackageName(package) || fileName != entryPrefix + package + QStringLiteral(".desktop"))
            return std::nullopt;
        return package;
    }
    return std::nullopt;
}

void SpotlightAppExporter::refreshExportedSet() {
    QSet<QString> found;
    const QDir folder(applications_);
    if (folder.exists()) {
        // Hidden and system files are included, and the match is case-sensitive, so only names
        // spelled exactly with entryPrefix count. A missing folder gives an empty set.
        const QStringList names = folder.entryList(QStringList{entryPrefix + QStringLiteral("*.desktop")},
                                                   QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive, QDir::Name);
        for (const QString& name : names)
            if (const std::optional<QString> package = packageOfEntry(name)) found.insert(*package);
    }
    setExportedPackages(std::move(found));
}

void SpotlightAppExporter::setExportedPackages(QSet<QString> packages) {
    // Every rescan is announced, also an unchanged one.
    exportedPackages_ = std::move(packages);
    emit changed();
}

void SpotlightAppExporter::removeExportedApp(const QString& packageName) {
    const QDir folder(applications_);
    if (!folder.exists()) return;
    const QStringList names = folder.entryList(QStringList{entryPrefix + QStringLiteral("*.desktop")},
                                               QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    for (const QString& name : names) {
        // packageOfEntry accepts only the file named after its own package, so at most one entry
        // matches. Its icon goes with it.
        if (packageOfEntry(name) != packageName) continue;
        QFile::remove(folder.filePath(name));
        QFile::remove(iconPath(packageName));
    }
    refreshExportedSet();
}

// Creates the folder first so that there is something to open. An openFolder hook in the
// environment takes the place of the desktop's default handler.
void SpotlightAppExporter::openLumrickAppsFolder() {
    QDir().mkpath(applications_);
    if (env_.openFolder) {
        env_.openFolder(applications_);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(applications_));
}

} // namespace veltrane
