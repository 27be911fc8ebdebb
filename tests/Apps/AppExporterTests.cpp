// Phone apps in the applications menu: the entry's text and its checks by
// desktop-file-validate, the launch URL through the URL router and on to the
// emulated phone, the rescan beside other programs' entries, re-exports and
// removals, and the drawn icon.
#include "EndToEnd/PhoneFixture.h"
#include "TestSupport/RunTask.h"

#include "phone/PhonePackages.h"

#include "Veltrane/App/UrlRouter.h"
#include "Veltrane/Core/Apps/SpotlightAppExporter.h"

#include "FusionEngine/AppCatalog.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace veltrane {
namespace {

using test::runTask;

// Exercises SpotlightAppExporter, which writes a desktop entry and a drawn 512-pixel icon per
// phone app into folders it is handed, and then checks that output the way a desktop would read
// it. Helpers read and write files, take a key from the entry text, split an Exec value into
// arguments by the desktop entry rules, and run desktop-file-validate on the file. The Exporter
// fixture gives each test a fresh temporary home and records folder-open requests instead of
// acting on them. The last test sends an entry's Exec URL through UrlRouter to a LaunchOnPhone
// action that starts the app on the emulated phone.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeText(const QString& path, const QString& text) {
    QFile file(path);
    // ASSERT_TRUE here returns only from this helper, so a failed open records a failure tagged
    // with the path while the calling test keeps running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text.toUtf8());
}

// The value of a key in the entry's main group, unescaped as a string.
QString entryValue(const QString& text, const QString& key) {
    // Every line is scanned, not just the main group, and the first match's raw text after "key="
    // is returned; "Name=Maps" with key Name gives "Maps". The "=" must follow the key at once, so
    // "Name" never matches a "NameX=" line.
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('='))) return line.mid(key.size() + 1);
    // An absent key and a present empty one, as in "X-Veltrane-AndroidComponent=", both come back
    // empty.
    return {};
}

// What a desktop reads from an Exec value: the string escapes, then the
// quoting of arguments, then "%%" as "%". Nothing when it is malformed.
std::optional<QStringList> execArguments(const QString& value) {
    // First pass: string-level escapes, so "a\sb" becomes "a b" before any quoting is looked at.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\')) {
            unescaped += value[i];
            continue;
        }
        // A backslash as the last character has nothing to escape and makes the value malformed.
        if (++i == value.size()) return std::nullopt;
        const QChar c = value[i];
        // Any escape other than s, n, t, r or backslash appends a null QChar, which the check just
        // below turns into a rejection; "\q" fails.
        unescaped += c == QLatin1Char('s') ? QChar(' ') : c == QLatin1Char('n') ? QChar('\n') : c == QLatin1Char('t') ? QChar('\t')
                   : c == QLatin1Char('r')                                    ? QChar('\r')
                                                                             : c == QLatin1Char('\\') ? QChar('\\') : QChar();
        if (unescaped.back().isNull()) return std::nullopt;
    }
    // Second pass: split on spaces; the inWord flag keeps runs of spaces from producing empty
    // arguments.
    QStringList args;
    QString current;
    bool inWord = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (c == QLatin1Char(' ')) {
            if (inWord) args << current;
            current.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        // Inside double quotes a backslash may only precede ", `, $ or another backslash, and the
        // backslash itself is dropped; "a\$b" in quotes yields a$b. Quoted text joins any unquoted
        // characters next to it in the same argument.
        if (c == QLatin1Char('"')) {
            for (++i; i < unescaped.size() && unescaped[i] != QLatin1Char('"'); ++i) {
                if (unescaped[i] == QLatin1Char('\\')) {
                    if (++i == unescaped.size()) return std::nullopt;
                    if (!QStringLiteral("\"`$\\").contains(unescaped[i])) return std::nullopt;
                }
                current += unescaped[i];
            }
            // Running off the end without a closing quote means the quote was never terminated.
            if (i == unescaped.size()) return std::nullopt;
            continue;
        }
        // Reserved characters must be quoted.
        if (QStringLiteral("\t\n\"'\\><~|&;$*?#()`").contains(c)) return std::nullopt;
        current += c;
    }
    if (inWord) args << current;
    // Third pass, per argument: "%%" becomes "%", so "100%%" yields "100%", while a lone "%"
    // followed by anything else is rejected.
    for (QString& arg : args) {
        QString plain;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] == QLatin1Char('%')) {
                if (i + 1 < arg.size() && arg[i + 1] == QLatin1Char('%')) ++i;
                else return std::nullopt; // a field code: not ours
            }
            plain += arg[i];
        }
        arg = plain;
    }
    return args;
}

// desktop-file-validate's verdict: nothing when the entry passes.
QString validate(const QString& path) {
    // The tool's verdict is returned as text so a failing EXPECT_EQ prints it beside the entry.
    QProcess tool;
    tool.start(QStringLiteral("desktop-file-validate"), {path});
    // waitForFinished also returns false when the process cannot start at all, so a missing tool
    // shows up as this message rather than as a pass.
    if (!tool.waitForFinished(30000)) return QStringLiteral("desktop-file-validate did not run");
    const QString out = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError()).trimmed();
    // A failing exit returns all combined output, or "failed" when the tool printed nothing.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return out.isEmpty() ? QStringLiteral("failed") : out;
    // Hints are advice; errors and warnings are not.
    QStringList problems;
    // Only lines carrying "error:" or "warning:" are kept, so an empty result is the passing
    // verdict.
    for (const QString& line : out.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("error:")) || line.contains(QLatin1String("warning:"))) problems << line;
    return problems.join(QLatin1Char('\n'));
}

// Each test gets its own exporter over a fresh QTemporaryDir, so entries never leak between tests
// or into the real user folders.
class Exporter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        SpotlightAppExporter::Environment env;
        env.applicationsFolder = home.filePath(QStringLiteral("applications"));
        env.iconsFolder = home.filePath(QStringLiteral("icons/hicolor/512x512/apps"));
        // Requests to show a folder are recorded in opened instead of reaching a file manager,
        // which lets tests check whether and what was asked.
        env.openFolder = [this](const QString& folder) { opened << folder; };
        exporter = std::make_unique<SpotlightAppExporter>(env);
    }
    QString applications() const { return home.filePath(QStringLiteral("applications")); }

    QTemporaryDir home;
    QStringList opened;
    std::unique_ptr<SpotlightAppExporter> exporter;
};

// Fields in order: package, label, icon bytes, launch component; this app has neither icon bytes
// nor a component.
const InstalledApp maps{QStringLiteral("com.example.maps"), QStringLiteral("Maps"), std::nullopt, std::nullopt};

TEST_F(Exporter, TheEntryOpensTheLaunchUrlWithXdgOpen) {
    const QString path = exporter->exportApp(maps, QStringLiteral("R5CT1234"), QStringLiteral("popup"), false);
    EXPECT_EQ(path, applications() + QStringLiteral("/veltrane-app-com.example.maps.desktop"));
    const QString icon = home.filePath(QStringLiteral("icons/hicolor/512x512/apps/veltrane-app-com.example.maps.png"));
    // The whole text is compared, fixing key order, the query order package, label, mode, serial
    // inside the quoted URL, and an empty component key when the app has none.
    EXPECT_EQ(readText(path),
              QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Maps\n"
                             "Exec=xdg-open \"veltrane://launch?package=com.example.maps&label=Maps&mode=popup&serial=R5CT1234\"\n"
                             "Icon=%1\nTerminal=false\nStartupNotify=false\n"
                             "X-Veltrane-AndroidPackageName=com.example.maps\nX-Veltrane-AndroidComponent=\n"
                             "X-Veltrane-LaunchMode=popup\n")
                  .arg(icon));
    EXPECT_EQ(validate(path), QString());
    EXPECT_TRUE(exporter->isExported(QStringLiteral("com.example.maps")));
    // The final false argument to exportApp asked for no folder to be shown.
    EXPECT_TRUE(opened.isEmpty());
    const QImage drawn(icon);
    EXPECT_EQ(drawn.size(), QSize(512, 512));
    // Corners lie outside the rounded tile and stay transparent, while a point near the top middle
    // is fully opaque.
    EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0) << "outside the rounded tile";
    EXPECT_EQ(drawn.pixelColor(256, 60).alpha(), 255) << "inside it";
    // Re-exporting without a serial but with the last flag true makes exactly one request, naming
    // the applications folder.
    exporter->exportApp(maps, std::nullopt, QStringLiteral("popup"), true);
    EXPECT_EQ(opened, QStringList{applications()}) << "shown in the file manager when asked";
}

TEST_F(Exporter, HostileAndOddLabelsMakeValidEntriesWhoseUrlRoundTrips) {
    struct Case {
        QString label;
        std::optional<QString> component;
        QString name;
    };
    // Each case gives a label, an optional component and the Name expected in the entry. Quotes,
    // "%", slashes, newlines and tabs turn into spaces, backslashes vanish after trimming, an
    // empty label falls back to the package name, and a label with nothing usable left becomes
    // "Android App".
    const QList<Case> cases{
        {QStringLiteral("$(reboot) `id` \"q\" 'x'"), std::nullopt, QStringLiteral("$(reboot) `id`  q  'x'")},
        {QStringLiteral("100% fun; a&b"), QStringLiteral("com.example.app/.Main$Inner"), QStringLiteral("100  fun; a&b")},
        {QStringLiteral("two\nlines\there"), std::nullopt, QStringLiteral("two lines here")},
        {QStringLiteral("A/B"), std::nullopt, QStringLiteral("A B")},
        {QStringLiteral("a//b"), std::nullopt, QStringLiteral("a  b")},
        {QStringLiteral("\\\\ ~ # = [x]"), std::nullopt, QStringLiteral("~ # = [x]")},
        {QStringLiteral("Ünïcödé 地图 🗺"), std::nullopt, QStringLiteral("Ünïcödé 地图 🗺")},
        {QString(), std::nullopt, QStringLiteral("com.example.app")},
        {QStringLiteral(" / : * "), std::nullopt, QStringLiteral("Android App")},
    };
    for (const Case& c : cases) {
        const InstalledApp app{QStringLiteral("com.example.app"), c.label, std::nullopt, c.component};
        // The serial carries a space and "$(x)" so it must survive quoting as well.
        const QString path = exporter->exportApp(app, QStringLiteral("R5 $(x)"), QStringLiteral("popup"), false);
        const QString text = readText(path);
        EXPECT_EQ(validate(path), QString()) << c.label.toStdString() << "\n" << text.toStdString();
        EXPECT_EQ(entryValue(text, QStringLiteral("Name")), c.name) << c.label.toStdString();
        // Eleven newlines means eleven keys, one per line: no label character split a key across
        // lines.
        EXPECT_EQ(text.count(QLatin1Char('\n')), 11) << "one line per key: " << text.toStdString();
        const std::optional<QStringList> args = execArguments(entryValue(text, QStringLiteral("Exec")));
        ASSERT_TRUE(args) << text.toStdString();
        // Exactly two arguments proves the URL stays one argument whatever the label holds.
        ASSERT_EQ(args->size(), 2) << args->join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(args->first(), QStringLiteral("xdg-open"));
        const QUrl url(args->at(1), QUrl::StrictMode);
        EXPECT_EQ(UrlRouter::rawHost(args->at(1)), QStringLiteral("launch"));
        // The URL carries the exact original label, including characters removed from Name.
        EXPECT_EQ(UrlRouter::item(url, QStringLiteral("label")), c.label) << args->at(1).toStdString();
        EXPECT_EQ(UrlRouter::item(url, QStringLiteral("serial")), QStringLiteral("R5 $(x)"));
        EXPECT_EQ(UrlRouter::item(url, QStringLiteral("mode")), QStringLiteral("popup"));
        // The router recovers package and component from the same URL the desktop would hand it.
        const std::optional<InstalledApp> routed = UrlRouter::launchApp(url);
        ASSERT_TRUE(routed);
        EXPECT_EQ(routed->packageName, app.packageName);
        EXPECT_EQ(routed->launchComponent, c.component);
    }
    // Every case uses the same package, so each export overwrote the single entry, showing the
    // file name depends on the package alone.
    EXPECT_EQ(QDir(applications()).entryList(QDir::Files).size(), 1) << "one app, one entry, whatever its label";
}

TEST_F(Exporter, SanitisingLeavesANameForEveryLabel) {
    const QList<std::pair<QString, QString>> cases{
        {QString(), QStringLiteral("Android App")},
        {QStringLiteral("   "), QStringLiteral("Android App")},
        {QStringLiteral("/:\\?%*|\"<>"), QStringLiteral("Android App")},
        {QStringLiteral("A/B"), QStringLiteral("A B")},
        {QStringLiteral("a//b"), QStringLiteral("a  b")},
        {QStringLiteral("  Maps\n"), QStringLiteral("Maps")},
        {QStringLiteral("x\u2028y"), QStringLiteral("x y")},
        {QStringLiteral("Plain"), QStringLiteral("Plain")},
    };
    // Covers the empty and whitespace-only fallbacks, the Unicode line separator U+2028 turned
    // into a space, trimming of outer whitespace, and doubled slashes becoming two spaces.
    for (const auto& [label, name] : cases) EXPECT_EQ(SpotlightAppExporter::sanitizeAppName(label), name) << label.toStdString();
}

TEST_F(Exporter, RescanAndRemovalTouchOnlyOurEntries) {
    // The folder may not exist before the first export, and writeText needs it.
    QDir().mkpath(applications());
    // The user's own entries and other programs': never read as ours.
    writeText(applications() + QStringLiteral("/maps.desktop"),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=Maps\nExec=maps\nX-Veltrane-AndroidPackageName=com.example.maps\n"));
    writeText(applications() + QStringLiteral("/veltrane-app-com.other.desktop"),
              QStringLiteral("[Desktop Entry]\nName=Other\nExec=other\n"));
    writeText(applications() + QStringLiteral("/veltrane-app-com.forged.desktop"),
              QStringLiteral("[Desktop Entry]\nX-Veltrane-AndroidPackageName=com.example.maps\n"));
    writeText(applications() + QStringLiteral("/veltrane-app-com.other.group.desktop"),
              QStringLiteral("[Desktop Action x]\nX-Veltrane-AndroidPackageName=com.other.group\n"));
    writeText(applications() + QStringLiteral("/VELTRANE-APP-com.caps.DESKTOP"),
              QStringLiteral("[Desktop Entry]\nX-Veltrane-AndroidPackageName=com.caps\n"));
    exporter->refreshExportedSet();
    EXPECT_TRUE(exporter->exportedPackages().isEmpty());

    QSignalSpy changed(exporter.get(), &AppExportService::changed);
    exporter->exportApp(maps, std::nullopt, QStringLiteral("popup"), false);
    // Same label as maps but another package: entries are keyed by package, so both survive.
    exporter->exportApp({QStringLiteral("com.example.chat"), QStringLiteral("Maps"), std::nullopt, std::nullopt},
                        std::nullopt, QStringLiteral("popup"), false);
    EXPECT_EQ(exporter->exportedPackages(), (QSet<QString>{QStringLiteral("com.example.maps"), QStringLiteral("com.example.chat")}))
        << "two apps whose labels read alike keep an entry each";
    EXPECT_GE(changed.count(), 2);
    // Relabelled and re-exported: still one entry, now with the new name.
    exporter->exportApp({QStringLiteral("com.example.maps"), QStringLiteral("Karten"), std::nullopt, std::nullopt},
                        std::nullopt, QStringLiteral("popup"), false);
    EXPECT_EQ(entryValue(readText(exporter->entryPath(QStringLiteral("com.example.maps"))), QStringLiteral("Name")),
              QStringLiteral("Karten"));
    EXPECT_EQ(QDir(applications()).entryList({QStringLiteral("veltrane-app-com.example.*")}, QDir::Files).size(), 2);

    exporter->removeExportedApp(QStringLiteral("com.example.maps"));
    EXPECT_EQ(exporter->exportedPackages(), QSet<QString>{QStringLiteral("com.example.chat")});
    EXPECT_FALSE(QFile::exists(exporter->entryPath(QStringLiteral("com.example.maps"))));
    EXPECT_FALSE(QFile::exists(exporter->iconPath(QStringLiteral("com.example.maps"))));
    // Removal deleted only the maps entry and icon; every foreign file is still there.
    for (const char* foreign : {"maps.desktop", "veltrane-app-com.other.desktop", "veltrane-app-com.forged.desktop",
                                "veltrane-app-com.other.group.desktop", "VELTRANE-APP-com.caps.DESKTOP"})
        EXPECT_TRUE(QFile::exists(applications() + QLatin1Char('/') + QString::fromLatin1(foreign))) << foreign;
    // A package that is not one never names a file.
    EXPECT_THROW(exporter->exportApp({QStringLiteral("../../x"), QStringLiteral("X"), std::nullopt, std::nullopt}, std::nullopt,
                                     QStringLiteral("popup"), false),
                 AppLaunchError);
    // Nothing was created directly in the temporary home by the refused export.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files).size(), 0);
}

TEST_F(Exporter, SyncExportsEveryAppAndCountsThoseThatMadeIt) {
    QList<bool> syncing;
    // Each changed signal records isSyncingAll at that moment, so the test can tell that the flag
    // was raised during a sync and lowered afterwards.
    QObject::connect(exporter.get(), &AppExportService::changed, [&] { syncing << exporter->isSyncingAll(); });
    // An empty list with no serial exports nothing and yields a count of 0.
    EXPECT_EQ(runTask(exporter->syncAllApps({}, std::nullopt)), 0);
    EXPECT_TRUE(syncing.contains(true));
    EXPECT_FALSE(exporter->isSyncingAll());
    // Three apps: maps, a package name with a space that will be refused, and chat with bytes that
    // are not a PNG plus a component.
    const QList<InstalledApp> apps{maps,
                                   {QStringLiteral("bad package"), QStringLiteral("Bad"), std::nullopt, std::nullopt},
                                   {QStringLiteral("com.example.chat"), QStringLiteral("Chat"), QByteArray("not a png"),
                                    QStringLiteral("com.example.chat/.Main")}};
    // Only the refused package is missing from the count of 2; unreadable icon bytes do not stop
    // chat's export.
    EXPECT_EQ(runTask(exporter->syncAllApps(apps, QStringLiteral("R5"))), 2);
    EXPECT_EQ(exporter->exportedPackages(), (QSet<QString>{QStringLiteral("com.example.maps"), QStringLiteral("com.example.chat")}));
    EXPECT_EQ(entryValue(readText(exporter->entryPath(QStringLiteral("com.example.chat"))), QStringLiteral("X-Veltrane-AndroidComponent")),
              QStringLiteral("com.example.chat/.Main"));
    // A missing folder reads as nothing exported.
    QDir(applications()).removeRecursively();
    exporter->refreshExportedSet();
    EXPECT_TRUE(exporter->exportedPackages().isEmpty());
}

TEST_F(Exporter, TheIconShowsTheAppsOwnPictureOrItsLetters) {
    // A 32x32 solid red PNG is encoded in memory to stand as the app's own picture.
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
    }
    const QImage withIcon = SpotlightAppExporter::renderAppIcon({QStringLiteral("com.a"), QStringLiteral("A"), png, std::nullopt});
    // The small picture is scaled into the middle of the 512 tile, so a point well inside reads
    // pure red.
    EXPECT_EQ(withIcon.pixelColor(256, 200), QColor(Qt::red)) << "the app's picture fills the middle";
    // Bytes that do not decode fall back to letters from the label, which must differ from the
    // tile drawn for an app with no label and no picture.
    const QImage letters = SpotlightAppExporter::renderAppIcon({QStringLiteral("com.a"), QStringLiteral("Ab"), QByteArray("junk"), std::nullopt});
    const QImage blank = SpotlightAppExporter::renderAppIcon({QStringLiteral("com.a"), QString(), std::nullopt, std::nullopt});
    EXPECT_NE(letters, blank) << "junk bytes give the label's letters";
    EXPECT_NE(letters.pixelColor(256, 256), QColor(Qt::red));
}

// The entry's Exec, run as a desktop would up to the program's URL router,
// opens the app on the phone.
class ExportedEntryOnPhone : public test::PhoneFixture {};

// Router actions in which only launch and devices do anything: launch records the mode it was
// given and starts the app through a new AppCatalog on a local adb client, and devices returns the
// list supplied at construction.
class LaunchOnPhone final : public UrlRouter::Actions {
public:
    explicit LaunchOnPhone(QList<Device> devices) : devices_(std::move(devices)) {}
    void copyDiagnostics() override {}
    void openSetupWizard() override {}
    void simulateCall(const QString&, const QString&, bool) override {}
    void launch(const QString& mode, const Device& device, const InstalledApp& app) override {
        modes << mode;
        runTask(AppCatalog(ADBClient(ADBClient::Config::local())).launch(app, device.id));
    }
    void sendFiles(const QUrl&) override {}
    QList<Device> devices() const override { return devices_; }
    QStringList modes;

private:
    QList<Device> devices_;
};

TEST_F(ExportedEntryOnPhone, ItsExecOpensTheAppOnThePhone) {
    test::PhonePackages packages(*phone);
    // The phone offers one launchable app with one activity, so the listing below has exactly one
    // entry.
    packages.addApp({QStringLiteral("com.example.maps"), {QStringLiteral(".MapsActivity")}, {}, false});
    QTemporaryDir home;
    // The three fields are the applications folder, the icons folder and a folder opener that does
    // nothing.
    SpotlightAppExporter exporter({home.filePath(QStringLiteral("applications")), home.filePath(QStringLiteral("icons")),
                                   [](const QString&) {}});
    // The exported app comes from the phone's own listing, so the entry carries the component the
    // phone reported.
    const QList<InstalledApp> listed = runTask(AppCatalog(client()).listLaunchable(serial));
    ASSERT_EQ(listed.size(), 1);
    const QString text = readText(exporter.exportApp(listed.first(), serial, QStringLiteral("popup"), false));
    const std::optional<QStringList> args = execArguments(entryValue(text, QStringLiteral("Exec")));
    ASSERT_TRUE(args && args->size() == 2);
    Device other;
    other.id = QStringLiteral("other");
    other.state = Device::State::online;
    // Both devices are online and differ only in id, so the router can find the phone only by the
    // serial in the URL.
    Device target = other;
    target.id = serial;
    LaunchOnPhone actions({other, target});
    UrlRouter(actions).open(args->at(1));
    // Exactly one launch reached the actions, in the mode written into the entry.
    EXPECT_EQ(actions.modes, QStringList{QStringLiteral("popup")});
    EXPECT_EQ(phone->shell().foregroundActivity(), QStringLiteral("com.example.maps/.MapsActivity"));
    ASSERT_EQ(packages.starts().size(), 1);
    // The start targeted the component from the listing, not one resolved afresh.
    EXPECT_EQ(packages.starts().first().target, QStringLiteral("com.example.maps/.MapsActivity")) << "by its listed component";
}

} // namespace
} // namespace veltrane
